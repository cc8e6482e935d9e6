// The devices that run threads: the real-time null device and the ALSA
// backend (through an ALSA configuration of our own: the file plugin over
// the null plugin, so what the device received can be read back).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/NullWaveDevice.h"
#include "platform/mm/WaveApi.h"

using namespace mm;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Records callbacks from any thread.
struct Recorder {
  // The time is taken as the callback arrives, on the steady clock, so a test can compare it with
  // its own start time.
  struct Msg {
    UINT msg;
    WAVEHDR* hdr;
    Clock::time_point at;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Msg> msgs;
  // No lock guards this, so set it before a message can arrive. It may call wave functions or
  // Count, because the mutex is already free when it runs.
  std::function<void(UINT, WAVEHDR*)> hook;  // runs inside the callback, unlocked

  // The message is recorded and waiters are woken before the hook runs, so a thread back from
  // WaitFor can't assume that the hook has finished, or even started.
  void Add(UINT msg, DWORD_PTR p1) {
    {
      std::lock_guard l(m);
      msgs.push_back({msg, reinterpret_cast<WAVEHDR*>(p1), Clock::now()});
    }
    cv.notify_all();
    if (hook)
      hook(msg, reinterpret_cast<WAVEHDR*>(p1));
  }
  std::size_t Count(UINT msg) {
    std::lock_guard l(m);
    std::size_t n = 0;
    for (auto& x : msgs)
      n += x.msg == msg;
    return n;
  }
  // Waits (up to 10 s, or limit) for n messages of a kind.
  bool WaitFor(UINT msg, std::size_t n, Clock::duration limit = 10s) {
    // The count covers the whole life of the recorder, not the time since the last wait: after 12
    // blocks, the next one is awaited with n = 13. Messages already there satisfy it at once; at
    // the limit it returns false.
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] {
      std::size_t c = 0;
      for (auto& x : msgs)
        c += x.msg == msg;
      return c >= n;
    });
  }
  // Returns a copy, so callers can index the result without the lock while callbacks still come
  // in.
  std::vector<Msg> Of(UINT msg) {
    std::lock_guard l(m);
    std::vector<Msg> v;
    for (auto& x : msgs)
      if (x.msg == msg)
        v.push_back(x);
    return v;
  }
};

// The instance value given at open is the Recorder's address, so the recorder must stay in place
// until the handle is closed. The first parameter is cast to a header for each message, so a hook
// must check the message before it uses the pointer.
void OutProc(HWAVEOUT, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) { reinterpret_cast<Recorder*>(inst)->Add(msg, p1); }
void InProc(HWAVEIN, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) { reinterpret_cast<Recorder*>(inst)->Add(msg, p1); }

// Derives the dependent fields: 2 channels of 16 bits at 8000 Hz give a 4-byte frame and 32000
// bytes a second, which is the 32 bytes a ms the tests reckon with. A mask of 0 names no speakers.
WAVEFORMATEXTENSIBLE Format(WORD channels, DWORD rate, WORD bits, DWORD mask = 0) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  // The bytes that follow the basic WAVEFORMATEX: 2 for the samples union, 4 for the mask and 16
  // for the subformat GUID.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = mask;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

const DWORD kFlags = CALLBACK_FUNCTION | WAVE_ALLOWSYNC;

// A buffer with the header that points into it. The device is given the header's address and hands
// the same one back, so a block must not move or be copied once it is prepared; the tests hold
// each one through a unique_ptr, which lets the list grow.
struct Block {
  std::vector<char> data;
  WAVEHDR hdr{};
  explicit Block(std::vector<char> d) : data(std::move(d)) {
    hdr.lpData = data.data();
    hdr.dwBufferLength = static_cast<DWORD>(data.size());
  }
};

// Bytes that depend on both position and seed, wrapped to a char: seed 1 starts 37, 44, 51. Blocks
// with neighbouring seeds start differently, so swapped or lost blocks show up in a comparison.
std::vector<char> Pattern(std::size_t bytes, int seed) {
  std::vector<char> v(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    v[i] = static_cast<char>(seed * 37 + i * 7);
  return v;
}

// One open output with its blocks.
struct Output {
  // Null means there is nothing to close. A test that closes the handle itself must null this, or
  // TearDown would use the dead handle.
  HWAVEOUT h = nullptr;
  Recorder rec;
  // Kept in the order added and never removed, so a header stays valid for as long as the device
  // may hold it, and tests can match returned headers by index.
  std::vector<std::unique_ptr<Block>> blocks;
  WAVEFORMATEXTENSIBLE fmt{};

  // The device gets the address of rec as its instance value, so an Output must stay where it is
  // while it is open.
  MMRESULT Open(UINT id, const WAVEFORMATEXTENSIBLE& f) {
    fmt = f;
    return waveOutOpen(&h, id, &fmt.Format, reinterpret_cast<DWORD_PTR>(&OutProc), reinterpret_cast<DWORD_PTR>(&rec),
                       kFlags);
  }
  // Prepares a block without queuing it, for tests that write it later, from a callback or while
  // another thread is busy with the handle.
  WAVEHDR* Add(std::vector<char> data) {
    blocks.push_back(std::make_unique<Block>(std::move(data)));
    WAVEHDR* hdr = &blocks.back()->hdr;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)));
    return hdr;
  }
  WAVEHDR* Write(std::vector<char> data) {
    WAVEHDR* hdr = Add(std::move(data));
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, hdr, sizeof(WAVEHDR)));
    return hdr;
  }
  // Bytes played since the open or the last reset; a reset brings it back to 0.
  DWORD Position() {
    MMTIME t{};
    t.wType = TIME_BYTES;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetPosition(h, &t, sizeof t));
    return t.u.cb;
  }
  // The order matters: the reset makes the device give back what is still queued, since a queued
  // header can't be unprepared, and a close is refused while blocks are out. A second call does
  // nothing.
  void Close() {
    if (!h)
      return;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutReset(h));
    for (auto& b : blocks)
      EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(h, &b->hdr, sizeof(WAVEHDR)));
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
    h = nullptr;
  }
  // The blocks' bytes in the order added, which is what the device should have received when they
  // were written in that order and none was dropped.
  std::vector<char> AllBytes() {
    std::vector<char> v;
    for (auto& b : blocks)
      v.insert(v.end(), b->data.begin(), b->data.end());
    return v;
  }
};

// Only the null backend is installed, so WAVE_MAPPER can open nothing else. TearDown also runs
// after a failed assertion, and closes the handle before its backend is replaced.
class NullDeviceTest : public ::testing::Test {
protected:
  void SetUp() override { SetWaveBackends({CreateNullWaveBackend({.tone_hz = 1000})}); }
  void TearDown() override {
    out.Close();
    UseDefaultWaveBackends();
  }
  Output out;
};

}  // namespace

TEST_F(NullDeviceTest, PlaysInRealTimeAndReturnsEachBlockOnceInOrder) {
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(WAVE_MAPPER, Format(2, 8000, 16)));  // 32 bytes a ms
  auto start = Clock::now();
  for (int i = 0; i < 4; ++i)
    out.Write(Pattern(1600, i));  // 50 ms each
  // Only the lower bounds below are tight. The wait itself allows 10 s, so a slow machine doesn't
  // fail the test.
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 4));
  auto done = out.rec.Of(WOM_DONE);
  ASSERT_EQ(4u, done.size());
  // Block i ends 50 * (i + 1) ms after the start, so the earliest times accepted are 48, 98, 148
  // and 198 ms.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(&out.blocks[i]->hdr, done[i].hdr);
    // Never before the block could have played (a little slack for clock granularity).
    EXPECT_GE(done[i].at - start, std::chrono::milliseconds(50 * (i + 1) - 2)) << i;
  }
  EXPECT_EQ(6400u, out.Position());
  // Leaves time for a block returned twice to show up in the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(4u, out.rec.Count(WOM_DONE));
}

TEST_F(NullDeviceTest, PauseHoldsThePositionAndResetReturnsTheRestInOrder) {
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(WAVE_MAPPER, Format(2, 8000, 16)));
  out.Write(Pattern(9600, 0));  // 300 ms: the pause comes while it plays
  for (int i = 1; i < 4; ++i)
    out.Write(Pattern(3200, i));  // 100 ms each
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(out.h));
  DWORD p1 = out.Position();
  EXPECT_GT(p1, 0u);
  // About 30 ms in, the position should be near 960 bytes. If the sleep overran the whole 300 ms,
  // the first block would be finished and the checks below would mean nothing.
  ASSERT_LT(p1, 9600u) << "the machine is too busy for this test";
  // A position that kept running would gain about 3840 bytes in this time.
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(p1, out.Position());
  EXPECT_EQ(0u, out.rec.Count(WOM_DONE));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(out.h));
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 1));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(out.h));
  auto done = out.rec.Of(WOM_DONE);
  // No wait is needed here: the blocks still queued have all come back by the time the reset
  // returns.
  ASSERT_EQ(4u, done.size());
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(&out.blocks[i]->hdr, done[i].hdr);
  EXPECT_EQ(0u, out.Position());
  // Still running after the reset: a new block plays.
  out.Write(Pattern(320, 9));
  // The four blocks from before the reset count too, so the new one is the fifth.
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 5));
}

// The hook runs on the thread that delivers the callback. It writes the block again on the first 8
// completions; with the 2 initial writes that makes 10 in all. At the ninth the other block is
// still queued, so only the tenth may unprepare both and close.
TEST_F(NullDeviceTest, CallbacksOnTheDeviceThreadMayWriteAndClose) {
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(WAVE_MAPPER, Format(1, 8000, 16)));
  WAVEHDR* a = out.Add(Pattern(160, 1));  // 10 ms
  WAVEHDR* b = out.Add(Pattern(160, 2));
  std::atomic<int> n{0};
  // 99 stands for "no result yet"; the loop below polls until the hook has stored the real one.
  std::atomic<MMRESULT> closed{99};
  HWAVEOUT h = out.h;
  out.rec.hook = [&](UINT msg, WAVEHDR* hdr) {
    if (msg != WOM_DONE)
      return;
    int k = ++n;
    if (k <= 8) {
      waveOutWrite(h, hdr, sizeof(WAVEHDR));
    } else if (k == 10) {
      waveOutUnprepareHeader(h, a, sizeof(WAVEHDR));
      waveOutUnprepareHeader(h, b, sizeof(WAVEHDR));
      closed = waveOutClose(h);
    }
  };
  waveOutWrite(h, a, sizeof(WAVEHDR));
  waveOutWrite(h, b, sizeof(WAVEHDR));
  ASSERT_TRUE(out.rec.WaitFor(WOM_CLOSE, 1));
  // The close message comes from inside the close; its result follows.
  for (int i = 0; i < 1000 && closed.load() == 99; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(MMSYSERR_NOERROR, closed.load());
  EXPECT_EQ(10, n.load());
  auto done = out.rec.Of(WOM_DONE);
  // Each block goes to the back of the queue when it is written again, so a and b must alternate:
  // a at even places, b at odd ones.
  for (std::size_t i = 0; i < done.size(); ++i)
    EXPECT_EQ(i % 2 ? b : a, done[i].hdr) << i;
  // The callback has already closed the handle, so TearDown must leave it alone.
  out.h = nullptr;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(10u, out.rec.Count(WOM_DONE));
  EXPECT_EQ(1u, out.rec.Count(WOM_CLOSE));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutPause(h));
}

TEST_F(NullDeviceTest, ResetAndCloseWaitForACallbackInProgress) {
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(WAVE_MAPPER, Format(1, 8000, 16)));
  std::atomic<bool> in_callback{false}, close_returned{false}, late{false};
  WAVEHDR* first = out.Add(Pattern(160, 1));  // 10 ms
  WAVEHDR* second = out.Add(Pattern(16000, 2));  // 1 s: still queued when the reset comes
  out.rec.hook = [&](UINT msg, WAVEHDR* hdr) {
    // Runs for every message, the close message included. That one comes before waveOutClose
    // returns, so the flag is still false then, and only a callback after the close counts as
    // late.
    if (close_returned)
      late = true;
    if (msg == WOM_DONE && hdr == first) {
      in_callback = true;
      std::this_thread::sleep_for(40ms);  // the device thread is busy delivering
    }
  };
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out.h, first, sizeof(WAVEHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out.h, second, sizeof(WAVEHDR)));
  // Makes sure the reset below starts while the callback is inside its 40 ms sleep.
  while (!in_callback)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(out.h));
  // The reset waited for the callback in progress, then returned the rest.
  EXPECT_EQ(2u, out.rec.Count(WOM_DONE));
  for (auto& b : out.blocks)
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(out.h, &b->hdr, sizeof(WAVEHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(out.h));
  close_returned = true;
  out.h = nullptr;
  EXPECT_EQ(1u, out.rec.Count(WOM_CLOSE));
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(late.load());
}

// At 192 bytes a ms the 40 blocks last 40 ms, while a second thread pauses for 1 ms and runs for 2
// ms over and over. Some blocks may finish by playing and others through the reset; either way
// each must come back once, in the order written.
TEST_F(NullDeviceTest, ConcurrentWritesPausesAndCloseKeepEveryBlockOnce) {
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(WAVE_MAPPER, Format(2, 48000, 16)));
  const int kBlocks = 40;
  // All are prepared up front, so that only writes overlap with the pauses.
  for (int i = 0; i < kBlocks; ++i)
    out.Add(Pattern(192, i));  // 1 ms each
  std::atomic<bool> stop{false};
  std::thread pauser([&] {
    while (!stop) {
      waveOutPause(out.h);
      std::this_thread::sleep_for(1ms);
      waveOutRestart(out.h);
      std::this_thread::sleep_for(2ms);
    }
  });
  for (int i = 0; i < kBlocks; ++i) {
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutWrite(out.h, &out.blocks[i]->hdr, sizeof(WAVEHDR)));
    // Gaps after blocks 0, 8, 16, 24 and 32 let the device catch up with the writer between
    // bursts.
    if (i % 8 == 0)
      std::this_thread::sleep_for(3ms);
  }
  std::this_thread::sleep_for(10ms);
  // The thread must be gone before the reset and the close, since it uses the same handle. Its
  // loop ends on a restart, so the device isn't left paused.
  stop = true;
  pauser.join();
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(out.h));
  auto done = out.rec.Of(WOM_DONE);
  ASSERT_EQ(static_cast<std::size_t>(kBlocks), done.size());
  for (int i = 0; i < kBlocks; ++i)
    EXPECT_EQ(&out.blocks[i]->hdr, done[i].hdr);
  out.Close();
  EXPECT_EQ(1u, out.rec.Count(WOM_CLOSE));
}

// An empty block has nothing to play: it comes back even when the device has
// nothing else queued (freshly opened, or run dry), so the handle can close.
TEST_F(NullDeviceTest, AnEmptyBlockComesBackOnAnIdleDevice) {
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(WAVE_MAPPER, Format(2, 8000, 16)));
  WAVEHDR* first = out.Write({});
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 1, 2s)) << "an empty block on a fresh device never came back";
  WAVEHDR* sound = out.Write(Pattern(320, 1));  // 10 ms
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 2));
  WAVEHDR* last = out.Write({});
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 3, 2s)) << "an empty block after the device ran dry never came back";
  auto done = out.rec.Of(WOM_DONE);
  ASSERT_EQ(3u, done.size());
  EXPECT_EQ(first, done[0].hdr);
  EXPECT_EQ(sound, done[1].hdr);
  EXPECT_EQ(last, done[2].hdr);
  // The exact comparison also proves that the in-queue flag was cleared.
  EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, last->dwFlags);
  // The empty blocks add nothing to the position.
  EXPECT_EQ(320u, out.Position());
  // Unprepares and closes without a reset, unlike Output::Close, which works only if the device
  // holds no block any more.
  for (auto& b : out.blocks)
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(out.h, &b->hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(out.h));
  out.h = nullptr;
}

TEST(NullInputTest, CapturesAToneAtTheFormatRate) {
  SetWaveBackends({CreateNullWaveBackend({.tone_hz = 1000})});
  Recorder rec;
  HWAVEIN h = nullptr;
  auto fmt = Format(1, 8000, 16);
  ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&h, WAVE_MAPPER, &fmt.Format, reinterpret_cast<DWORD_PTR>(&InProc),
                                         reinterpret_cast<DWORD_PTR>(&rec), kFlags));
  std::vector<std::unique_ptr<Block>> bufs;
  // Buffers are queued before the start, so the first sample has somewhere to go. At 16 bytes a ms
  // each holds 20 ms, and the loop below accepts them from 18, 38 and 58 ms on.
  for (int i = 0; i < 3; ++i) {
    bufs.push_back(std::make_unique<Block>(std::vector<char>(320)));  // 20 ms
    ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(h, &bufs[i]->hdr, sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(h, &bufs[i]->hdr, sizeof(WAVEHDR)));
  }
  auto start = Clock::now();
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
  ASSERT_TRUE(rec.WaitFor(WIM_DATA, 3));
  auto data = rec.Of(WIM_DATA);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(&bufs[i]->hdr, data[i].hdr);
    EXPECT_EQ(320u, bufs[i]->hdr.dwBytesRecorded);
    EXPECT_GE(data[i].at - start, std::chrono::milliseconds(20 * (i + 1) - 2));
  }
  // A 1 kHz sine at -12 dBFS, 8 samples a period: peaks near 8191.
  const auto* s = reinterpret_cast<const std::int16_t*>(bufs[0]->data.data());
  int peak = 0;
  // The 160 samples of one buffer cover 20 periods of the tone.
  for (int i = 0; i < 160; ++i)
    peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  EXPECT_NEAR(8191, peak, 10);
  ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
  for (auto& b : bufs)
    EXPECT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(h, &b->hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(h));
  UseDefaultWaveBackends();
}

TEST(MapperTest, TheNullDeviceStandsInWhenTheDefaultCannotOpen) {
  AlsaWaveOptions o;
  o.outputs = {"fv_no_such_pcm"};
  o.inputs = {"fv_no_such_pcm"};
  o.default_output = o.default_input = "fv_no_such_pcm";
  SetWaveBackends({CreateAlsaWaveBackend(o), CreateNullWaveBackend()});
  Output out;
  EXPECT_NE(MMSYSERR_NOERROR, out.Open(0, Format(2, 44100, 16)));  // the ALSA device itself
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(WAVE_MAPPER, Format(2, 44100, 16)));
  out.Write(Pattern(1764, 1));  // 10 ms
  EXPECT_TRUE(out.rec.WaitFor(WOM_DONE, 1));
  out.Close();
  UseDefaultWaveBackends();
}

// ------------------------------------------------------------------- ALSA
namespace {

class AlsaFileTest : public ::testing::Test {
protected:
  // The default capture device opened with n buffers of 4000 bytes queued;
  // nullptr (and a failure) when a step is refused.
  HWAVEIN OpenCapture(Recorder& rec, std::vector<std::unique_ptr<Block>>& bufs, int n) {
    HWAVEIN h = nullptr;
    auto fmt = Format(2, 44100, 16);
    if (waveInOpen(&h, 0, &fmt.Format, reinterpret_cast<DWORD_PTR>(&InProc), reinterpret_cast<DWORD_PTR>(&rec),
                   kFlags) != MMSYSERR_NOERROR) {
      ADD_FAILURE() << "the capture device did not open";
      return nullptr;
    }
    // Buffers are queued in the order of bufs, which lets callers match returned headers by index.
    // Capture isn't started here; the caller does that.
    for (int i = 0; i < n; ++i) {
      bufs.push_back(std::make_unique<Block>(std::vector<char>(4000)));
      if (waveInPrepareHeader(h, &bufs.back()->hdr, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
          waveInAddBuffer(h, &bufs.back()->hdr, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        ADD_FAILURE() << "buffer " << i << " was refused";
        return nullptr;
      }
    }
    return h;
  }
  // What a capture gave is the source's first bytes.
  void ExpectSourcePrefix(const std::vector<char>& got) {
    const auto src = Read(source);
    // Must come first: the range below would run past the end of a shorter source.
    ASSERT_GE(src.size(), got.size());
    EXPECT_EQ(std::vector<char>(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(got.size())), got);
  }
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/fv_mm_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    played = dir + "/played.raw";
    source = dir + "/source.raw";
    std::vector<char> src(200000);
    // The i * 13 part alone repeats every 256 bytes. Adding i >> 8 shifts each stretch by one
    // (byte 0 is 0, byte 256 is 1), so a capture that skips 256 bytes is noticed.
    for (std::size_t i = 0; i < src.size(); ++i)
      src[i] = static_cast<char>(i * 13 + (i >> 8));
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // ALSA reads it.
    std::ofstream(source, std::ios::binary).write(src.data(), static_cast<std::streamsize>(src.size()));
    AlsaWaveOptions o;
    // fvplay copies what it is given to the played file; fvrec takes its samples from the source
    // file and discards its own copy. fvs16 accepts other integer formats' conversion to S16_LE on
    // top of fvplay, so its output lands in the same played file.
    o.config = "pcm.fvplay { type file slave.pcm { type null } file \"" + played +
               "\" format raw }\n"
               "pcm.fvrec { type file slave.pcm { type null } file \"/dev/null\" infile \"" +
               source +
               "\" format raw }\n"
               "pcm.fvs16 { type linear slave { pcm fvplay format S16_LE } }\n";
    // The order sets the device numbers the tests use: 0 is fvplay and 1 is fvs16.
    o.outputs = {"fvplay", "fvs16"};
    o.inputs = {"fvrec"};
    o.default_output = "fvplay";
    o.default_input = "fvrec";
    SetWaveBackends({CreateAlsaWaveBackend(o)});
    auto f = Format(2, 44100, 16);
    // A query only asks whether the format would open and leaves no handle behind. TearDown still
    // runs after the skip.
    if (waveOutOpen(nullptr, 0, &f.Format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
      GTEST_SKIP() << "ALSA cannot open its null plugin here";
  }
  void TearDown() override {
    // Closes first, so the device is done with the file before it is deleted; rmdir then needs the
    // directory to be empty.
    out.Close();
    UseDefaultWaveBackends();
    std::remove(played.c_str());
    std::remove(source.c_str());
    rmdir(dir.c_str());
  }
  // A file that can't be opened gives an empty vector, which the callers' comparisons then report.
  std::vector<char> Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
  }

  std::string dir, played, source;
  Output out;
};

}  // namespace

TEST_F(AlsaFileTest, ListsTheConfiguredDevices) {
  ASSERT_EQ(2u, waveOutGetNumDevs());
  ASSERT_EQ(1u, waveInGetNumDevs());
  WAVEOUTCAPSW caps;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(0, &caps, sizeof caps));
  EXPECT_EQ(u"fvplay", std::u16string(caps.szPname));
}

TEST_F(AlsaFileTest, TheDeviceGetsExactlyTheBytesWritten) {
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(0, Format(2, 44100, 16)));
  // Lengths grow from 2000 to 3628 bytes, always whole 4-byte frames, so the blocks don't share
  // one size.
  for (int i = 0; i < 12; ++i)
    out.Write(Pattern(4 * (500 + 37 * i), i));
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 12));
  auto done = out.rec.Of(WOM_DONE);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(&out.blocks[i]->hdr, done[i].hdr);
  // Run dry, then go on: the underrun is recovered, nothing is lost.
  std::this_thread::sleep_for(60ms);
  out.Write(Pattern(4 * 300, 99));
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 13));
  auto expect = out.AllBytes();
  // Closed before the file is read, so that everything written has reached it.
  out.Close();
  EXPECT_EQ(expect, Read(played));
}

TEST_F(AlsaFileTest, SixChannelsGoOutInAlsaOrder) {
  // 5.1 in WAVE order: FL FR FC LFE BL BR; ALSA's: FL FR RL RR FC LFE.
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(WAVE_MAPPER, Format(6, 48000, 16, 0x3F)));
  std::vector<char> data(6 * 2 * 1000);
  auto* s = reinterpret_cast<std::int16_t*>(data.data());
  // Each sample names its origin: the low 4 bits are the channel and the rest the frame. The
  // largest, 999 * 16 + 5 = 15989, still fits 16 bits.
  for (int f = 0; f < 1000; ++f)
    for (int c = 0; c < 6; ++c)
      s[f * 6 + c] = static_cast<std::int16_t>(f * 16 + c);
  out.Write(data);
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 1));
  out.Close();
  auto got = Read(played);
  ASSERT_EQ(data.size(), got.size());
  const auto* g = reinterpret_cast<const std::int16_t*>(got.data());
  // Indexed by ALSA slot, giving the WAVE channel expected there: slot 2, rear left, holds channel
  // 4, back left.
  const int order[6] = {0, 1, 4, 5, 2, 3};
  for (int f = 0; f < 1000; ++f)
    for (int slot = 0; slot < 6; ++slot)
      ASSERT_EQ(f * 16 + order[slot], g[f * 6 + slot]) << "frame " << f << " slot " << slot;
}

TEST_F(AlsaFileTest, PauseHoldsBlocksAndResetDropsThem) {
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(0, Format(2, 44100, 16)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(out.h));
  out.Write(Pattern(4000, 1));
  out.Write(Pattern(4000, 2));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(0u, out.rec.Count(WOM_DONE));
  EXPECT_EQ(0u, out.Position());
  // The reset returns both blocks unplayed but doesn't lift the pause, so the third block below
  // waits for the restart.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(out.h));
  EXPECT_EQ(2u, out.rec.Count(WOM_DONE));
  out.Write(Pattern(4000, 3));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(2u, out.rec.Count(WOM_DONE));  // still paused
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(out.h));
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 3));
  auto expect = std::vector<char>(out.blocks[2]->data);
  out.Close();
  // Only the third block is in the file: the two dropped ones never reached the device.
  EXPECT_EQ(expect, Read(played));
}

TEST_F(AlsaFileTest, CaptureDeliversTheSourceBytes) {
  Recorder rec;
  std::vector<std::unique_ptr<Block>> bufs;
  const HWAVEIN h = OpenCapture(rec, bufs, 3);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
  ASSERT_TRUE(rec.WaitFor(WIM_DATA, 3));
  // All three buffers are already back, so the reset only ends the capture before they are
  // unprepared.
  ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
  std::vector<char> got;
  for (auto& b : bufs) {
    EXPECT_EQ(4000u, b->hdr.dwBytesRecorded);
    got.insert(got.end(), b->data.begin(), b->data.end());
    EXPECT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(h, &b->hdr, sizeof(WAVEHDR)));
  }
  EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(h));
  ExpectSourcePrefix(got);
}

// A stop mid-stream hands over what the device still held: the buffers
// that came back hold the source's bytes in order, with no gap.
TEST_F(AlsaFileTest, StopReturnsTheSourceInOrder) {
  Recorder rec;
  std::vector<std::unique_ptr<Block>> bufs;
  const HWAVEIN h = OpenCapture(rec, bufs, 8);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
  ASSERT_TRUE(rec.WaitFor(WIM_DATA, 2));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStop(h));
  // Taken after the stop, so it includes what the stop handed over, and before the reset, which
  // also gives back buffers that were never filled.
  const auto done = rec.Of(WIM_DATA);
  ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
  std::vector<char> got;
  for (std::size_t i = 0; i < done.size(); ++i) {
    ASSERT_EQ(&bufs[i]->hdr, done[i].hdr);
    // The last buffer may be only partly filled, so just the recorded bytes count.
    got.insert(got.end(), bufs[i]->data.begin(), bufs[i]->data.begin() + bufs[i]->hdr.dwBytesRecorded);
  }
  for (auto& b : bufs)
    EXPECT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(h, &b->hdr, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(h));
  ExpectSourcePrefix(got);
}

// The map is indexed by device slot and holds the WAVE channel that goes there. The {FC, FL, FR}
// case shows the direction: slot 0 is the centre, which is channel 2 in WAVE order, hence 2, 0, 1.
TEST(AlsaChannelMapTest, WaveOrderToDeviceSlots) {
  const DWORD FL = SPEAKER_FRONT_LEFT, FR = SPEAKER_FRONT_RIGHT, FC = SPEAKER_FRONT_CENTER,
              LFE = SPEAKER_LOW_FREQUENCY, BL = SPEAKER_BACK_LEFT, BR = SPEAKER_BACK_RIGHT, SL = SPEAKER_SIDE_LEFT,
              SR = SPEAKER_SIDE_RIGHT;
  EXPECT_EQ((std::vector<int>{0, 1}), AlsaChannelMap(FL | FR, 2));
  EXPECT_EQ((std::vector<int>{0, 1, 4, 5, 2, 3}), AlsaChannelMap(0x3F, 6));
  // 5.1 with side speakers lands in ALSA's rear slots.
  EXPECT_EQ((std::vector<int>{0, 1, 4, 5, 2, 3}), AlsaChannelMap(FL | FR | FC | LFE | SL | SR, 6));
  EXPECT_EQ((std::vector<int>{0, 1, 4, 5, 2, 3, 6, 7}), AlsaChannelMap(0x63F, 8));
  // A device that says its own order.
  EXPECT_EQ((std::vector<int>{2, 0, 1}), AlsaChannelMap(FL | FR | FC, 3, {FC, FL, FR}));
  // Channels without a known speaker keep their order in the free slots.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), AlsaChannelMap(0, 4));
  // Without centre and LFE, the back pair is already channels 2 and 3, the same places as ALSA's
  // rear slots.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), AlsaChannelMap(FL | FR | BL | BR, 4));
}

TEST_F(AlsaFileTest, FormatsTheDeviceCannotTakeAreConverted) {
  // fvs16 takes 16-bit integers only; float goes through a plug device.
  WAVEFORMATEXTENSIBLE f = Format(2, 44100, 32);
  f.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  // WAVE_FORMAT_DIRECT forbids conversion, so the query is refused; the open below leaves the flag
  // out and succeeds.
  EXPECT_EQ(WAVERR_BADFORMAT, waveOutOpen(nullptr, 1, &f.Format, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT));
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(1, f));
  std::vector<char> data(8 * 1000);
  auto* x = reinterpret_cast<float*>(data.data());
  // Left is 0.5 and right -0.25, so swapped channels would show. Scaled by 32768 they become 16384
  // and -8192, with 1 allowed for rounding.
  for (int i = 0; i < 2000; ++i)
    x[i] = i % 2 ? -0.25f : 0.5f;
  out.Write(data);
  ASSERT_TRUE(out.rec.WaitFor(WOM_DONE, 1));
  out.Close();
  auto got = Read(played);
  // The 8-byte float frames come out as 4-byte ones, and still 1000 of them.
  ASSERT_EQ(4u * 1000, got.size());
  const auto* g = reinterpret_cast<const std::int16_t*>(got.data());
  for (int i = 0; i < 2000; ++i)
    ASSERT_NEAR(i % 2 ? -8192 : 16384, g[i], 1) << i;
}
