// The Windows Media reader player base and its header attributes, through a
// derived player on our run time: the samples of ffmpeg-made files under a
// user clock, its own clock's pace, the typed attributes of a file mutagen
// tagged, the open's failures and time-outs (a wrapping reader counts, hides
// and fails), and the settings of a closed player.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "media/GZWMTypesTesting.h"
#include "media/PXASFPlayer.h"
#include "platform/win/WinApi.h"
#include "platform/wmf/tests/WmfPointServer.h"
#include "platform/wmf/tests/WmfTestSupport.h"
#include "rtl/Messages.h"

using namespace wmftest;

namespace {

// ------------------------------------------------------------ a derived player
class WMTestPlayer : public TPXASFBasicPlayer {
public:
  explicit WMTestPlayer(TComponent* AOwner) : TPXASFBasicPlayer(AOwner) {}
  bool GetEnabled() override { return Enabled(); }
  TPXASFProfile* GetProfile() override { return nullptr; }
  void QueryPins() override {}

  void SetChannels(Integer n) { FChannels = n; }
  // Sets how far one Pump moves the external clock, in units of 100 ns: 6000000 is 0.6 s.
  void SetStep(Int64 step) { FPumpStepTime.store(step); }
  // Stores the play time directly, so that progress can be tested without opening a file.
  void SetDuration(Int64 d) { FDurationPlayTime.store(d); }
  void SetProgressHandler(TQBProgressEvent e) { FOnProgress = std::move(e); }
  Int64 CurTime() const { return FCurTime.load(); }
  bool Running() const { return FRunning.load(); }

  // Read once per start, in TryStart, so a test must set it before Start.
  std::atomic<bool> userClock{true};
  std::atomic<int> tryStarts{0}, readerOpened{0};
  std::atomic<bool> failOpened{false};
  // Guards bytes, lastEnd and lastAt, which ProcessSample writes while the test's thread reads
  // them; cv signals each new sample.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint8_t> bytes;
  Int64 lastEnd = 0;
  std::chrono::steady_clock::time_point lastAt{};

protected:
  // Opens the file if needed, chooses the clock and starts the reader at 0 with no end. The call
  // is counted before the open, so a failed open counts as a start too. FRunning is set only once
  // the reader has accepted the start.
  void TryStart(bool) override {
    ++tryStarts;
    if (!Open())
      return;
    // A reader may lack the advanced interface, and then it keeps its own clock. The choice has to
    // be made before Start, as the reader paces its samples by it from the first one.
    if (FAdvancedReader)
      FAdvancedReader->SetUserProvidedClock(userClock ? TRUE : FALSE);
    if (Succeeded(FReader->Start(0, 0, PlaybackSpeed(), nullptr)))
      FRunning.store(true);
  }
  void SendPauseOperation() override {}
  void SendResumeOutput() override {}
  // Counts each opened reader and, on request, reports an error from inside the callback. Both
  // fields are atomic because this runs on the reader's thread while the test's thread sets and
  // reads them.
  void ReaderOpened() override {
    ++readerOpened;
    if (failOpened)
      Error("Can't use the stream.", E_FAIL);
  }
  void NotifyThreadEvent(TObject*) override {}
  void OnProgressEvent(TCVPin*, Int64, Int64, Int64, TDateTime, TDateTime, bool, bool) override {}
  // Collects the decoded bytes in delivery order, so that a test can compare them with ffmpeg's
  // output. The two locks are taken one after the other, never nested, so no lock order arises
  // between FProgressSection and mu.
  HRESULT ProcessSample(DWORD, Int64 ATime, Int64 ADuration, DWORD, INSSBuffer* ASample, void*) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    ASample->GetBufferAndLength(&p, &n);
    {
      // The play time is shared with the base class's progress code, hence its lock and not mu.
      std::lock_guard g(FProgressSection);
      FCurrentPlayTime = ATime + ADuration;
    }
    std::lock_guard l(mu);
    // The bytes are copied out during the call, so nothing here depends on the sample buffer
    // afterwards.
    bytes.insert(bytes.end(), p, p + n);
    lastEnd = ATime + ADuration;
    lastAt = std::chrono::steady_clock::now();
    cv.notify_all();
    return S_OK;
  }
};

// ------------------------------------------------------------ a wrapping reader
// Forwards to our reader; can hide its extended interfaces, fail its Open,
// and counts what the attribute list asks.
struct WMWrapControl {
  // The live count falls as wrappers are destroyed and so shows a leaked reader; the created count
  // only rises and shows whether an open made a new one.
  std::atomic<int> live{0}, created{0}, countCalls{0};
  std::atomic<bool> hideAdvanced{false}, hideAdvanced2{false}, hideHeader{false};
  // A failure code here makes Open return it without the inner reader ever seeing the name.
  std::atomic<HRESULT> openResult{S_OK};
};
// Global because the module's entry point is a plain function with no argument to carry a context.
// It outlives each test, so TearDown resets the switches, and tests compare or clear the counters
// themselves.
WMWrapControl g_wmWrap;

// Sits between the player and a real reader. The hide switches act in QueryInterface alone: an
// interface handed out earlier keeps working, so a test must set them before the open that should
// miss it.
class WMWrappedReader : public TInterfacedObject, public IWMReader, public IWMReaderAdvanced2, public IWMHeaderInfo3 {
public:
  explicit WMWrappedReader(Ref<IWMReader> inner) : inner_(std::move(inner)) {
    // The inner reader's other interfaces are fetched once here, whatever the switches say, and
    // the forwarding methods below use them.
    Supports<IWMReaderAdvanced2>(inner_, adv_);
    Supports<IWMHeaderInfo3>(inner_, header_);
    ++g_wmWrap.live;
    ++g_wmWrap.created;
  }
  ~WMWrappedReader() override { --g_wmWrap.live; }
  // Written by hand so that single interfaces can be refused at run time. The out pointer is
  // cleared first and stays null on E_NOINTERFACE; a reference is added only when a pointer is
  // handed out.
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    *obj = nullptr;
    // The base interface is reached by way of IWMReader, since several bases share it. COM
    // compares objects by this pointer, so it must come out the same on each query.
    if (iid == IInterface::IID || iid == IWMReader::IID)
      *obj = static_cast<IWMReader*>(this);
    else if (iid == IWMReaderAdvanced::IID && !g_wmWrap.hideAdvanced)
      *obj = static_cast<IWMReaderAdvanced2*>(this);
    else if (iid == IWMReaderAdvanced2::IID && !g_wmWrap.hideAdvanced2)
      *obj = static_cast<IWMReaderAdvanced2*>(this);
    else if ((iid == IWMHeaderInfo::IID || iid == IWMHeaderInfo2::IID || iid == IWMHeaderInfo3::IID) &&
             !g_wmWrap.hideHeader)
      *obj = static_cast<IWMHeaderInfo3*>(this);
    else
      return E_NOINTERFACE;
    AddRefImpl();
    return S_OK;
  }
  // One override serves all the interface bases, so that they share a single reference count.
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

  HRESULT Open(LPCWSTR url, IWMReaderCallback* cb, void* ctx) override {
    // Loaded once, so that the code tested and the code returned are the same even if a test
    // changes it meanwhile.
    const HRESULT hr = g_wmWrap.openResult.load();
    return Failed(hr) ? hr : inner_->Open(url, cb, ctx);
  }
  HRESULT Close() override { return inner_->Close(); }
  HRESULT GetOutputCount(DWORD* p) override { return inner_->GetOutputCount(p); }
  HRESULT GetOutputProps(DWORD n, IWMOutputMediaProps** p) override { return inner_->GetOutputProps(n, p); }
  HRESULT SetOutputProps(DWORD n, IWMOutputMediaProps* p) override { return inner_->SetOutputProps(n, p); }
  HRESULT GetOutputFormatCount(DWORD n, DWORD* p) override { return inner_->GetOutputFormatCount(n, p); }
  HRESULT GetOutputFormat(DWORD n, DWORD f, IWMOutputMediaProps** p) override {
    return inner_->GetOutputFormat(n, f, p);
  }
  HRESULT Start(QWORD s, QWORD d, float r, void* c) override { return inner_->Start(s, d, r, c); }
  HRESULT Stop() override { return inner_->Stop(); }
  HRESULT Pause() override { return inner_->Pause(); }
  HRESULT Resume() override { return inner_->Resume(); }
  HRESULT SetUserProvidedClock(BOOL f) override { return adv_->SetUserProvidedClock(f); }
  HRESULT GetUserProvidedClock(BOOL* f) override { return adv_->GetUserProvidedClock(f); }
  HRESULT DeliverTime(QWORD t) override { return adv_->DeliverTime(t); }
  HRESULT StopBuffering() override { return adv_->StopBuffering(); }
  HRESULT GetBufferProgress(DWORD* p, QWORD* b) override { return adv_->GetBufferProgress(p, b); }
  HRESULT GetAttributeCount(WORD s, WORD* c) override { return header_->GetAttributeCount(s, c); }
  HRESULT GetAttributeByIndex(WORD i, WORD* s, WCHAR* n, WORD* nl, WMT_ATTR_DATATYPE* t, BYTE* v,
                              WORD* l) override {
    return header_->GetAttributeByIndex(i, s, n, nl, t, v, l);
  }
  HRESULT GetAttributeByName(WORD* s, LPCWSTR n, WMT_ATTR_DATATYPE* t, BYTE* v, WORD* l) override {
    return header_->GetAttributeByName(s, n, t, v, l);
  }
  HRESULT SetAttribute(WORD s, LPCWSTR n, WMT_ATTR_DATATYPE t, const BYTE* v, WORD l) override {
    return header_->SetAttribute(s, n, t, v, l);
  }
  HRESULT GetCodecInfoCount(DWORD* c) override { return header_->GetCodecInfoCount(c); }
  // The one attribute call that is counted: the player asks it once per stream when it builds its
  // list, so the count tells how many streams were asked and whether the list was cached.
  HRESULT GetAttributeCountEx(WORD s, WORD* c) override {
    ++g_wmWrap.countCalls;
    return header_->GetAttributeCountEx(s, c);
  }
  HRESULT GetAttributeByIndexEx(WORD s, WORD i, LPWSTR n, WORD* nl, WMT_ATTR_DATATYPE* t, WORD* lang, BYTE* v,
                                DWORD* l) override {
    return header_->GetAttributeByIndexEx(s, i, n, nl, t, lang, v, l);
  }
  HRESULT ModifyAttribute(WORD s, WORD i, WMT_ATTR_DATATYPE t, WORD lang, const BYTE* v, DWORD l) override {
    return header_->ModifyAttribute(s, i, t, lang, v, l);
  }
  HRESULT AddAttribute(WORD s, LPCWSTR n, WORD* i, WMT_ATTR_DATATYPE t, WORD lang, const BYTE* v, DWORD l) override {
    return header_->AddAttribute(s, n, i, t, lang, v, l);
  }
  HRESULT DeleteAttribute(WORD s, WORD i) override { return header_->DeleteAttribute(s, i); }

private:
  // Keeps the real reader alive as long as its wrapper.
  Ref<IWMReader> inner_;
  Ref<IWMReaderAdvanced2> adv_;
  Ref<IWMHeaderInfo3> header_;
};

// Has the signature of WMCreateReader. If the real reader can't be made, its error is passed on
// and the caller's pointer is left alone. Otherwise the caller receives the wrapper with one
// reference, which detach hands over without releasing it.
HRESULT WMWrappedReaderEntry(IUnknown* cert, DWORD rights, IWMReader** pp) {
  Ref<IWMReader> inner;
  const HRESULT hr = wmf::CreateReader(cert, rights, reinterpret_cast<IWMReader**>(inner.out()));
  if (Failed(hr))
    return hr;
  *pp = Ref<IWMReader>(static_cast<IWMReader*>(Create<WMWrappedReader>(inner))).detach();
  return S_OK;
}

// "wmvcore.dll" with the reader wrapped (and nothing else: the player needs no more).
void WMRegisterWrappedReader() {
  // Drops what was bound before, so that the next reader is looked up in the module registered
  // below and not made by an entry found earlier.
  GZWMTypesUnbindForTesting();
  std::map<String, void*> entries;
  // The static_cast lets the compiler check the entry's signature before the cast to void* loses
  // it.
  entries["WMCreateReader"] = reinterpret_cast<void*>(static_cast<TWMCreateReaderProc>(&WMWrappedReaderEntry));
  win::RegisterModule(wmf::WmfModuleName, entries);
}

// ------------------------------------------------------------ fixture
struct WMPlayerFile {
  const char* name;
  // The ffmpeg options placed before this output's name. Where they give no -f, ffmpeg takes the
  // container from the name's extension.
  const char* args;
};
constexpr WMPlayerFile kWMPlayerFiles[] = {
    {"a.wma", "-c:a wmav2 -b:a 64k -f asf"}, {"a.mp3", "-c:a libmp3lame -b:a 128k"},
    {"a.ogg", "-c:a libvorbis"},             {"a.flac", "-c:a flac"},
    {"a.m4a", "-c:a aac -b:a 128k"},
};

// The files are shared by the whole suite, as encoding them is slow; the player and the recorded
// errors, warnings and statuses are new for each test. A test that reads files begins with
// WM_REQUIRE_FIXTURES, since File needs the scratch directory.
class WMPlayerThreadsTest : public ::testing::Test {
protected:
  // The files the tests read, made once, by the first test that needs them:
  // five formats of a 1.2 s tone with ffmpeg's decoding of each, a 2 s WAV, a
  // tagged WMA and ffprobe's durations.
  static void MakeFixtures() {
    // A scratch directory marks the work as done, even if an encoder failed, so a failure is not
    // retried by each test; made_ then reports it.
    if (scratch_ || !tools_)
      return;
    scratch_ = new WmfScratch;
    const std::string wav = scratch_->Path("in.wav");
    // The channels carry different tones, 440 and 550 Hz, so swapped or mixed channels would
    // change the samples.
    WmfRun("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1.2 sine 440 sine 550 gain -3 2>/dev/null");
    WmfRun("sox -n -r 44100 -c 2 -b 16 '" + scratch_->Path("two.wav") + "' synth 2 sine 440 gain -3 2>/dev/null");
    // One ffmpeg run encodes all the outputs and a second one decodes them all, which saves
    // starting the tool for each format.
    std::string encode = "ffmpeg -v error -y -i '" + wav + "'", decode = "ffmpeg -v error -y", maps, probe;
    int index = 0;
    for (const WMPlayerFile& f : kWMPlayerFiles) {
      const std::string path = scratch_->Path(f.name);
      encode += std::string(" ") + f.args + " '" + path + "'";
      decode += " -i '" + path + "'";
      // The map index counts inputs in table order: 0:a is a.wma, 1:a is a.mp3, and each goes to
      // its own .raw file.
      maps += " -map " + std::to_string(index++) + ":a -f s16le '" + path + ".raw'";
      probe += " '" + path + "'";
    }
    encode += " -c:a wmav2 -b:a 64k -metadata title=Tone -f asf '" + scratch_->Path("tagged.wma") + "'";
    // The decode runs only if the encode succeeded, and made_ is true only if both did.
    made_ = WmfRun(encode).code == 0 && WmfRun(decode + maps).code == 0;
    // Prints one bare number of seconds per line, in the order of the table, so probed_ can be
    // indexed by row.
    const WmfCmdResult durations = WmfRun("for f in" + probe +
                                          "; do ffprobe -v error -show_entries format=duration "
                                          "-of default=nw=1:nk=1 \"$f\"; done");
    std::istringstream in(durations.out);
    // Stops at the first text that is no number; the list is then too short, which the size check
    // in the format test catches.
    for (double d; in >> d;)
      probed_.push_back(d);
    if (WmfHaveMutagen()) {
      // Tags the file with one attribute of each kind. The flag's rendering is replaced so that it
      // stores 2, which must still read as true. The GUID is given in its little-endian byte
      // order, and PerStream belongs to stream 1, not to the file as a whole.
      const std::string py =
          "import struct, uuid\n"
          "from mutagen.asf import ASF, ASFWordAttribute, ASFBoolAttribute, ASFGUIDAttribute, "
          "ASFByteArrayAttribute\n"
          "f = ASF('" + scratch_->Path("tagged.wma") + "')\n"
          "f['Word'] = [ASFWordAttribute(65535)]\n"
          "flag = ASFBoolAttribute(True)\n"
          "flag._render = lambda dword=True: struct.pack('<I', 2) if dword else struct.pack('<H', 2)\n"
          "f['Flag'] = [flag]\n"
          "f['Guid'] = [ASFGUIDAttribute(uuid.UUID('00112233-4455-6677-8899-aabbccddeeff').bytes_le)]\n"
          "f['Bytes'] = [ASFByteArrayAttribute(b'\\x01\\x00\\x02')]\n"
          "f['PerStream'] = [ASFWordAttribute(7, stream=1)]\n"
          "f.save()\n";
      WmfWriteFile(scratch_->Path("tag.py"), std::vector<std::uint8_t>(py.begin(), py.end()));
      tagged_ = WmfRun("/usr/bin/python3 '" + scratch_->Path("tag.py") + "'").code == 0;
    }
  }
  static void SetUpTestSuite() {
    tools_ = WmfHaveTool("sox") && WmfHaveTool("ffmpeg") && WmfHaveTool("ffprobe");
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so a suite that never made its files passes through here as
    // well.
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    rtl::InitializeUnit(wmf::WmfUnit);
    player_ = Create<WMTestPlayer>(nullptr);
    // Marking the error as handled keeps it from being raised as an exception, so tests can read
    // it from errors_. A test that wants the exception takes this handler away.
    player_->SetOnError(TTRErrorEvent([this](TObject*, const String& m, Integer c, bool& handled) {
      errors_.emplace_back(m, c);
      handled = true;
    }));
    player_->SetOnWarning(TTRWarningEvent([this](TObject*, const String& m, Integer c) {
      warnings_.emplace_back(m, c);
    }));
    player_->SetOnPlayerStatus(TPXWMFStatusEvent([this](TObject*, TPXWMFStatus s) {
      statuses_.push_back(s);
      // Kept in step with statuses_, so a test can check which thread each status arrived on.
      statusThreads_.push_back(std::this_thread::get_id());
    }));
  }
  void TearDown() override {
    // Null when a test has given its player away to be freed elsewhere.
    if (player_)
      player_->Free();
    // The player is freed first, so no reader is still in use when the switches and the module
    // change.
    g_wmWrap.hideAdvanced = g_wmWrap.hideAdvanced2 = g_wmWrap.hideHeader = false;
    g_wmWrap.openResult = S_OK;
    // Undoes a wrapped or unregistered module: the bound entries are forgotten and the standard
    // module is registered again for the next test.
    GZWMTypesUnbindForTesting();
    wmf::RegisterWmfModule();
  }
  bool Seen(TPXWMFStatus s) const { return std::find(statuses_.begin(), statuses_.end(), s) != statuses_.end(); }
  static std::string File(const std::string& name) { return scratch_->Path(name); }

  static inline WmfScratch* scratch_ = nullptr;
  static inline bool tools_ = false, made_ = false, tagged_ = false;
  static inline std::vector<double> probed_;
  WMTestPlayer* player_ = nullptr;
  std::vector<std::pair<String, Integer>> errors_, warnings_;
  std::vector<TPXWMFStatus> statuses_;
  std::vector<std::thread::id> statusThreads_;
};

// A macro and not a function because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which must be the test body itself.
#define WM_REQUIRE_FIXTURES()                                      \
  do {                                                             \
    MakeFixtures();                                                \
    if (!tools_)                                                   \
      GTEST_SKIP() << "sox, ffmpeg or ffprobe is not installed";   \
    ASSERT_TRUE(made_);                                            \
  } while (0)

// Each file is played in two steps on one player: a short pump shows that samples wait for the
// user clock, then a huge one lets the rest through for a byte-by-byte comparison. Going through
// all formats on the same player also shows that Close leaves nothing behind for the next file.
TEST_F(WMPlayerThreadsTest, UnderTheUserClockEveryFormatGivesFfmpegsSamplesAndDuration) {
  WM_REQUIRE_FIXTURES();
  ASSERT_EQ(probed_.size(), std::size(kWMPlayerFiles));
  std::size_t row = 0;
  for (const WMPlayerFile& f : kWMPlayerFiles) {
    SCOPED_TRACE(f.name);
    const std::vector<std::uint8_t> want = WmfReadFile(File(f.name) + ".raw");
    ASSERT_FALSE(want.empty());
    {
      // The bytes of the file before would otherwise count towards this one.
      std::lock_guard l(player_->mu);
      player_->bytes.clear();
      player_->lastEnd = 0;
    }
    statuses_.clear();
    statusThreads_.clear();
    const int opened = player_->readerOpened.load();
    player_->SetFileName(File(f.name));
    // Each earlier file called TryStart once, so the count equals the row: 0 for the first file, 1
    // for the second.
    EXPECT_EQ(player_->tryStarts.load(), static_cast<int>(row));  // a name alone starts nothing
    player_->SetClockSource(csExternal);
    // The external clock makes Pump deliver the time; it and the step are set before Start, so no
    // sample runs ahead of them.
    player_->SetStep(6000000);
    player_->Start();
    ASSERT_TRUE(player_->Enabled());
    ASSERT_TRUE(player_->Running());
    EXPECT_EQ(player_->readerOpened.load(), opened + 1);
    // One pump: the samples up to 0.6 s; then everything.
    player_->Pump();
    {
      std::unique_lock l(player_->mu);
      // Samples arrive on another thread, so this waits up to 20 s for one that ends at 0.5 s or
      // later. A time-out is reported by the check that follows.
      player_->cv.wait_for(l, std::chrono::seconds(20), [&] { return player_->lastEnd >= 5000000; });
      EXPECT_GE(player_->lastEnd, 5000000);
      // A sample that starts just before 0.6 s is still delivered whole. With up to 4096 frames in
      // it, the end may lie 928798 units later, at 6928798.
      EXPECT_LE(player_->lastEnd, 6000000 + 10000000LL * 4096 / 44100);
    }
    // 2^50 units of 100 ns are over three years, past the end of these files.
    player_->SetStep(Int64{1} << 50);
    player_->Pump();
    // Statuses come through the main thread's message queue, so the wait has to process messages;
    // a plain sleep would never see the end of file.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return Seen(wmsEndOfFile); }, 20000));
    {
      std::lock_guard l(player_->mu);
      // Compared in frames of 4 bytes first, so that a length fault shows as two numbers and not
      // just as unequal data.
      EXPECT_EQ(player_->bytes.size() / 4, want.size() / 4);
      EXPECT_TRUE(player_->bytes == want);
    }
    Int64 duration = -1;
    ASSERT_TRUE(player_->GetInt64AttributeByName(u"Duration", duration));
    // The header counts in 100 ns, ffprobe in seconds. The tolerance of 2048 frames is about 0.046
    // s, as encoders pad to whole frames.
    EXPECT_NEAR(static_cast<double>(duration) / 1e7, probed_[row], 2048.0 / 44100);
    // Statuses reach the application on this (the main) thread.
    EXPECT_TRUE(Seen(wmsOpened));
    for (const std::thread::id& id : statusThreads_)
      EXPECT_EQ(id, std::this_thread::get_id());
    player_->Stop();
    EXPECT_FALSE(player_->Running());
    EXPECT_FALSE(player_->Enabled());
    player_->Close();
    EXPECT_FALSE(player_->Opened());
    ++row;
  }
}

// A time before the start (a slider dragged past its left end) plays from
// the start, as the reader's times count from 0.
TEST_F(WMPlayerThreadsTest, ACurrentTimeBeforeTheStartPlaysFromTheStart) {
  WM_REQUIRE_FIXTURES();
  const std::vector<std::uint8_t> want = WmfReadFile(File("a.flac") + ".raw");
  ASSERT_FALSE(want.empty());
  player_->SetFileName(File("a.flac"));
  player_->SetClockSource(csExternal);
  player_->SetStep(Int64{1} << 50);
  player_->Start();
  ASSERT_TRUE(player_->Running());
  // One second before the start, set while the player is already running.
  player_->SetCurrentTime(-10000000);
  player_->Pump();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Seen(wmsEndOfFile); }, 20000));
  // The first run may have delivered its sample at 0 (the clock stands there)
  // before the new start: the whole file follows it.
  std::lock_guard l(player_->mu);
  const auto& got = player_->bytes;
  // Must hold before the next line, which steps back by want.size() from the end of got.
  ASSERT_GE(got.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.end() - static_cast<std::ptrdiff_t>(want.size())));
}

// Here the reader paces itself, so the test measures real time instead of pumping.
TEST_F(WMPlayerThreadsTest, OnItsOwnClockA2SecondFilesLastSampleComesNoSoonerThan1Point9Seconds) {
  WM_REQUIRE_FIXTURES();
  player_->userClock = false;
  player_->SetFileName(File("two.wav"));
  // Opened ahead of the time measurement, so that the time spent opening can't make up for samples
  // that come too early.
  ASSERT_TRUE(player_->Open());
  const auto started = std::chrono::steady_clock::now();
  player_->Start();
  ASSERT_TRUE(player_->Running());
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Seen(wmsEndOfFile); }, 20000));
  std::lock_guard l(player_->mu);
  // The WAV needs no decoding: 2 s of 44100 frames of 4 bytes are 352800 bytes.
  EXPECT_EQ(player_->bytes.size(), 2u * 44100 * 4);
  // The last sample is due somewhat before the file's 2 s are over, hence the margin of 0.1 s.
  EXPECT_GE(player_->lastAt - started, std::chrono::milliseconds(1900));
}

TEST_F(WMPlayerThreadsTest, AttributesOfAMutagenTaggedFileAreTypedAndListedPerStreamUpToTheChannelCount) {
  WM_REQUIRE_FIXTURES();
  if (!tagged_)
    GTEST_SKIP() << "python3-mutagen is not installed";
  // The wrapper is needed only for its count of attribute calls; it hides nothing here.
  WMRegisterWrappedReader();
  player_->SetFileName(File("tagged.wma"));
  ASSERT_TRUE(player_->Open());
  TPXASFAttributes* list = player_->Attributes();
  // Searches through the public Count and GetItem, so the first search after an open also makes
  // the list load. The pointer found belongs to the list.
  auto find = [&](const String& name) -> TPXASFAttribute* {
    for (Integer i = 0; i < list->Count(); ++i)
      if (list->GetItem(i)->Name() == name)
        return list->GetItem(i);
    return nullptr;
  };
  // Cleared after the open, so only calls made for the list are counted.
  g_wmWrap.countCalls = 0;
  const Integer count = list->Count();
  EXPECT_EQ(list->Count(), count);
  EXPECT_EQ(g_wmWrap.countCalls.load(), 1);  // stream 0 alone, asked once
  {
    auto* title = dynamic_cast<TPXASFStringAttribute*>(find("Title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->Channel(), 0);
    EXPECT_EQ(title->Value(), "Tone");
    auto* word = dynamic_cast<TPXASFInt64Attribute*>(find("Word"));
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->Value(), 65535);
    auto* flag = dynamic_cast<TPXASFBooleanAttribute*>(find("Flag"));
    ASSERT_NE(flag, nullptr);
    EXPECT_TRUE(flag->Value());
    auto* guid = dynamic_cast<TPXASFGUIDAttribute*>(find("Guid"));
    ASSERT_NE(guid, nullptr);
    EXPECT_EQ(guid->Value(), GUID::Literal("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    auto* bytes = dynamic_cast<TPXASFBinaryAttribute*>(find("Bytes"));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->Value(), (BYTE_ARRAY{1, 0, 2}));
    auto* duration = dynamic_cast<TPXASFInt64Attribute*>(find("Duration"));
    ASSERT_NE(duration, nullptr);
    // The tone lasts 1.2 s, so the duration must exceed 1 s = 10000000 units.
    EXPECT_GT(duration->Value(), 10000000);
    EXPECT_EQ(find("PerStream"), nullptr);  // stream 1 is past a channel count of 0
  }
  // Valid indexes run from 0 to count - 1, so both neighbours of that range must raise.
  EXPECT_THROW(list->GetItem(count), EListError);
  EXPECT_THROW(list->GetItem(-1), EListError);

  // Streams 0 up to the channel count: 0, 1 and 2 with two channels.
  player_->SetChannels(2);
  // The list already loaded belongs to the open header; opening again makes the player read it
  // anew with the new channel count.
  player_->Close();
  ASSERT_TRUE(player_->Open());
  g_wmWrap.countCalls = 0;
  auto* perStream = dynamic_cast<TPXASFInt64Attribute*>(find("PerStream"));
  ASSERT_NE(perStream, nullptr);
  EXPECT_EQ(perStream->Channel(), 1);
  EXPECT_EQ(perStream->Value(), 7);
  EXPECT_EQ(g_wmWrap.countCalls.load(), 3);
  const Integer listed = list->Count();
  // Counted before this Close, as the last list to be read from an open header.
  player_->Close();
  EXPECT_EQ(list->Count(), listed);  // stale without a header: the last list stays, nothing is raised
}

TEST_F(WMPlayerThreadsTest, AnOpenThatFailsOrTimesOutReportsAndReleasesItsReader) {
  WM_REQUIRE_FIXTURES();
  // No run time: the reader cannot be made.
  GZWMTypesUnbindForTesting();
  // Unregistered after the unbinding, so that neither a bound entry nor the module is there to
  // make a reader.
  wmf::UnregisterWmfModule();
  player_->SetFileName(File("a.wma"));
  EXPECT_FALSE(player_->Open());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].first, "Failed to create reader.");
  EXPECT_EQ(errors_[0].second, E_FAIL);
  errors_.clear();

  WMRegisterWrappedReader();
  // A reader without its extended interfaces still opens, with a warning each.
  g_wmWrap.hideAdvanced = g_wmWrap.hideAdvanced2 = g_wmWrap.hideHeader = true;
  ASSERT_TRUE(player_->Open());
  // Compared as a whole, so the order of the warnings and the absence of others are checked too.
  const std::vector<std::pair<String, Integer>> hidden = {{"Failed to query for advanced reader.", E_NOINTERFACE},
                                                          {"Failed to query for advanced reader 2.", E_NOINTERFACE},
                                                          {"Failed to query for IWMHeaderInfo3.", E_NOINTERFACE}};
  EXPECT_EQ(warnings_, hidden);
  // Starting from -1 shows that a failed query sets its output to 0 and does not leave it
  // untouched.
  Int64 value = -1;
  EXPECT_FALSE(player_->GetInt64AttributeByName(u"Duration", value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(player_->Attributes()->Count(), 0);
  Integer percent = -1;
  Int64 buffering = -1;
  EXPECT_FALSE(player_->GetBufferingState(percent, buffering));
  EXPECT_EQ(percent, 0);
  EXPECT_EQ(buffering, 0);
  // A second open while open does not touch the reader.
  const int created = g_wmWrap.created.load();
  EXPECT_TRUE(player_->Open());
  EXPECT_EQ(g_wmWrap.created.load(), created);
  player_->Close();
  // Closing must drop the last reference: a player still holding one interface of the reader would
  // keep the count at 1.
  EXPECT_EQ(g_wmWrap.live.load(), 0);
  g_wmWrap.hideAdvanced = g_wmWrap.hideAdvanced2 = g_wmWrap.hideHeader = false;

  // The reader refuses the name.
  g_wmWrap.openResult = NS_E_FILE_OPEN_FAILED;
  EXPECT_FALSE(player_->Open());
  // The list was cleared after the first failure, so this is the refused open's single report.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].first, "Failed to open " + File("a.wma"));
  EXPECT_EQ(errors_[0].second, NS_E_FILE_OPEN_FAILED);
  EXPECT_EQ(g_wmWrap.live.load(), 0);
  g_wmWrap.openResult = S_OK;

  // A server that never answers: Timeout 0 gives up at once, silently, and
  // the reader is closed and released then, not at the player's end.
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The system completes connections into the backlog, but the test never accepts or answers them,
  // so the reader connects and then waits. The port was left at 0 in the bind, so the system picks
  // a free one and getsockname reads it.
  ASSERT_EQ(::listen(server, 4), 0);
  ::getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
  errors_.clear();
  warnings_.clear();
  player_->SetFileName("http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/silent.wma");
  // Both the immediate time-out and a short real wait must leave no reader behind.
  for (Integer timeout : {0, 100}) {
    SCOPED_TRACE(timeout);
    player_->SetTimeout(timeout);
    EXPECT_FALSE(player_->Open());
    EXPECT_FALSE(player_->Opened());
    EXPECT_EQ(g_wmWrap.live.load(), 0);
  }
  ::close(server);
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(warnings_.empty());
}

// A stream served behind HTTP Basic or Digest authentication: the player's
// Credentials answer the reader (on the reader's thread, while Open holds
// the player's lock), and the stream plays as the file does. Without them,
// or with a password the server refuses, the open fails.
TEST_F(WMPlayerThreadsTest, CredentialsOpenAStreamBehindHttpAuthentication) {
  WM_REQUIRE_FIXTURES();
  const std::vector<std::uint8_t> want = WmfReadFile(File("a.wma") + ".raw");
  ASSERT_FALSE(want.empty());
  // The password holds characters with a meaning of their own: Basic joins name and password with
  // a colon, and @ and % are special in URLs. It must arrive unchanged all the same.
  const String user = "listener", password = "s3cret:@%";
  using Scheme = wmftest::WmfPointServer::Scheme;
  struct Row {
    const char* name;
    Scheme scheme;
    String user, password;
    bool opens;
  };
  const Row rows[] = {
      {"basic", Scheme::Basic, user, password, true},
      {"digest", Scheme::Digest, user, password, true},
      {"basic, wrong password", Scheme::Basic, user, "guess", false},
      {"no credentials", Scheme::Basic, "", "", false},
  };
  // Short, so that a fault (a wait for the whole Timeout) stays short.
  player_->SetTimeout(10000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row, so that its request list holds this open's requests only.
    wmftest::WmfPointServer server(user, password, row.scheme);
    server.Content("video/x-ms-asf", WmfReadFile(File("a.wma")));
    player_->Credentials()->SetUserName(row.user);
    player_->Credentials()->SetPassword(row.password);
    player_->SetFileName(server.Url("/a.wma"));
    statuses_.clear();
    EXPECT_EQ(player_->Open(), row.opens);
    const std::vector<wmftest::WmfPointServer::Request> requests = server.Requests();
    // Asks the server whether it let a request in, so an open can't pass for a reason other than
    // the credentials.
    const bool admitted = std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.admitted; });
    EXPECT_EQ(admitted, row.opens);
    if (!row.opens) {
      // The error status is queued for the main thread and may arrive only after Open has
      // returned.
      EXPECT_TRUE(ProcessMessagesUntil([&] { return Seen(wmsError); }, 20000));
      player_->Close();
      continue;
    }
    {
      std::lock_guard l(player_->mu);
      player_->bytes.clear();
      player_->lastEnd = 0;
    }
    // The player is open already, so Start goes on with that reader and the whole file is released
    // by one pump.
    player_->SetClockSource(csExternal);
    player_->SetStep(Int64{1} << 50);
    player_->Start();
    ASSERT_TRUE(player_->Running());
    player_->Pump();
    ASSERT_TRUE(ProcessMessagesUntil([&] { return Seen(wmsEndOfFile); }, 20000));
    {
      std::lock_guard l(player_->mu);
      EXPECT_EQ(player_->bytes.size(), want.size());
      EXPECT_TRUE(player_->bytes == want);
    }
    player_->Stop();
    player_->Close();
  }
  // Refused credentials show as a failed Open and an error status, not through OnError.
  EXPECT_TRUE(errors_.empty());
}

// ReaderOpened runs on the reader's thread: an Error it raises (no handler)
// fails the waiting Open at once and is raised there, the reader released.
TEST_F(WMPlayerThreadsTest, AnErrorOfReaderOpenedIsRaisedByOpen) {
  WM_REQUIRE_FIXTURES();
  WMRegisterWrappedReader();
  // Replaces the fixture's handler with an empty one, so the error is raised as an exception and
  // not recorded.
  player_->SetOnError(TTRErrorEvent());
  player_->SetFileName(File("a.wma"));
  // Short, so that the fault (a silent wait for the whole Timeout) stays short.
  player_->SetTimeout(2000);
  player_->failOpened = true;
  String raised;
  try {
    // The check inside matters only if Open returns; when it raises as expected, control goes
    // straight to the handler.
    EXPECT_FALSE(player_->Open());
  } catch (const ETRException& e) {
    raised = e.Message;
  }
  EXPECT_NE(raised.find("Can't use the stream."), String::npos) << "Open raised nothing";
  // One call shows that the failed open was not tried a second time.
  EXPECT_EQ(player_->readerOpened.load(), 1);
  EXPECT_FALSE(player_->Opened());
  EXPECT_EQ(g_wmWrap.live.load(), 0);
  // Nothing of the failed open stays in the way of the next one.
  player_->failOpened = false;
  EXPECT_TRUE(player_->Open());
  player_->Close();
  EXPECT_EQ(g_wmWrap.live.load(), 0);
}

TEST_F(WMPlayerThreadsTest, PumpingFollowsTheClockSourceAndTheStep) {
  WM_REQUIRE_FIXTURES();
  player_->SetFileName(File("a.flac"));
  player_->Start();
  ASSERT_TRUE(player_->Running());
  struct Row {
    TTRClockSource source;
    Int64 step;
    Int64 after;
  };
  // The internal clock ignores the step, an external step of 0 moves nothing, and an external step
  // of 1000000 adds just that.
  const Row rows[] = {{csInternal, 1000000, 0}, {csExternal, 0, 0}, {csExternal, 1000000, 1000000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    SCOPED_TRACE(r.step);
    player_->SetClockSource(r.source);
    player_->SetStep(r.step);
    // The clock keeps its value from row to row, so each row checks the difference.
    const Int64 before = player_->CurTime();
    player_->Pump();
    EXPECT_EQ(player_->CurTime() - before, r.after);
  }
  // Pause and resume reach the reader; the pause pin follows a stopped player only.
  player_->SetPaused(true);
  EXPECT_TRUE(player_->Paused());
  player_->SetPaused(false);
  EXPECT_FALSE(player_->Paused());
  player_->Stop();
  EXPECT_FALSE(player_->Running());
  const Int64 stopped = player_->CurTime();
  // The last row left the external clock with a step of 1000000, so only the stop can keep this
  // pump from moving the time.
  player_->Pump();
  EXPECT_EQ(player_->CurTime(), stopped);
}

TEST_F(WMPlayerThreadsTest, AClosedPlayersSettingsAndProgress) {
  // Made in code: not started, nothing opened.
  EXPECT_FALSE(player_->Enabled());
  EXPECT_EQ(player_->tryStarts.load(), 0);
  EXPECT_FALSE(player_->Opened());
  EXPECT_EQ(player_->Timeout(), 30000);
  EXPECT_EQ(player_->PlaybackSpeed(), 1.0f);
  player_->SetPlaybackSpeed(2.0f);
  EXPECT_EQ(player_->PlaybackSpeed(), 2.0f);
  // A speed of 0 falls back to normal speed.
  player_->SetPlaybackSpeed(0.0f);
  EXPECT_EQ(player_->PlaybackSpeed(), 1.0f);
  // With nothing open there is no position to move to, so the time stays 0.
  player_->SetCurrentTime(5000000);
  EXPECT_EQ(player_->CurrentTime(), 0);
  Int64 value = -1;
  EXPECT_FALSE(player_->GetInt64AttributeByName(u"Duration", value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(player_->Attributes()->Count(), 0);
  player_->SetPaused(true);
  EXPECT_TRUE(player_->Paused());
  // As the player isn't running, the pin takes over the paused state.
  EXPECT_TRUE(player_->PausePin()->Value());

  struct RateRow {
    Integer rate;
    Int64 per;
  };
  // The 10000000 units of a second are divided by the rate and rounded down: 44100 gives 226.76,
  // so 226, and 48000 gives 208. Zero and negative rates give 0 and never reach a division.
  for (const RateRow& r : {RateRow{44100, 226}, RateRow{48000, 208}, RateRow{1, 10000000}, RateRow{0, 0},
                           RateRow{-8000, 0}}) {
    SCOPED_TRACE(r.rate);
    EXPECT_EQ(TPXASFBasicPlayer::GetDSTimePerSample(r.rate), r.per);
  }

  struct ProgressRow {
    Int64 duration;
    Int64 max;
    TDateTime maxTime;
  };
  // 864000000000 units of 100 ns are 86400 s, one day, which a TDateTime counts as 1.0. Without a
  // duration the range is empty.
  for (const ProgressRow& r : {ProgressRow{0, 0, 0.0}, ProgressRow{864000000000, 864000000000, 1.0}}) {
    SCOPED_TRACE(r.duration);
    player_->SetDuration(r.duration);
    player_->SyncProgressEvent(player_);
    EXPECT_EQ(player_->ProgressPin()->Value(), 0);
    EXPECT_EQ(player_->ProgressPin()->Min(), 0);
    EXPECT_EQ(player_->ProgressPin()->Max(), r.max);
    EXPECT_EQ(player_->ProgressPin()->MinTime(), 0.0);
    EXPECT_EQ(player_->ProgressPin()->MaxTime(), r.maxTime);
  }
}

// The player is taken out of the fixture, so TearDown doesn't free it a second time.
TEST_F(WMPlayerThreadsTest, AProgressHandlerMayFreeThePlayer) {
  // The handler runs first; a player it freed is not touched after it.
  WMTestPlayer* player = std::exchange(player_, nullptr);
  player->SetDuration(20000000);
  std::vector<Int64> seen;
  // The list belongs to the test and not to the player, so it outlives the free inside the
  // handler.
  player->SetProgressHandler(TQBProgressEvent([&seen](TObject* sender, Int64, Int64 duration, Int64) {
    seen.push_back(duration);
    sender->Free();
  }));
  player->SyncProgressEvent(player);
  // A single entry shows that the handler ran exactly once, with the duration set above.
  EXPECT_EQ(seen, std::vector<Int64>{20000000});
}

}  // namespace
