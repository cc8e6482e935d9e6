// The wave API over the backends: handle table, per-handle block queues and
// callback delivery.
#include "platform/mm/WaveApi.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/NullWaveDevice.h"
#include "platform/mm/WaveBackend.h"

namespace mm {

// ------------------------------------------------------------------ formats
DWORD DefaultChannelMask(WORD channels) {
  // Counts outside 1 to 8 get 0, which names no speaker. ParseWaveFormat accepts up to 64
  // channels, so such a format keeps a zero mask unless an extensible record brings its own.
  switch (channels) {
    case 1: return SPEAKER_FRONT_CENTER;
    case 2: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 3: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER;
    case 4: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 5:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    default: return 0;
  }
}

// Checks the caller's record and rebuilds it in one normal form. The result is gathered in a local
// and copied to out at the end, so a refused format leaves out untouched.
MMRESULT ParseWaveFormat(const WAVEFORMATEX* fmt, WaveFormat& out) {
  if (!fmt)
    return MMSYSERR_INVALPARAM;
  // A plain PCM record may be the 16-byte form without cbSize: cbSize is
  // read only for the extensible tag, whose record has it.
  WAVEFORMATEX base{};
  std::memcpy(&base, fmt, offsetof(WAVEFORMATEX, cbSize));
  WaveFormat f;
  f.channels = base.nChannels;
  f.container_bits = base.wBitsPerSample;
  f.valid_bits = base.wBitsPerSample;
  f.rate = base.nSamplesPerSec;
  f.block_align = base.nBlockAlign;
  std::uint32_t mask = 0;
  switch (base.wFormatTag) {
    case WAVE_FORMAT_PCM: break;
    case WAVE_FORMAT_IEEE_FLOAT: f.is_float = true; break;
    case WAVE_FORMAT_EXTENSIBLE: {
      std::memcpy(reinterpret_cast<unsigned char*>(&base) + offsetof(WAVEFORMATEX, cbSize),
                  reinterpret_cast<const unsigned char*>(fmt) + offsetof(WAVEFORMATEX, cbSize), 2);
      // cbSize has to vouch for the 22 extra bytes before the copy below reads the full extensible
      // record; a shorter record would be read past its end.
      if (base.cbSize < 22)
        return WAVERR_BADFORMAT;
      WAVEFORMATEXTENSIBLE ext;
      std::memcpy(static_cast<void*>(&ext), fmt, sizeof ext);
      if (ext.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
        f.is_float = true;
      else if (!(ext.SubFormat == KSDATAFORMAT_SUBTYPE_PCM))
        return WAVERR_BADFORMAT;
      // Zero valid bits leaves the container size in place, as for a plain record.
      if (ext.Samples.wValidBitsPerSample != 0)
        f.valid_bits = ext.Samples.wValidBitsPerSample;
      mask = ext.dwChannelMask;
      break;
    }
    default: return WAVERR_BADFORMAT;
  }
  // These bounds keep block_align times rate within 32 bits: 64 channels of 8 bytes at 1536000
  // frames a second make 786432000 bytes.
  if (f.channels < 1 || f.channels > 64 || f.rate < 1 || f.rate > 1536000)
    return WAVERR_BADFORMAT;
  const WORD b = f.container_bits;
  if (f.is_float ? (b != 32 && b != 64) : (b != 8 && b != 16 && b != 24 && b != 32))
    return WAVERR_BADFORMAT;
  // Samples must be packed without padding between channels: stereo in 24-bit containers needs a
  // block_align of 6. This also makes block_align at least 1, and the engines divide by it.
  if (f.valid_bits > b || f.block_align != f.channels * (b / 8))
    return WAVERR_BADFORMAT;
  f.channel_mask = mask ? mask : DefaultChannelMask(f.channels);
  // Every accepted format gets an extensible record, a plain PCM one included, so code that reads
  // ext has one layout to deal with.
  f.ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.ext.Format.nChannels = f.channels;
  f.ext.Format.nSamplesPerSec = f.rate;
  f.ext.Format.nAvgBytesPerSec = static_cast<std::uint32_t>(f.BytesPerSecond());
  f.ext.Format.nBlockAlign = f.block_align;
  f.ext.Format.wBitsPerSample = b;
  f.ext.Format.cbSize = 22;
  f.ext.Samples.wValidBitsPerSample = f.valid_bits;
  f.ext.dwChannelMask = f.channel_mask;
  f.ext.SubFormat = f.is_float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  out = f;
  return MMSYSERR_NOERROR;
}

// ----------------------------------------------------------------- registry
namespace {

// The mutex guards both fields. set tells "nothing chosen yet" from a list that was deliberately
// set to empty, which must not bring the defaults back.
struct Registry {
  std::mutex m;
  bool set = false;
  std::vector<std::shared_ptr<WaveBackend>> backends;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

// The order matters: device numbers count through the backends from the front, and the mapper
// tries them in the same order.
std::vector<std::shared_ptr<WaveBackend>> DefaultBackends() {
  return {CreateAlsaWaveBackend(), CreateNullWaveBackend()};
}

}  // namespace

// Numbers are looked up in the list afresh at each open, so a swap can change which device a
// number means. An engine that is already open keeps the port it has.
void SetWaveBackends(std::vector<std::shared_ptr<WaveBackend>> backends) {
  Registry& r = TheRegistry();
  std::lock_guard l(r.m);
  r.backends = std::move(backends);
  r.set = true;
}

// The defaults are created at the first use, under the lock, so two first callers share one set.
// Callers get a copy of the list and walk it without holding the lock while they call into the
// backends.
std::vector<std::shared_ptr<WaveBackend>> GetWaveBackends() {
  Registry& r = TheRegistry();
  std::lock_guard l(r.m);
  if (!r.set) {
    r.backends = DefaultBackends();
    r.set = true;
  }
  return r.backends;
}

void UseDefaultWaveBackends() { SetWaveBackends(DefaultBackends()); }

namespace {

// Finds the backend and its own index for a device number.
bool Locate(std::uint64_t id, bool output, std::shared_ptr<WaveBackend>& backend, std::size_t& index) {
  // Each backend takes the numbers after those of the one before it. With 2 outputs in the first
  // backend and 1 in the second, number 2 fails the first test, becomes 0 and finds index 0 of the
  // second.
  for (auto& b : GetWaveBackends()) {
    std::size_t n = output ? b->OutputCount() : b->InputCount();
    if (id < n) {
      backend = b;
      index = static_cast<std::size_t>(id);
      return true;
    }
    id -= n;
  }
  return false;
}

// Counting is the step that asks the backends to refresh; Locate does not, so opening by number
// requests no new device list between the count and the open.
UINT CountDevices(bool output) {
  std::uint64_t n = 0;
  for (auto& b : GetWaveBackends()) {
    b->Refresh();
    n += output ? b->OutputCount() : b->InputCount();
  }
  return static_cast<UINT>(std::min<std::uint64_t>(n, 0xFFFF));
}

// dst must have room for MAXPNAMELEN units and is terminated however the loop ends. Malformed
// input costs a U+FFFD, not a failure.
void CopyName(const std::string& name, char16_t* dst) {
  // UTF-8 to UTF-16, cut to 31 units; a pair is never split.
  std::size_t o = 0;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    std::uint32_t cp;
    std::size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { cp = 0xFFFD; len = 1; }
    // A sequence cut off by the end of the name takes all the remaining bytes and gives a single
    // U+FFFD.
    if (i + len > name.size()) { cp = 0xFFFD; len = name.size() - i; }
    for (std::size_t k = 1; k < len && cp != 0xFFFD; ++k) {
      unsigned char cc = static_cast<unsigned char>(name[i + k]);
      // The byte that breaks the sequence is not consumed but decoded anew: E2 41 gives U+FFFD and
      // then "A".
      if ((cc & 0xC0) != 0x80) { cp = 0xFFFD; len = k; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // An overlong form, a surrogate or a value past U+10FFFF is no
    // character: its lead byte is replaced, and each byte after it in turn.
    if (len > 1 && cp != 0xFFFD &&
        (cp < (len == 2 ? 0x80u : len == 3 ? 0x800u : 0x10000u) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      cp = 0xFFFD;
      len = 1;
    }
    i += len;
    if (cp >= 0x10000) {
      // With 30 units written a pair would need the place of the terminator, so the name ends at
      // 30 units.
      if (o + 2 > MAXPNAMELEN - 1) break;
      // For U+1F600 the remainder is 0xF600: its top bits 0x3D give D83D and its low ten bits
      // 0x200 give DE00.
      cp -= 0x10000;
      dst[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      dst[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      if (o + 1 > MAXPNAMELEN - 1) break;
      dst[o++] = static_cast<char16_t>(cp);
    }
  }
  dst[o] = 0;
}

// The channel count alone decides the answer; no device is asked which rates or sample sizes it
// takes.
DWORD FormatBits(WORD channels) {
  DWORD bits = 0;
  const DWORD mono = WAVE_FORMAT_1M08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_2M08 | WAVE_FORMAT_2M16 | WAVE_FORMAT_4M08 |
                     WAVE_FORMAT_4M16 | WAVE_FORMAT_96M08 | WAVE_FORMAT_96M16;
  bits |= mono;
  // Each stereo flag is the bit just above its mono flag, so one shift turns the whole mono set
  // into the stereo set.
  if (channels >= 2)
    bits |= mono << 1;
  return bits;
}

// ----------------------------------------------------------------- engines
// What the output and input engines share: the handle's callback, the
// messages waiting for it, and who is delivering them.
class Engine {
public:
  Engine(bool output, DWORD_PTR callback, DWORD_PTR instance)
      : output_(output), callback_(callback), instance_(instance) {}
  virtual ~Engine() = default;

  // Zero until Open has put the engine in the table. It must be set before the first message,
  // because Invoke passes it to the callback.
  DWORD_PTR handle = 0;

  // Sends the open message; the handle is in the table by then.
  void Opened(UINT msg) {
    std::unique_lock l(m_);
    pending_.push_back({msg, 0});
    Deliver(l, true);
  }

protected:
  struct Msg {
    UINT msg;
    DWORD_PTR param;
  };

  // Runs the waiting callbacks in order, outside the lock, on this thread
  // unless another thread is at it (then, with wait, until it is done).
  void Deliver(std::unique_lock<std::mutex>& l, bool wait) {
    if (delivering_) {
      // A callback that calls back into the API arrives here on the delivering thread itself;
      // waiting for the loop it runs in would never end.
      if (deliverer_ == std::this_thread::get_id() || !wait)
        return;  // the running delivery loop picks the new messages up
      idle_.wait(l, [&] { return !delivering_; });
    }
    // The flag stays up while Drain gives up the lock for a callback. That keeps a second thread
    // from starting its own loop and overtaking messages that are already waiting.
    delivering_ = true;
    deliverer_ = std::this_thread::get_id();
    Drain(l);
    delivering_ = false;
    deliverer_ = std::thread::id();
    idle_.notify_all();
  }

  // A message is copied and removed before the lock is released, since the callback or another
  // thread may add to the queue meanwhile. Testing the queue again each turn picks those additions
  // up.
  void Drain(std::unique_lock<std::mutex>& l) {
    while (!pending_.empty()) {
      Msg msg = pending_.front();
      pending_.pop_front();
      l.unlock();
      Invoke(msg);
      l.lock();
    }
  }

  // Ends the handle: after this no callback runs. The close message goes
  // last, after every message still waiting.
  void Finish(UINT closeMsg) {
    std::unique_lock l(m_);
    pending_.push_back({closeMsg, 0});
    // Deliver would return at once on this thread and leave the close message to the outer loop,
    // after the close call has returned. Draining here sends it first; the outer loop then finds
    // the queue empty.
    if (delivering_ && deliverer_ == std::this_thread::get_id()) {
      Drain(l);  // closed from inside a callback: finish here
      return;
    }
    Deliver(l, true);
  }

  // Without a callback the message is dropped, but the header's flags were already changed by
  // Done, so a caller can still poll WHDR_DONE.
  void Invoke(const Msg& msg) noexcept {
    if (!callback_)
      return;
    try {
      if (output_)
        reinterpret_cast<WaveOutProc>(callback_)(reinterpret_cast<HWAVEOUT>(handle), msg.msg, instance_, msg.param, 0);
      else
        reinterpret_cast<WaveInProc>(callback_)(reinterpret_cast<HWAVEIN>(handle), msg.msg, instance_, msg.param, 0);
    } catch (...) {
      // a callback's exception must not unwind into a device thread
    }
  }

  // Guards the message queue, the flags and the state of the derived engines. Calls to the port
  // are made without it, because State, Fetch, Played and Captured take this same non-recursive
  // lock when a port calls them.
  std::mutex m_;
  std::condition_variable idle_;
  std::deque<Msg> pending_;
  bool delivering_ = false;
  std::thread::id deliverer_;
  // Set once by BeginClose and not cleared again. Code that had to give up the lock tests it again
  // after taking it back.
  bool closed_ = false;
  bool output_;
  DWORD_PTR callback_;
  DWORD_PTR instance_;
};

// A larger cb than the structure is accepted. A null data pointer passes when the length is 0,
// which makes an empty output block legal.
MMRESULT CheckHeader(const WAVEHDR* h, UINT cb) {
  if (!h || cb < sizeof(WAVEHDR))
    return MMSYSERR_INVALPARAM;
  if (!h->lpData && h->dwBufferLength)
    return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

// What both directions do with their port, their format and their headers.
template <class Port>
class PortEngine : public Engine {
public:
  PortEngine(bool output, const WaveFormat& fmt, DWORD_PTR cb, DWORD_PTR inst, UINT closeMsg, UINT doneMsg)
      : Engine(output, cb, inst), fmt_(fmt), closeMsg_(closeMsg), doneMsg_(doneMsg) {}

  // Open stores it after the backend succeeds and before the handle is published, so the calls
  // that arrive by handle use it without a null check.
  std::unique_ptr<Port> port;

  MMRESULT Prepare(WAVEHDR* h, UINT cb) {
    if (auto r = CheckHeader(h, cb))
      return r;
    if (auto r = port->Check(WaveCall::Prepare, h))
      return r;
    std::lock_guard l(m_);
    if (closed_)
      return MMSYSERR_INVALHANDLE;
    // A first prepare drops the other bits the caller left in the field; a stale WHDR_INQUEUE
    // would make Enqueue refuse the header. A repeated prepare changes nothing, so a header in the
    // queue keeps its mark.
    if (!(h->dwFlags & WHDR_PREPARED))
      h->dwFlags = WHDR_PREPARED | (h->dwFlags & WHDR_DONE);
    return MMSYSERR_NOERROR;
  }

  MMRESULT Unprepare(WAVEHDR* h, UINT cb) {
    if (auto r = CheckHeader(h, cb))
      return r;
    if (auto r = port->Check(WaveCall::Unprepare, h))
      return r;
    std::lock_guard l(m_);
    if (closed_)
      return MMSYSERR_INVALHANDLE;
    // The engine still holds a pointer to a queued header, so the caller may not take it back yet.
    // A header that was not prepared passes and stays as it is.
    if (h->dwFlags & WHDR_INQUEUE)
      return WAVERR_STILLPLAYING;
    h->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }

  // First half of a close. The test for an empty queue and the setting of closed_ share one lock,
  // so no block can slip in between them, and of two closing threads the second gets
  // MMSYSERR_INVALHANDLE. A refusal leaves the handle fully usable.
  MMRESULT BeginClose() {
    if (auto r = port->Check(WaveCall::Close, nullptr))
      return r;
    std::lock_guard l(m_);
    if (closed_)
      return MMSYSERR_INVALHANDLE;
    if (Queued())
      return WAVERR_STILLPLAYING;
    closed_ = true;
    return MMSYSERR_NOERROR;
  }

  // Second half of a close; it needs a BeginClose that succeeded. The port is closed before the
  // close message is queued, and without the lock, which the port's calls into the stream take.
  void FinishClose() {
    port->Close();
    Finish(closeMsg_);
  }

  MMRESULT Position(MMTIME* t, UINT cb) {
    if (!t || cb < sizeof(MMTIME))
      return MMSYSERR_INVALPARAM;
    std::lock_guard l(m_);
    if (closed_)
      return MMSYSERR_INVALHANDLE;
    std::uint64_t bytes = PositionBytes();
    // A request for any other unit than samples is answered in bytes, and wType is rewritten to
    // say so; callers must read it back. With 4 bytes a frame, 176400 bytes are sample 44100.
    if (t->wType == TIME_SAMPLES) {
      t->u.sample = static_cast<DWORD>(bytes / fmt_.block_align);
    } else {
      t->wType = TIME_BYTES;
      // The count is 64 bits wide inside and keeps its low 32 bits here, so the reported value
      // starts again at 0 after 4294967296 bytes.
      t->u.cb = static_cast<DWORD>(bytes);
    }
    return MMSYSERR_NOERROR;
  }

protected:
  // Under m_.
  virtual bool Queued() const = 0;
  virtual std::uint64_t PositionBytes() const = 0;
  virtual MMRESULT Refused() const { return MMSYSERR_NOERROR; }  // why nothing may be queued

  // Queues a header: it must be prepared, not queued already and fit (fits,
  // under the lock); the port may refuse it; push queues it under the lock.
  template <class Fits, class Push>
  MMRESULT Enqueue(WAVEHDR* h, UINT cb, WaveCall call, Fits fits, Push push) {
    if (auto r = CheckHeader(h, cb))
      return r;
    {
      // This first pass settles errors in the caller's use of the header before the port is asked.
      std::lock_guard l(m_);
      if (closed_)
        return MMSYSERR_INVALHANDLE;
      if (!(h->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
      if (h->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
      if (!fits(h))
        return MMSYSERR_INVALPARAM;
      if (auto r = Refused())
        return r;
    }
    if (auto r = port->Check(call, h))
      return r;
    {
      // The lock was free while the port answered, so another thread may have closed the handle or
      // queued the same header. Whatever can have changed is tested again, in the same hold of the
      // lock that queues it.
      std::lock_guard l(m_);
      if (closed_)
        return MMSYSERR_INVALHANDLE;
      if (h->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
      if (auto r = Refused())
        return r;
      h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
      push(h);
    }
    // Told after the lock is released, so that the port can read the new state, or play the block
    // at once, from inside this call.
    port->Update();
    return MMSYSERR_NOERROR;
  }

  // A state change: the port may refuse it, then acts first (before, when
  // given); change runs under the lock, then the port is told, then (with
  // deliver) the messages it made are delivered.
  template <class F>
  MMRESULT Change(WaveCall call, F change, bool deliver, void (*before)(Port&) = nullptr) {
    if (auto r = port->Check(call, nullptr))
      return r;
    // Runs unlocked and ahead of the change: an input port that drains hands its bytes to
    // Captured, which locks m_ and still needs the old state.
    if (before)
      before(*port);
    {
      std::lock_guard l(m_);
      if (closed_)
        return MMSYSERR_INVALHANDLE;
      change();
    }
    port->Update();
    // Waiting makes a reset or stop return after its messages have reached the callback. The
    // exception is a call from inside a callback, where the running loop sends them later.
    if (deliver) {
      std::unique_lock l(m_);
      Deliver(l, true);
    }
    return MMSYSERR_NOERROR;
  }

  // Needs m_. The flags change before the message goes out, so the callback may queue the same
  // header again. The caller must also take the header off its queue before delivering, as the
  // owner may free it from then on.
  void Done(WAVEHDR* h) {
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    pending_.push_back({doneMsg_, reinterpret_cast<DWORD_PTR>(h)});
  }

  WaveFormat fmt_;

private:
  UINT closeMsg_, doneMsg_;
};

// Positions are bytes since the open on one line that is never wound back. A block covers start up
// to but not including end, and base_ <= played_ <= end_ holds throughout; a late report from
// before a reset therefore cannot move anything backwards.
class OutEngine final : public PortEngine<WaveOutPort>, public WaveOutStream {
public:
  OutEngine(const WaveFormat& fmt, DWORD_PTR cb, DWORD_PTR inst)
      : PortEngine(true, fmt, cb, inst, MM_WOM_CLOSE, MM_WOM_DONE) {}

  const WaveFormat& Format() const override { return fmt_; }

  // All fields are taken under one lock and so belong to the same moment. With an empty queue
  // next_end equals end, and a changed epoch tells the port that a reset came between two
  // snapshots.
  WaveOutState State() override {
    std::lock_guard l(m_);
    WaveOutState s;
    s.paused = paused_;
    s.closed = closed_;
    s.epoch = epoch_;
    s.played = played_;
    s.end = end_;
    s.next_end = q_.empty() ? end_ : q_.front().end;
    s.queued = q_.size();
    return s;
  }

  // Copies queued audio without marking it played; that is left to Played. The lock is held during
  // the copy, so a reset on another thread cannot hand a buffer back while it is being read.
  std::size_t Fetch(std::uint64_t& pos, void* dst, std::size_t n) override {
    std::lock_guard l(m_);
    if (closed_ || q_.empty()) {
      pos = std::max(pos, end_);
      return 0;
    }
    // pos is also a result: it moves up past audio that was already returned or reported as
    // played, and the bytes delivered start at the new value.
    pos = std::max({pos, q_.front().start, played_});
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(dst);
    for (const Block& b : q_) {
      if (done == n)
        break;
      if (b.end <= pos + done)
        continue;
      // With blocks 0-100 and 100-160, pos 80 and n 50, the first block gives 20 bytes from its
      // offset 80 and the second gives 30 from its offset 0.
      std::uint64_t from = pos + done - b.start;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(b.end - (pos + done), n - done));
      std::memcpy(out + done, b.hdr->lpData + from, take);
      done += take;
    }
    return done;
  }

  void Played(std::uint64_t pos) override {
    std::unique_lock l(m_);
    if (closed_)
      return;
    // A report past the end of what was written is cut to end_, and an older, smaller one is
    // ignored, so played_ does not run ahead or go back.
    played_ = std::max(played_, std::min(pos, end_));
    ReturnPlayedLocked(l);
  }

  std::vector<std::uint64_t> BlockEnds() override {
    std::lock_guard l(m_);
    std::vector<std::uint64_t> v;
    for (const Block& b : q_)
      v.push_back(b.end);
    return v;
  }

  MMRESULT Write(WAVEHDR* h, UINT cb) {
    MMRESULT r = Enqueue(
        h, cb, WaveCall::Write,
        // blocks hold whole frames
        [&](const WAVEHDR* hdr) { return hdr->dwBufferLength % fmt_.block_align == 0; },
        [&](WAVEHDR* hdr) {
          // The new block starts where the last one ended. This runs under the lock of Enqueue, so
          // blocks from two writing threads do not overlap.
          q_.push_back({hdr, end_, end_ + hdr->dwBufferLength});
          end_ += hdr->dwBufferLength;
        });
    if (r == MMSYSERR_NOERROR)
      ReturnPlayed();
    return r;
  }

  // An empty block written when everything before it has played has no
  // audio that would make the device report progress: it is done now.
  void ReturnPlayed() {
    std::unique_lock l(m_);
    if (!closed_)
      ReturnPlayedLocked(l);
  }

  // With m_: the blocks played to their end come back, in order.
  void ReturnPlayedLocked(std::unique_lock<std::mutex>& l) {
    bool any = false;
    // An empty block ends where its predecessor does and returns together with it: with ends 100,
    // 100 and 160 and played_ at 120, the first two go back.
    while (!q_.empty() && q_.front().end <= played_) {
      Done(q_.front().hdr);
      q_.pop_front();
      any = true;
    }
    // Does not wait, so a thread that reports progress is not held up by a callback running on
    // another thread; that thread's loop sends these messages too.
    if (any)
      Deliver(l, false);
  }

  // Only the flag changes here; the port learns of it from the Update that Change makes. No
  // message arises, so nothing is delivered.
  MMRESULT SetPaused(bool paused) {
    return Change(paused ? WaveCall::Pause : WaveCall::Restart, [&] { paused_ = paused; }, false);
  }

  MMRESULT Reset() {
    return Change(
        WaveCall::Reset,
        [&] {
          for (const Block& b : q_)
            Done(b.hdr);
          q_.clear();
          // Position starts again at 0 because base_ catches up, while end_ keeps its value. With
          // 4000 bytes written and 1000 played all three become 4000, and a next block of 400
          // bytes covers 4000 to 4400.
          played_ = base_ = end_;
          ++epoch_;
        },
        true);
  }

private:
  // The header and its data belong to the caller and must stay valid until Done has returned them.
  struct Block {
    WAVEHDR* hdr;
    std::uint64_t start, end;
  };

  bool Queued() const override { return !q_.empty(); }
  std::uint64_t PositionBytes() const override { return played_ - base_; }

  std::deque<Block> q_;
  std::uint64_t end_ = 0, played_ = 0, base_ = 0, epoch_ = 0;
  bool paused_ = false;
};

// Buffers are filled strictly in the order they were added, and dwBytesRecorded marks how far each
// one is. So only the front buffer can be partly filled.
class InEngine final : public PortEngine<WaveInPort>, public WaveInStream {
public:
  InEngine(const WaveFormat& fmt, DWORD_PTR cb, DWORD_PTR inst)
      : PortEngine(false, fmt, cb, inst, MM_WIM_CLOSE, MM_WIM_DATA) {}

  const WaveFormat& Format() const override { return fmt_; }

  WaveInState State() override {
    std::lock_guard l(m_);
    WaveInState s;
    s.started = started_;
    s.closed = closed_;
    s.epoch = epoch_;
    s.captured = captured_;
    // The free space counts whole frames only, as Captured fills them; a port can use it to see
    // how much would be taken.
    for (WAVEHDR* h : q_)
      s.room += Usable(h) - h->dwBytesRecorded;
    return s;
  }

  void Captured(const void* data, std::size_t n) override {
    std::unique_lock l(m_);
    // What arrives before a start or after a stop is dropped and not counted.
    if (closed_ || !started_)
      return;
    auto* p = static_cast<const std::uint8_t*>(data);
    bool any = false;
    // When the buffers run out the rest of the data is lost, and captured_ counts just the bytes
    // that found room.
    while (n > 0 && !q_.empty()) {
      WAVEHDR* h = q_.front();
      std::size_t room = Usable(h) - h->dwBytesRecorded;
      std::size_t take = std::min(room, n);
      std::memcpy(h->lpData + h->dwBytesRecorded, p, take);
      h->dwBytesRecorded += static_cast<DWORD>(take);
      p += take;
      n -= take;
      captured_ += take;
      // A full buffer leaves at once and Add refuses one without a usable frame, so the front
      // buffer has room at each turn and the loop moves on.
      if (h->dwBytesRecorded == Usable(h)) {
        Done(h);
        q_.pop_front();
        any = true;
      }
    }
    if (any)
      Deliver(l, false);
  }

  // Nothing more comes from the device: what the buffers hold comes back now
  // rather than never, and the caller hears of it at its next add or start.
  void Failed() override {
    std::unique_lock l(m_);
    if (closed_ || failed_)
      return;
    // Set before the callbacks run, so a callback that adds its buffer again gets
    // MMSYSERR_NODRIVER instead of queueing it for a device that will not fill it.
    failed_ = true;
    started_ = false;
    for (WAVEHDR* h : q_)
      Done(h);
    q_.clear();
    Deliver(l, false);
  }

  MMRESULT Add(WAVEHDR* h, UINT cb) {
    return Enqueue(
        h, cb, WaveCall::AddBuffer,
        // not even one frame fits otherwise
        [&](const WAVEHDR* hdr) { return Usable(hdr) > 0; },
        [&](WAVEHDR* hdr) {
          // A reused buffer still carries its last count, and Captured would append after it. The
          // count is cleared once the header is accepted, so a refused add leaves it alone.
          hdr->dwBytesRecorded = 0;
          q_.push_back(hdr);
        });
  }

  // Follows the pattern of Change but is written out, because a failed device must be refused
  // under the lock, right before started_ is set.
  MMRESULT Start() {
    if (auto r = port->Check(WaveCall::Start, nullptr))
      return r;
    {
      std::lock_guard l(m_);
      if (closed_)
        return MMSYSERR_INVALHANDLE;
      if (failed_)
        return MMSYSERR_NODRIVER;
      started_ = true;
    }
    port->Update();
    return MMSYSERR_NOERROR;
  }

  // Stop returns a partly filled buffer; reset returns them all.
  MMRESULT Halt(bool reset) {
    return Change(
        reset ? WaveCall::Reset : WaveCall::Stop,
        [&] {
          // For a stop the drain has already run, while started_ was still true; after this line
          // Captured would throw those bytes away.
          started_ = false;
          ++epoch_;
          if (reset) {
            for (WAVEHDR* h : q_)
              Done(h);
            q_.clear();
            captured_ = 0;
          } else if (!q_.empty() && q_.front()->dwBytesRecorded > 0) {
            // One buffer is enough, as no later one can hold data. The empty buffers stay queued
            // for the next start.
            Done(q_.front());
            q_.pop_front();
          }
        },
        true,
        // a stop keeps what was recorded before it; a reset drops it
        reset ? nullptr : +[](WaveInPort& p) { p.Drain(); });
  }

private:
  // The buffer's length cut to whole frames: with 4 bytes a frame, 1002 bytes give 1000 usable
  // ones, and 3 bytes give 0.
  std::size_t Usable(const WAVEHDR* h) const { return h->dwBufferLength - h->dwBufferLength % fmt_.block_align; }
  bool Queued() const override { return !q_.empty(); }
  std::uint64_t PositionBytes() const override { return captured_; }
  MMRESULT Refused() const override { return failed_ ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR; }

  std::deque<WAVEHDR*> q_;
  std::uint64_t epoch_ = 0, captured_ = 0;
  bool started_ = false;
  bool failed_ = false;
};

// ------------------------------------------------------------ handle table
// A handle is (generation << 32) | (slot + 1) << 1 | output bit: a closed
// handle's slot gets a new generation when reused, so it never matches again.
class HandleTable {
public:
  // The first output gets slot 0 and generation 1, which makes handle 0x100000003; an input in
  // that place would get 0x100000002. Since slot + 1 is at least 1, no handle is 0.
  DWORD_PTR Add(std::shared_ptr<Engine> e, bool output) {
    std::lock_guard l(m_);
    std::size_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = slots_.size();
      slots_.push_back({});
    }
    Slot& s = slots_[slot];
    // Generation 0 is skipped when the counter wraps, so a used slot always has a nonzero upper
    // half in its handle.
    ++s.gen;
    if (s.gen == 0)
      s.gen = 1;
    s.engine = std::move(e);
    s.output = output;
    return (static_cast<DWORD_PTR>(s.gen) << 32) | (static_cast<DWORD_PTR>(slot + 1) << 1) | (output ? 1 : 0);
  }

  template <class T>
  std::shared_ptr<T> Get(DWORD_PTR h, bool output) {
    // The caller gets shared ownership, so a close on another thread cannot destroy the engine
    // during a call. The static cast holds because Find matched the direction the engine was added
    // with.
    std::lock_guard l(m_);
    Slot* s = Find(h, output);
    return s ? std::static_pointer_cast<T>(s->engine) : nullptr;
  }

  void Remove(DWORD_PTR h, bool output) {
    // Locals are destroyed in reverse order; declared after the guard, it could run the engine's
    // destructor with the table still locked.
    std::shared_ptr<Engine> keep;  // released outside the lock
    std::lock_guard l(m_);
    if (Slot* s = Find(h, output)) {
      // The empty engine pointer is what makes the old handle fail from now on; the generation
      // moves on when the slot is used again.
      keep = std::move(s->engine);
      free_.push_back(static_cast<std::size_t>(((h & 0xFFFFFFFFu) >> 1) - 1));
    }
  }

private:
  struct Slot {
    std::uint32_t gen = 0;
    bool output = false;
    std::shared_ptr<Engine> engine;
  };

  // Needs m_. The lowest bit separates the directions, so an input handle given to an output call
  // finds nothing, even if the slot number matches.
  Slot* Find(DWORD_PTR h, bool output) {
    if (h == 0 || (h & 1) != (output ? 1u : 0u))
      return nullptr;
    std::uint64_t index = (h & 0xFFFFFFFFu) >> 1;
    if (index == 0 || index > slots_.size())
      return nullptr;
    Slot& s = slots_[index - 1];
    if (!s.engine || s.gen != (h >> 32))
      return nullptr;
    return &s;
  }

  std::mutex m_;
  std::vector<Slot> slots_;
  std::vector<std::size_t> free_;
};

HandleTable& Handles() {
  static HandleTable t;
  return t;
}

// Unknown bits are refused rather than ignored. The window, thread and event callback types are
// recognised but answered as not supported; only a function or no callback passes.
MMRESULT CheckOpenFlags(DWORD flags, DWORD_PTR callback) {
  const DWORD known = WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED | WAVE_FORMAT_DIRECT | CALLBACK_TYPEMASK;
  if (flags & ~known)
    return MMSYSERR_INVALFLAG;
  switch (flags & CALLBACK_TYPEMASK) {
    case CALLBACK_NULL: return MMSYSERR_NOERROR;
    case CALLBACK_FUNCTION: return MMSYSERR_NOERROR;
    case CALLBACK_WINDOW:
    case CALLBACK_THREAD:
    case CALLBACK_EVENT: return MMSYSERR_NOTSUPPORTED;
    default: return MMSYSERR_INVALFLAG;
  }
}

// Opens through the backend that owns the device, or for the mapper through
// the first backend whose default device opens.
template <class OpenFn>
MMRESULT OpenDevice(UINT id, bool output, OpenFn open) {
  if (id != WAVE_MAPPER) {
    std::shared_ptr<WaveBackend> b;
    std::size_t index;
    if (!Locate(id, output, b, index))
      return MMSYSERR_BADDEVICEID;
    return open(*b, index);
  }
  auto backends = GetWaveBackends();
  if (backends.empty())
    return MMSYSERR_NODRIVER;
  MMRESULT r = MMSYSERR_NODRIVER;
  // Most errors move on to the next backend: if the first answers MMSYSERR_ALLOCATED and the
  // second opens, the second is used. A bad format ends the search with that answer. If none
  // opens, the last error is returned.
  for (auto& b : backends) {
    r = open(*b, WaveBackend::kDefaultDevice);
    if (r == MMSYSERR_NOERROR || r == WAVERR_BADFORMAT)
      return r;
  }
  return r;
}

}  // namespace
}  // namespace mm

using namespace mm;

namespace {
// The API never lets an exception out (out of memory in a queue, a thread
// that cannot start): it answers MMSYSERR_NOMEM instead.
template <class F>
MMRESULT Safe(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return MMSYSERR_NOMEM;
  }
}

// Both directions share one shape: a traits record per direction says what
// differs (engine, port, capabilities record, backend calls, open message).
template <bool Output>
struct Direction;

template <>
struct Direction<true> {
  using Engine = OutEngine;
  using Port = WaveOutPort;
  using Handle = HWAVEOUT;
  using Caps = WAVEOUTCAPSW;
  static constexpr UINT OpenMessage = MM_WOM_OPEN;
  static MMRESULT Info(WaveBackend& b, std::size_t i, WaveDeviceInfo& info) { return b.OutputInfo(i, info); }
  static MMRESULT Open(WaveBackend& b, std::size_t i, const WaveFormat& f, DWORD flags,
                       std::shared_ptr<Engine> e, std::unique_ptr<Port>& port) {
    return b.OpenOutput(i, f, flags, std::move(e), port);
  }
};

template <>
struct Direction<false> {
  using Engine = InEngine;
  using Port = WaveInPort;
  using Handle = HWAVEIN;
  using Caps = WAVEINCAPSW;
  static constexpr UINT OpenMessage = MM_WIM_OPEN;
  static MMRESULT Info(WaveBackend& b, std::size_t i, WaveDeviceInfo& info) { return b.InputInfo(i, info); }
  static MMRESULT Open(WaveBackend& b, std::size_t i, const WaveFormat& f, DWORD flags,
                       std::shared_ptr<Engine> e, std::unique_ptr<Port>& port) {
    return b.OpenInput(i, f, flags, std::move(e), port);
  }
};

template <bool Output>
MMRESULT GetCaps(UINT_PTR id, typename Direction<Output>::Caps* out, UINT size) {
  using D = Direction<Output>;
  return Safe([&]() -> MMRESULT {
    if (!out || size < sizeof(typename D::Caps))
      return MMSYSERR_INVALPARAM;
    WaveDeviceInfo info;
    // The mapper number may come as a 32-bit or as a pointer-wide -1; on 64-bit systems these are
    // different values. It is answered with a fixed record, without asking a backend.
    if (id == WAVE_MAPPER || id == static_cast<UINT_PTR>(-1)) {
      info.name = "Default";
      info.channels = 2;
    } else {
      std::shared_ptr<WaveBackend> b;
      std::size_t index;
      if (!Locate(id, Output, b, index))
        return MMSYSERR_BADDEVICEID;
      if (auto r = D::Info(*b, index, info))
        return r;
    }
    typename D::Caps caps{};
    caps.vDriverVersion = 0x0100;
    CopyName(info.name, caps.szPname);
    caps.wChannels = info.channels;
    caps.dwFormats = FormatBits(info.channels);
    if constexpr (Output)
      caps.dwSupport = WAVECAPS_SAMPLEACCURATE;
    // The record is built in a zeroed local and copied last, so a failure leaves the caller's
    // memory as it was, and a larger size does not make the copy larger.
    std::memcpy(out, &caps, sizeof caps);
    return MMSYSERR_NOERROR;
  });
}

template <bool Output>
MMRESULT Open(typename Direction<Output>::Handle* handle, UINT id, const WAVEFORMATEX* pwfx, DWORD_PTR callback,
              DWORD_PTR instance, DWORD flags) {
  using D = Direction<Output>;
  return Safe([&]() -> MMRESULT {
    if (auto r = CheckOpenFlags(flags, callback))
      return r;
    // A query asks whether the format would open. It creates no engine, passes a null stream and
    // ends before the handle is touched, so handle may be null.
    const bool query = flags & WAVE_FORMAT_QUERY;
    if (!handle && !query)
      return MMSYSERR_INVALPARAM;
    WaveFormat fmt;
    if (auto r = ParseWaveFormat(pwfx, fmt))
      return r == MMSYSERR_INVALPARAM ? r : WAVERR_BADFORMAT;
    // The callback value means something only with CALLBACK_FUNCTION; zeroing it otherwise keeps
    // Invoke from calling it.
    if ((flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION)
      callback = 0;
    std::shared_ptr<typename D::Engine> engine;
    MMRESULT r = OpenDevice(id, Output, [&](WaveBackend& b, std::size_t index) {
      std::unique_ptr<typename D::Port> port;
      if (query)
        return D::Open(b, index, fmt, flags, nullptr, port);
      // Each attempt gets its own engine, so what a failed backend did with its stream does not
      // reach the next one.
      auto e = std::make_shared<typename D::Engine>(fmt, callback, instance);
      MMRESULT res = D::Open(b, index, fmt, flags, e, port);
      if (res == MMSYSERR_NOERROR) {
        // Success without a port counts as an error, since the engine would later call through a
        // null pointer.
        if (!port)
          return static_cast<MMRESULT>(MMSYSERR_ERROR);
        e->port = std::move(port);
        engine = e;
      }
      return res;
    });
    if (r != MMSYSERR_NOERROR || query)
      return r;
    // The order matters: table entry, the engine's own copy, the caller's variable, then the open
    // message. A callback can therefore already use the handle, even by reading the caller's
    // variable.
    engine->handle = Handles().Add(engine, Output);
    *handle = reinterpret_cast<typename D::Handle>(engine->handle);
    engine->Opened(D::OpenMessage);
    return MMSYSERR_NOERROR;
  });
}

// Runs fn on the engine behind an open handle.
template <bool Output, class F>
MMRESULT OnEngine(typename Direction<Output>::Handle h, F&& fn) {
  // The local pointer keeps the engine alive until fn returns, even when fn is the close that
  // takes it out of the table.
  return Safe([&]() -> MMRESULT {
    auto e = Handles().Get<typename Direction<Output>::Engine>(reinterpret_cast<DWORD_PTR>(h), Output);
    return e ? fn(*e) : MMSYSERR_INVALHANDLE;
  });
}

template <bool Output>
MMRESULT Close(typename Direction<Output>::Handle h) {
  return OnEngine<Output>(h, [&](auto& e) -> MMRESULT {
    if (auto r = e.BeginClose())
      return r;
    // Removed before the port closes and the close message goes out, so a callback that still uses
    // the handle gets MMSYSERR_INVALHANDLE.
    Handles().Remove(reinterpret_cast<DWORD_PTR>(h), Output);
    e.FinishClose();
    return MMSYSERR_NOERROR;
  });
}

}  // namespace

// ------------------------------------------------------------------ wave out
UINT waveOutGetNumDevs() { return CountDevices(true); }

MMRESULT waveOutGetDevCapsW(UINT_PTR uDeviceID, WAVEOUTCAPSW* pwoc, UINT cbwoc) {
  return GetCaps<true>(uDeviceID, pwoc, cbwoc);
}

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
  return Open<true>(phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  return OnEngine<true>(hwo, [&](OutEngine& e) { return e.Prepare(pwh, cbwh); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  return OnEngine<true>(hwo, [&](OutEngine& e) { return e.Unprepare(pwh, cbwh); });
}

// The done callback may run on this thread before the call returns, for instance for an empty
// block with nothing unplayed before it.
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  return OnEngine<true>(hwo, [&](OutEngine& e) { return e.Write(pwh, cbwh); });
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
  return OnEngine<true>(hwo, [](OutEngine& e) { return e.SetPaused(true); });
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
  return OnEngine<true>(hwo, [](OutEngine& e) { return e.SetPaused(false); });
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  return OnEngine<true>(hwo, [](OutEngine& e) { return e.Reset(); });
}

// Fails with WAVERR_STILLPLAYING while blocks are queued; a waveOutReset first returns them all.
MMRESULT waveOutClose(HWAVEOUT hwo) { return Close<true>(hwo); }

MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) {
  return OnEngine<true>(hwo, [&](OutEngine& e) { return e.Position(pmmt, cbmmt); });
}

// ------------------------------------------------------------------- wave in
UINT waveInGetNumDevs() { return CountDevices(false); }

MMRESULT waveInGetDevCapsW(UINT_PTR uDeviceID, WAVEINCAPSW* pwic, UINT cbwic) {
  return GetCaps<false>(uDeviceID, pwic, cbwic);
}

MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen) {
  return Open<false>(phwi, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return OnEngine<false>(hwi, [&](InEngine& e) { return e.Prepare(pwh, cbwh); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return OnEngine<false>(hwi, [&](InEngine& e) { return e.Unprepare(pwh, cbwh); });
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return OnEngine<false>(hwi, [&](InEngine& e) { return e.Add(pwh, cbwh); });
}

// Starting without buffers is allowed, but what is captured before the first waveInAddBuffer is
// lost.
MMRESULT waveInStart(HWAVEIN hwi) {
  return OnEngine<false>(hwi, [](InEngine& e) { return e.Start(); });
}

// The position is kept over a stop and goes on from there after the next start; waveInReset sets
// it to 0.
MMRESULT waveInStop(HWAVEIN hwi) {
  return OnEngine<false>(hwi, [](InEngine& e) { return e.Halt(false); });
}

MMRESULT waveInReset(HWAVEIN hwi) {
  return OnEngine<false>(hwi, [](InEngine& e) { return e.Halt(true); });
}

MMRESULT waveInClose(HWAVEIN hwi) { return Close<false>(hwi); }

MMRESULT waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt) {
  return OnEngine<false>(hwi, [&](InEngine& e) { return e.Position(pmmt, cbmmt); });
}
