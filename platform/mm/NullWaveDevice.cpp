#include "platform/mm/NullWaveDevice.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mm {

void FillTestTone(const WaveFormat& fmt, double hz, std::uint64_t first, std::uint8_t* dst, std::size_t n) {
  const std::size_t frames = n / fmt.block_align;
  const std::size_t width = fmt.container_bits / 8;
  if (hz <= 0) {
    std::memset(dst, fmt.is_float || fmt.container_bits != 8 ? 0 : 0x80, frames * fmt.block_align);
    return;
  }
  const double step = 2 * M_PI * hz / fmt.rate;
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase is taken modulo the period so long runs keep their precision.
    double period = fmt.rate / hz;
    double idx = std::fmod(static_cast<double>(first + i), period);
    double v = 0.25 * std::sin(step * idx);
    std::uint8_t sample[8];
    if (fmt.is_float) {
      if (width == 4) {
        float f = static_cast<float>(v);
        std::memcpy(sample, &f, 4);
      } else {
        std::memcpy(sample, &v, 8);
      }
    } else if (width == 1) {
      sample[0] = static_cast<std::uint8_t>(128 + std::lround(v * 127));
    } else {
      std::int64_t full = std::llround(v * ((std::int64_t(1) << (8 * width - 1)) - 1));
      for (std::size_t b = 0; b < width; ++b)
        sample[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(full) >> (8 * b));
    }
    std::uint8_t* frame = dst + i * fmt.block_align;
    for (WORD c = 0; c < fmt.channels; ++c)
      std::memcpy(frame + c * width, sample, width);
  }
}

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t FramesIn(Clock::duration d, DWORD rate) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns <= 0)
    return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * rate / 1000000000u);
}

Clock::duration TimeOf(std::uint64_t frames, DWORD rate) {
  auto ns = (static_cast<unsigned __int128>(frames) * 1000000000u + rate - 1) / rate;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// Shared between a port and its thread; the thread keeps it alive.
struct OutCore {
  std::shared_ptr<WaveOutStream> st;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool kick = false;
  bool clock_on = false;
  Clock::time_point t0;
  std::uint64_t p0 = 0;
  std::uint64_t epoch = 0;
  Clock::time_point wake_at = Clock::time_point::max();  // when the thread means to wake
  std::uint64_t reported = 0;  // last position handed out, in reported_epoch
  std::uint64_t reported_epoch = 0;

  // Brings the position up to now; returns it when there is one to report.
  std::optional<std::uint64_t> Step(Clock::time_point now) {
    WaveOutState s = st->State();
    const WaveFormat& f = st->Format();
    if (s.epoch != epoch) {
      epoch = s.epoch;
      clock_on = false;
    }
    std::optional<std::uint64_t> pos;
    if (clock_on) {
      std::uint64_t p = p0 + FramesIn(now - t0, f.rate) * f.block_align;
      if (p >= s.end) {
        p = s.end;
        clock_on = false;  // ran dry: the next block starts the clock anew
      }
      pos = p;
      if (s.paused)
        clock_on = false;
    }
    // Where the device stands: a position reported by another thread may
    // not have reached the stream yet.
    std::uint64_t at = std::max(pos ? *pos : s.played, s.epoch == reported_epoch ? reported : 0);
    if (!clock_on && !s.paused && s.end > at) {
      clock_on = true;
      t0 = now;
      p0 = at;
    }
    if (pos) {
      reported = *pos;
      reported_epoch = s.epoch;
    }
    return pos;
  }

  // When the thread next wakes: at the end of the first queued block, or later
  // while much is queued, when half of what is queued now has played. The
  // blocks that ended by then are returned together: a full queue costs a few
  // wake-ups a second instead of one per block, and keeps half its audio.
  Clock::time_point Deadline() {
    if (!clock_on)
      return Clock::time_point::max();
    WaveOutState s = st->State();
    if (s.next_end <= p0)
      return t0;
    const WaveFormat& f = st->Format();
    const std::uint64_t at = std::max(p0, reported_epoch == s.epoch ? reported : 0);
    const std::uint64_t target = std::max(s.next_end, s.end > at ? at + (s.end - at) / 2 : s.next_end);
    return t0 + TimeOf((target - p0 + f.block_align - 1) / f.block_align, f.rate);
  }

  void Run() {
    pthread_setname_np(pthread_self(), "fv-null-out");
    std::unique_lock l(m);
    while (!stop) {
      auto rep = Step(Clock::now());
      if (rep) {
        l.unlock();
        st->Played(*rep);
        l.lock();
        if (stop)
          break;
      }
      // Sleeps until the next block ends (the blocks just played moved it).
      auto deadline = Deadline();
      wake_at = deadline;
      if (deadline == Clock::time_point::max())
        cv.wait(l, [&] { return stop || kick; });
      else
        cv.wait_until(l, deadline, [&] { return stop || kick; });
      kick = false;
    }
    st.reset();  // the stream owns the port: let it go
  }
};

class NullOutPort final : public WaveOutPort {
public:
  explicit NullOutPort(std::shared_ptr<WaveOutStream> st) : core_(std::make_shared<OutCore>()) {
    core_->st = std::move(st);
    th_ = std::thread([core = core_] {
      try {
        core->Run();
      } catch (...) {
        // a device thread never lets an exception out
      }
    });
  }
  ~NullOutPort() override { Close(); }

  void Update() override {
    std::optional<std::uint64_t> rep;
    std::shared_ptr<WaveOutStream> st;
    bool wake;
    {
      std::lock_guard l(core_->m);
      if (core_->stop)
        return;
      rep = core_->Step(Clock::now());
      st = core_->st;
      // Wake the thread only when it would sleep too long; a write to a
      // playing device does not move the next block end.
      wake = core_->Deadline() < core_->wake_at;
      if (wake)
        core_->kick = true;
    }
    if (wake)
      core_->cv.notify_all();
    if (rep)
      st->Played(*rep);
  }

  void Close() override {
    {
      std::lock_guard l(core_->m);
      core_->stop = true;
    }
    core_->cv.notify_all();
    if (th_.joinable()) {
      if (th_.get_id() == std::this_thread::get_id())
        th_.detach();  // closed from a callback on our own thread: it ends by itself
      else
        th_.join();
    }
  }

private:
  std::shared_ptr<OutCore> core_;
  std::thread th_;
};

struct InCore {
  std::shared_ptr<WaveInStream> st;
  double tone_hz = 0;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool kick = false;
  bool clock_on = false;
  Clock::time_point t0;
  std::uint64_t produced = 0;  // frames since the clock started
  std::uint64_t frame = 0;     // frames of tone generated since open
  std::uint64_t epoch = 0;
  std::vector<std::uint8_t> buf;

  // Produces what the device captured up to now into buf.
  void Step(Clock::time_point now) {
    buf.clear();
    WaveInState s = st->State();
    if (s.epoch != epoch || !s.started) {
      epoch = s.epoch;
      clock_on = false;
    }
    if (!s.started)
      return;
    const WaveFormat& f = st->Format();
    if (!clock_on) {
      clock_on = true;
      t0 = now;
      produced = 0;
      return;
    }
    std::uint64_t due = FramesIn(now - t0, f.rate);
    std::uint64_t frames = due - produced;
    produced = due;
    std::uint64_t room = s.room / f.block_align;
    if (frames > room) {
      frame += frames - room;  // nowhere to put them: lost, as on a device
      frames = room;
    }
    if (frames == 0)
      return;
    buf.resize(frames * f.block_align);
    FillTestTone(f, tone_hz, frame, buf.data(), buf.size());
    frame += frames;
  }

  void Run() {
    pthread_setname_np(pthread_self(), "fv-null-in");
    std::unique_lock l(m);
    while (!stop) {
      Step(Clock::now());
      if (!buf.empty()) {
        std::vector<std::uint8_t> data;
        data.swap(buf);
        l.unlock();
        st->Captured(data.data(), data.size());
        l.lock();
      }
      if (clock_on)
        cv.wait_for(l, std::chrono::milliseconds(10), [&] { return stop || kick; });
      else
        cv.wait(l, [&] { return stop || kick; });
      kick = false;
    }
    st.reset();
  }
};

class NullInPort final : public WaveInPort {
public:
  NullInPort(std::shared_ptr<WaveInStream> st, double hz) : core_(std::make_shared<InCore>()) {
    core_->st = std::move(st);
    core_->tone_hz = hz;
    th_ = std::thread([core = core_] {
      try {
        core->Run();
      } catch (...) {
        // a device thread never lets an exception out
      }
    });
  }
  ~NullInPort() override { Close(); }

  void Update() override {
    {
      std::lock_guard l(core_->m);
      core_->kick = true;
    }
    core_->cv.notify_all();
  }

  void Close() override {
    {
      std::lock_guard l(core_->m);
      core_->stop = true;
    }
    core_->cv.notify_all();
    if (th_.joinable()) {
      if (th_.get_id() == std::this_thread::get_id())
        th_.detach();
      else
        th_.join();
    }
  }

private:
  std::shared_ptr<InCore> core_;
  std::thread th_;
};

class NullBackend final : public WaveBackend {
public:
  explicit NullBackend(NullWaveOptions o) : o_(o) {}
  std::string Name() const override { return "null"; }
  std::size_t OutputCount() override { return 1; }
  std::size_t InputCount() override { return 1; }
  MMRESULT OutputInfo(std::size_t index, WaveDeviceInfo& info) override {
    if (index != 0)
      return MMSYSERR_BADDEVICEID;
    info = {"Null Output", "Plays nothing, in real time", 8};
    return MMSYSERR_NOERROR;
  }
  MMRESULT InputInfo(std::size_t index, WaveDeviceInfo& info) override {
    if (index != 0)
      return MMSYSERR_BADDEVICEID;
    info = {"Null Input", o_.tone_hz > 0 ? "Captures a test tone" : "Captures silence", 8};
    return MMSYSERR_NOERROR;
  }
  MMRESULT OpenOutput(std::size_t index, const WaveFormat&, DWORD, std::shared_ptr<WaveOutStream> stream,
                      std::unique_ptr<WaveOutPort>& port) override {
    if (index != 0 && index != kDefaultDevice)
      return MMSYSERR_BADDEVICEID;
    if (stream)
      port = std::make_unique<NullOutPort>(std::move(stream));
    return MMSYSERR_NOERROR;
  }
  MMRESULT OpenInput(std::size_t index, const WaveFormat&, DWORD, std::shared_ptr<WaveInStream> stream,
                     std::unique_ptr<WaveInPort>& port) override {
    if (index != 0 && index != kDefaultDevice)
      return MMSYSERR_BADDEVICEID;
    if (stream)
      port = std::make_unique<NullInPort>(std::move(stream), o_.tone_hz);
    return MMSYSERR_NOERROR;
  }

private:
  NullWaveOptions o_;
};

}  // namespace

std::shared_ptr<WaveBackend> CreateNullWaveBackend(NullWaveOptions options) {
  return std::make_shared<NullBackend>(options);
}

}  // namespace mm
