// The reader: its open reported from its own thread, 16-bit PCM per audio
// output under a user clock equal to what ffmpeg decodes, its own clock
// pacing, header attributes (ours typed, others' as strings), Duration
// against ffprobe's; a stream whose channel count changes midway; a last
// reference let go inside a callback; samples after a Start past 0 stamped
// with their own times; a click stamped with ffmpeg's time from 0, after a
// seek and played again; a Start's duration played by every output; a Start
// from inside the last sample's callback; statuses a Close left unreported
// kept from the next open.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/wmf/WmfInternal.h"
#include "platform/wmf/tests/WmfPointServer.h"
#include "platform/wmf/tests/WmfTestSupport.h"

using namespace wmftest;

namespace {

// Records what the reader reports, for the test thread to wait on.
class WmfReaderRecorder : public TInterfacedObject, public IWMReaderCallback {
public:
  FV_INTERFACES(IWMReaderCallback, IWMStatusCallback)
  HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    std::lock_guard l(mu);
    statuses.push_back(status);
    results.push_back(hr);
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
    return S_OK;
  }
  HRESULT OnSample(DWORD output, QWORD time, QWORD, DWORD, INSSBuffer* sample, void*) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    sample->GetBufferAndLength(&p, &n);
    std::lock_guard l(mu);
    auto& bytes = data[output];
    bytes.insert(bytes.end(), p, p + n);
    firstTime.emplace(output, time);
    lastTime = time;
    lastSampleAt = std::chrono::steady_clock::now();
    ++samples;
    cv.notify_all();
    return S_OK;
  }
  // Waits (at most 20 s) for a status; false when it did not come.
  bool WaitFor(WMT_STATUS status) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(20), [&] {
      return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    });
  }
  HRESULT ResultOf(WMT_STATUS status) {
    std::lock_guard l(mu);
    for (std::size_t i = 0; i < statuses.size(); ++i)
      if (statuses[i] == status)
        return results[i];
    return S_FALSE;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<WMT_STATUS> statuses;
  std::vector<HRESULT> results;
  std::vector<std::thread::id> threads;
  std::map<DWORD, std::vector<std::uint8_t>> data;
  std::map<DWORD, QWORD> firstTime;
  QWORD lastTime = 0;
  std::size_t samples = 0;
  std::chrono::steady_clock::time_point lastSampleAt{};
};

// A recorder that also answers credential requests, as a player does, and
// counts them.
class WmfReaderCredentialAnswer : public WmfReaderRecorder, public IWMCredentialCallback {
public:
  FV_INTERFACES(IWMReaderCallback, IWMStatusCallback, IWMCredentialCallback)
  WmfReaderCredentialAnswer(std::u16string user, std::u16string password)
      : user_(std::move(user)), password_(std::move(password)) {}
  HRESULT AcquireCredentials(WCHAR*, WCHAR* site, WCHAR* user, DWORD cchUser, WCHAR* password, DWORD cchPassword,
                             HRESULT, DWORD* flags) override {
    {
      std::lock_guard l(mu);
      ++asked;
      sites.push_back(site ? std::u16string(site) : std::u16string());
    }
    std::fill(user, user + cchUser, u'\0');
    std::fill(password, password + cchPassword, u'\0');
    std::copy(user_.begin(), user_.end(), user);
    std::copy(password_.begin(), password_.end(), password);
    *flags = 0;
    return S_OK;
  }
  int asked = 0;
  std::vector<std::u16string> sites;

private:
  std::u16string user_, password_;
};

// Holds the reader's last reference and lets it go inside the reader's
// callback, at a chosen status or at the first sample.
class WmfReaderLastHolder : public WmfReaderRecorder {
public:
  WmfReaderLastHolder(WMT_STATUS at, bool atSample) : at_(at), atSample_(atSample) {}
  HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE t, BYTE* v, void* ctx) override {
    WmfReaderRecorder::OnStatus(status, hr, t, v, ctx);
    if (!atSample_ && status == at_)
      Drop();
    return S_OK;
  }
  HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void* ctx) override {
    WmfReaderRecorder::OnSample(output, time, duration, flags, sample, ctx);
    if (atSample_)
      Drop();
    return S_OK;
  }
  // Hands the reader over: from here this holder has its only reference.
  void Hold(Ref<IWMReader>& reader) {
    std::lock_guard l(mu);
    reader_ = std::move(reader);
    cv.notify_all();
  }
  // Waits (at most 20 s) until the reader has let go of this callback.
  bool WaitForRelease() {
    for (int i = 0; i < 2000; ++i) {
      if (RefCount() == 1)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

private:
  void Drop() {
    Ref<IWMReader> last;
    {
      std::unique_lock l(mu);
      cv.wait_for(l, std::chrono::seconds(20), [&] { return static_cast<bool>(reader_); });
      last = std::move(reader_);
    }
    last = nullptr;
  }
  WMT_STATUS at_;
  bool atSample_;
  Ref<IWMReader> reader_;
};

// Records, for each sample of each output, its time and the frame number
// its first frame holds (files made by WritePositionWav).
class WmfReaderTimeRecorder : public WmfReaderRecorder {
public:
  struct Stamp {
    QWORD time;
    std::uint32_t position;
  };
  HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void* ctx) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    sample->GetBufferAndLength(&p, &n);
    if (n >= 4) {
      std::uint16_t lo = 0, hi = 0;
      std::memcpy(&lo, p, 2);
      std::memcpy(&hi, p + 2, 2);
      std::lock_guard l(mu);
      stamps[output].push_back(Stamp{time, lo | (std::uint32_t{hi} << 16)});
    }
    return WmfReaderRecorder::OnSample(output, time, duration, flags, sample, ctx);
  }
  std::map<DWORD, std::vector<Stamp>> stamps;
};

// Starts the reader again, once, from inside the callback of the sample that
// completes `frames` frames of output 0 (the last one of a play).
class WmfReaderRestarter : public WmfReaderRecorder {
public:
  WmfReaderRestarter(std::size_t frames, QWORD duration) : frames_(frames), duration_(duration) {}
  HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void* ctx) override {
    WmfReaderRecorder::OnSample(output, time, duration, flags, sample, ctx);
    bool restart = false;
    {
      std::lock_guard l(mu);
      restart = !restarted && reader && data[0].size() == frames_ * 4;
      restarted = restarted || restart;
    }
    if (restart)
      startResult = reader->Start(0, duration_, 1.0f, nullptr);
    return S_OK;
  }
  std::size_t CountOf(WMT_STATUS status) {
    std::lock_guard l(mu);
    return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), status));
  }
  IWMReader* reader = nullptr;  // not a reference: the reader holds this callback
  bool restarted = false;
  HRESULT startResult = E_FAIL;

private:
  std::size_t frames_;
  QWORD duration_;
};

// Keeps the reader's thread in the first sample's callback until the test
// thread is closing the reader.
class WmfReaderSampleHolder : public WmfReaderRecorder {
public:
  HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void* ctx) override {
    WmfReaderRecorder::OnSample(output, time, duration, flags, sample, ctx);
    std::unique_lock l(mu);
    if (held)
      return S_OK;
    held = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(20), [&] { return closing; });
    l.unlock();
    // Time for the Close to reach its wait for this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return S_OK;
  }
  bool held = false;
  bool closing = false;
};

// Records, per play, the time of the loudest frame of output 0 (16-bit
// stereo) and whether each sample began where the one before it ended.
class WmfReaderClickRecorder : public WmfReaderRecorder {
public:
  explicit WmfReaderClickRecorder(int rate) : rate_(rate) {}
  HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void* ctx) override {
    if (output == 0) {
      BYTE* p = nullptr;
      DWORD n = 0;
      sample->GetBufferAndLength(&p, &n);
      std::lock_guard l(mu);
      for (DWORD i = 0; i + 4 <= n; i += 4) {
        std::int16_t v = 0;
        std::memcpy(&v, p + i, 2);
        if (std::abs(v) > loudest) {
          loudest = std::abs(v);
          clickAt = static_cast<double>(time) / 1e7 + static_cast<double>(i / 4) / rate_;
        }
      }
      if (frames > 0 && time != end)
        ++breaks;
      end = time + duration;
      frames += n / 4;
    }
    return WmfReaderRecorder::OnSample(output, time, duration, flags, sample, ctx);
  }
  // Waits (at most 20 s) for the n-th report of a status.
  bool WaitForCount(WMT_STATUS status, std::size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(20), [&] {
      return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), status)) >= n;
    });
  }
  void NextPlay() {
    std::lock_guard l(mu);
    loudest = -1;
    clickAt = -1;
    breaks = 0;
    end = 0;
    frames = 0;
  }
  int loudest = -1;
  double clickAt = -1;  // seconds
  int breaks = 0;
  QWORD end = 0;
  std::size_t frames = 0;

private:
  int rate_;
};

// A 16-bit stereo wave file whose frame n holds sample(n, channel).
template <class F>
void WriteStereoWav(const std::string& path, std::uint32_t rate, std::uint32_t frames, F sample) {
  std::vector<std::uint8_t> f;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { f.insert(f.end(), t, t + 4); };
  tag("RIFF");
  put(36 + frames * 4, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(2, 2);
  put(rate, 4);
  put(rate * 4, 4);
  put(4, 2);
  put(16, 2);
  tag("data");
  put(frames * 4, 4);
  for (std::uint32_t n = 0; n < frames; ++n) {
    put(sample(n, 0), 2);
    put(sample(n, 1), 2);
  }
  WmfWriteFile(path, f);
}

// A 16-bit stereo wave file whose frame n holds n: its low 16 bits on the
// left, its high ones on the right.
inline void WritePositionWav(const std::string& path, std::uint32_t rate, std::uint32_t frames) {
  WriteStereoWav(path, rate, frames,
                 [](std::uint32_t n, int channel) -> std::uint32_t { return channel ? n >> 16 : n & 0xFFFF; });
}

class WmfReaderThreadsTest : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(wmf::WmfUnit); }
  std::string MakeWav(double seconds) {
    const std::string wav = scratch_.Path("in.wav");
    std::ostringstream cmd;
    cmd << "sox -n -r 44100 -c 2 -b 16 '" << wav << "' synth " << seconds << " sine 440 sine 550 gain -3 2>/dev/null";
    EXPECT_EQ(WmfRun(cmd.str()).code, 0);
    return wav;
  }
  // Opens path in a new reader; the reader, or null when the open failed.
  Ref<IWMReader> OpenReader(const std::string& path, const Ref<WmfReaderRecorder>& rec) {
    Ref<IWMReader> reader;
    EXPECT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reinterpret_cast<IWMReader**>(reader.out())), S_OK);
    EXPECT_EQ(reader->Open(WmfU16(path).c_str(), rec.get(), nullptr), S_OK);
    std::unique_lock l(rec->mu);
    const bool answered = rec->cv.wait_for(l, std::chrono::seconds(20), [&] {
      return std::find(rec->statuses.begin(), rec->statuses.end(), WMT_OPENED) != rec->statuses.end() ||
             std::find(rec->statuses.begin(), rec->statuses.end(), WMT_ERROR) != rec->statuses.end();
    });
    EXPECT_TRUE(answered);
    return reader;
  }
  // Lets a reader under a user clock deliver the rest of its file: output 0
  // must give want, byte for byte, and the reader then closes.
  static void DeliverTheRestAndCompare(IWMReader* reader, IWMReaderAdvanced* advanced, WmfReaderRecorder* rec,
                                       const std::vector<std::uint8_t>& want) {
    ASSERT_EQ(advanced->DeliverTime(QWORD{1} << 62), S_OK);
    ASSERT_TRUE(rec->WaitFor(WMT_EOF));
    {
      std::lock_guard l(rec->mu);
      EXPECT_EQ(rec->data[0].size(), want.size());
      EXPECT_TRUE(rec->data[0] == want);
    }
    EXPECT_EQ(reader->Close(), S_OK);
  }
  WmfScratch scratch_;
};

TEST_F(WmfReaderThreadsTest, UnderAUserClockEveryFormatGivesFfmpegsSamples) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffmpeg");
  const std::string wav = MakeWav(1.2);
  struct Row {
    const char* file;
    const char* args;
  };
  const Row rows[] = {
      {"a.wma", "-c:a wmav2 -b:a 64k -f asf"}, {"a.mp3", "-c:a libmp3lame -b:a 128k"},
      {"a.ogg", "-c:a libvorbis"},             {"a.flac", "-c:a flac"},
      {"a.m4a", "-c:a aac -b:a 128k"},
  };
  // One ffmpeg run makes every file, one more decodes them all (its start is what costs).
  std::string encode = "ffmpeg -v error -y -i '" + wav + "'", decode = "ffmpeg -v error -y";
  std::string maps;
  int index = 0;
  for (const Row& row : rows) {
    encode += std::string(" ") + row.args + " '" + scratch_.Path(row.file) + "'";
    decode += " -i '" + scratch_.Path(row.file) + "'";
    maps += " -map " + std::to_string(index) + ":a -f s16le '" + scratch_.Path(row.file) + ".raw'";
    ++index;
  }
  ASSERT_EQ(WmfRun(encode).code, 0);
  ASSERT_EQ(WmfRun(decode + maps).code, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string file = scratch_.Path(row.file);
    const std::vector<std::uint8_t> want = WmfReadFile(file + ".raw");
    ASSERT_FALSE(want.empty());

    Ref<WmfReaderRecorder> rec(Create<WmfReaderRecorder>());
    Ref<IWMReader> reader = OpenReader(file, rec);
    ASSERT_EQ(rec->ResultOf(WMT_OPENED), S_OK);
    DWORD outputs = 0;
    reader->GetOutputCount(&outputs);
    ASSERT_EQ(outputs, 1u);
    Ref<IWMReaderAdvanced> advanced;
    ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
    ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
    ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
    // Half the file, then the rest.
    ASSERT_EQ(advanced->DeliverTime(6000000), S_OK);
    {
      std::unique_lock l(rec->mu);
      rec->cv.wait_for(l, std::chrono::seconds(20), [&] { return rec->lastTime >= 5000000; });
      EXPECT_LE(rec->lastTime, 6000000u);
    }
    DeliverTheRestAndCompare(reader.get(), advanced.get(), rec.get(), want);
  }
}

TEST_F(WmfReaderThreadsTest, TheOpenIsReportedFromTheReadersThreadAndAMissingFileAsAnError) {
  WMF_REQUIRE_TOOL("sox");
  const std::string wav = MakeWav(0.2);
  Ref<WmfReaderRecorder> rec(Create<WmfReaderRecorder>());
  Ref<IWMReader> reader = OpenReader(wav, rec);
  {
    std::lock_guard l(rec->mu);
    ASSERT_FALSE(rec->statuses.empty());
    EXPECT_EQ(rec->statuses[0], WMT_OPENED);
    EXPECT_NE(rec->threads[0], std::this_thread::get_id());
  }
  // A second open while open is refused.
  EXPECT_EQ(reader->Open(u"x", rec.get(), nullptr), NS_E_INVALID_REQUEST);
  EXPECT_EQ(reader->Close(), S_OK);
  EXPECT_TRUE(rec->WaitFor(WMT_CLOSED));

  Ref<WmfReaderRecorder> rec2(Create<WmfReaderRecorder>());
  Ref<IWMReader> missing = OpenReader(scratch_.Path("nothing.wma"), rec2);
  EXPECT_TRUE(Failed(rec2->ResultOf(WMT_ERROR)));
  EXPECT_EQ(missing->Start(0, 0, 1.0f, nullptr), NS_E_INVALID_REQUEST);
  EXPECT_EQ(missing->Close(), S_OK);

  // Released while open, without a close: the thread ends with it.
  Ref<WmfReaderRecorder> rec3(Create<WmfReaderRecorder>());
  Ref<IWMReader> dropped = OpenReader(wav, rec3);
  dropped->Start(0, 0, 1.0f, nullptr);
  dropped = nullptr;
}

TEST_F(WmfReaderThreadsTest, WhatACloseLeftUnreportedIsNotReportedToTheNextOpen) {
  WMF_REQUIRE_TOOL("sox");
  const std::string wav = MakeWav(0.2);
  Ref<WmfReaderSampleHolder> rec(Create<WmfReaderSampleHolder>());
  Ref<IWMReader> reader = OpenReader(wav, rec);
  Ref<IWMReaderAdvanced> advanced;
  ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
  ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
  ASSERT_EQ(advanced->DeliverTime(QWORD{1} << 62), S_OK);
  ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
  {
    std::unique_lock l(rec->mu);
    ASSERT_TRUE(rec->cv.wait_for(l, std::chrono::seconds(20), [&] { return rec->held; }));
  }
  // A Stop and a Close while the thread is in the callback: the stop's
  // status is still to be reported when the thread ends.
  ASSERT_EQ(reader->Stop(), S_OK);
  {
    std::lock_guard l(rec->mu);
    rec->closing = true;
    rec->cv.notify_all();
  }
  ASSERT_EQ(reader->Close(), S_OK);

  Ref<WmfReaderRecorder> rec2(Create<WmfReaderRecorder>());
  ASSERT_EQ(reader->Open(WmfU16(wav).c_str(), rec2.get(), nullptr), S_OK);
  ASSERT_TRUE(rec2->WaitFor(WMT_OPENED));
  ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
  ASSERT_TRUE(rec2->WaitFor(WMT_EOF));
  EXPECT_EQ(reader->Close(), S_OK);
  std::lock_guard l(rec2->mu);
  EXPECT_EQ(rec2->statuses,
            (std::vector<WMT_STATUS>{WMT_OPENED, WMT_STARTED, WMT_EOF, WMT_END_OF_STREAMING, WMT_CLOSED}));
  EXPECT_EQ(rec2->data[0].size(), 8820u * 4);
}

TEST_F(WmfReaderThreadsTest, OnItsOwnClockTheLastSampleComesNoSoonerThanItsTime) {
  WMF_REQUIRE_TOOL("sox");
  const std::string wav = MakeWav(2.0);
  Ref<WmfReaderRecorder> rec(Create<WmfReaderRecorder>());
  Ref<IWMReader> reader = OpenReader(wav, rec);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
  ASSERT_TRUE(rec->WaitFor(WMT_EOF));
  {
    std::lock_guard l(rec->mu);
    EXPECT_GE(rec->lastSampleAt - started, std::chrono::milliseconds(1900));
    EXPECT_EQ(rec->data[0].size(), 2u * 44100 * 4);
  }
  reader->Close();
}

TEST_F(WmfReaderThreadsTest, AStartWithADurationPlaysThatLongThenEnds) {
  WMF_REQUIRE_TOOL("sox");
  const std::string wav = MakeWav(0.6);
  const std::vector<std::uint8_t> raw = WmfRawOf(scratch_, wav);
  ASSERT_EQ(raw.size(), 26460u * 4);
  struct Row {
    QWORD duration;
    std::size_t frames;
  };
  for (const Row& row : {Row{5000000, 22050}, Row{1234567, 5445}, Row{0, 26460}, Row{60000000, 26460}}) {
    SCOPED_TRACE(row.duration);
    Ref<WmfReaderRecorder> rec(Create<WmfReaderRecorder>());
    Ref<IWMReader> reader = OpenReader(wav, rec);
    Ref<IWMReaderAdvanced> advanced;
    ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
    ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
    ASSERT_EQ(reader->Start(0, row.duration, 1.0f, nullptr), S_OK);
    ASSERT_EQ(advanced->DeliverTime(QWORD{1} << 62), S_OK);
    ASSERT_TRUE(rec->WaitFor(WMT_EOF));
    {
      std::lock_guard l(rec->mu);
      ASSERT_EQ(rec->data[0].size(), row.frames * 4);
      EXPECT_TRUE(std::equal(rec->data[0].begin(), rec->data[0].end(), raw.begin()));
    }
    reader->Close();
  }
}

TEST_F(WmfReaderThreadsTest, AStartFromTheLastSamplesCallbackPlaysAgain) {
  WMF_REQUIRE_TOOL("sox");
  const std::string wav = MakeWav(0.3);
  const std::vector<std::uint8_t> raw = WmfRawOf(scratch_, wav);
  ASSERT_EQ(raw.size(), 13230u * 4);
  // To the end of the file, and to the end of a Start's duration.
  struct Row {
    QWORD duration;
    std::size_t frames;
  };
  for (const Row& row : {Row{0, 13230}, Row{2000000, 8820}}) {
    SCOPED_TRACE(row.duration);
    Ref<WmfReaderRestarter> rec(Create<WmfReaderRestarter>(row.frames, row.duration));
    Ref<IWMReader> reader = OpenReader(wav, rec);
    rec->reader = reader.get();
    Ref<IWMReaderAdvanced> advanced;
    ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
    ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
    ASSERT_EQ(reader->Start(0, row.duration, 1.0f, nullptr), S_OK);
    ASSERT_EQ(advanced->DeliverTime(QWORD{1} << 62), S_OK);
    // The second play is delivered whole, then its end reported.
    {
      std::unique_lock l(rec->mu);
      EXPECT_TRUE(rec->cv.wait_for(l, std::chrono::seconds(5), [&] {
        return rec->data[0].size() >= 2 * row.frames * 4 &&
               std::count(rec->statuses.begin(), rec->statuses.end(), WMT_EOF) > 0;
      }));
    }
    EXPECT_EQ(reader->Close(), S_OK);
    EXPECT_EQ(rec->startResult, S_OK);
    EXPECT_EQ(rec->CountOf(WMT_STARTED), 2u);
    EXPECT_EQ(rec->CountOf(WMT_EOF), 1u);
    std::lock_guard l(rec->mu);
    EXPECT_EQ(rec->data[0].size(), 2 * row.frames * 4);
    if (rec->data[0].size() == 2 * row.frames * 4) {
      EXPECT_TRUE(std::equal(rec->data[0].begin() + static_cast<std::ptrdiff_t>(row.frames * 4), rec->data[0].end(),
                             raw.begin()));
    }
  }
}

TEST_F(WmfReaderThreadsTest, AttributesOfOurHeaderAreTypedOthersAreStringsDurationIsFfprobes) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffmpeg");
  const std::string wav = MakeWav(1.0);
  const std::string tagged = scratch_.Path("t.wma");
  const std::string mp3 = scratch_.Path("t.mp3");
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + wav + "' -c:a wmav2 -b:a 64k -metadata title=Tone -f asf '" + tagged +
                   "' -c:a libmp3lame -metadata artist=Someone '" + mp3 + "'")
                .code,
            0);
  if (WmfHaveMutagen()) {
    const std::string py = "from mutagen.asf import ASF, ASFDWordAttribute, ASFBoolAttribute, ASFQWordAttribute\n"
                           "f = ASF('" + tagged + "')\n"
                           "f['Count'] = [ASFDWordAttribute(7)]\n"
                           "f['Flag'] = [ASFBoolAttribute(True)]\n"
                           "f['Big'] = [ASFQWordAttribute(1 << 40)]\n"
                           "f.save()\n";
    WmfWriteFile(scratch_.Path("tag.py"), std::vector<std::uint8_t>(py.begin(), py.end()));
    ASSERT_EQ(WmfRun("/usr/bin/python3 '" + scratch_.Path("tag.py") + "'").code, 0);
  }

  struct Want {
    std::u16string name;
    WMT_ATTR_DATATYPE type;
  };
  auto check = [&](const std::string& file, const std::vector<Want>& wants) {
    SCOPED_TRACE(file);
    Ref<WmfReaderRecorder> rec(Create<WmfReaderRecorder>());
    Ref<IWMReader> reader = OpenReader(file, rec);
    Ref<IWMHeaderInfo3> header;
    ASSERT_TRUE(Supports<IWMHeaderInfo3>(reader, header));
    for (const Want& w : wants) {
      SCOPED_TRACE(wmf::FromU16(w.name));
      WORD stream = 0, size = 0;
      WMT_ATTR_DATATYPE type = -1;
      ASSERT_EQ(header->GetAttributeByName(&stream, w.name.c_str(), &type, nullptr, &size), S_OK);
      EXPECT_EQ(type, w.type);
    }
    WORD stream = 0, size = 8;
    WMT_ATTR_DATATYPE type = 0;
    QWORD duration = 0;
    ASSERT_EQ(header->GetAttributeByName(&stream, u"Duration", &type, reinterpret_cast<BYTE*>(&duration), &size), S_OK);
    const std::string probed =
        WmfRun("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + file + "'").out;
    const double seconds = std::atof(probed.c_str());
    EXPECT_NEAR(static_cast<double>(duration) / 1e7, seconds, 2048.0 / 44100);
    reader->Close();
  };
  std::vector<Want> wma = {{u"Title", WMT_TYPE_STRING}, {u"Seekable", WMT_TYPE_BOOL}, {u"FileSize", WMT_TYPE_QWORD},
                           {u"Bitrate", WMT_TYPE_DWORD}, {u"Broadcast", WMT_TYPE_BOOL}};
  if (WmfHaveMutagen()) {
    wma.push_back({u"Count", WMT_TYPE_DWORD});
    wma.push_back({u"Flag", WMT_TYPE_BOOL});
    wma.push_back({u"Big", WMT_TYPE_QWORD});
  }
  check(tagged, wma);
  check(mp3, {{u"artist", WMT_TYPE_STRING}, {u"Duration", WMT_TYPE_QWORD}});
}

TEST_F(WmfReaderThreadsTest, AStreamWhoseChannelCountChangesKeepsTheOutputsFormat) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffmpeg");
  // An MP3 stream cut from a stereo file and a mono one played back to back:
  // its frames change channel count while the output stays stereo at 44.1 kHz.
  const std::string stereo = MakeWav(0.5);
  const std::string mono = scratch_.Path("mono.wav");
  ASSERT_EQ(WmfRun("sox -n -r 44100 -c 1 -b 16 '" + mono + "' synth 0.5 sine 330 gain -3 2>/dev/null").code, 0);
  const std::string a = scratch_.Path("a.mp3"), b = scratch_.Path("b.mp3"), joined = scratch_.Path("ab.mp3");
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + stereo + "' -c:a libmp3lame -b:a 128k '" + a + "' -i '" + mono +
                   "' -map 1:a -c:a libmp3lame -b:a 64k '" + b + "' && cat '" + a + "' '" + b + "' > '" + joined +
                   "'")
                .code,
            0);
  // What ffmpeg decodes of the file as 16-bit stereo at 44.1 kHz.
  ASSERT_EQ(WmfRun("ffmpeg -v quiet -y -i '" + joined + "' -ac 2 -ar 44100 -f s16le '" + joined + ".raw'").code, 0);
  const std::vector<std::uint8_t> want = WmfReadFile(joined + ".raw");
  ASSERT_GT(want.size(), 44100u * 4 * 9 / 10);

  Ref<WmfReaderRecorder> rec(Create<WmfReaderRecorder>());
  Ref<IWMReader> reader = OpenReader(joined, rec);
  ASSERT_EQ(rec->ResultOf(WMT_OPENED), S_OK);
  Ref<IWMReaderAdvanced> advanced;
  ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
  ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
  ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
  DeliverTheRestAndCompare(reader.get(), advanced.get(), rec.get(), want);
}

TEST_F(WmfReaderThreadsTest, ALastReferenceLetGoInsideACallbackEndsTheReaderOnItsThread) {
  WMF_REQUIRE_TOOL("sox");
  const std::string wav = MakeWav(0.5);
  struct Row {
    const char* name;
    WMT_STATUS at;
    bool atSample;
  };
  for (const Row& row : {Row{"opened", WMT_OPENED, false}, Row{"started", WMT_STARTED, false},
                         Row{"sample", WMT_STARTED, true}, Row{"end", WMT_EOF, false}}) {
    SCOPED_TRACE(row.name);
    Ref<WmfReaderLastHolder> holder(Create<WmfReaderLastHolder>(row.at, row.atSample));
    Ref<IWMReader> reader;
    ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reinterpret_cast<IWMReader**>(reader.out())), S_OK);
    Ref<IWMReaderAdvanced> advanced;
    ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
    ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
    ASSERT_EQ(advanced->DeliverTime(QWORD{1} << 62), S_OK);
    ASSERT_EQ(reader->Open(WmfU16(wav).c_str(), holder.get(), nullptr), S_OK);
    if (row.at != WMT_OPENED) {
      ASSERT_TRUE(holder->WaitFor(WMT_OPENED));
      ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
    }
    advanced = nullptr;
    holder->Hold(reader);
    // The reader goes on its own thread once the callback returns; it lets go of the callback last.
    EXPECT_TRUE(holder->WaitForRelease());
  }
}

TEST_F(WmfReaderThreadsTest, AfterAStartPastZeroEachSampleIsStampedWithItsOwnTime) {
  WMF_REQUIRE_TOOL("ffmpeg");
  // PCM that holds its own frame numbers, in a wave file and in ASF (whose
  // seek lands on the packet before the time asked).
  const std::string wav = scratch_.Path("pos.wav"), asf = scratch_.Path("pos.wma");
  WritePositionWav(wav, 44100, 44100);
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + wav + "' -c:a pcm_s16le -f asf '" + asf + "'").code, 0);
  for (const std::string& file : {wav, asf}) {
    for (QWORD start : {QWORD{3000000}, QWORD{5123457}}) {
      SCOPED_TRACE(file + " from " + std::to_string(start));
      Ref<WmfReaderTimeRecorder> rec(Create<WmfReaderTimeRecorder>());
      Ref<IWMReader> reader = OpenReader(file, rec);
      Ref<IWMReaderAdvanced> advanced;
      ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
      ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
      ASSERT_EQ(reader->Start(start, 0, 1.0f, nullptr), S_OK);
      ASSERT_EQ(advanced->DeliverTime(QWORD{1} << 62), S_OK);
      ASSERT_TRUE(rec->WaitFor(WMT_EOF));
      EXPECT_EQ(reader->Close(), S_OK);
      std::lock_guard l(rec->mu);
      ASSERT_FALSE(rec->stamps[0].empty());
      // ASF's times are whole milliseconds: a frame may be that far from its own.
      for (const WmfReaderTimeRecorder::Stamp& s : rec->stamps[0])
        ASSERT_NEAR(static_cast<double>(s.position) / 44100, static_cast<double>(s.time) / 1e7, 0.0011)
            << "at " << s.time;
      EXPECT_NEAR(static_cast<double>(rec->stamps[0].front().time), static_cast<double>(start), 1e4);
      // Nothing lost up to the end.
      EXPECT_EQ(rec->data[0].size() / 4, 44100 - rec->stamps[0].front().position);
    }
  }
}

TEST_F(WmfReaderThreadsTest, AClickIsStampedWithFfmpegsTimeFromZeroAfterASeekAndAfterAStop) {
  WMF_REQUIRE_TOOL("ffmpeg");
  // Silence with a click at 0.5 s, in formats with a decoder warm-up the
  // source marks (Opus, AAC), whose stream times start past 0 (MP3's start
  // time is its encoder's delay) or whose first decoded frame comes after
  // the stream's start (WMA's two frames in), beside ones with none of it.
  // ffmpeg's seek to 0.3 s (counted from the start time) gives the click's
  // time.
  const std::string wav = scratch_.Path("click.wav");
  WriteStereoWav(wav, 44100, 52920,
                 [](std::uint32_t n, int) -> std::uint32_t { return n >= 22050 && n < 22070 ? 20000 : 0; });
  struct Row {
    const char* file;
    const char* args;
    int rate;
  };
  const Row rows[] = {
      {"c.wma", "-c:a wmav2 -b:a 64k -f asf", 44100},
      {"c1.wma", "-c:a wmav1 -b:a 64k -f asf", 44100},
      {"c.mp3", "-c:a libmp3lame -b:a 128k", 44100},
      {"c.ogg", "-c:a libvorbis", 44100},
      {"c.opus", "-c:a libopus", 48000},
      {"c.m4a", "-c:a aac -b:a 128k", 44100},
      {"c.flac", "-c:a flac", 44100},
  };
  constexpr QWORD seekTo = 3000000;
  std::string encode = "ffmpeg -v error -y -i '" + wav + "'", decode = "ffmpeg -v error -y", maps;
  int index = 0;
  for (const Row& row : rows) {
    encode += std::string(" ") + row.args + " '" + scratch_.Path(row.file) + "'";
    decode += " -ss 0.3 -i '" + scratch_.Path(row.file) + "'";
    maps += " -map " + std::to_string(index++) + ":a -f s16le '" + scratch_.Path(row.file) + ".raw'";
  }
  ASSERT_EQ(WmfRun(encode).code, 0);
  ASSERT_EQ(WmfRun(decode + maps).code, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string file = scratch_.Path(row.file);
    const std::vector<std::uint8_t> seeked = WmfReadFile(file + ".raw");
    std::size_t peak = 0;
    int loudest = -1;
    for (std::size_t i = 0; i + 4 <= seeked.size(); i += 4) {
      std::int16_t v = 0;
      std::memcpy(&v, &seeked[i], 2);
      if (std::abs(v) > loudest) {
        loudest = std::abs(v);
        peak = i / 4;
      }
    }
    const double click = 0.3 + static_cast<double>(peak) / row.rate;

    Ref<WmfReaderClickRecorder> rec(Create<WmfReaderClickRecorder>(row.rate));
    Ref<IWMReader> reader = OpenReader(file, rec);
    Ref<IWMReaderAdvanced> advanced;
    ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
    ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
    ASSERT_EQ(advanced->DeliverTime(QWORD{1} << 62), S_OK);
    // From 0; after a Stop from 0.3 s; at once from within the first
    // packet, whose priming the decoder leaves out; again from 0.
    struct Play {
      const char* name;
      QWORD start;
      bool stopFirst;
    };
    std::size_t ends = 0, whole = 0;
    for (const Play& play : {Play{"from 0", 0, false}, Play{"seek", seekTo, true},
                            Play{"first packet", 100000, false}, Play{"again", 0, false}}) {
      SCOPED_TRACE(play.name);
      if (play.stopFirst) {
        ASSERT_EQ(reader->Stop(), S_OK);
      }
      rec->NextPlay();
      ASSERT_EQ(reader->Start(play.start, 0, 1.0f, nullptr), S_OK);
      ASSERT_TRUE(rec->WaitForCount(WMT_EOF, ++ends));
      std::lock_guard l(rec->mu);
      // ASF's times are whole milliseconds.
      EXPECT_NEAR(rec->clickAt, click, 0.0011);
      EXPECT_EQ(rec->breaks, 0);
      if (play.start == seekTo) {
        EXPECT_NEAR(static_cast<double>(rec->frames), static_cast<double>(seeked.size() / 4), 48);
      } else if (play.start == 0) {
        // Every play from 0 gives the same samples: no warm-up the first did not.
        if (!whole)
          whole = rec->frames;
        EXPECT_EQ(rec->frames, whole);
      }
    }
    EXPECT_EQ(reader->Close(), S_OK);
  }
}

TEST_F(WmfReaderThreadsTest, AStartWithADurationPlaysEveryOutputThatLong) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffmpeg");
  // Stereo PCM in small packets beside mono Vorbis, whose decoder gives a
  // packet's samples only with the next: the PCM output reaches the end of
  // the duration first. The muxer puts both streams 12 ms in (past Vorbis's
  // warm-up), and after a seek Vorbis's first packet is warm-up again: an
  // output may begin past the Start's time, but all end at its end.
  const std::string a = MakeWav(1.0), b = scratch_.Path("b.wav"), two = scratch_.Path("two.mka");
  ASSERT_EQ(WmfRun("sox -n -r 22050 -c 1 -b 16 '" + b + "' synth 1.0 sine 330 gain -3 2>/dev/null").code, 0);
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + a + "' -i '" + b +
                   "' -map 0:a -map 1:a -filter:a:0 asetnsamples=n=64 -c:a:0 pcm_s16le -c:a:1 libvorbis '" + two +
                   "'")
                .code,
            0);
  struct Row {
    QWORD start, duration;
  };
  for (const Row& row : {Row{0, 5000000}, Row{2000000, 3000000}}) {
    SCOPED_TRACE(std::to_string(row.start) + "+" + std::to_string(row.duration));
    Ref<WmfReaderRecorder> rec(Create<WmfReaderRecorder>());
    Ref<IWMReader> reader = OpenReader(two, rec);
    DWORD outputs = 0;
    reader->GetOutputCount(&outputs);
    ASSERT_EQ(outputs, 2u);
    Ref<IWMReaderAdvanced> advanced;
    ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
    ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
    ASSERT_EQ(reader->Start(row.start, row.duration, 1.0f, nullptr), S_OK);
    ASSERT_EQ(advanced->DeliverTime(QWORD{1} << 62), S_OK);
    ASSERT_TRUE(rec->WaitFor(WMT_EOF));
    EXPECT_EQ(reader->Close(), S_OK);
    std::lock_guard l(rec->mu);
    struct Output {
      DWORD n;
      std::uint64_t rate, frameBytes;
    };
    for (const Output& o : {Output{0, 44100, 4}, Output{1, 22050, 2}}) {
      SCOPED_TRACE(o.n);
      ASSERT_EQ(rec->firstTime.count(o.n), 1u);
      const QWORD first = rec->firstTime[o.n], end = row.start + row.duration;
      EXPECT_GE(first, row.start);
      EXPECT_LT(first, row.start + 500000);
      // From the first sample to the end, the last piece cut there.
      EXPECT_EQ(rec->data[o.n].size() / o.frameBytes, ((end - first) * o.rate + 9999999) / 10000000);
    }
  }
}

}  // namespace

// A stream behind HTTP authentication (Basic, or Digest as the publishing
// points answer it): the reader asks its callback's credential answer once,
// opens with it and plays what the file holds. Credentials the server
// refuses, or no one to ask, fail the open with access denied.
TEST_F(WmfReaderThreadsTest, AServerThatAsksForCredentialsGetsTheCallbacksAnswer) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffmpeg");
  const std::string wav = MakeWav(0.5), wma = scratch_.Path("locked.wma");
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + wav + "' -c:a wmav2 -b:a 64k -f asf '" + wma + "'").code, 0);
  // What the reader gives of the file itself.
  std::vector<std::uint8_t> want;
  {
    Ref<WmfReaderRecorder> rec(Create<WmfReaderRecorder>());
    Ref<IWMReader> reader = OpenReader(wma, rec);
    Ref<IWMReaderAdvanced> advanced;
    ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
    ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
    ASSERT_EQ(advanced->DeliverTime(QWORD{1} << 62), S_OK);
    ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
    ASSERT_TRUE(rec->WaitFor(WMT_EOF));
    reader->Close();
    std::lock_guard l(rec->mu);
    want = rec->data[0];
  }
  ASSERT_FALSE(want.empty());
  // Characters a URL's user information must carry encoded.
  const std::string password = "p@ss:w%rd/ \xC3\xA9";
  using Scheme = WmfPointServer::Scheme;
  struct Row {
    const char* name;
    Scheme scheme;
    bool answers;  // the callback offers credentials
    std::string given;
    bool opens;
  };
  const Row rows[] = {
      {"basic", Scheme::Basic, true, password, true},
      {"digest", Scheme::Digest, true, password, true},
      {"basic, refused", Scheme::Basic, true, "wrong", false},
      {"digest, refused", Scheme::Digest, true, "wrong", false},
      {"nobody to ask", Scheme::Basic, false, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WmfPointServer server("listener", password, row.scheme);
    server.Content("video/x-ms-asf", WmfReadFile(wma));
    Ref<WmfReaderCredentialAnswer> answer(Create<WmfReaderCredentialAnswer>(u"listener", wmf::ToU16(row.given)));
    Ref<WmfReaderRecorder> rec = row.answers ? Ref<WmfReaderRecorder>(answer.get()) : Create<WmfReaderRecorder>();
    Ref<IWMReader> reader = OpenReader(server.Url("/locked.wma"), rec);
    const std::vector<WmfPointServer::Request> requests = server.Requests();
    const bool admitted = std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.admitted; });
    EXPECT_EQ(admitted, row.opens);
    if (row.answers) {
      std::lock_guard l(rec->mu);
      EXPECT_EQ(answer->asked, 1);
      ASSERT_EQ(answer->sites.size(), 1u);
      EXPECT_TRUE(answer->sites[0] == wmf::ToU16("127.0.0.1:" + std::to_string(server.Port())));
    }
    if (!row.opens) {
      EXPECT_EQ(rec->ResultOf(WMT_ERROR), NS_E_SERVER_ACCESSDENIED);
      reader->Close();
      continue;
    }
    ASSERT_TRUE(rec->WaitFor(WMT_OPENED));
    for (const WmfPointServer::Request& r : requests) {
      if (r.admitted) {
        EXPECT_EQ(wmf::WmfHttpField(r.parsed, "authorization").rfind(row.scheme == Scheme::Basic ? "Basic " : "Digest ", 0),
                  0u);
      }
    }
    Ref<IWMReaderAdvanced> advanced;
    ASSERT_TRUE(Supports<IWMReaderAdvanced>(reader, advanced));
    ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
    ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
    DeliverTheRestAndCompare(reader.get(), advanced.get(), rec.get(), want);
  }
}
