/*
 * Simulates wave devices in memory, moved on by explicit calls instead of a clock. An open is
 * checked against the configured devices and injected failures, logged, and, when a stream is
 * given, yields a port and a device object that the backend still lists after close. The port logs
 * driver calls; the device object moves bytes between the stream and its own records. In Instant
 * mode the port's Update finishes pending work at once; otherwise calls such as PlayTo,
 * CompleteNext, Produce or Advance drive it. Playback and capture are reported to the stream with
 * the device's mutex released.
 */
#include "platform/mm/TestWaveDevice.h"

#include <algorithm>
#include <cstring>

namespace mm {

// ------------------------------------------------------------------ ports
class TestOutPort final : public WaveOutPort {
public:
  TestOutPort(std::shared_ptr<TestWaveBackend> b, std::shared_ptr<TestWaveOut> s) : b_(std::move(b)), s_(std::move(s)) {}

  MMRESULT Check(WaveCall call, const WAVEHDR* hdr) override {
    // The call is logged before anything else, so a refused write appears in the log but its bytes
    // never reach written_. A Write needs a non-null header here.
    MMRESULT r = b_->Record(true, call, s_->device, hdr);
    if (r == MMSYSERR_NOERROR && call == WaveCall::Write && hdr->dwBufferLength) {
      std::lock_guard l(s_->m_);
      s_->written_.insert(s_->written_.end(), hdr->lpData, hdr->lpData + hdr->dwBufferLength);
    }
    return r;
  }

  void Update() override {
    if (b_->Completion() != TestCompletion::Instant)
      return;
    auto st = s_->Stream();
    // A paused stream keeps its blocks queued; the next Update that finds it running completes
    // them.
    if (st && !st->State().paused)
      s_->CompleteAll();
  }

  void Close() override {
    {
      std::lock_guard l(s_->m_);
      // open_ makes a second Close do nothing, so the backend's open count drops once per port.
      // Dropping st_ releases the stream, while the recorded bytes stay readable.
      if (!s_->open_)
        return;
      s_->open_ = false;
      s_->st_.reset();
    }
    b_->Closed(true, s_->device);
  }

private:
  std::shared_ptr<TestWaveBackend> b_;
  std::shared_ptr<TestWaveOut> s_;
};

class TestInPort final : public WaveInPort {
public:
  TestInPort(std::shared_ptr<TestWaveBackend> b, std::shared_ptr<TestWaveIn> s) : b_(std::move(b)), s_(std::move(s)) {}

  MMRESULT Check(WaveCall call, const WAVEHDR* hdr) override {
    // The header is withheld, so input calls are logged without data.
    MMRESULT r = b_->Record(false, call, s_->device, nullptr);
    if (r == MMSYSERR_NOERROR && call == WaveCall::Reset) {
      std::lock_guard l(s_->m_);
      // An accepted Reset discards bytes that were held back; a Reset made to fail by injection
      // leaves them in place.
      s_->held_.clear();
    }
    return r;
  }

  // Producing zero new bytes still hands over what Hold has stored.
  void Drain() override { s_->Produce(0); }

  void Update() override {
    if (b_->Completion() != TestCompletion::Instant)
      return;
    std::shared_ptr<WaveInStream> st;
    {
      std::lock_guard l(s_->m_);
      st = s_->st_;
    }
    if (!st)
      return;
    WaveInState s = st->State();
    // Fills all the room the queued buffers offer in one go; Produce rounds it down to whole
    // frames.
    if (s.started && s.room)
      s_->Produce(static_cast<std::size_t>(s.room));
  }

  void Close() override {
    {
      std::lock_guard l(s_->m_);
      if (!s_->open_)
        return;
      s_->open_ = false;
      s_->st_.reset();
    }
    b_->Closed(false, s_->device);
  }

private:
  std::shared_ptr<TestWaveBackend> b_;
  std::shared_ptr<TestWaveIn> s_;
};

// ------------------------------------------------------------- TestWaveOut
std::shared_ptr<WaveOutStream> TestWaveOut::Stream() const {
  std::lock_guard l(m_);
  return st_;
}

// Plays up to an absolute byte offset in the stream, clamped to the queued end. With cursor_ at
// 100, 150 already played, 300 queued and offset 400, the cursor first moves to 150, then bytes
// 150 to 299 are fetched and recorded.
void TestWaveOut::PlayTo(std::uint64_t offset) {
  auto st = Stream();
  if (!st)
    return;
  std::uint64_t target;
  {
    std::lock_guard l(m_);
    WaveOutState s = st->State();
    cursor_ = std::max(cursor_, s.played);
    target = std::min(offset, s.end);
    if (target > cursor_) {
      std::vector<std::uint8_t> buf(static_cast<std::size_t>(target - cursor_));
      std::uint64_t pos = cursor_;
      std::size_t got = st->Fetch(pos, buf.data(), buf.size());
      played_.insert(played_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
      // Fetch may return less than asked for; the cursor moves only over bytes that were really
      // recorded.
      cursor_ = pos + got;
    }
  }
  // Reported after m_ is released, so a Close reached from inside the stream can take the mutex.
  st->Played(target);
}

std::size_t TestWaveOut::CompleteNext(std::size_t n) {
  auto st = Stream();
  if (!st || n == 0)
    return 0;
  // Block ends are absolute offsets, so playing to the k-th one completes k blocks: with ends 100,
  // 250 and 400, n = 2 plays to 250. A larger n is cut to the queue length, which CompleteAll
  // relies on.
  auto ends = st->BlockEnds();
  std::size_t k = std::min(n, ends.size());
  if (k)
    PlayTo(ends[k - 1]);
  return k;
}

std::size_t TestWaveOut::CompleteAll() { return CompleteNext(static_cast<std::size_t>(-1)); }

void TestWaveOut::Advance(std::uint64_t microseconds) {
  auto st = Stream();
  if (!st)
    return;
  WaveOutState s = st->State();
  if (s.paused)
    return;
  std::uint64_t target;
  {
    std::lock_guard l(m_);
    // time_frac_ carries the unplayed part of a frame in millionths, so small steps do not drift.
    // At 44100 Hz, 1000 us gives 44 frames and a remainder of 100000; ten such steps give exactly
    // 441 frames. The 128-bit product cannot overflow.
    unsigned __int128 acc = static_cast<unsigned __int128>(microseconds) * format.rate + time_frac_;
    std::uint64_t frames = static_cast<std::uint64_t>(acc / 1000000u);
    time_frac_ = static_cast<std::uint64_t>(acc % 1000000u);
    cursor_ = std::max(cursor_, s.played);
    std::uint64_t avail = (s.end - cursor_) / format.block_align;
    if (frames > avail) {
      // Time with nothing queued is counted as underrun: at 48000 Hz, 10 ms asks for 480 frames,
      // and with 240 available the other 240 add 5000 us.
      underrun_us_ += (frames - avail) * 1000000u / format.rate;
      frames = avail;
    }
    target = cursor_ + frames * format.block_align;
  }
  // PlayTo locks m_ itself, so it must be called outside the block above.
  PlayTo(target);
}

std::vector<std::uint8_t> TestWaveOut::Played() const {
  std::lock_guard l(m_);
  return played_;
}

std::vector<std::uint8_t> TestWaveOut::Written() const {
  std::lock_guard l(m_);
  return written_;
}

std::uint64_t TestWaveOut::UnderrunMicroseconds() const {
  std::lock_guard l(m_);
  return underrun_us_;
}

std::size_t TestWaveOut::Queued() {
  auto st = Stream();
  return st ? st->State().queued : 0;
}

bool TestWaveOut::IsOpen() const {
  std::lock_guard l(m_);
  return open_;
}

bool TestWaveOut::IsPaused() {
  auto st = Stream();
  return st && st->State().paused;
}

// -------------------------------------------------------------- TestWaveIn
void TestWaveIn::Produce(std::size_t n) {
  std::shared_ptr<WaveInStream> st;
  std::vector<std::uint8_t> buf;
  {
    std::lock_guard l(m_);
    st = st_;
    if (!st)
      return;
    n -= n % format.block_align;
    buf.swap(held_);
    const std::size_t from = buf.size();
    buf.resize(from + n);
    // The source runs with m_ held, so it must not call back into this device.
    source_(offset_, buf.data() + from, n);
    offset_ += n;
  }
  if (!buf.empty())
    st->Captured(buf.data(), buf.size());
}

// Captures without delivering. offset_ advances as in Produce, so the next Produce continues the
// source without a gap.
void TestWaveIn::Hold(std::size_t n) {
  std::lock_guard l(m_);
  n -= n % format.block_align;
  const std::size_t from = held_.size();
  held_.resize(from + n);
  source_(offset_, held_.data() + from, n);
  offset_ += n;
}

void TestWaveIn::Fail() {
  std::shared_ptr<WaveInStream> st;
  {
    std::lock_guard l(m_);
    st = st_;
    // Held bytes are lost on failure, but offset_ is not rewound, so ProducedBytes still counts
    // them.
    held_.clear();
  }
  if (st)
    st->Failed();
}

std::size_t TestWaveIn::HeldBytes() const {
  std::lock_guard l(m_);
  return held_.size();
}

void TestWaveIn::Advance(std::uint64_t microseconds) {
  std::size_t bytes;
  {
    std::lock_guard l(m_);
    // Time passing before capture starts is ignored and leaves the fractional frame untouched.
    if (!st_ || !st_->State().started)
      return;
    unsigned __int128 acc = static_cast<unsigned __int128>(microseconds) * format.rate + time_frac_;
    time_frac_ = static_cast<std::uint64_t>(acc % 1000000u);
    bytes = static_cast<std::size_t>(acc / 1000000u) * format.block_align;
  }
  Produce(bytes);
}

bool TestWaveIn::IsOpen() const {
  std::lock_guard l(m_);
  return open_;
}

bool TestWaveIn::IsStarted() {
  std::shared_ptr<WaveInStream> st;
  {
    std::lock_guard l(m_);
    st = st_;
  }
  return st && st->State().started;
}

// Counts what the stream has taken, and is 0 once the device is closed; ProducedBytes also covers
// held bytes and survives the close.
std::uint64_t TestWaveIn::CapturedBytes() {
  std::shared_ptr<WaveInStream> st;
  {
    std::lock_guard l(m_);
    st = st_;
  }
  return st ? st->State().captured : 0;
}

std::uint64_t TestWaveIn::ProducedBytes() const {
  std::lock_guard l(m_);
  return offset_;
}

// --------------------------------------------------------- TestWaveBackend
TestWaveBackend::TestWaveBackend() {
  // The default source numbers bytes by stream offset, wrapping at 256: offset 254 yields 254,
  // 255, 0, 1. The data does not depend on how it is split, so a gap or repeat shows up.
  source_ = [](std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      dst[i] = static_cast<std::uint8_t>((offset + i) & 0xFF);
  };
}

void TestWaveBackend::SetOutputDevices(std::vector<std::string> names) {
  std::lock_guard l(m_);
  out_names_ = std::move(names);
}

void TestWaveBackend::SetInputDevices(std::vector<std::string> names) {
  std::lock_guard l(m_);
  in_names_ = std::move(names);
}

void TestWaveBackend::SetCompletion(TestCompletion mode) {
  std::lock_guard l(m_);
  mode_ = mode;
}

TestCompletion TestWaveBackend::Completion() const {
  std::lock_guard l(m_);
  return mode_;
}

// The failure lasts until it is cleared with code 0; unlike FailOpen, it has no count.
void TestWaveBackend::FailOutputCaps(std::size_t index, MMRESULT code) {
  std::lock_guard l(m_);
  if (code)
    out_caps_fail_[index] = code;
  else
    out_caps_fail_.erase(index);
}

void TestWaveBackend::FailInputCaps(std::size_t index, MMRESULT code) {
  std::lock_guard l(m_);
  if (code)
    in_caps_fail_[index] = code;
  else
    in_caps_fail_.erase(index);
}

// A positive count is used up by matching opens, a negative one never runs out, and a zero count
// or code cancels the failure. The index is not tied to a direction, so outputs and inputs share
// the entry.
void TestWaveBackend::FailOpen(std::size_t index, MMRESULT code, int times) {
  std::lock_guard l(m_);
  if (code && times != 0)
    open_fail_[index] = {code, times};
  else
    open_fail_.erase(index);
}

void TestWaveBackend::SetExclusive(bool exclusive) {
  std::lock_guard l(m_);
  exclusive_ = exclusive;
}

// Counts work as in FailOpen. The entry is keyed by call kind alone, so whichever device makes
// that call next, input or output, uses it up.
void TestWaveBackend::FailNext(WaveCall call, MMRESULT code, int times) {
  std::lock_guard l(m_);
  if (code && times != 0)
    call_fail_[call] = {code, times};
  else
    call_fail_.erase(call);
}

void TestWaveBackend::SetCaptureSource(std::function<void(std::uint64_t, std::uint8_t*, std::size_t)> source) {
  std::lock_guard l(m_);
  // Inputs copy the source when they open, so a change affects later opens only.
  source_ = std::move(source);
}

std::vector<TestWaveCall> TestWaveBackend::Calls() const {
  std::lock_guard l(m_);
  return calls_;
}

std::vector<WaveCall> TestWaveBackend::CallKinds() const {
  std::lock_guard l(m_);
  std::vector<WaveCall> v;
  for (const auto& c : calls_)
    v.push_back(c.call);
  return v;
}

void TestWaveBackend::ClearCalls() {
  std::lock_guard l(m_);
  calls_.clear();
}

std::vector<std::shared_ptr<TestWaveOut>> TestWaveBackend::Outputs() const {
  std::lock_guard l(m_);
  return outs_;
}

std::vector<std::shared_ptr<TestWaveIn>> TestWaveBackend::Inputs() const {
  std::lock_guard l(m_);
  return ins_;
}

std::shared_ptr<TestWaveOut> TestWaveBackend::LastOutput() const {
  std::lock_guard l(m_);
  return outs_.empty() ? nullptr : outs_.back();
}

std::shared_ptr<TestWaveIn> TestWaveBackend::LastInput() const {
  std::lock_guard l(m_);
  return ins_.empty() ? nullptr : ins_.back();
}

std::size_t TestWaveBackend::OutputCount() {
  std::lock_guard l(m_);
  return out_names_.size();
}

std::size_t TestWaveBackend::InputCount() {
  std::lock_guard l(m_);
  return in_names_.size();
}

MMRESULT TestWaveBackend::OutputInfo(std::size_t index, WaveDeviceInfo& info) {
  std::lock_guard l(m_);
  if (index >= out_names_.size())
    return MMSYSERR_BADDEVICEID;
  if (auto it = out_caps_fail_.find(index); it != out_caps_fail_.end())
    return it->second;
  info = {out_names_[index], "Test output device", 8};
  return MMSYSERR_NOERROR;
}

MMRESULT TestWaveBackend::InputInfo(std::size_t index, WaveDeviceInfo& info) {
  std::lock_guard l(m_);
  if (index >= in_names_.size())
    return MMSYSERR_BADDEVICEID;
  if (auto it = in_caps_fail_.find(index); it != in_caps_fail_.end())
    return it->second;
  info = {in_names_[index], "Test input device", 8};
  return MMSYSERR_NOERROR;
}

MMRESULT TestWaveBackend::Record(bool output, WaveCall call, std::size_t device, const WAVEHDR* hdr) {
  std::lock_guard l(m_);
  TestWaveCall c;
  // Opens draw from the same counter, giving one order across all devices and both directions.
  c.seq = ++seq_;
  c.output = output;
  c.call = call;
  c.device = device;
  if (auto it = call_fail_.find(call); it != call_fail_.end()) {
    c.result = it->second.code;
    if (it->second.times > 0 && --it->second.times == 0)
      call_fail_.erase(it);
  }
  // The bytes are copied because the log outlives the caller's buffer; refused writes are
  // included.
  if (hdr && call == WaveCall::Write && hdr->dwBufferLength)
    c.bytes.assign(hdr->lpData, hdr->lpData + hdr->dwBufferLength);
  calls_.push_back(std::move(c));
  return calls_.back().result;
}

MMRESULT TestWaveBackend::OpenResult(bool output, std::size_t index, DWORD flags) {
  // Called locked.
  std::size_t count = output ? out_names_.size() : in_names_.size();
  // With no devices at all, the default device reports MMSYSERR_NODRIVER; a numbered index past
  // the end reports MMSYSERR_BADDEVICEID.
  if (index == kDefaultDevice ? count == 0 : index >= count)
    return index == kDefaultDevice ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
  // Looked up by the index as given, before the default is mapped to device 0, so a failure set
  // for device 0 does not hit a default open. Queries use up the count too.
  if (auto it = open_fail_.find(index); it != open_fail_.end()) {
    MMRESULT code = it->second.code;
    if (it->second.times > 0 && --it->second.times == 0)
      open_fail_.erase(it);
    return code;
  }
  std::size_t dev = index == kDefaultDevice ? 0 : index;
  // The default device and device 0 share one count, so either blocks the other; queries are
  // exempt.
  if (exclusive_ && !(flags & WAVE_FORMAT_QUERY) && open_count_[{output, dev}] > 0)
    return MMSYSERR_ALLOCATED;
  return MMSYSERR_NOERROR;
}

void TestWaveBackend::Closed(bool output, std::size_t device) {
  std::lock_guard l(m_);
  std::size_t dev = device == kDefaultDevice ? 0 : device;
  auto& n = open_count_[{output, dev}];
  if (n > 0)
    --n;
}

MMRESULT TestWaveBackend::RecordOpen(bool output, std::size_t index, DWORD flags, bool withStream) {
  // Call with m_ held. An open without a stream is judged as a query, while the log keeps the
  // caller's own flags.
  MMRESULT r = OpenResult(output, index, withStream ? flags : flags | WAVE_FORMAT_QUERY);
  TestWaveCall c;
  c.seq = ++seq_;
  c.output = output;
  c.call = WaveCall::Open;
  c.device = index;
  c.flags = flags;
  c.result = r;
  calls_.push_back(c);
  // Only opens that get a port are counted, since the port's Close is what takes the count back
  // down.
  if (r == MMSYSERR_NOERROR && withStream)
    ++open_count_[{output, index == kDefaultDevice ? 0 : index}];
  return r;
}

MMRESULT TestWaveBackend::OpenOutput(std::size_t index, const WaveFormat& fmt, DWORD flags,
                                     std::shared_ptr<WaveOutStream> stream, std::unique_ptr<WaveOutPort>& port) {
  std::shared_ptr<TestWaveOut> s;
  {
    std::lock_guard l(m_);
    // A null stream only asks whether the open would work: the result is returned and port is left
    // untouched.
    if (MMRESULT r = RecordOpen(true, index, flags, stream != nullptr); r || !stream)
      return r;
    s = std::make_shared<TestWaveOut>();
    Fill(*s, index, flags, fmt, std::move(stream));
    outs_.push_back(s);
  }
  // The port shares ownership of the backend, which must therefore itself be held by a shared_ptr.
  port = std::make_unique<TestOutPort>(shared_from_this(), s);
  return MMSYSERR_NOERROR;
}

MMRESULT TestWaveBackend::OpenInput(std::size_t index, const WaveFormat& fmt, DWORD flags,
                                    std::shared_ptr<WaveInStream> stream, std::unique_ptr<WaveInPort>& port) {
  std::shared_ptr<TestWaveIn> s;
  {
    std::lock_guard l(m_);
    if (MMRESULT r = RecordOpen(false, index, flags, stream != nullptr); r || !stream)
      return r;
    s = std::make_shared<TestWaveIn>();
    Fill(*s, index, flags, fmt, std::move(stream));
    // Set before the device is listed or gets a port, because Produce and Hold call the source
    // unconditionally.
    s->source_ = source_;
    ins_.push_back(s);
  }
  port = std::make_unique<TestInPort>(shared_from_this(), s);
  return MMSYSERR_NOERROR;
}

}  // namespace mm
