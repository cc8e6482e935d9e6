// The wave API against the scriptable test device: no threads, every
// callback runs on the test's thread.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/mm/TestWaveDevice.h"
#include "platform/mm/WaveApi.h"

using namespace mm;

namespace {

// Runs the wave-out and wave-in calls against TestWaveBackend and checks results, header flags,
// positions and callback order. A fixture's Open passes its Recorder as the callback instance, and
// CALLBACK_OUT or CALLBACK_IN appends each message to it. The tests then move the device by hand
// (PlayTo, CompleteNext, Advance, Produce) and compare what the recorder and the device saw. The
// backend list is shared by the whole process, so a test that replaces it puts the defaults back
// at the end. Headers stay at fixed addresses while queued, and teardown resets, unprepares and
// closes in that order.
struct Msg {
  DWORD_PTR handle;
  UINT msg;
  DWORD_PTR instance;
  DWORD_PTR param;
};

// Records every callback; an optional hook runs inside the callback.
struct Recorder {
  // Messages of all kinds in arrival order, so after a successful close the last entry must be the
  // close message.
  std::vector<Msg> msgs;
  std::function<void(const Msg&)> hook;

  // Keeps only messages of one kind and reads dwParam1 as the header. That holds for WOM_DONE and
  // WIM_DATA; wave-in tests must pass WIM_DATA, since the default is the output message.
  std::vector<WAVEHDR*> Done(UINT which = WOM_DONE) const {
    std::vector<WAVEHDR*> v;
    for (auto& m : msgs)
      if (m.msg == which)
        v.push_back(reinterpret_cast<WAVEHDR*>(m.param));
    return v;
  }
  std::size_t Count(UINT which) const {
    std::size_t n = 0;
    for (auto& m : msgs)
      n += m.msg == which;
    return n;
  }
};

// The instance value is the Recorder's address given at open, so the recorder must stay in place
// until the close. The message is stored before the hook runs: calls made by the hook can cause
// more callbacks, and those must land after this one.
void CALLBACK_OUT(HWAVEOUT h, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) {
  auto* r = reinterpret_cast<Recorder*>(inst);
  r->msgs.push_back({reinterpret_cast<DWORD_PTR>(h), msg, inst, p1});
  if (r->hook)
    r->hook(r->msgs.back());
}

// Same as CALLBACK_OUT; a second function is needed because the handle type in the signature
// differs.
void CALLBACK_IN(HWAVEIN h, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) {
  auto* r = reinterpret_cast<Recorder*>(inst);
  r->msgs.push_back({reinterpret_cast<DWORD_PTR>(h), msg, inst, p1});
  if (r->hook)
    r->hook(r->msgs.back());
}

// Builds an extensible PCM record whose derived fields agree. For 2 channels, 8000 Hz and 16 bits
// the block align is 2 * 16 / 8 = 4 and the average is 8000 * 4 = 32000 bytes a second. Tests that
// want a bad record break one field afterwards.
WAVEFORMATEXTENSIBLE Format(WORD channels, DWORD rate, WORD bits, DWORD mask = 0) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  // The extensible record is 40 bytes and cbSize counts what follows the 18-byte WAVEFORMATEX: 40
  // - 18 = 22.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = mask;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// The tests also compare this value with the flags the device received, so the layer has to hand
// open flags on unchanged.
const DWORD kOpenFlags = CALLBACK_FUNCTION | WAVE_ALLOWSYNC;

// A block with its own bytes (a pattern that tells blocks apart).
struct Block {
  std::vector<char> data;
  WAVEHDR hdr{};
  // Byte i is seed * 31 + i cut to 8 bits, so seed 1 starts at 31 and seed 2 at 62. Played bytes
  // can thus be traced to their block. The header starts with no flags, that is, unprepared.
  Block(std::size_t bytes, int seed) : data(bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
      data[i] = static_cast<char>(seed * 31 + i);
    hdr.lpData = data.data();
    hdr.dwBufferLength = static_cast<DWORD>(bytes);
  }
  // A copied header would still point into the first block's data, so copying is ruled out.
  Block(const Block&) = delete;
};

// Fixture for one output device. A test that closes h itself sets it to null, so that teardown
// leaves it alone.
class WaveOutTest : public ::testing::Test {
protected:
  // A new backend for each test, so recorded calls and injected failures do not carry over.
  void SetUp() override {
    dev = std::make_shared<TestWaveBackend>();
    SetWaveBackends({dev});
  }
  // The reset has to come first: unprepare and close answer WAVERR_STILLPLAYING for queued blocks.
  // The recorder's hook is still installed here although the test body has returned, so on the
  // close message a hook must not touch the test's locals.
  void TearDown() override {
    if (h) {
      waveOutReset(h);
      for (auto& b : blocks)
        waveOutUnprepareHeader(h, &b->hdr, sizeof(WAVEHDR));
      waveOutClose(h);
    }
    UseDefaultWaveBackends();
  }

  // The defaults give 4-byte frames at 32000 bytes a second, the basis of the byte and time
  // figures in the tests. The ASSERT only leaves this helper, not the calling test.
  void Open(UINT id = WAVE_MAPPER, WORD channels = 2, DWORD rate = 8000, WORD bits = 16) {
    fmt = Format(channels, rate, bits);
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&h, id, &fmt.Format, reinterpret_cast<DWORD_PTR>(&CALLBACK_OUT),
                                            reinterpret_cast<DWORD_PTR>(&rec), kOpenFlags));
  }

  // Prepares and queues a new block, so bytes must be a multiple of the frame size (4 with the
  // default format). The seed is the block's index plus one, which gives neighbouring blocks
  // different contents.
  WAVEHDR* Write(std::size_t bytes) {
    blocks.push_back(std::make_unique<Block>(bytes, static_cast<int>(blocks.size()) + 1));
    WAVEHDR* hdr = &blocks.back()->hdr;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)));
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, hdr, sizeof(WAVEHDR)));
    return hdr;
  }

  // Joins the data of blocks by their index in the order of the Write calls, for comparison with
  // what the device played. Blocks a test creates locally are not in this list.
  std::vector<std::uint8_t> BytesOf(std::initializer_list<std::size_t> which) {
    std::vector<std::uint8_t> v;
    for (std::size_t i : which)
      v.insert(v.end(), blocks[i]->data.begin(), blocks[i]->data.end());
    return v;
  }

  // Bytes played since the open or the last reset. Stream offsets, by contrast, never go back.
  DWORD Position() {
    MMTIME t{};
    t.wType = TIME_BYTES;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetPosition(h, &t, sizeof t));
    return t.u.cb;
  }

  std::shared_ptr<TestWaveBackend> dev;
  WAVEFORMATEXTENSIBLE fmt{};
  HWAVEOUT h = nullptr;
  Recorder rec;
  // Held by pointer so that a header queued on the device keeps its address when the vector grows.
  std::vector<std::unique_ptr<Block>> blocks;
};

}  // namespace

// ----------------------------------------------------------------- formats
TEST(WaveFormatTest, OpenValidatesTheFormat) {
  auto dev = std::make_shared<TestWaveBackend>();
  SetWaveBackends({dev});
  // Each edit is applied to a fresh, valid 44100 Hz 16-bit stereo record, so a refusal can only
  // come from the fields that row changes.
  struct Case {
    const char* what;
    std::function<void(WAVEFORMATEXTENSIBLE&)> edit;
    MMRESULT expect;
  };
  const Case cases[] = {
      {"extensible PCM 16-bit stereo", [](auto&) {}, MMSYSERR_NOERROR},
      {"plain PCM record", [](auto& f) { f.Format.wFormatTag = WAVE_FORMAT_PCM; f.Format.cbSize = 0; }, MMSYSERR_NOERROR},
      {"float 32", [](auto& f) { f.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT; f.Format.wBitsPerSample = 32;
                                 // Two channels of 32 bits make 8-byte frames. nAvgBytesPerSec
                                 // keeps its 16-bit value of 44100 * 4 = 176400 and the open must
                                 // still succeed, so the average is not held against the other
                                 // fields.
                                 f.Format.nBlockAlign = 8; }, MMSYSERR_NOERROR},
      {"24 valid bits in 32", [](auto& f) { f.Format.wBitsPerSample = 32; f.Format.nBlockAlign = 8;
                                            // The 24 valid bits sit in a 32-bit container; frames
                                            // are sized by the container, 2 * 32 / 8 = 8.
                                            f.Samples.wValidBitsPerSample = 24; }, MMSYSERR_NOERROR},
      {"compressed tag", [](auto& f) { f.Format.wFormatTag = WAVE_FORMAT_ADPCM; }, WAVERR_BADFORMAT},
      {"12-bit container", [](auto& f) { f.Format.wBitsPerSample = 12; }, WAVERR_BADFORMAT},
      {"block align off", [](auto& f) { f.Format.nBlockAlign = 3; }, WAVERR_BADFORMAT},
      {"no channels", [](auto& f) { f.Format.nChannels = 0; f.Format.nBlockAlign = 0; }, WAVERR_BADFORMAT},
      {"rate 0", [](auto& f) { f.Format.nSamplesPerSec = 0; }, WAVERR_BADFORMAT},
      {"extensible too short", [](auto& f) { f.Format.cbSize = 10; }, WAVERR_BADFORMAT},
      {"unknown sub-format", [](auto& f) { f.SubFormat = WaveSubFormat(WAVE_FORMAT_MULAW); }, WAVERR_BADFORMAT},
      {"valid bits above container", [](auto& f) { f.Samples.wValidBitsPerSample = 20; }, WAVERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = Format(2, 44100, 16);
    c.edit(f);
    // A query needs neither a place for the handle nor a callback. Both directions must give the
    // same verdict on each record.
    EXPECT_EQ(c.expect, waveOutOpen(nullptr, WAVE_MAPPER, &f.Format, 0, 0, WAVE_FORMAT_QUERY));
    EXPECT_EQ(c.expect, waveInOpen(nullptr, WAVE_MAPPER, &f.Format, 0, 0, WAVE_FORMAT_QUERY));
  }
  // A missing record is a parameter error, not a bad format.
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutOpen(nullptr, WAVE_MAPPER, nullptr, 0, 0, WAVE_FORMAT_QUERY));
  auto f = Format(2, 44100, 16);
  // Without the query flag there must be somewhere to store the handle. The null pointer is what
  // fails here: other tests open with CALLBACK_FUNCTION and a callback of 0.
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutOpen(nullptr, WAVE_MAPPER, &f.Format, 0, 0, CALLBACK_FUNCTION));
  // 0x100 is none of the open flags and lies outside CALLBACK_TYPEMASK, so the flags are refused
  // even for a query with a valid format.
  EXPECT_EQ(MMSYSERR_INVALFLAG, waveOutOpen(nullptr, WAVE_MAPPER, &f.Format, 0, 0, WAVE_FORMAT_QUERY | 0x100));
  HWAVEOUT h;
  // CALLBACK_EVENT is a known callback type, so the answer is MMSYSERR_NOTSUPPORTED rather than
  // MMSYSERR_INVALFLAG.
  EXPECT_EQ(MMSYSERR_NOTSUPPORTED, waveOutOpen(&h, WAVE_MAPPER, &f.Format, 0, 0, CALLBACK_EVENT));
  // A query opens nothing.
  EXPECT_TRUE(dev->Outputs().empty());
  UseDefaultWaveBackends();
}

// A plain PCM (or float) record may be the 16-byte form without cbSize: the
// record is put against an unreadable page, so a read past it crashes.
TEST(WaveFormatTest, SixteenBytePlainRecordsAreReadNoFurther) {
  auto dev = std::make_shared<TestWaveBackend>();
  SetWaveBackends({dev});
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Two pages, the second made unreadable below. The boundary between them is where the record has
  // to end.
  void* map = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(0, ::mprotect(static_cast<std::uint8_t*>(map) + page, page, PROT_NONE));
  // With 4096-byte pages the record takes bytes 4080 to 4095. cbSize would start at byte 4096, so
  // merely looking at it faults.
  std::uint8_t* record = static_cast<std::uint8_t*>(map) + page - 16;
  const struct {
    WORD tag, bits;
  } cases[] = {{WAVE_FORMAT_PCM, 16}, {WAVE_FORMAT_IEEE_FLOAT, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    WAVEFORMATEX f{};
    f.wFormatTag = c.tag;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.nBlockAlign = static_cast<WORD>(2 * c.bits / 8);
    f.nAvgBytesPerSec = 44100u * f.nBlockAlign;
    f.wBitsPerSample = c.bits;
    // Copies 16 bytes, not sizeof f: the two bytes of cbSize would be written into the protected
    // page.
    std::memcpy(record, &f, 16);
    const auto* p = reinterpret_cast<const WAVEFORMATEX*>(record);
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutOpen(nullptr, WAVE_MAPPER, p, 0, 0, WAVE_FORMAT_QUERY));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInOpen(nullptr, WAVE_MAPPER, p, 0, 0, WAVE_FORMAT_QUERY));
  }
  ::munmap(map, 2 * page);
  UseDefaultWaveBackends();
}

// ----------------------------------------------------------------- devices
TEST(WaveDevicesTest, ListsNamesAndReportsCapsFailures) {
  auto a = std::make_shared<TestWaveBackend>();
  auto b = std::make_shared<TestWaveBackend>();
  a->SetOutputDevices({"Speakers", "A name far longer than thirty-one characters"});
  b->SetOutputDevices({"Kopfh\xc3\xb6rer"});
  b->SetInputDevices({"Mic", "Line"});
  SetWaveBackends({a, b});
  // Device numbers run through the backends in list order: 0 and 1 belong to a, 2 to b.
  ASSERT_EQ(3u, waveOutGetNumDevs());
  // Two of the three inputs were set on b, so a contributes one of its own and b's "Line" is
  // number 2.
  ASSERT_EQ(3u, waveInGetNumDevs());
  WAVEOUTCAPSW caps;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(0, &caps, sizeof caps));
  EXPECT_EQ(u"Speakers", std::u16string(caps.szPname));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(1, &caps, sizeof caps));
  // szPname holds 32 units including the terminator, so 31 units of the name remain.
  EXPECT_EQ(u"A name far longer than thirty-o", std::u16string(caps.szPname));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(2, &caps, sizeof caps));
  EXPECT_EQ(u"Kopfh\u00f6rer", std::u16string(caps.szPname));
  WAVEINCAPSW icaps;
  ASSERT_EQ(MMSYSERR_NOERROR, waveInGetDevCapsW(2, &icaps, sizeof icaps));
  EXPECT_EQ(u"Line", std::u16string(icaps.szPname));

  // The backend's own error for one device must reach the caller, while a number past the last
  // device is answered with MMSYSERR_BADDEVICEID.
  a->FailOutputCaps(1, MMSYSERR_NODRIVER);
  EXPECT_EQ(MMSYSERR_NODRIVER, waveOutGetDevCapsW(1, &caps, sizeof caps));
  EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutGetDevCapsW(3, &caps, sizeof caps));
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutGetDevCapsW(0, nullptr, sizeof caps));
  // 20 bytes cannot hold the 84-byte structure.
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutGetDevCapsW(0, &caps, 20));

  // Device 2 is the second backend's first; out-of-range ids fail.
  auto f = Format(1, 11025, 16);
  HWAVEOUT h = nullptr;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&h, 2, &f.Format, 0, 0, kOpenFlags | WAVE_MAPPED));
  ASSERT_TRUE(b->LastOutput());
  // The backend sees its own index: device 2 less the two outputs of a is 0.
  EXPECT_EQ(0u, b->LastOutput()->device);
  EXPECT_EQ(kOpenFlags | WAVE_MAPPED, b->LastOutput()->flags);
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
  EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutOpen(&h, 3, &f.Format, 0, 0, kOpenFlags));
  UseDefaultWaveBackends();
}

// Device names are UTF-8 from the system's configuration: the bytes of a form
// that is no character (an overlong NUL, an encoded surrogate, a code point
// past U+10FFFF) each become U+FFFD, never a NUL that cuts the name or a
// UTF-16 unit that is no character; a pair that does not fit is left out.
TEST(WaveDevicesTest, MalformedDeviceNamesBecomeReplacementCharacters) {
  // Expected results follow the byte count: C0 80 gives two replacements, ED A0 80 three, F4 90 80
  // 80 four. A valid start that merely breaks off, E2 82, gives one. In the last row 30 units are
  // taken and the character needs a pair, which would make 32 where 31 fit, so the whole pair
  // goes.
  struct Case {
    std::string name;
    std::u16string caps;
  } cases[] = {
      {"ab\xC0\x80" "cd", u"ab\uFFFD\uFFFDcd"},
      {"\xED\xA0\x80!", u"\uFFFD\uFFFD\uFFFD!"},
      {"\xF4\x90\x80\x80!", u"\uFFFD\uFFFD\uFFFD\uFFFD!"},
      {"Mic \xE2\x82", u"Mic \uFFFD"},  // cut mid-character: one
      {std::string(30, 'x') + "\xF0\x9F\x8E\xA4", std::u16string(30, u'x')},
  };
  auto dev = std::make_shared<TestWaveBackend>();
  std::vector<std::string> names;
  for (const Case& c : cases)
    names.push_back(c.name);
  dev->SetOutputDevices(names);
  SetWaveBackends({dev});
  for (UINT i = 0; i < std::size(cases); ++i) {
    WAVEOUTCAPSW caps;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(i, &caps, sizeof caps));
    // Building the string from the pointer stops at the first NUL, so a name in which C0 80 became
    // a NUL would show up as just "ab".
    EXPECT_EQ(cases[i].caps, std::u16string(caps.szPname)) << i;
  }
  UseDefaultWaveBackends();
}

TEST(WaveDevicesTest, MapperFallsBackAndOpenFailuresComeThrough) {
  auto a = std::make_shared<TestWaveBackend>();
  auto b = std::make_shared<TestWaveBackend>();
  SetWaveBackends({a, b});
  auto f = Format(1, 11025, 16);
  HWAVEOUT h = nullptr;
  // Only the default device of a fails, which is what the mapper asks for; device 0 of the same
  // backend is a separate entry.
  a->FailOpen(WaveBackend::kDefaultDevice, MMSYSERR_NODRIVER);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&h, WAVE_MAPPER, &f.Format, 0, 0, kOpenFlags));
  EXPECT_TRUE(a->Outputs().empty());
  ASSERT_EQ(1u, b->Outputs().size());
  // The mapper passes kDefaultDevice on to the second backend too, not an index it picked itself.
  EXPECT_EQ(WaveBackend::kDefaultDevice, b->LastOutput()->device);
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h));

  // A bad format is final: the mapper does not look further.
  a->FailOpen(WaveBackend::kDefaultDevice, WAVERR_BADFORMAT);
  EXPECT_EQ(WAVERR_BADFORMAT, waveOutOpen(&h, WAVE_MAPPER, &f.Format, 0, 0, kOpenFlags));
  // Still the one session from the earlier open, so b was not asked this time.
  EXPECT_EQ(1u, b->Outputs().size());

  // Busy and out-of-memory come back as they are.
  a->FailOpen(0, MMSYSERR_NOMEM, 1);
  EXPECT_EQ(MMSYSERR_NOMEM, waveOutOpen(&h, 0, &f.Format, 0, 0, kOpenFlags));
  a->SetExclusive(true);
  HWAVEOUT h1 = nullptr, h2 = nullptr;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&h1, 0, &f.Format, 0, 0, kOpenFlags));
  // h1 still holds the device, so a second real open is refused.
  EXPECT_EQ(MMSYSERR_ALLOCATED, waveOutOpen(&h2, 0, &f.Format, 0, 0, kOpenFlags));
  // A query takes no hold of the device, so it succeeds even while h1 is open.
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutOpen(nullptr, 0, &f.Format, 0, 0, WAVE_FORMAT_QUERY));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h1));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&h2, 0, &f.Format, 0, 0, kOpenFlags));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h2));

  // With no backends the mapper has nothing to try and answers MMSYSERR_NODRIVER.
  SetWaveBackends({});
  EXPECT_EQ(0u, waveOutGetNumDevs());
  EXPECT_EQ(MMSYSERR_NODRIVER, waveOutOpen(&h, WAVE_MAPPER, &f.Format, 0, 0, kOpenFlags));
  UseDefaultWaveBackends();
}

// ------------------------------------------------------------------ blocks
TEST_F(WaveOutTest, OpenSendsOpenFromInsideTheCall) {
  HWAVEOUT inside = nullptr;
  // Set before Open, because the open message arrives while waveOutOpen is still running.
  rec.hook = [&](const Msg& m) {
    if (m.msg == WOM_OPEN) {
      inside = reinterpret_cast<HWAVEOUT>(m.handle);
      EXPECT_EQ(MMSYSERR_NOERROR, waveOutPause(inside));  // the handle already works
    }
  };
  Open();
  ASSERT_EQ(1u, rec.msgs.size());
  EXPECT_EQ(WOM_OPEN, rec.msgs[0].msg);
  EXPECT_EQ(h, inside);
  EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&rec), rec.msgs[0].instance);
  // Shows that the pause made from inside the open callback reached the device and was not undone
  // when the open finished.
  EXPECT_TRUE(dev->LastOutput()->IsPaused());
}

TEST_F(WaveOutTest, BlocksComeBackOnceInOrderAfterTheyPlayed) {
  Open();
  WAVEHDR* a = Write(400);
  WAVEHDR* b = Write(800);
  WAVEHDR* c = Write(400);
  EXPECT_EQ(WHDR_PREPARED | WHDR_INQUEUE, a->dwFlags);
  EXPECT_EQ(0u, rec.Count(WOM_DONE));

  auto out = dev->LastOutput();
  // The blocks end at offsets 400, 1200 and 1600. Playing to 1199 passes only the first end, so
  // only a comes back.
  out->PlayTo(400 + 799);  // b is one byte short of done
  EXPECT_EQ((std::vector<WAVEHDR*>{a}), rec.Done());
  EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, a->dwFlags);
  EXPECT_EQ(WHDR_PREPARED | WHDR_INQUEUE, b->dwFlags);

  // Five are asked for but two are left; the return value is the number really completed.
  EXPECT_EQ(2u, out->CompleteNext(5));
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b, c}), rec.Done());
  EXPECT_EQ(0u, out->CompleteAll());
  EXPECT_EQ(3u, rec.Count(WOM_DONE));
  EXPECT_EQ(BytesOf({0, 1, 2}), out->Played());
  EXPECT_EQ(BytesOf({0, 1, 2}), out->Written());
  EXPECT_EQ(1600u, Position());

  // A played header can be written again.
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, a, sizeof(WAVEHDR)));
  out->CompleteAll();
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b, c, a}), rec.Done());
}

TEST_F(WaveOutTest, HeaderMisuseIsRefused) {
  Open();
  // A local block is gone before teardown runs, so the test itself must see it returned and
  // unprepared by its end.
  Block blk(400, 9);
  WAVEHDR* hdr = &blk.hdr;
  EXPECT_EQ(WAVERR_UNPREPARED, waveOutWrite(h, hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutPrepareHeader(h, hdr, 10));
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutPrepareHeader(h, nullptr, sizeof(WAVEHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, hdr, sizeof(WAVEHDR)));
  // The refused second write must not queue the header again; the single done callback counted
  // below confirms it.
  EXPECT_EQ(WAVERR_STILLPLAYING, waveOutWrite(h, hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(WAVERR_STILLPLAYING, waveOutUnprepareHeader(h, hdr, sizeof(WAVEHDR)));
  dev->LastOutput()->CompleteAll();
  EXPECT_EQ(1u, rec.Count(WOM_DONE));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(h, hdr, sizeof(WAVEHDR)));
  // Unprepare takes away WHDR_PREPARED only; WHDR_DONE from the last playback stays.
  EXPECT_EQ(WHDR_DONE, hdr->dwFlags);

  // Blocks hold whole frames (4 bytes here).
  Block odd(401, 3);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(h, &odd.hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutWrite(h, &odd.hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(h, &odd.hdr, sizeof(WAVEHDR)));
}

TEST_F(WaveOutTest, PauseHoldsThePositionOnTheVirtualClock) {
  dev->SetCompletion(TestCompletion::VirtualClock);
  Open(WAVE_MAPPER, 2, 8000, 16);  // 32000 bytes a second
  Write(8000);                     // 250 ms
  Write(8000);
  auto out = dev->LastOutput();
  // Time is in microseconds: 0.1 s at 32000 bytes a second is 3200 bytes.
  out->Advance(100000);
  EXPECT_EQ(3200u, Position());
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(h));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(h));  // idempotent
  out->Advance(1000000);
  EXPECT_EQ(3200u, Position());
  EXPECT_EQ(0u, rec.Count(WOM_DONE));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(h));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(h));  // fine when running
  // 0.15 s more is 4800 bytes, which lands exactly on the end of the first block at 8000, and
  // reaching the end is enough to finish it.
  out->Advance(150000);
  EXPECT_EQ(8000u, Position());
  EXPECT_EQ(1u, rec.Count(WOM_DONE));
  // Running dry is an underrun, not an error: the next block just plays.
  out->Advance(400000);
  EXPECT_EQ(2u, rec.Count(WOM_DONE));
  // Of the 400000 microseconds the second block used 250000; for the other 150000 there was
  // nothing to play.
  EXPECT_EQ(150000u, out->UnderrunMicroseconds());
  Write(3200);
  out->Advance(100000);
  EXPECT_EQ(3u, rec.Count(WOM_DONE));
  EXPECT_EQ(BytesOf({0, 1, 2}), out->Played());

  MMTIME t{};
  t.wType = TIME_SAMPLES;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetPosition(h, &t, sizeof t));
  EXPECT_EQ(TIME_SAMPLES, t.wType);
  // 8000 + 8000 + 3200 = 19200 bytes, or 4800 frames of 4 bytes. The time spent dry does not count
  // towards the position.
  EXPECT_EQ(4800u, t.u.sample);
  t.wType = TIME_MS;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetPosition(h, &t, sizeof t));
  EXPECT_EQ(TIME_BYTES, t.wType);
  EXPECT_EQ(19200u, t.u.cb);
}

TEST_F(WaveOutTest, ResetReturnsPendingBlocksInOrderAndKeepsPauseState) {
  dev->SetCompletion(TestCompletion::VirtualClock);
  Open();
  // Paused first so that the three blocks are queued before the device can play any of them.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(h));
  WAVEHDR* a = Write(400);
  WAVEHDR* b = Write(400);
  WAVEHDR* c = Write(400);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(h));
  auto out = dev->LastOutput();
  out->PlayTo(600);  // a played, b half
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(h));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(h));
  // Back before the reset returned, in order, each once.
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b, c}), rec.Done());
  EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, c->dwFlags);
  EXPECT_EQ(0u, Position());
  EXPECT_TRUE(out->IsPaused());
  EXPECT_EQ(0u, out->Queued());

  // Nothing after the reset plays until the restart, then from its start.
  WAVEHDR* d = Write(400);
  // A whole second passes, far more than d needs, to show that the reset did not end the pause.
  out->Advance(1000000);
  EXPECT_EQ(3u, rec.Count(WOM_DONE));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(h));
  out->Advance(1000000);
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b, c, d}), rec.Done());
  // What was heard is all of a, the first 200 bytes of b up to the pause, then d. Nothing of c may
  // appear, nor the rest of b.
  std::vector<std::uint8_t> expect = BytesOf({0});
  expect.insert(expect.end(), blocks[1]->data.begin(), blocks[1]->data.begin() + 200);
  auto rest = BytesOf({3});
  expect.insert(expect.end(), rest.begin(), rest.end());
  EXPECT_EQ(expect, out->Played());
  // The device has played 1000 bytes in all, but the position counts from the reset and covers d
  // alone.
  EXPECT_EQ(400u, Position());
}

TEST_F(WaveOutTest, CloseFailsWhileBlocksAreQueuedAndEndsTheHandle) {
  Open();
  WAVEHDR* a = Write(400);
  EXPECT_EQ(WAVERR_STILLPLAYING, waveOutClose(h));
  // A refused close must not announce itself: the close message is sent only when the handle
  // really ends.
  EXPECT_EQ(0u, rec.Count(WOM_CLOSE));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(h));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(h, a, sizeof(WAVEHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
  EXPECT_EQ(WOM_CLOSE, rec.msgs.back().msg);
  EXPECT_FALSE(dev->LastOutput()->IsOpen());
  std::size_t seen = rec.msgs.size();

  // Every call on the closed handle answers INVALHANDLE; nothing more arrives.
  HWAVEOUT stale = h;
  h = nullptr;
  MMTIME t{};
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutPrepareHeader(stale, a, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutWrite(stale, a, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutUnprepareHeader(stale, a, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutPause(stale));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutRestart(stale));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutReset(stale));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutGetPosition(stale, &t, sizeof t));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutClose(stale));
  EXPECT_EQ(seen, rec.msgs.size());

  // A new handle in the same slot does not bring the old one back.
  Open();
  EXPECT_NE(stale, h);
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutPause(stale));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutPause(h));
  // Made-up handles, and an input handle given to an output call.
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutPause(nullptr));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutPause(reinterpret_cast<HWAVEOUT>(0x12345)));
  // Here a live output handle goes to an input call: the lookup must tell the two kinds apart, not
  // just find an open entry.
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveInStart(reinterpret_cast<HWAVEIN>(h)));
}

TEST_F(WaveOutTest, CallbacksMayCallBackIn) {
  dev->SetCompletion(TestCompletion::Instant);
  Open();
  // Each done block is written again from inside its callback, 5 times;
  // the sixth callback resets, then closes the device.
  Block blk(400, 1);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(h, &blk.hdr, sizeof(WAVEHDR)));
  int done = 0;
  // Starts as an error so that a close that is never reached fails the check at the end.
  MMRESULT close_result = 1;
  rec.hook = [&](const Msg& m) {
    if (m.msg != WOM_DONE)
      return;
    // The first write leads to callback 1 and callbacks 1 to 5 write again, which makes 6 writes
    // and 6 * 400 = 2400 bytes played.
    if (++done < 6) {
      EXPECT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, &blk.hdr, sizeof(WAVEHDR)));
    } else {
      EXPECT_EQ(MMSYSERR_NOERROR, waveOutReset(h));
      EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(h, &blk.hdr, sizeof(WAVEHDR)));
      close_result = waveOutClose(h);
    }
  };
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, &blk.hdr, sizeof(WAVEHDR)));
  // With instant completion the whole chain, including the close, is over by the time the first
  // write returns.
  EXPECT_EQ(6, done);
  EXPECT_EQ(MMSYSERR_NOERROR, close_result);
  EXPECT_EQ(WOM_CLOSE, rec.msgs.back().msg);
  EXPECT_EQ(1u, rec.Count(WOM_CLOSE));
  EXPECT_EQ(6u * 400, dev->LastOutput()->Played().size());
  h = nullptr;
}

TEST_F(WaveOutTest, ResetFromInsideADoneCallbackReturnsTheRestInOrder) {
  Open();
  WAVEHDR* a = Write(400);
  WAVEHDR* b = Write(400);
  WAVEHDR* c = Write(400);
  rec.hook = [&](const Msg& m) {
    // Reacts to a only. The reset brings b and c back through this same hook, and they must not
    // start another reset.
    if (m.msg == WOM_DONE && reinterpret_cast<WAVEHDR*>(m.param) == a) {
      EXPECT_EQ(MMSYSERR_NOERROR, waveOutReset(h));
    }
  };
  dev->LastOutput()->CompleteNext(1);
  // The callbacks for b and c follow once the one for a has returned, yet before CompleteNext
  // gives control back.
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b, c}), rec.Done());
}

TEST_F(WaveOutTest, InjectedFailuresChangeNothing) {
  Open();
  dev->FailNext(WaveCall::Write, MMSYSERR_WRITEERROR);
  Block blk(400, 1);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(h, &blk.hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_WRITEERROR, waveOutWrite(h, &blk.hdr, sizeof(WAVEHDR)));
  // A refused write leaves the header as it was, without WHDR_INQUEUE, so the same block can be
  // written again below.
  EXPECT_EQ(WHDR_PREPARED, blk.hdr.dwFlags);
  EXPECT_EQ(0u, dev->LastOutput()->Queued());
  EXPECT_TRUE(dev->LastOutput()->Written().empty());

  dev->FailNext(WaveCall::Pause, MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(MMSYSERR_NOTSUPPORTED, waveOutPause(h));
  EXPECT_FALSE(dev->LastOutput()->IsPaused());
  // Failures are kept per kind of call: the write that follows goes through, and the reset after
  // it takes the failure.
  dev->FailNext(WaveCall::Reset, MMSYSERR_ERROR);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, &blk.hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_ERROR, waveOutReset(h));
  EXPECT_EQ(1u, dev->LastOutput()->Queued());
  dev->FailNext(WaveCall::Close, MMSYSERR_ERROR);
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutReset(h));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(h, &blk.hdr, sizeof(WAVEHDR)));
  // The device's refusal stops the close before the handle is given up, so the pause below still
  // works and teardown can close normally.
  EXPECT_EQ(MMSYSERR_ERROR, waveOutClose(h));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutPause(h));  // still open
}

TEST_F(WaveOutTest, RecordsEveryCall) {
  Open(WAVE_MAPPER);
  WAVEHDR* a = Write(8);
  waveOutPause(h);
  waveOutRestart(h);
  waveOutReset(h);
  waveOutUnprepareHeader(h, a, sizeof(WAVEHDR));
  waveOutClose(h);
  h = nullptr;
  auto calls = dev->Calls();
  std::vector<WaveCall> kinds;
  for (auto& c : calls)
    kinds.push_back(c.call);
  EXPECT_EQ((std::vector<WaveCall>{WaveCall::Open, WaveCall::Prepare, WaveCall::Write, WaveCall::Pause,
                                   WaveCall::Restart, WaveCall::Reset, WaveCall::Unprepare, WaveCall::Close}),
            kinds);
  EXPECT_EQ(kOpenFlags, calls[0].flags);
  EXPECT_EQ(WaveBackend::kDefaultDevice, calls[0].device);
  // Entry 2 is the write; the backend recorded the block's bytes with it.
  EXPECT_EQ(BytesOf({0}), calls[2].bytes);
  for (std::size_t i = 1; i < calls.size(); ++i)
    EXPECT_LT(calls[i - 1].seq, calls[i].seq);
}

// ------------------------------------------------------------------ wave in
class WaveInTest : public ::testing::Test {
protected:
  void SetUp() override {
    dev = std::make_shared<TestWaveBackend>();
    SetWaveBackends({dev});
    fmt = Format(2, 8000, 16);
  }
  // Same order as for output. The close is checked here, as nothing may be queued any more after
  // the reset.
  void TearDown() override {
    if (h) {
      waveInReset(h);
      for (auto& b : bufs)
        waveInUnprepareHeader(h, &b->hdr, sizeof(WAVEHDR));
      EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(h));
    }
    UseDefaultWaveBackends();
  }
  void Open() {
    ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&h, WAVE_MAPPER, &fmt.Format, reinterpret_cast<DWORD_PTR>(&CALLBACK_IN),
                                           reinterpret_cast<DWORD_PTR>(&rec), kOpenFlags));
  }
  // The 0xEE fill makes most bytes that were counted as recorded but never written stand out
  // against the device's counting pattern.
  WAVEHDR* Add(std::size_t bytes) {
    bufs.push_back(std::make_unique<Block>(bytes, 0));
    WAVEHDR* hdr = &bufs.back()->hdr;
    std::memset(hdr->lpData, 0xEE, bytes);
    EXPECT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(h, hdr, sizeof(WAVEHDR)));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(h, hdr, sizeof(WAVEHDR)));
    return hdr;
  }
  // The device's byte at stream offset n is n & 0xFF, so a buffer that starts at offset 1000
  // begins with 232. An empty buffer passes trivially, which is why the tests check
  // dwBytesRecorded as well.
  static bool Pattern(const WAVEHDR* hdr, std::uint64_t from) {
    for (DWORD i = 0; i < hdr->dwBytesRecorded; ++i)
      if (static_cast<std::uint8_t>(hdr->lpData[i]) != ((from + i) & 0xFF))
        return false;
    return true;
  }

  std::shared_ptr<TestWaveBackend> dev;
  WAVEFORMATEXTENSIBLE fmt{};
  HWAVEIN h = nullptr;
  Recorder rec;
  std::vector<std::unique_ptr<Block>> bufs;
};

TEST_F(WaveInTest, BuffersFillInOrderOnlyAfterStart) {
  Open();
  ASSERT_EQ(1u, rec.msgs.size());
  EXPECT_EQ(WIM_OPEN, rec.msgs[0].msg);
  WAVEHDR* a = Add(400);
  WAVEHDR* b = Add(400);
  WAVEHDR* c = Add(400);
  auto in = dev->LastInput();
  in->Produce(1000);  // before the start: lost, as on a device
  EXPECT_EQ(0u, rec.Count(WIM_DATA));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
  in->Produce(600);
  EXPECT_EQ((std::vector<WAVEHDR*>{a}), rec.Done(WIM_DATA));
  EXPECT_EQ(400u, a->dwBytesRecorded);
  EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, a->dwFlags);
  // The 1000 bytes lost before the start still moved the device's stream on, so the first recorded
  // byte is number 1000.
  EXPECT_TRUE(Pattern(a, 1000));
  // The count of the buffer in progress is kept up to date before the buffer comes back.
  EXPECT_EQ(200u, b->dwBytesRecorded);

  // Stop returns the partly filled buffer only.
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStop(h));
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b}), rec.Done(WIM_DATA));
  EXPECT_EQ(200u, b->dwBytesRecorded);
  EXPECT_TRUE(Pattern(b, 1400));
  EXPECT_EQ(WHDR_PREPARED | WHDR_INQUEUE, c->dwFlags);
  // c is still queued after the stop; only a reset frees it for unprepare and close.
  EXPECT_EQ(WAVERR_STILLPLAYING, waveInClose(h));
  EXPECT_EQ(WAVERR_STILLPLAYING, waveInUnprepareHeader(h, c, sizeof(WAVEHDR)));

  // Reset returns the rest, empty.
  ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b, c}), rec.Done(WIM_DATA));
  EXPECT_EQ(0u, c->dwBytesRecorded);
  EXPECT_FALSE(in->IsStarted());
}

// What the device recorded but had not handed over when the capture
// stopped: a stop gives it to the buffers (the one in progress comes back
// with it), a reset drops it. Capture started again goes on from there.
TEST_F(WaveInTest, StopKeepsWhatTheDeviceHeldAndResetDropsIt) {
  // In each row 600 bytes fill a and half of b before the stop. With 300 held, b takes 200 and c
  // the other 100; c is then partly filled and comes back too, making three. With 600 held, b
  // takes 200 and c is filled exactly.
  struct Case {
    bool reset;
    std::size_t held;
    std::vector<DWORD> recorded;  // of a, b, c after the stop
    std::size_t returned;         // buffers back by then
  };
  const Case cases[] = {
      {false, 0, {400, 200, 0}, 2},   {false, 100, {400, 300, 0}, 2}, {false, 300, {400, 400, 100}, 3},
      {false, 600, {400, 400, 400}, 3}, {true, 100, {400, 200, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.reset ? "reset" : "stop") << " holding " << c.held);
    Open();
    std::vector<WAVEHDR*> hdrs = {Add(400), Add(400), Add(400)};
    // A fourth buffer, so that capture has somewhere to go on when a stop returned the first
    // three.
    WAVEHDR* next = Add(400);
    auto in = dev->LastInput();
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
    in->Produce(600);
    in->Hold(c.held);
    ASSERT_EQ(MMSYSERR_NOERROR, c.reset ? waveInReset(h) : waveInStop(h));
    EXPECT_EQ(0u, in->HeldBytes());
    const auto done = rec.Done(WIM_DATA);
    // A reset returns all four buffers, so the row's own count is used for stops only.
    ASSERT_EQ(c.reset ? 4u : c.returned, done.size());
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < hdrs.size(); ++i) {
      EXPECT_EQ(c.recorded[i], hdrs[i]->dwBytesRecorded) << "buffer " << i;
      // Nothing was produced before the start, so the stream begins at 0 and each buffer must
      // carry on exactly where the one before it ended.
      EXPECT_TRUE(Pattern(hdrs[i], at)) << "buffer " << i;
      at += hdrs[i]->dwBytesRecorded;
      // After a stop c may still be queued and so be missing from the returned list.
      if (i < done.size()) {
        EXPECT_EQ(hdrs[i], done[i]);
      }
    }
    MMTIME t{};
    t.wType = TIME_BYTES;
    ASSERT_EQ(MMSYSERR_NOERROR, waveInGetPosition(h, &t, sizeof t));
    EXPECT_EQ(c.reset ? 0u : at, t.u.cb);
    if (!c.reset) {
      // Started again: the next buffer goes on with the bytes after those.
      ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
      in->Produce(400);
      // The first buffer still queued is the fourth if c came back, otherwise c itself.
      WAVEHDR* first = c.returned == 3 ? next : hdrs[2];
      EXPECT_EQ(400u, first->dwBytesRecorded);
      // The last 400 bytes produced must be the ones in this buffer, so nothing was lost or
      // repeated across the stop.
      EXPECT_TRUE(Pattern(first, in->ProducedBytes() - 400));
      ASSERT_EQ(MMSYSERR_NOERROR, waveInGetPosition(h, &t, sizeof t));
      EXPECT_EQ(at + 400, t.u.cb);
    }
    // Gives the next row a fresh device. The buffers may be freed only after the close, and h is
    // cleared so that the framework's own teardown does not see a closed handle.
    TearDown();
    h = nullptr;
    bufs.clear();
    rec = Recorder();
    SetUp();
  }
}

// A device that fails for good mid-stream: the buffers come back in order
// with what they hold, the caller hears of it when it adds or starts, and
// the handle still stops, resets and closes.
TEST_F(WaveInTest, AFailedDeviceReturnsTheBuffersAndRefusesMore) {
  Open();
  WAVEHDR* a = Add(400);
  WAVEHDR* b = Add(400);
  WAVEHDR* c = Add(400);
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
  auto in = dev->LastInput();
  in->Produce(600);
  in->Fail();
  // Failure returns everything queued: a was full already, b comes with its 200 bytes and c empty.
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b, c}), rec.Done(WIM_DATA));
  EXPECT_EQ(200u, b->dwBytesRecorded);
  EXPECT_TRUE(Pattern(b, 400));
  EXPECT_EQ(0u, c->dwBytesRecorded);
  EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, c->dwFlags);
  EXPECT_EQ(MMSYSERR_NODRIVER, waveInAddBuffer(h, a, sizeof(WAVEHDR)));
  // The refused add leaves the flags alone, so the caller still owns a buffer marked as done.
  EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, a->dwFlags);
  EXPECT_EQ(MMSYSERR_NODRIVER, waveInStart(h));
  EXPECT_EQ(MMSYSERR_NOERROR, waveInStop(h));
  EXPECT_EQ(MMSYSERR_NOERROR, waveInReset(h));
  // Stop and reset find an empty queue and must not return a buffer a second time.
  EXPECT_EQ(3u, rec.Count(WIM_DATA));
  MMTIME t{};
  t.wType = TIME_BYTES;
  EXPECT_EQ(MMSYSERR_NOERROR, waveInGetPosition(h, &t, sizeof t));
}

TEST_F(WaveInTest, HeaderChecksAndInstantAndVirtualCapture) {
  Open();
  Block blk(400, 0);
  EXPECT_EQ(WAVERR_UNPREPARED, waveInAddBuffer(h, &blk.hdr, sizeof(WAVEHDR)));
  // Input takes sizes that are not whole frames, unlike a write, but at least one frame of 4 bytes
  // must fit.
  Block tiny(3, 0);  // less than a frame
  ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(h, &tiny.hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveInAddBuffer(h, &tiny.hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(h, &tiny.hdr, sizeof(WAVEHDR)));

  // A buffer that is not a whole number of frames is filled to its last whole frame.
  WAVEHDR* odd = Add(402);
  dev->SetCompletion(TestCompletion::VirtualClock);
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
  dev->LastInput()->Advance(10000);  // 80 frames = 320 bytes
  EXPECT_EQ(320u, odd->dwBytesRecorded);
  // Another 320 bytes arrive but only 80 fit, since 402 bytes hold 100 whole frames, or 400 bytes.
  // The remaining 240 are dropped.
  dev->LastInput()->Advance(10000);
  EXPECT_EQ((std::vector<WAVEHDR*>{odd}), rec.Done(WIM_DATA));
  EXPECT_EQ(400u, odd->dwBytesRecorded);
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  ASSERT_EQ(MMSYSERR_NOERROR, waveInGetPosition(h, &t, sizeof t));
  // 400 bytes in 4-byte frames; the dropped bytes are not part of the position.
  EXPECT_EQ(100u, t.u.sample);

  // Instant: added buffers fill at once, from inside the add; a callback
  // that adds the buffer again keeps the chain going until told to stop.
  dev->SetCompletion(TestCompletion::Instant);
  int n = 0;
  rec.hook = [&](const Msg& m) {
    // Fills 1 to 3 add the buffer again and the fourth does not, which ends the chain at four. The
    // message test comes first so that other messages leave n untouched.
    if (m.msg == WIM_DATA && ++n < 4) {
      EXPECT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(h, reinterpret_cast<WAVEHDR*>(m.param), sizeof(WAVEHDR)));
    }
  };
  WAVEHDR* x = Add(400);
  EXPECT_EQ(4, n);
  EXPECT_EQ(400u, x->dwBytesRecorded);
  // The offset includes the 240 dropped bytes, because the device's stream moves on whether or not
  // there is room.
  EXPECT_TRUE(Pattern(x, 640 + 3 * 400));  // 640 bytes so far, then three fills before it
}

TEST(MmioTest, StringToFourCC) {
  // The first character goes into the lowest byte: 'a' is 0x61 and 'c', the last, is 0x63 at the
  // top.
  EXPECT_EQ(0x63647561u, mmioStringToFOURCCW(u"audc", 0));
  // Characters after the fourth are ignored.
  EXPECT_EQ(mmioFOURCC('a', 'u', 'd', 'c'), mmioStringToFOURCCW(u"audcXYZ", 0));
  // Short strings are padded with spaces, and the flag turns the letters into capitals.
  EXPECT_EQ(mmioFOURCC('W', 'A', ' ', ' '), mmioStringToFOURCCW(u"wa", MMIO_TOUPPER));
  EXPECT_EQ(mmioFOURCC(' ', ' ', ' ', ' '), mmioStringToFOURCCW(u"", 0));
  EXPECT_EQ(mmioFOURCC('R', 'I', 'F', 'F'), mmioStringToFOURCCA("RIFF", 0));
}

TEST(WaveDevicesTest, DefaultBackendsEndWithTheNullDevice) {
  UseDefaultWaveBackends();
  // How many devices come before the null device depends on the machine, so only the last number
  // can be checked by name.
  UINT n = waveOutGetNumDevs();
  ASSERT_GE(n, 1u);
  WAVEOUTCAPSW caps;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(n - 1, &caps, sizeof caps));
  EXPECT_EQ(u"Null Output", std::u16string(caps.szPname));
  UINT m = waveInGetNumDevs();
  ASSERT_GE(m, 1u);
  WAVEINCAPSW icaps;
  ASSERT_EQ(MMSYSERR_NOERROR, waveInGetDevCapsW(m - 1, &icaps, sizeof icaps));
  EXPECT_EQ(u"Null Input", std::u16string(icaps.szPname));
  // The mapper always opens: a query of a common format succeeds.
  auto f = Format(2, 44100, 16);
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutOpen(nullptr, WAVE_MAPPER, &f.Format, 0, 0, WAVE_FORMAT_QUERY));
  EXPECT_EQ(MMSYSERR_NOERROR, waveInOpen(nullptr, WAVE_MAPPER, &f.Format, 0, 0, WAVE_FORMAT_QUERY));
}
