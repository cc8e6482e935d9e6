// The DirectShow audio player on real files (made by sox and ffmpeg) through
// the run time's graph: stepped by an external clock into a collecting sink,
// pulled by a master, and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "audio-io/FVDSAudioPlayer.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "audio/tests/GenTestKit.h"
#include "pins/tests/PinTestKit.h"
#include "platform/com/ComAuto.h"
#include "platform/dshow/DShowRuntime.h"
#include "rtl/Messages.h"
#include "signal/streams/TRStreamTypes.h"

namespace {

using playertest::Bytes;

Bytes DsPlayerFfmpegRaw(const std::string& file) {
  const std::string raw = file + ".s16";
  if (!playertest::Run("ffmpeg -v error -y -i '" + file + "' -f s16le '" + raw + "'"))
    return {};
  std::ifstream in(raw, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The output of a command run through the shell, read from a file.
Bytes DsPlayerCommandOutput(const std::string& command, const std::string& out) {
  if (!playertest::Run(command + " > '" + out + "'"))
    return {};
  return playertest::ReadFile(out);
}

struct DsPlayerReport {
  String text;
  Integer code;
};

// The bytes of every block a log kept, joined in the order they came.
Bytes DsPlayerJoinedBlocks(const streamtest::TLog& Log) {
  Bytes all;
  for (const Ref<ITRData>& d : Log.Buffers()) {
    Ref<ITRDataBuffer> b;
    if (!Supports<ITRDataBuffer>(d, b))
      continue;
    const auto* p = static_cast<const std::uint8_t*>(b->ByteRead());
    all.insert(all.end(), p, p + b->GetByteSize());
  }
  return all;
}

// A sink of the raw-audio pin: keeps every operation, joins the blocks.
class TDsPlayerRawSink : public streamtest::TBox {
public:
  explicit TDsPlayerRawSink(TComponent* owner) : TBox(owner) {
    Pin = Add(Create<TTRCVBinarySinkPin>(this, Lock, Log.Event()));
  }
  Bytes Joined() const { return DsPlayerJoinedBlocks(Log); }
  TTRCVBinarySinkPin* Pin = nullptr;
  streamtest::TLog Log;
};

// A sink that holds the first block or caption it receives until Release
// answers true (at most 5 s), the way a slow receiver would, and keeps the
// operations (blocks) or the captions in the order they came.
class TDsPlayerHoldingSink : public streamtest::TBox {
public:
  TDsPlayerHoldingSink(TComponent* owner, bool Binary, std::function<bool()> Release) : TBox(owner) {
    TTROperationEvent log = Log.Event();
    TTROperationEvent event = [this, log, Release](TCVBasicPin* p, PDataTypeID id, const OpRef& op,
                                                   TCVNotifyState st) {
      if (OpIs<TCVSuppliedBufferOperation>(op) && !Held.exchange(true))
        for (int i = 0; i < 5000 && !Release(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return log(p, id, op, st);
    };
    if (Binary) {
      Pin = Add(Create<TTRCVBinarySinkPin>(this, Lock, event));
      return;
    }
    Pin = Add(Create<TCVStringSinkPin>(
        this, Lock, TCVStringChangeEvent([this, Release](TCVPin*, const String& text, bool onConnect) {
          if (onConnect)
            return;
          if (!Held.exchange(true))
            for (int i = 0; i < 5000 && !Release(); ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::lock_guard g(CaptionsMu);
          CaptionsGot.push_back(text);
        })));
  }
  // The blocks' bytes joined, and the captions, in the order they came.
  Bytes Joined() const { return DsPlayerJoinedBlocks(Log); }
  std::vector<String> Captions() {
    std::lock_guard g(CaptionsMu);
    return CaptionsGot;
  }
  // Whether a block came after the first stop.
  bool DataAfterStop() const {
    bool stopped = false;
    for (const OpRef& op : Log.Ops()) {
      if (stopped && OpIs<TCVSuppliedBufferOperation>(op))
        return true;
      stopped = stopped || OpIs<TCVStopOperation>(op);
    }
    return false;
  }
  TCVBasicPin* Pin = nullptr;
  std::atomic<bool> Held{false};
  streamtest::TLog Log;
  std::mutex CaptionsMu;
  std::vector<String> CaptionsGot;
};

// The bytes of the buffers among Ops, joined.
Bytes DsPlayerJoined(const std::vector<OpRef>& Ops) {
  Bytes all;
  for (const OpRef& op : Ops)
    if (auto* s = OpAs<TCVSuppliedBufferOperation>(op)) {
      Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateUniversal(s->Buffer.get());
      const auto* p = static_cast<const std::uint8_t*>(b->ByteRead());
      all.insert(all.end(), p, p + b->GetByteSize());
    }
  return all;
}

// A graph's seeking interface that keeps the rate it is given and answers a
// fixed preroll; SetRate may be made to fail.
class TDsPlayerFakeSeeking : public IMediaSeeking {
public:
  HRESULT QueryInterface(const GUID&, void** obj) noexcept override {
    if (obj)
      *obj = nullptr;
    return E_NOINTERFACE;
  }
  std::int32_t _AddRef() noexcept override { return 2; }
  std::int32_t _Release() noexcept override { return 1; }
  HRESULT GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double r) override {
    if (Failed(SetRateResult))
      return SetRateResult;
    Rate = r;
    return S_OK;
  }
  HRESULT GetRate(double* r) override {
    *r = Rate;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    *p = Preroll;
    return S_OK;
  }
  double Rate = 1.0;
  LONGLONG Preroll = 3000000;
  HRESULT SetRateResult = S_OK;
};

// A graph's position interface that keeps the rate and preroll it is given.
class TDsPlayerFakePosition : public TDispatchWithoutTypeInfo<IMediaPosition> {
public:
  HRESULT QueryInterface(const GUID&, void** obj) noexcept override {
    if (obj)
      *obj = nullptr;
    return E_NOINTERFACE;
  }
  std::int32_t _AddRef() noexcept override { return 2; }
  std::int32_t _Release() noexcept override { return 1; }
  HRESULT get_Duration(REFTIME*) override { return E_NOTIMPL; }
  HRESULT put_CurrentPosition(REFTIME) override { return E_NOTIMPL; }
  HRESULT get_CurrentPosition(REFTIME*) override { return E_NOTIMPL; }
  HRESULT get_StopTime(REFTIME*) override { return E_NOTIMPL; }
  HRESULT put_StopTime(REFTIME) override { return E_NOTIMPL; }
  HRESULT get_PrerollTime(REFTIME* t) override {
    *t = Preroll;
    return S_OK;
  }
  HRESULT put_PrerollTime(REFTIME t) override {
    Preroll = t;
    return S_OK;
  }
  HRESULT put_Rate(double r) override {
    if (Failed(PutRateResult))
      return PutRateResult;
    Rate = r;
    return S_OK;
  }
  HRESULT get_Rate(double* r) override {
    *r = Rate;
    return S_OK;
  }
  HRESULT CanSeekForward(LONG*) override { return E_NOTIMPL; }
  HRESULT CanSeekBackward(LONG*) override { return E_NOTIMPL; }
  double Rate = 1.0;
  REFTIME Preroll = 0.25;
  HRESULT PutRateResult = S_OK;
};

template <class T>
int DsPlayerCount(const std::vector<OpRef>& Ops) {
  int n = 0;
  for (const OpRef& op : Ops)
    n += OpIs<T>(op) ? 1 : 0;
  return n;
}

class DSAudioPlayer : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(dshow::DShowUnit);
    player = Create<TFVDSAudioPlayer>(form);
    player->Graph()->SetOnError(TTRErrorEvent([this](TObject*, const String& t, Integer c, bool& handled) {
      errors.push_back({t, c});
      handled = true;
    }));
    sink = Create<playertest::TCollector>(form);
    ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
  }
  void TearDown() override {
    if (player)
      player->Free();
    streamtest::TStreamTest::TearDown();
  }
  // Ticks the player from a clock thread of the test's own (each tick waits
  // for the audio it releases) while the main thread runs its messages,
  // until the stream ended there.
  void PumpToEnd() {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      for (int ticks = 0; ticks < 20000 && !done.load() && player->Running(); ++ticks)
        player->Pump();
    });
    ProcessMessagesUntil([&] { return !player->Running(); }, 20000);
    done = true;
    clock.join();
  }
  // Ticks the player from a clock thread while the main thread runs its
  // messages, until Done holds (false after 20 s).
  bool TickUntil(const std::function<bool()>& Done) {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done.load())
        if (player->IntRunning())
          player->Pump();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const bool ok = ProcessMessagesUntil(Done, 20000);
    done = true;
    clock.join();
    return ok;
  }
  // N ticks from a clock thread, each waiting for the audio it releases.
  void Ticks(int N) {
    std::thread clock([&] {
      for (int n = 0; n < N; ++n)
        player->Pump();
    });
    clock.join();
  }
  // Makes `name` with a sox or ffmpeg command holding %s for the file.
  std::string MakeFile(const std::string& name, const char* command) {
    const std::string file = dir / name;
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, command, ("'" + file + "'").c_str());
    EXPECT_TRUE(playertest::Run(cmd));
    return file;
  }
  Int64 Frames() const {
    Int64 n = 0;
    for (Cardinal s : sink->Sizes())
      n += s;
    return n;
  }
  // Waits until the frames received stay the same over four looks 15 ms
  // apart, and answers them.
  Int64 SettledFrames() const {
    Int64 last = -1;
    int same = 0;
    for (int i = 0; i < 400 && same < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      const Int64 now = Frames();
      same = now == last ? same + 1 : 0;
      last = now;
    }
    return last;
  }

  playertest::TTempDir dir;
  TFVDSAudioPlayer* player = nullptr;
  playertest::TCollector* sink = nullptr;
  std::vector<DsPlayerReport> errors;
};

}  // namespace

// An external clock steps the graph: the sink gets exactly the decoding of
// the file, and the graph tells which filter decoded it.
TEST_F(DSAudioPlayer, ExternallyClockedFilesDecodeAsTheReferenceTools) {
  struct Row {
    const char* name;
    const char* make;  // sox or ffmpeg command writing %s
    bool soxReference;
    const char* filterName;  // expected AudioFilterName ("" : not "PCM")
    const char* soxOutput = "";  // sox's output options for the reference
  };
  const Row rows[] = {
      {"pcm16.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 1.3 pinknoise vol 0.5", true, "PCM"},
      {"pcm24.wav", "sox -n -r 48000 -c 2 -b 24 %s synth 0.7 sine 300-3000", true, "PCM"},
      {"six.wav", "sox -n -r 22050 -c 6 -b 16 %s synth 0.5 sine 440", true, "PCM"},
      {"ima.wav", "sox -n -r 22050 -c 2 -e ima-adpcm %s synth 0.8 pinknoise vol 0.5", true, "", "-e signed -b 16"},
      {"tone.flac", "sox -n -r 44100 -c 2 -b 16 %s synth 0.8 sine 500", false, ""},
      {"tone.mp3", "ffmpeg -v error -f lavfi -i sine=f=440:d=1 -ac 2 -c:a libmp3lame -b:a 128k %s", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir / row.name;
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, row.make, ("'" + file + "'").c_str());
    ASSERT_TRUE(playertest::Run(cmd));
    const Bytes ref = row.soxReference ? playertest::SoxRaw(file, row.soxOutput) : DsPlayerFfmpegRaw(file);
    ASSERT_FALSE(ref.empty());
    sink->Log.Clear();
    player->SetClockSource(csExternal);
    player->SetFileName(file);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Opened()) << (errors.empty() ? String() : errors.back().text);
    if (*row.filterName)
      EXPECT_EQ(player->AudioFilterName(), row.filterName);
    else
      EXPECT_NE(player->AudioFilterName(), "PCM");
    PumpToEnd();
    EXPECT_FALSE(player->Running());
    const Bytes got = sink->Joined();
    EXPECT_EQ(got.size(), ref.size());
    EXPECT_TRUE(got == ref);
    EXPECT_FALSE(player->Enabled());
    player->Close();
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// The graph's filters by name.
static std::vector<std::string> DsPlayerFilterNames(TDSGraph* graph) {
  std::vector<std::string> names;
  Ref<IEnumFilters> filters;
  if (!graph->Graph() || Failed(graph->Graph()->EnumFilters(reinterpret_cast<IEnumFilters**>(filters.out()))))
    return names;
  IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == S_OK) {
    Ref<IBaseFilter> filter = Ref<IBaseFilter>::Adopt(f);
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    Ref<IFilterGraph> owner = Ref<IFilterGraph>::Adopt(info.pGraph);
    names.push_back(com::FromWide(info.achName));
  }
  return names;
}

// An AVI text stream (our own writer's) gives one caption per sample beside
// the file's audio (an empty sample is no block, so no caption); a file
// without one has no text grabber in its graph.
TEST_F(DSAudioPlayer, AnAviTextStreamGivesOneCaptionPerSample) {
  const std::string file = playertest::WriteCaptionedAvi(dir / "captions.avi");
  std::vector<String> captions;
  player->SetOnCaptionText(TTRTextCaptionEvent([&](TObject* sender, const String& text) {
    EXPECT_EQ(sender, player);
    captions.push_back(text);
  }));
  player->SetClockSource(csExternal);
  player->SetFileName(file);
  player->SetEnabled(true);
  ASSERT_TRUE(player->Opened()) << (errors.empty() ? String() : errors.back().text);
  std::vector<std::string> names = DsPlayerFilterNames(player->Graph());
  EXPECT_NE(std::find(names.begin(), names.end(), "Text Grabber"), names.end());
  PumpToEnd();
  EXPECT_EQ(captions, (std::vector<String>{"one", "two!", "four"}));
  EXPECT_EQ(Frames(), 2000);
  player->Close();

  const std::string wav = MakeFile("plain.wav", "sox -n -r 8000 -c 1 -b 16 %s synth 0.2 sine 440");
  captions.clear();
  player->SetFileName(wav);
  player->SetEnabled(true);
  ASSERT_TRUE(player->Opened());
  names = DsPlayerFilterNames(player->Graph());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Text Grabber"), names.end());
  PumpToEnd();
  EXPECT_TRUE(captions.empty());
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// The caption handler is stored under the player's write section, as the
// wave player's is: while another thread stops the player (its stop section
// lets no write section be granted) the setter leaves the handler as it was.
TEST_F(DSAudioPlayer, TheCaptionHandlerIsStoredUnderTheWriteSection) {
  int calls = 0;
  const TTRTextCaptionEvent handler([&](TObject*, const String&) { ++calls; });
  std::atomic<bool> held{false}, done{false};
  std::thread stopper([&] {
    auto section = player->Lock()->StopLock();
    held = true;
    while (!done.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  player->SetOnCaptionText(handler);
  EXPECT_FALSE(player->OnCaptionText());
  done = true;
  stopper.join();
  player->SetOnCaptionText(handler);
  ASSERT_TRUE(player->OnCaptionText());
  player->OnCaptionText()(player, "x");
  EXPECT_EQ(calls, 1);
}

TEST_F(DSAudioPlayer, Mp3NamesItsCodec) {
  const std::string file = dir / "c.mp3";
  ASSERT_TRUE(playertest::Run("ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -c:a libmp3lame '" + file + "'"));
  player->SetFileName(file);
  EXPECT_EQ(player->AudioCodec(), 0x55u);
  EXPECT_EQ(player->AudioCodecName(), "ISO/MPEG Layer 3 format tag");
}

// A PCM WAV whose `fmt` states a block size of 0 (rate, channels and bits
// valid) plays as sox reads it: its block size comes from channels and bits,
// the sink gets exactly its samples under a format that says so, and the run
// ends with one stop.
TEST_F(DSAudioPlayer, AWavWithoutBlockAlignPlaysItsPcmWithOneStop) {
  struct Row {
    const char* name;
    const char* make;  // sox command writing %s
    WORD align;        // channels x bytes per sample
  };
  const Row rows[] = {
      {"s16.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.6 sine 300-900", 4},
      {"s24.wav", "sox -n -r 48000 -c 2 -b 24 %s synth 0.4 sine 300-3000", 6},
      {"u8.wav", "sox -n -r 8000 -c 2 -b 8 %s synth 0.5 sine 300", 2},
  };
  int stops = 0;
  player->SetOnStop(TNotifyEvent([&](TObject*) { ++stops; }));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = MakeFile(row.name, row.make);
    const Bytes ref = playertest::SoxRaw(file);
    ASSERT_FALSE(ref.empty());
    ASSERT_TRUE(playertest::ZeroBlockAlign(file));
    sink->Log.Clear();
    stops = 0;
    player->SetClockSource(csExternal);
    player->SetFileName(file);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running()) << (errors.empty() ? String() : errors.back().text);
    ASSERT_TRUE(TickUntil([&] { return stops > 0; }));
    ProcessMessages();
    EXPECT_EQ(stops, 1);
    const std::vector<OpRef> ops = sink->Log.Ops();
    ASSERT_FALSE(ops.empty());
    const auto first =
        std::find_if(ops.begin(), ops.end(), [](const OpRef& op) { return OpIs<TCVStartWaveOperation>(op); });
    ASSERT_NE(first, ops.end());
    auto* start = OpAs<TCVStartWaveOperation>(*first);
    EXPECT_EQ(start->WaveFormat.Format.nBlockAlign, row.align);
    const Bytes got = DsPlayerJoined(ops);
    EXPECT_EQ(got.size(), ref.size());
    EXPECT_TRUE(got == ref);
    player->Close();
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// A missing or unknown file: the error names it, Enabled falls back.
TEST_F(DSAudioPlayer, AFileThatCannotOpenIsReportedAndDisablesThePlayer) {
  const std::string junk = dir / "junk.bin";
  {
    std::ofstream out(junk, std::ios::binary);
    out << "not a media file at all";
  }
  for (const std::string& file : {dir / "missing.wav", junk}) {
    SCOPED_TRACE(file);
    errors.clear();
    player->SetFileName(file);
    player->SetEnabled(true);
    EXPECT_FALSE(player->Enabled());
    EXPECT_FALSE(player->Opened());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].text, "Can't open file : " + file + " .");
    EXPECT_NE(errors[0].code, 0);
  }
}

// A master that claims the pump steps the graph once per new operation id;
// the first pull after a start is served even when its id repeats.
TEST_F(DSAudioPlayer, MasterPullsStepOncePerNewOperation) {
  const std::string file = dir / "m.wav";
  ASSERT_TRUE(playertest::Run("sox -n -r 44100 -c 2 -b 16 '" + file + "' synth 2 sine 440"));
  auto* master = Create<streamtest::TScriptedMaster>(form);
  sink->Pin->Disconnect();
  ASSERT_TRUE(master->Pin->Connect(player->OutputPin()));
  player->SetFileName(file);
  player->SetEnabled(true);
  ASSERT_TRUE(player->Opened());
  EXPECT_FALSE(player->IsPump());
  auto frames = [&] {
    Int64 n = 0;
    for (const Ref<ITRData>& d : master->Log.Buffers())
      n += TFVAudioBuffer::CreateUniversal(d.get())->GetSize();
    return n;
  };
  // Waits until the frames received stop changing for 300 ms: a step's
  // samples (the look-ahead's sixteen after the first pull) can pause longer
  // than one look on a loaded machine under a sanitizer.
  auto settled = [&] {
    Int64 last = -1;
    int quiet = 0;
    for (int i = 0; i < 700 && quiet < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      const Int64 now = frames();
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return last;
  };
  const Int64 before = settled();  // what the graph delivered while it started
  const OpRef pull = MakeOp<TCVMasterPumpOperation>(master);
  master->Pin->Notify(pull);
  const Int64 afterOne = settled();
  EXPECT_GT(afterOne, before);
  // The same operation again: no step.
  master->Pin->Notify(pull);
  EXPECT_EQ(settled(), afterOne);
  // A new one: another step.
  master->Pull();
  EXPECT_GT(settled(), afterOne);
}

// With Loop the end of the file rewinds it: two and a half lengths of the
// stream are the file, the file again and its first half.
TEST_F(DSAudioPlayer, LoopPlaysTheFileAgainFromItsFirstFrame) {
  const std::string file = MakeFile("loop.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.4 pinknoise vol 0.5");
  const Bytes ref = playertest::SoxRaw(file);
  ASSERT_EQ(ref.size(), 17640u * 4);
  player->SetClockSource(csExternal);
  player->SetLoop(true);
  player->SetFileName(file);
  player->SetEnabled(true);
  ASSERT_TRUE(player->Opened());
  const std::size_t want = ref.size() * 5 / 2;
  ASSERT_TRUE(TickUntil([&] { return std::size_t(Frames()) * 4 >= want; }));
  EXPECT_TRUE(player->Enabled());
  Bytes expected = ref;
  expected.insert(expected.end(), ref.begin(), ref.end());
  expected.insert(expected.end(), ref.begin(), ref.begin() + ref.size() / 2);
  Bytes got = sink->Joined();
  got.resize(want);
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(sink->Log.Count<TCVStopOperation>(), 0);
  player->SetEnabled(false);
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// Without Loop the end of the file stops the player through the graph
// owner's window: OnStop runs on the main thread, and the outputs see an end
// stop, or only the end of the file when a next file is to continue the
// stream.
TEST_F(DSAudioPlayer, TheEndOfTheFileStopsThePlayerOnTheMainThread) {
  const std::string file = MakeFile("end.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.3 sine 300-900");
  const Bytes ref = playertest::SoxRaw(file);
  std::vector<std::thread::id> stops;
  player->SetOnStop(TNotifyEvent([&](TObject*) { stops.push_back(std::this_thread::get_id()); }));
  player->SetClockSource(csExternal);
  player->SetFileName(file);
  struct Row {
    bool restartOnNewFile;
    bool endStop;  // else a file end without stop
  };
  for (const Row& row : {Row{true, true}, Row{false, false}}) {
    SCOPED_TRACE(row.restartOnNewFile);
    sink->Log.Clear();
    stops.clear();
    player->SetRestartOnNewFile(row.restartOnNewFile);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running());
    ASSERT_TRUE(TickUntil([&] { return !stops.empty(); }));
    ProcessMessages();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], std::this_thread::get_id());
    EXPECT_FALSE(player->Running());
    EXPECT_FALSE(player->Enabled());
    const std::vector<OpRef> ops = sink->Log.Ops();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(OpIs<TCVEndStopOperation>(ops.back()), row.endStop);
    EXPECT_EQ(OpIs<TCVFileEndNoStopOperation>(ops.back()), !row.endStop);
    EXPECT_TRUE(DsPlayerJoined(ops) == ref);
  }
}

// A name set while another thread stops the player is kept (the stop lets
// the setter's section pass): the next start plays the new file.
TEST_F(DSAudioPlayer, AFileNameSetWhileAnotherThreadStopsThePlayerIsKept) {
  const std::string first = MakeFile("first.wav", "sox -n -r 8000 -c 1 -b 16 %s synth 0.5 sine 440");
  const std::string second = MakeFile("second.wav", "sox -n -r 8000 -c 2 -b 16 %s synth 0.5 sine 440");
  // The sink holds the stop on the stopping thread until the name is set.
  std::atomic<bool> stopping{false}, named{false};
  auto* box = Create<streamtest::TBox>(form);
  auto* holder = playertest::StopHoldingSink(box, stopping, named);
  sink->Pin->Disconnect();
  ASSERT_TRUE(holder->Connect(player->OutputPin()));
  player->SetClockSource(csExternal);
  player->SetFileName(first);
  player->SetEnabled(true);
  ASSERT_TRUE(player->Running());
  std::thread stopper([&] { player->SetEnabled(false); });
  for (int i = 0; i < 5000 && !stopping; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(stopping);
  player->SetFileName(second);
  named = true;
  stopper.join();
  EXPECT_FALSE(player->Running());
  EXPECT_EQ(player->FileName(), second);
  player->SetEnabled(true);
  ASSERT_TRUE(player->Running());
  EXPECT_EQ(player->CurrentFile(), second);
  EXPECT_EQ(player->GetWaveFormat().Format.nChannels, 2);
  player->SetEnabled(false);
  // The holder refers to this test's locals: it goes before they do.
  box->Free();
}

// Each run that stops has its OnStop, however close together the runs end
// before the main thread runs its messages.
TEST_F(DSAudioPlayer, RunsEndingCloseTogetherHaveAnOnStopEach) {
  const std::string file = MakeFile("runs.wav", "sox -n -r 8000 -c 1 -b 16 %s synth 0.5 sine 440");
  int stops = 0;
  player->SetOnStop(TNotifyEvent([&](TObject*) { ++stops; }));
  player->SetClockSource(csExternal);
  player->SetFileName(file);
  for (int run = 0; run < 2; ++run) {
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running());
    player->SetEnabled(false);
    ASSERT_FALSE(player->Running());
  }
  ProcessMessages();
  EXPECT_EQ(stops, 2);
}

// A new position while playing empties the grabbers and flushes both audio
// outputs; the next block starts at the frame asked for.
TEST_F(DSAudioPlayer, CurrentSampleWhilePlayingFlushesAndGoesOnFromThatFrame) {
  const std::string file = MakeFile("seek.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 3 pinknoise vol 0.5");
  const Bytes ref = playertest::SoxRaw(file);
  ASSERT_EQ(ref.size(), 132300u * 4);
  auto* raw = Create<TDsPlayerRawSink>(form);
  ASSERT_TRUE(raw->Pin->Connect(player->RawOutputPin()));
  player->SetClockSource(csExternal);
  player->SetFileName(file);
  player->SetEnabled(true);
  Ticks(3);
  ASSERT_GT(Frames(), 0);
  ASSERT_LT(Frames(), 88200);
  player->SetCurrentSample(88200);
  auto flushAt = [](const std::vector<OpRef>& ops) {
    for (std::size_t i = 0; i < ops.size(); ++i)
      if (OpIs<TCVFlushStreamOperation>(ops[i]))
        return i;
    return ops.size();
  };
  EXPECT_LT(flushAt(raw->Log.Ops()), raw->Log.Ops().size());
  const std::size_t flush = flushAt(sink->Log.Ops());
  ASSERT_LT(flush, sink->Log.Ops().size());
  ASSERT_TRUE(TickUntil([&] { return sink->Log.Ops().size() > flush + 1; }));
  const std::vector<OpRef> ops = sink->Log.Ops();
  ASSERT_TRUE(OpIs<TCVSuppliedBufferOperation>(ops[flush + 1]));
  const Bytes first = DsPlayerJoined({ops[flush + 1]});
  ASSERT_FALSE(first.empty());
  ASSERT_LE(88200u * 4 + first.size(), ref.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), ref.begin() + 88200 * 4));
  player->SetEnabled(false);
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// SamplesCount is the length of the file's audio in frames, as ffprobe
// counts it.
TEST_F(DSAudioPlayer, SamplesCountIsTheLengthFfprobeReads) {
  struct Row {
    const char* name;
    const char* make;
  };
  const Row rows[] = {
      {"a.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 1.234 sine 440"},
      {"b.wav", "sox -n -r 48000 -c 2 -b 24 %s synth 0.77 sine 440"},
      {"c.wav", "sox -n -r 22050 -c 6 -b 16 %s synth 0.5 sine 440"},
      {"d.flac", "sox -n -r 44100 -c 2 -b 16 %s synth 0.9 sine 440"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = MakeFile(row.name, row.make);
    const Bytes probe = DsPlayerCommandOutput(
        "ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 '" + file + "'",
        file + ".ts");
    ASSERT_FALSE(probe.empty());
    const Int64 frames = std::stoll(std::string(probe.begin(), probe.end()));
    player->SetFileName(file);
    EXPECT_EQ(player->SamplesCount(), frames);
    EXPECT_TRUE(player->Opened());
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// The progress of a player paced from outside (an external clock, or a
// master's pulls) is read from the graph on the notify thread and reported on
// the main thread: to OnProgress and to a connected progress pin alike,
// never backwards, within the file's length, up to its end.
TEST_F(DSAudioPlayer, AnOutsidePacedPlayerReportsItsProgressOnTheMainThread) {
  const std::string file = MakeFile("progress.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 1.5 sine 440");
  struct Row {
    const char* name;
    bool event;  // else the progress pin, connected
  };
  for (const Row& row : {Row{"OnProgress", true}, Row{"progress pin", false}}) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<Int64, Int64>> reports;  // position, stop
    bool offMain = false;
    const auto note = [&](Int64 position, Int64 stop) {
      offMain = offMain || !rtl::IsMainThread();
      reports.emplace_back(position, stop);
    };
    auto* progress = Create<TCVInt64TimeRangedStatePin>(
        form, TCVInt64DateTimeValueRangeChangeEvent(
                  [&](TCVPin*, Int64 value, Int64, Int64 max, TDateTime, TDateTime, bool, bool onConnect) {
                    if (!onConnect)
                      note(value, max);
                  }));
    if (row.event)
      player->SetOnProgress(
          TQBProgressEvent([&](TObject*, Int64, Int64 stop, Int64 position) { note(position, stop); }));
    else
      ASSERT_TRUE(progress->Connect(player->ProgressPin()));
    player->SetClockSource(csExternal);
    player->SetFileName(file);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running());
    PumpToEnd();
    ProcessMessages();
    EXPECT_FALSE(offMain);
    ASSERT_FALSE(reports.empty());
    Int64 last = 0;
    for (const auto& [position, stop] : reports) {
      EXPECT_EQ(stop, 66150);
      EXPECT_GE(position, last);
      EXPECT_LE(position, stop);
      last = position;
    }
    EXPECT_EQ(last, 66150);
    player->SetOnProgress(TQBProgressEvent());
    progress->Disconnect();
    progress->Free();
    player->SetFileName("");
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// A file switch while playing, without RestartOnNewFile: the first file ends
// without a stop and the second goes on in the same stream; an equal format
// sends no new wave start. The player stays Enabled.
TEST_F(DSAudioPlayer, AFileSwitchWithoutRestartContinuesTheStream) {
  const std::string first = MakeFile("first.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 2 pinknoise vol 0.5");
  const Bytes firstRef = playertest::SoxRaw(first);
  struct Row {
    const char* name;
    const char* make;
    int waveStarts;  // in the whole stream
    int stops;
  };
  const Row rows[] = {
      {"equal.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 200-2000", 1, 0},
      {"other.wav", "sox -n -r 48000 -c 2 -b 16 %s synth 0.5 sine 200-2000", 2, 1},
  };
  player->SetClockSource(csExternal);
  player->SetRestartOnNewFile(false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string second = MakeFile(row.name, row.make);
    const Bytes secondRef = playertest::SoxRaw(second);
    player->SetFileName(first);
    sink->Log.Clear();
    player->SetEnabled(true);
    Ticks(3);
    player->SetFileName(second);
    EXPECT_TRUE(player->Enabled());
    EXPECT_TRUE(player->EnablePin()->Value());
    EXPECT_TRUE(player->Running());
    EXPECT_EQ(player->CurrentFile(), second);
    ASSERT_TRUE(TickUntil([&] { return !player->Running(); }));
    const std::vector<OpRef> ops = sink->Log.Ops();
    EXPECT_EQ(DsPlayerCount<TCVStartWaveOperation>(ops), row.waveStarts);
    EXPECT_EQ(DsPlayerCount<TCVStopOperation>(ops), row.stops);
    std::size_t end = 0;
    while (end < ops.size() && !OpIs<TCVFileEndNoStopOperation>(ops[end]))
      ++end;
    ASSERT_LT(end, ops.size());
    const Bytes before = DsPlayerJoined(std::vector<OpRef>(ops.begin(), ops.begin() + end));
    const Bytes after = DsPlayerJoined(std::vector<OpRef>(ops.begin() + end, ops.end()));
    ASSERT_FALSE(before.empty());
    ASSERT_LT(before.size(), firstRef.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), firstRef.begin()));
    EXPECT_TRUE(after == secondRef);
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// Self-paced on the graph's own clock, then switched to the external clock
// while playing: from then on the graph moves only when ClockPin ticks.
TEST_F(DSAudioPlayer, SwitchedToAnExternalClockWhilePlayingItStepsOnlyOnTicks) {
  const std::string file = MakeFile("paced.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 5 sine 440");
  player->SetFileName(file);
  player->SetEnabled(true);
  ASSERT_TRUE(player->IsPump());
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Frames() > 0; }, 10000));
  player->SetClockSource(csExternal);
  EXPECT_TRUE(player->Running());
  const Int64 held = SettledFrames();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(Frames(), held);
  std::thread clock([&] {
    for (int n = 0; n < 4; ++n)
      player->Pump();
  });
  clock.join();
  const Int64 ticked = SettledFrames();
  EXPECT_GT(ticked, held);
  EXPECT_LT(ticked, 5 * 44100);
  player->SetEnabled(false);
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// With ExtractRawAudio the raw-audio pin carries the file's audio stream as
// it is stored: its blocks join to what ffmpeg copies out of the file.
TEST_F(DSAudioPlayer, RawAudioBlocksJoinToTheFilesAudioStream) {
  struct Row {
    const char* name;
    const char* make;
  };
  const Row rows[] = {
      {"ima.wav", "sox -n -r 22050 -c 2 -e ima-adpcm %s synth 1 sine 300-3000"},
      {"raw.mp3", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.8 -ac 2 -c:a libmp3lame -b:a 128k %s"},
  };
  auto* raw = Create<TDsPlayerRawSink>(form);
  ASSERT_TRUE(raw->Pin->Connect(player->RawOutputPin()));
  player->SetExtractRawAudio(true);
  player->SetClockSource(csExternal);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = MakeFile(row.name, row.make);
    const Bytes ref =
        DsPlayerCommandOutput("ffmpeg -v error -i '" + file + "' -map 0:a -c copy -f data -", file + ".data");
    ASSERT_FALSE(ref.empty());
    raw->Log.Clear();
    sink->Log.Clear();
    player->SetFileName(file);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running());
    PumpToEnd();
    EXPECT_FALSE(player->Running());
    EXPECT_TRUE(raw->Joined() == ref) << raw->Joined().size() << " bytes, ffmpeg " << ref.size();
    EXPECT_GT(Frames(), 0);
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// The end of the file arrives while a slow receiver still holds an earlier
// block or caption and the rest wait in the grabbers' queues: the stop at the
// end delivers every one of them, in order, once, and before the stop.
TEST_F(DSAudioPlayer, TheEndOfTheFileDeliversWhatASlowReceiverHasNotYetTaken) {
  struct Row {
    const char* name;
    bool raw;  // the raw-audio pin is held (ExtractRawAudio), else the text pin
  };
  const Row rows[] = {{"ima.wav", true}, {"captions.avi", false}};
  player->SetClockSource(csExternal);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = row.raw
                                 ? MakeFile(row.name, "sox -n -r 22050 -c 2 -e ima-adpcm %s synth 1 sine 300-3000")
                                 : playertest::WriteCaptionedAvi(dir / row.name);
    const Bytes ref =
        DsPlayerCommandOutput("ffmpeg -v error -i '" + file + "' -map 0:a -c copy -f data -", file + ".data");
    ASSERT_FALSE(ref.empty());
    // The held delivery goes on once the stop at the end of the file began.
    auto* held = Create<TDsPlayerHoldingSink>(form, row.raw, [this] { return !player->Running(); });
    ASSERT_TRUE(held->Pin->Connect(row.raw ? static_cast<TCVBasicPin*>(player->RawOutputPin())
                                           : static_cast<TCVBasicPin*>(player->TextOutputPin())));
    player->SetExtractRawAudio(row.raw);
    sink->Log.Clear();
    player->SetFileName(file);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running());
    // Ticks on the main thread: none waits for the held delivery. The ticks
    // go on until the stream ended (a tick that finds no advise only counts
    // as idle, so their number says nothing of how far the graph got); the
    // count only ends a run that is stuck.
    for (int n = 0; n < 5000000 && player->Running(); ++n) {
      player->Pump();
      ProcessMessages();
    }
    ASSERT_FALSE(player->Running());
    EXPECT_TRUE(held->Held.load());
    if (row.raw) {
      EXPECT_TRUE(held->Joined() == ref) << held->Joined().size() << " bytes, ffmpeg " << ref.size();
      EXPECT_FALSE(held->DataAfterStop());
      EXPECT_EQ(held->Log.Count<TCVEndStopOperation>(), 1);
    } else {
      EXPECT_EQ(held->Captions(), (std::vector<String>{"one", "two!", "four"}));
      EXPECT_TRUE(sink->Joined() == ref);
    }
    player->Close();
    held->Free();
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// A seek while a slow receiver still holds a raw block the notify thread
// took from its queue: the seek waits for that delivery, so the block comes
// before the flush and nothing of the old position follows it.
TEST_F(DSAudioPlayer, ASeekFlushesOnlyAfterADeliveryUnderWay) {
  const std::string file = MakeFile("seek.wav", "sox -n -r 22050 -c 2 -e ima-adpcm %s synth 3 sine 300-3000");
  std::atomic<bool> seeking{false};
  // Holds the first block until the seek was asked for, and a little longer:
  // a seek that does not wait for it flushes meanwhile.
  auto* held = Create<TDsPlayerHoldingSink>(form, true, [&] {
    if (!seeking.load())
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  });
  ASSERT_TRUE(held->Pin->Connect(player->RawOutputPin()));
  player->SetExtractRawAudio(true);
  player->SetClockSource(csExternal);
  player->SetFileName(file);
  player->SetEnabled(true);
  ASSERT_TRUE(player->Running());
  ASSERT_TRUE(ProcessMessagesUntil([&] { return held->Held.load(); }, 5000));
  seeking = true;
  player->SetCurrentSample(44100);
  const std::vector<OpRef> ops = held->Log.Ops();
  std::size_t flush = ops.size(), first = ops.size();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (OpIs<TCVFlushStreamOperation>(ops[i]) && flush == ops.size())
      flush = i;
    if (OpIs<TCVSuppliedBufferOperation>(ops[i]) && first == ops.size())
      first = i;
  }
  ASSERT_LT(flush, ops.size());
  EXPECT_LT(first, flush);
  player->SetEnabled(false);
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// The playback settings reach the graph through IMediaSeeking, else
// IMediaPosition (the preroll only through the latter), unless UseCurrent
// is set (the default): then they are only stored. The current values are
// read the same way; 1.0 and 0 without either interface. A rate that every
// interface there is refuses is a warning of the graph (not an interface
// that implements no rate: E_NOTIMPL).
TEST_F(DSAudioPlayer, PlaybackSettingsGoThroughTheGraphsSeekingOrPosition) {
  TDSPlaybackRate* rate = player->PlaybackRate();
  TDSPlaybackPrefill* prefill = player->PlaybackPrefill();
  EXPECT_TRUE(rate->UseCurrent());
  EXPECT_TRUE(prefill->UseCurrent());
  std::vector<DsPlayerReport> warnings;
  player->Graph()->SetOnWarning(
      TTRWarningEvent([&](TObject*, const String& t, Integer c) { warnings.push_back({t, c}); }));
  struct Row {
    const char* name;
    bool seeking, position, useCurrent;
    HRESULT seekingSetRate, positionPutRate;
    // what the interfaces hold afterwards
    double seekingRate, positionRate;
    REFTIME positionPreroll;
    // what the settings read
    double currentRate;
    Int64 currentInterval;
    HRESULT warned;  // S_OK: no warning
  };
  const Row rows[] = {
      {"neither", false, false, false, S_OK, S_OK, 1.0, 1.0, 0.25, 1.0, 0, S_OK},
      {"seeking alone", true, false, false, S_OK, S_OK, 1.5, 1.0, 0.25, 1.5, 3000000, S_OK},
      {"position alone", false, true, false, S_OK, S_OK, 1.0, 1.5, 0.5, 1.5, 5000000, S_OK},
      {"both", true, true, false, S_OK, S_OK, 1.5, 1.0, 0.5, 1.5, 3000000, S_OK},
      {"both, seeking refuses the rate", true, true, false, E_NOTIMPL, S_OK, 1.0, 1.5, 0.5, 1.0, 3000000, S_OK},
      {"both refuse the rate", true, true, false, E_INVALIDARG, E_INVALIDARG, 1.0, 1.0, 0.5, 1.0, 3000000,
       E_INVALIDARG},
      {"seeking alone refuses the rate", true, false, false, E_INVALIDARG, S_OK, 1.0, 1.0, 0.25, 1.0, 3000000,
       E_INVALIDARG},
      {"neither implements a rate", true, true, false, E_NOTIMPL, E_NOTIMPL, 1.0, 1.0, 0.5, 1.0, 3000000, S_OK},
      {"UseCurrent", true, true, true, E_INVALIDARG, E_INVALIDARG, 1.0, 1.0, 0.25, 1.0, 3000000, S_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rate->SetUseCurrent(true);
    prefill->SetUseCurrent(true);
    rate->SetRate(1.0);
    prefill->SetInterval(0);
    TDsPlayerFakeSeeking seeking;
    TDsPlayerFakePosition position;
    seeking.SetRateResult = row.seekingSetRate;
    position.PutRateResult = row.positionPutRate;
    warnings.clear();
    player->SetMediaInterfacesForTest(row.seeking ? &seeking : nullptr, row.position ? &position : nullptr);
    rate->SetUseCurrent(row.useCurrent);
    prefill->SetUseCurrent(row.useCurrent);
    rate->SetRate(1.5);
    prefill->SetInterval(5000000);
    player->SetOptionalProperties();  // as a start of the graph does
    EXPECT_EQ(rate->Rate(), 1.5);
    EXPECT_EQ(prefill->Interval(), 5000000);
    EXPECT_EQ(seeking.Rate, row.seekingRate);
    EXPECT_EQ(position.Rate, row.positionRate);
    EXPECT_EQ(position.Preroll, row.positionPreroll);
    EXPECT_EQ(rate->GetCurrentRate(), row.currentRate);
    EXPECT_EQ(prefill->GetCurrentInterval(), row.currentInterval);
    player->SetMediaInterfacesForTest(nullptr, nullptr);
    if (row.warned == S_OK) {
      EXPECT_TRUE(warnings.empty()) << warnings.front().text;
    } else {
      // When the rate is set, and again when the graph takes the settings.
      ASSERT_FALSE(warnings.empty());
      for (const DsPlayerReport& w : warnings) {
        EXPECT_EQ(w.text, "Can't set playback rate.");
        EXPECT_EQ(w.code, row.warned);
      }
    }
  }
}

// A file that plays: its graph offers both IMediaSeeking and IMediaPosition,
// so building it warns of nothing. A rate the graph plays is taken; one it
// cannot play is refused with a warning, and the graph plays on at 1.0.
TEST_F(DSAudioPlayer, AGraphThatPlaysOffersItsPositionAndWarnsOfARateItCannotPlay) {
  const std::string file = MakeFile("rate.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440");
  std::vector<DsPlayerReport> warnings;
  player->Graph()->SetOnWarning(
      TTRWarningEvent([&](TObject*, const String& t, Integer c) { warnings.push_back({t, c}); }));
  player->SetClockSource(csExternal);
  struct Row {
    double rate;
    bool refused;
  };
  for (const Row row : {Row{1.0, false}, Row{2.0, true}}) {
    SCOPED_TRACE(row.rate);
    warnings.clear();
    player->PlaybackRate()->SetUseCurrent(false);
    player->PlaybackRate()->SetRate(row.rate);
    player->SetFileName(file);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running());
    EXPECT_TRUE(player->MediaSeeking());
    EXPECT_TRUE(player->MediaPosition());
    EXPECT_EQ(player->PlaybackRate()->GetCurrentRate(), 1.0);
    if (row.refused) {
      ASSERT_FALSE(warnings.empty());
      for (const DsPlayerReport& w : warnings) {
        EXPECT_EQ(w.text, "Can't set playback rate.");
        EXPECT_EQ(w.code, E_INVALIDARG);
      }
    } else {
      EXPECT_TRUE(warnings.empty()) << warnings.front().text;
    }
    player->SetEnabled(false);
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// Open, play and close again and again while samples are in flight: the
// grabbers' callbacks on the streaming threads, the delivery on the notify
// thread and a clock thread's ticks race each teardown; then players freed
// while their graphs stream on their own clock.
TEST_F(DSAudioPlayer, OpenPlayCloseCyclesWithCallbacksInFlight) {
  // About 3 s under ThreadSanitizer on two cores: an mp3 graph costs ten
  // times a WAV one there, so one cycle in five plays the mp3.
  constexpr int kCycles = 50;
  constexpr int kFreed = 8;
  const std::string wav = MakeFile("cycle.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440");
  const std::string mp3 =
      MakeFile("cycle.mp3", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -ac 2 -c:a libmp3lame %s");
  player->SetClockSource(csExternal);
  std::atomic<bool> done{false};
  std::atomic<int> ticks{0};
  std::thread clock([&] {
    while (!done.load()) {
      player->Pump();
      ++ticks;
      if (!player->IntRunning())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int n = 0; n < kCycles; ++n) {
    SCOPED_TRACE(n);
    sink->Log.Clear();
    player->SetFileName(n % 5 == 1 ? mp3 : wav);
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running());
    if (n % 4)
      sink->Log.WaitFor<TCVSuppliedBufferOperation>(n % 4, 2000);
    switch (n % 3) {
      case 0:
        player->SetEnabled(false);
        break;
      case 1:
        player->Close();
        break;
      default:
        player->SetCurrentSample(1000);
        player->SetEnabled(false);
        break;
    }
    EXPECT_FALSE(player->Running());
    ProcessMessages();
  }
  done = true;
  clock.join();
  EXPECT_GT(ticks.load(), 0);
  for (int n = 0; n < kFreed; ++n) {
    SCOPED_TRACE(n);
    auto* p = Create<TFVDSAudioPlayer>(form);
    auto* s = Create<playertest::TCollector>(form);
    ASSERT_TRUE(s->Pin->Connect(p->OutputPin()));
    p->SetFileName(n % 3 == 1 ? mp3 : wav);
    p->SetEnabled(true);  // self-paced: the graph streams on its own clock
    ASSERT_TRUE(p->Running());
    s->Log.WaitFor<TCVSuppliedBufferOperation>(n % 3, 2000);
    p->Free();
    s->Free();
    ProcessMessages();
  }
  EXPECT_TRUE(errors.empty()) << errors.front().text;
}

// A start that raises (no error handler: the file cannot open) leaves the
// player disabled, its enable pin too, and a later start plays the file once
// it is there: alone, and as the restart or the switch to a new file name
// while playing.
TEST_F(DSAudioPlayer, AStartThatRaisesLeavesThePlayerDisabledAndStartable) {
  const std::string good = MakeFile("good.wav", "sox -n -r 8000 -c 1 -b 16 %s synth 0.3 sine 440");
  player->Graph()->SetOnError(TTRErrorEvent());
  player->SetClockSource(csExternal);
  struct Row {
    const char* name;
    bool playingFirst;  // the failing name comes while a good file plays
    bool restartOnNewFile;
  };
  const Row rows[] = {{"later1.wav", false, true}, {"later2.wav", true, true}, {"later3.wav", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string later = dir / row.name;
    player->SetRestartOnNewFile(row.restartOnNewFile);
    if (row.playingFirst) {
      player->SetFileName(good);
      player->SetEnabled(true);
      ASSERT_TRUE(player->Running());
      EXPECT_THROW(player->SetFileName(later), ETRException);
    } else {
      player->SetFileName(later);
      EXPECT_THROW(player->SetEnabled(true), ETRException);
    }
    EXPECT_FALSE(player->Enabled());
    EXPECT_FALSE(player->EnablePin()->Value());
    EXPECT_FALSE(player->Opened());
    ASSERT_TRUE(playertest::Run("sox -n -r 8000 -c 1 -b 16 '" + later + "' synth 0.2 sine 440"));
    player->SetEnabled(true);
    EXPECT_TRUE(player->Running());
    EXPECT_TRUE(player->Enabled());
    EXPECT_TRUE(player->EnablePin()->Value());
    player->SetEnabled(false);
    ProcessMessages();
  }
}

namespace {
// What the freeing handler below holds: the handler still has it after it
// freed the player.
std::weak_ptr<int> gDsPlayerHandlerHeld;
bool gDsPlayerHeldAfterFree = false;
int gDsPlayerHandlerCalls = 0;

void DsPlayerFreeingHandler(const std::shared_ptr<int>&, TObject* Sender) {
  if (gDsPlayerHandlerCalls++ > 0)
    return;
  Sender->Free();
  gDsPlayerHeldAfterFree = !gDsPlayerHandlerHeld.expired();
}
}  // namespace

// OnStop and OnProgress may free the player: stopped by Enabled, restarted
// by a new file name (its OnStop then comes while the new file plays), or
// reporting its progress (to a connected progress pin too). The handler runs
// to its end with what it holds, and nothing of the player is touched after.
TEST_F(DSAudioPlayer, AHandlerMayFreeThePlayer) {
  const std::string first = MakeFile("first.wav", "sox -n -r 8000 -c 1 -b 16 %s synth 0.5 sine 440");
  const std::string second = MakeFile("second.wav", "sox -n -r 8000 -c 1 -b 16 %s synth 0.5 sine 660");
  // Long enough that a few ticks stay short of its end.
  const std::string longer = MakeFile("longer.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 3 sine 440");
  enum class How { StopByEnabled, StopByNewName, Progress };
  auto* progress = Create<TCVInt64TimeRangedStatePin>(form, TCVInt64DateTimeValueRangeChangeEvent());
  for (How how : {How::StopByEnabled, How::StopByNewName, How::Progress}) {
    SCOPED_TRACE(static_cast<int>(how));
    if (!player) {
      player = Create<TFVDSAudioPlayer>(form);
      ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
    }
    player->SetClockSource(csExternal);
    player->SetFileName(how == How::Progress ? longer : first);
    auto held = std::make_shared<int>(1);
    gDsPlayerHandlerHeld = held;
    gDsPlayerHeldAfterFree = false;
    gDsPlayerHandlerCalls = 0;
    if (how == How::Progress) {
      ASSERT_TRUE(progress->Connect(player->ProgressPin()));
      player->SetOnProgress(TQBProgressEvent(
          [held](TObject* Sender, Int64, Int64, Int64) { DsPlayerFreeingHandler(held, Sender); }));
    } else {
      player->SetOnStop(TNotifyEvent([held](TObject* Sender) { DsPlayerFreeingHandler(held, Sender); }));
    }
    held.reset();
    player->SetEnabled(true);
    ASSERT_TRUE(player->Running());
    TFVDSAudioPlayer* p = player;
    player = nullptr;
    if (how == How::StopByNewName) {
      p->SetFileName(second);
      EXPECT_TRUE(p->Running());
    } else if (how == How::StopByEnabled) {
      p->SetEnabled(false);
    } else {
      std::thread clock([p] {
        for (int n = 0; n < 3; ++n)
          p->Pump();
      });
      clock.join();
    }
    ASSERT_TRUE(ProcessMessagesUntil([] { return gDsPlayerHandlerCalls > 0; }, 5000));
    ProcessMessages();
    EXPECT_EQ(gDsPlayerHandlerCalls, 1);
    EXPECT_TRUE(gDsPlayerHeldAfterFree);
  }
  progress->Free();
}

// Read from a form file as Enabled (its default) with a file that does not
// open: the error is reported, the player is left disabled, and a start
// once the file is there plays it.
TEST_F(DSAudioPlayer, ALoadedPlayerWhoseFileCannotOpenIsLeftDisabled) {
  const std::string file = dir / "loaded.wav";
  player->SetLoadingState(true, true);
  player->SetClockSource(csExternal);
  player->SetFileName(file);
  player->SetEnabled(true);
  EXPECT_FALSE(player->Opened());
  player->Loaded();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].text, "Can't open file : " + file + " .");
  EXPECT_FALSE(player->Opened());
  EXPECT_FALSE(player->Enabled());
  EXPECT_FALSE(player->EnablePin()->Value());
  ASSERT_TRUE(playertest::Run("sox -n -r 8000 -c 1 -b 16 '" + file + "' synth 0.2 sine 440"));
  player->SetEnabled(true);
  EXPECT_TRUE(player->Running());
  EXPECT_TRUE(player->Enabled());
}

// The file-name pin writes the name on its sender's thread while another
// thread reads FileName: each read is a whole name.
TEST_F(DSAudioPlayer, TheFileNameReadsWholeWhileThePinWritesIt) {
  auto* box = Create<pintest::TBox>(form);
  auto* name = box->Add(Create<TCVStringSourcePin>(box, box->Lock, Ref<ICVLock>()));
  ASSERT_TRUE(name->Connect(player->FileNamePin()));
  const String names[2] = {dir / "a first name long enough for the heap.wav",
                           dir / "the second name, long enough for the heap too.wav"};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      name->SetValue(names[i % 2]);
    done = true;
  });
  int torn = 0;
  while (!done.load()) {
    const String read = player->FileName();
    if (!read.empty() && read != names[0] && read != names[1])
      ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(player->FileName(), names[1]);
}

// An open while another thread holds a stop section is let through without
// the section: it builds nothing, so the player must not claim to be open;
// once the stop is over, an open builds the graph.
TEST_F(DSAudioPlayer, AnOpenLetThroughDuringAnotherThreadsStopLeavesThePlayerClosed) {
  const std::string file = MakeFile("open.wav", "sox -n -r 8000 -c 1 -b 16 %s synth 0.2 sine 440");
  player->SetEnabled(false);
  player->SetClockSource(csExternal);
  player->SetFileName(file);
  ASSERT_FALSE(player->Opened());
  std::atomic<bool> stopping{false}, opened{false};
  std::thread stopper([&] {
    Ref<ICVLockSection> stop = player->Lock()->StopLock();
    stopping = true;
    for (int i = 0; i < 5000 && !opened; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  for (int i = 0; i < 5000 && !stopping; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(stopping);
  const bool answer = player->Open();
  const bool openedDuringStop = player->Opened();
  opened = true;
  stopper.join();
  EXPECT_FALSE(answer);
  EXPECT_FALSE(openedDuringStop);
  EXPECT_TRUE(player->Open());
  EXPECT_TRUE(player->Opened());
  EXPECT_NE(player->Graph()->Graph(), nullptr);
  EXPECT_EQ(player->GetWaveFormat().Format.nChannels, 1);
  player->Close();
}
