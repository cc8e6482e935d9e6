#include "platform/mm/AlsaWaveDevice.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace mm {

namespace {

std::atomic<std::uint64_t> g_xruns{0};

void QuietErrors(const char*, int, const char*, int, const char*, ...) {}

// ALSA's report of a missing card goes to stderr by default; the mapper
// falls back quietly instead.
void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietErrors); });
}

constexpr DWORD kMono = 0x80000000u;  // stands for ALSA's MONO position

DWORD SpeakerOf(unsigned pos) {
  switch (pos) {
    case SND_CHMAP_MONO: return kMono;
    case SND_CHMAP_FL: return SPEAKER_FRONT_LEFT;
    case SND_CHMAP_FR: return SPEAKER_FRONT_RIGHT;
    case SND_CHMAP_RL: return SPEAKER_BACK_LEFT;
    case SND_CHMAP_RR: return SPEAKER_BACK_RIGHT;
    case SND_CHMAP_FC: return SPEAKER_FRONT_CENTER;
    case SND_CHMAP_LFE: return SPEAKER_LOW_FREQUENCY;
    case SND_CHMAP_SL: return SPEAKER_SIDE_LEFT;
    case SND_CHMAP_SR: return SPEAKER_SIDE_RIGHT;
    case SND_CHMAP_RC: return SPEAKER_BACK_CENTER;
    case SND_CHMAP_FLC: return SPEAKER_FRONT_LEFT_OF_CENTER;
    case SND_CHMAP_FRC: return SPEAKER_FRONT_RIGHT_OF_CENTER;
    case SND_CHMAP_TC: return SPEAKER_TOP_CENTER;
    case SND_CHMAP_TFL: return SPEAKER_TOP_FRONT_LEFT;
    case SND_CHMAP_TFC: return SPEAKER_TOP_FRONT_CENTER;
    case SND_CHMAP_TFR: return SPEAKER_TOP_FRONT_RIGHT;
    case SND_CHMAP_TRL: return SPEAKER_TOP_BACK_LEFT;
    case SND_CHMAP_TRC: return SPEAKER_TOP_BACK_CENTER;
    case SND_CHMAP_TRR: return SPEAKER_TOP_BACK_RIGHT;
    default: return 0;
  }
}

DWORD Alternative(DWORD s) {
  switch (s) {
    case SPEAKER_BACK_LEFT: return SPEAKER_SIDE_LEFT;
    case SPEAKER_SIDE_LEFT: return SPEAKER_BACK_LEFT;
    case SPEAKER_BACK_RIGHT: return SPEAKER_SIDE_RIGHT;
    case SPEAKER_SIDE_RIGHT: return SPEAKER_BACK_RIGHT;
    case kMono: return SPEAKER_FRONT_CENTER;
    case SPEAKER_FRONT_CENTER: return kMono;
    default: return 0;
  }
}

// ALSA's layouts when the device does not tell its own.
std::vector<DWORD> UsualLayout(WORD channels) {
  const DWORD FL = SPEAKER_FRONT_LEFT, FR = SPEAKER_FRONT_RIGHT, RL = SPEAKER_BACK_LEFT, RR = SPEAKER_BACK_RIGHT,
              FC = SPEAKER_FRONT_CENTER, LFE = SPEAKER_LOW_FREQUENCY, SL = SPEAKER_SIDE_LEFT, SR = SPEAKER_SIDE_RIGHT;
  switch (channels) {
    case 4: return {FL, FR, RL, RR};
    case 5: return {FL, FR, RL, RR, FC};
    case 6: return {FL, FR, RL, RR, FC, LFE};
    case 8: return {FL, FR, RL, RR, FC, LFE, SL, SR};
    default: return {};
  }
}

}  // namespace

std::uint64_t AlsaRecoveredXruns() { return g_xruns.load(); }

std::vector<int> AlsaChannelMap(DWORD wave_mask, WORD channels, const std::vector<DWORD>& device) {
  std::vector<int> map(channels);
  for (int i = 0; i < channels; ++i)
    map[i] = i;
  std::vector<DWORD> dev = device.size() == channels ? device : UsualLayout(channels);
  if (dev.size() != channels || channels < 2)
    return map;
  // The speaker of each WAVE channel: the mask's bits in ascending order.
  std::vector<DWORD> wave;
  for (int bit = 0; bit < 32 && wave.size() < channels; ++bit)
    if (wave_mask & (1u << bit))
      wave.push_back(1u << bit);
  wave.resize(channels, 0);
  std::vector<bool> used(channels, false), filled(channels, false);
  auto take = [&](int slot, DWORD speaker) {
    if (!speaker)
      return false;
    for (int c = 0; c < channels; ++c)
      if (!used[c] && wave[c] == speaker) {
        map[slot] = c;
        used[c] = filled[slot] = true;
        return true;
      }
    return false;
  };
  for (int s = 0; s < channels; ++s)
    take(s, dev[s]);
  for (int s = 0; s < channels; ++s)
    if (!filled[s])
      take(s, Alternative(dev[s]));
  // Channels without a matching position go to the free slots in order.
  int c = 0;
  for (int s = 0; s < channels; ++s) {
    if (filled[s])
      continue;
    while (used[c])
      ++c;
    map[s] = c;
    used[c] = filled[s] = true;
  }
  return map;
}

namespace {

snd_pcm_format_t AlsaFormat(const WaveFormat& f) {
  if (f.is_float)
    return f.container_bits == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_FLOAT64_LE;
  switch (f.container_bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    default: return SND_PCM_FORMAT_S32_LE;
  }
}

MMRESULT OpenError(int e) {
  switch (-e) {
    case EBUSY:
    case EAGAIN: return MMSYSERR_ALLOCATED;
    case ENOMEM: return MMSYSERR_NOMEM;
    default: return MMSYSERR_BADDEVICEID;
  }
}

// The device's channel order, as WAVE speakers (empty when it does not say).
std::vector<DWORD> DeviceLayout(snd_pcm_t* pcm, WORD channels) {
  std::vector<DWORD> v;
  if (snd_pcm_chmap_t* m = snd_pcm_get_chmap(pcm)) {
    if (m->channels == channels) {
      bool known = false;
      for (unsigned i = 0; i < m->channels; ++i) {
        v.push_back(SpeakerOf(m->pos[i] & SND_CHMAP_POSITION_MASK));
        known |= v.back() != 0;
      }
      if (!known)
        v.clear();
    }
    std::free(m);
  }
  return v;
}

// Rearranges frames: dst slot i takes src channel map[i] (or the reverse).
void Remap(const std::vector<int>& map, bool to_device, std::size_t width, const std::uint8_t* src,
           std::uint8_t* dst, std::size_t frames) {
  const std::size_t ch = map.size(), fb = ch * width;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::uint8_t* s = src + f * fb;
    std::uint8_t* d = dst + f * fb;
    for (std::size_t i = 0; i < ch; ++i) {
      if (to_device)
        std::memcpy(d + i * width, s + map[i] * width, width);
      else
        std::memcpy(d + map[i] * width, s + i * width, width);
    }
  }
}

bool Identity(const std::vector<int>& map) {
  for (std::size_t i = 0; i < map.size(); ++i)
    if (map[i] != static_cast<int>(i))
      return false;
  return true;
}

// Puts a device back to work after an xrun or a suspend; false when it is gone.
bool Recover(snd_pcm_t* pcm, int err) {
  if (err == -EPIPE) {
    ++g_xruns;
    return snd_pcm_prepare(pcm) >= 0;
  }
  if (err == -ESTRPIPE) {
    for (int i = 0; i < 1000; ++i) {
      int r = snd_pcm_resume(pcm);
      if (r == 0)
        return true;
      if (r != -EAGAIN)
        break;
      usleep(1000);
    }
    return snd_pcm_prepare(pcm) >= 0;
  }
  if (err == -EINTR || err == -EAGAIN)
    return true;
  return false;
}

// What the device threads share with their ports; the thread keeps it alive.
struct CoreBase {
  snd_pcm_t* pcm = nullptr;
  WaveFormat f;
  std::vector<int> map;
  bool remap = false;
  std::mutex m;
  bool stop = false;
  bool dead = false;  // the device failed for good: blocks play out in no time
  int efd = -1;
  std::uint64_t epoch = 0;
  std::vector<std::uint8_t> buf, buf2;
  std::size_t chunk = 0;  // frames per transfer
  std::vector<pollfd> pcm_fds;  // at most 8

  ~CoreBase() {
    if (pcm) {
      snd_pcm_drop(pcm);
      snd_pcm_close(pcm);
    }
    if (efd >= 0)
      close(efd);
  }

  void Kick() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = write(efd, &one, sizeof one);
  }

  // Waits for a kick, or for the device when `device`, at most timeout ms.
  // The device's descriptors were taken at the open: no ALSA call here, as
  // this runs unlocked.
  void Wait(bool device, int timeout) {
    pollfd fds[9];
    nfds_t n = 0;
    fds[n++] = {efd, POLLIN, 0};
    if (device)
      for (const pollfd& p : pcm_fds)
        fds[n++] = p;
    if (poll(fds, n, timeout) > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t v;
      [[maybe_unused]] auto r = read(efd, &v, sizeof v);
    }
  }
};

struct OutCore : CoreBase {
  std::shared_ptr<WaveOutStream> st;
  std::uint64_t cursor = 0;  // stream offset of the next byte for the device
  bool paused = false;       // pause as applied to the device

  std::uint64_t PlayedNow() {
    if (dead)
      return cursor;
    snd_pcm_state_t s = snd_pcm_state(pcm);
    if (s != SND_PCM_STATE_RUNNING && s != SND_PCM_STATE_PREPARED && s != SND_PCM_STATE_DRAINING)
      return cursor;
    snd_pcm_sframes_t d = 0;
    if (snd_pcm_delay(pcm, &d) < 0 || d < 0)
      return cursor;
    std::uint64_t back = static_cast<std::uint64_t>(d) * f.block_align;
    return back > cursor ? 0 : cursor - back;
  }

  // Applies resets and pause changes; returns a position to report.
  std::optional<std::uint64_t> Sync() {
    WaveOutState s = st->State();
    std::optional<std::uint64_t> rep;
    if (s.epoch != epoch) {
      epoch = s.epoch;
      if (!dead) {
        snd_pcm_drop(pcm);
        snd_pcm_prepare(pcm);
      }
      cursor = s.played;
    }
    if (s.paused && !paused) {
      // Position at the moment of the pause; what the device held is played
      // again after the restart.
      std::uint64_t p = std::max(PlayedNow(), s.played);
      if (!dead) {
        snd_pcm_drop(pcm);
        snd_pcm_prepare(pcm);
      }
      cursor = p;
      paused = true;
      rep = p;
    } else if (!s.paused && paused) {
      paused = false;
    }
    return rep;
  }

  // Gives the device what it can take. Returns the played position, and
  // sets the poll plan.
  std::uint64_t Feed(bool& want_room, int& timeout) {
    want_room = false;
    timeout = -1;
    WaveOutState s = st->State();
    if (paused)
      return s.played;
    if (dead) {
      cursor = s.end;
      return s.end;
    }
    bool wrote = false;
    for (int guard = 0; guard < 64; ++guard) {
      snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
      if (avail < 0) {
        if (!Recover(pcm, static_cast<int>(avail))) {
          dead = true;
          cursor = s.end;
          return s.end;
        }
        continue;
      }
      if (avail == 0)
        break;
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(avail), chunk);
      std::uint64_t pos = cursor;
      std::size_t got = st->Fetch(pos, buf.data(), n * f.block_align);
      cursor = pos;
      std::size_t frames = got / f.block_align;
      if (frames == 0)
        break;
      const std::uint8_t* out = buf.data();
      if (remap) {
        Remap(map, true, f.container_bits / 8, buf.data(), buf2.data(), frames);
        out = buf2.data();
      }
      snd_pcm_sframes_t w = snd_pcm_writei(pcm, out, frames);
      if (w == -EAGAIN)
        break;
      if (w < 0) {
        if (!Recover(pcm, static_cast<int>(w))) {
          dead = true;
          cursor = s.end;
          return s.end;
        }
        continue;
      }
      cursor += static_cast<std::uint64_t>(w) * f.block_align;
      wrote = true;
      if (static_cast<std::size_t>(w) < frames)
        break;
    }
    if (wrote && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
      snd_pcm_start(pcm);
    std::uint64_t played = PlayedNow();
    want_room = cursor < s.end;
    if (played < cursor) {
      // Wake when the first unplayed block should have ended.
      std::uint64_t target = std::min(std::max(s.next_end, played + 1), cursor);
      std::uint64_t ms = (target - played) * 1000 / std::max<std::uint64_t>(1, f.BytesPerSecond()) + 1;
      timeout = static_cast<int>(std::min<std::uint64_t>(ms, 100));
    }
    return played;
  }

  void Run() {
    pthread_setname_np(pthread_self(), "fv-alsa-out");
    std::unique_lock l(m);
    while (!stop) {
      auto rep = Sync();
      bool want_room;
      int timeout;
      std::uint64_t played = Feed(want_room, timeout);
      if (rep)
        played = std::max(played, *rep);
      auto stream = st;
      l.unlock();
      stream->Played(played);
      stream.reset();
      Wait(want_room && !dead, timeout);
      l.lock();
    }
    st.reset();
  }
};

struct InCore : CoreBase {
  std::shared_ptr<WaveInStream> st;
  bool running = false;
  // Frames read and being handed to the stream outside the lock: the next
  // read waits, so the stream gets them in the order they were recorded.
  bool handing = false;
  std::thread::id hander;  // the thread handing them over
  std::condition_variable handed;

  // Unlocked around the hand-over; the caller holds `handing`.
  void Hand(std::unique_lock<std::mutex>& l, const std::uint8_t* data, std::size_t frames) {
    if (remap) {
      Remap(map, false, f.container_bits / 8, data, buf2.data(), frames);
      data = buf2.data();
    }
    auto stream = st;
    l.unlock();
    stream->Captured(data, frames * f.block_align);
    stream.reset();
    l.lock();
  }

  // Before a stop: what the device recorded and the thread has not read yet
  // goes to the buffers, rather than being dropped with the stop.
  void Drain() {
    std::unique_lock l(m);
    // From a callback run by a hand-over: the frames before are in already.
    const bool nested = handing && hander == std::this_thread::get_id();
    if (!nested)
      handed.wait(l, [&] { return stop || !handing; });
    if (stop || dead || !running)
      return;
    if (!nested) {
      handing = true;
      hander = std::this_thread::get_id();
    }
    std::vector<std::uint8_t> data(buf.size());
    for (int guard = 0; guard < 64; ++guard) {
      WaveInState s = st->State();
      std::size_t n = std::min<std::size_t>(s.room / f.block_align, chunk);
      if (!s.started || n == 0)
        break;
      snd_pcm_sframes_t r = snd_pcm_readi(pcm, data.data(), n);
      if (r <= 0)
        break;  // nothing more recorded (or an xrun: the thread recovers)
      Hand(l, data.data(), static_cast<std::size_t>(r));
      if (stop)
        break;
    }
    if (!nested) {
      handing = false;
      handed.notify_all();
    }
  }

  void Run() {
    pthread_setname_np(pthread_self(), "fv-alsa-in");
    std::unique_lock l(m);
    while (!stop) {
      handed.wait(l, [&] { return stop || !handing; });
      if (stop)
        break;
      WaveInState s = st->State();
      if (s.epoch != epoch || !s.started) {
        epoch = s.epoch;
        if (running && !dead)
          snd_pcm_drop(pcm);
        running = false;
      }
      std::size_t got = 0;
      bool want_data = false;
      if (s.started && s.room >= f.block_align && !dead) {
        if (!running) {
          snd_pcm_prepare(pcm);
          snd_pcm_start(pcm);
          running = true;
        }
        std::size_t n = std::min<std::size_t>(s.room / f.block_align, chunk);
        snd_pcm_sframes_t r = snd_pcm_readi(pcm, buf.data(), n);
        if (r == -EAGAIN) {
          want_data = true;
        } else if (r < 0) {
          if (Recover(pcm, static_cast<int>(r))) {
            snd_pcm_start(pcm);
            continue;
          }
          // Gone (unplugged, a driver error): the buffers come back with
          // what they hold instead of waiting for data that never comes.
          dead = true;
          auto stream = st;
          l.unlock();
          stream->Failed();
          stream.reset();
          l.lock();
          continue;
        } else {
          got = static_cast<std::size_t>(r);
        }
      } else if (running && !dead) {
        // No buffer to fill: stop reading (what comes meanwhile is lost, as
        // in an overrun) rather than spin.
        snd_pcm_drop(pcm);
        running = false;
      }
      if (got) {
        handing = true;
        hander = std::this_thread::get_id();
        Hand(l, buf.data(), got);
        handing = false;
        handed.notify_all();
        continue;
      }
      l.unlock();
      Wait(want_data, want_data ? 100 : -1);
      l.lock();
    }
    st.reset();
  }
};

template <class Core>
void Stop(const std::shared_ptr<Core>& core, std::thread& th) {
  {
    std::lock_guard l(core->m);
    core->stop = true;
    if (core->pcm && !core->dead)
      snd_pcm_drop(core->pcm);
  }
  if constexpr (requires { core->handed; })
    core->handed.notify_all();
  core->Kick();
  if (th.joinable()) {
    if (th.get_id() == std::this_thread::get_id())
      th.detach();  // closed from a callback on the device thread: it ends by itself
    else
      th.join();
  }
}

class AlsaOutPort final : public WaveOutPort {
public:
  explicit AlsaOutPort(std::shared_ptr<OutCore> core) : core_(std::move(core)) {
    th_ = std::thread([core = core_] {
      try {
        core->Run();
      } catch (...) {
        // a device thread never lets an exception out
      }
    });
  }
  ~AlsaOutPort() override { Close(); }

  // Gives the device what it takes at once from the caller's thread. The
  // device thread is woken only when it has something to watch: audio the
  // device still holds, or data waiting for room. A device that plays at once
  // (the null PCM) then needs no thread switch per block.
  void Update() override {
    std::uint64_t played = 0;
    bool wake = true;
    std::shared_ptr<WaveOutStream> st;
    {
      std::lock_guard l(core_->m);
      if (core_->stop)
        return;
      const auto rep = core_->Sync();
      bool want_room = false;
      int timeout = -1;
      played = core_->Feed(want_room, timeout);
      if (rep)
        played = std::max(played, *rep);
      wake = want_room || timeout >= 0;
      st = core_->st;
    }
    st->Played(played);
    if (wake)
      core_->Kick();
  }

  void Close() override { Stop(core_, th_); }

private:
  std::shared_ptr<OutCore> core_;
  std::thread th_;
};

class AlsaInPort final : public WaveInPort {
public:
  explicit AlsaInPort(std::shared_ptr<InCore> core) : core_(std::move(core)) {
    th_ = std::thread([core = core_] {
      try {
        core->Run();
      } catch (...) {
        // a device thread never lets an exception out
      }
    });
  }
  ~AlsaInPort() override { Close(); }
  void Update() override { core_->Kick(); }
  void Drain() override { core_->Drain(); }
  void Close() override { Stop(core_, th_); }

private:
  std::shared_ptr<InCore> core_;
  std::thread th_;
};

class AlsaBackend final : public WaveBackend {
public:
  explicit AlsaBackend(AlsaWaveOptions o) : o_(std::move(o)) {
    SilenceAlsa();
    if (!o_.config.empty())
      LoadConfig();
  }
  ~AlsaBackend() override {
    if (conf_)
      snd_config_delete(conf_);
  }

  std::string Name() const override { return "alsa"; }

  void Refresh() override {
    std::lock_guard l(m_);
    List();
  }
  std::size_t OutputCount() override {
    std::lock_guard l(m_);
    if (!listed_)
      List();
    return outs_.size();
  }
  std::size_t InputCount() override {
    std::lock_guard l(m_);
    if (!listed_)
      List();
    return ins_.size();
  }
  MMRESULT OutputInfo(std::size_t index, WaveDeviceInfo& info) override {
    std::lock_guard l(m_);
    if (index >= outs_.size())
      return MMSYSERR_BADDEVICEID;
    info = outs_[index];
    return MMSYSERR_NOERROR;
  }
  MMRESULT InputInfo(std::size_t index, WaveDeviceInfo& info) override {
    std::lock_guard l(m_);
    if (index >= ins_.size())
      return MMSYSERR_BADDEVICEID;
    info = ins_[index];
    return MMSYSERR_NOERROR;
  }

  MMRESULT OpenOutput(std::size_t index, const WaveFormat& fmt, DWORD flags, std::shared_ptr<WaveOutStream> stream,
                      std::unique_ptr<WaveOutPort>& port) override {
    auto core = std::make_shared<OutCore>();
    if (auto r = Open(index, true, fmt, flags, *core))
      return r;
    if (!stream)
      return MMSYSERR_NOERROR;
    core->st = std::move(stream);
    port = std::make_unique<AlsaOutPort>(std::move(core));
    return MMSYSERR_NOERROR;
  }

  MMRESULT OpenInput(std::size_t index, const WaveFormat& fmt, DWORD flags, std::shared_ptr<WaveInStream> stream,
                     std::unique_ptr<WaveInPort>& port) override {
    auto core = std::make_shared<InCore>();
    if (auto r = Open(index, false, fmt, flags, *core))
      return r;
    if (!stream)
      return MMSYSERR_NOERROR;
    core->st = std::move(stream);
    port = std::make_unique<AlsaInPort>(std::move(core));
    return MMSYSERR_NOERROR;
  }

private:
  void LoadConfig() {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || snd_config_copy(&conf_, top) < 0)
      conf_ = nullptr;
    if (top)
      snd_config_unref(top);
    if (!conf_ && snd_config_top(&conf_) < 0) {
      conf_ = nullptr;
      return;
    }
    snd_input_t* in = nullptr;
    if (snd_input_buffer_open(&in, o_.config.data(), static_cast<ssize_t>(o_.config.size())) == 0) {
      snd_config_load(conf_, in);
      snd_input_close(in);
    }
  }

  // Called locked.
  void List() {
    listed_ = true;
    outs_.clear();
    ins_.clear();
    if (!o_.outputs.empty() || !o_.inputs.empty() || !o_.config.empty()) {
      for (auto& n : o_.outputs)
        outs_.push_back({n, n, 2});
      for (auto& n : o_.inputs)
        ins_.push_back({n, n, 2});
      return;
    }
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints)
      return;
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* io = snd_device_name_get_hint(*h, "IOID");
      if (name) {
        std::string d = desc ? desc : name;
        std::replace(d.begin(), d.end(), '\n', ' ');
        if (!io || std::strcmp(io, "Output") == 0)
          outs_.push_back({name, d, 2});
        if (!io || std::strcmp(io, "Input") == 0)
          ins_.push_back({name, d, 2});
      }
      std::free(name);
      std::free(desc);
      std::free(io);
    }
    snd_device_name_free_hint(hints);
  }

  MMRESULT Open(std::size_t index, bool output, const WaveFormat& fmt, DWORD flags, CoreBase& core) {
    std::string name;
    {
      std::lock_guard l(m_);
      if (!listed_)
        List();
      if (index == kDefaultDevice) {
        name = output ? o_.default_output : o_.default_input;
      } else {
        auto& list = output ? outs_ : ins_;
        if (index >= list.size())
          return MMSYSERR_BADDEVICEID;
        name = list[index].name;
      }
    }
    const snd_pcm_stream_t dir = output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    MMRESULT r = OpenPcm(name, dir, fmt, core.pcm);
    if (r == WAVERR_BADFORMAT && !(flags & WAVE_FORMAT_DIRECT) && name.rfind("plug", 0) != 0)
      r = OpenPcm("plug:'" + name + "'", dir, fmt, core.pcm);  // convert what the device cannot take
    if (r)
      return r;
    core.f = fmt;
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_get_params(core.pcm, &buffer, &period);
    core.chunk = std::max<std::size_t>(std::max<snd_pcm_uframes_t>(buffer, period), 256);
    core.buf.resize(core.chunk * fmt.block_align);
    core.map = AlsaChannelMap(fmt.channel_mask, fmt.channels, DeviceLayout(core.pcm, fmt.channels));
    core.remap = !Identity(core.map);
    if (core.remap)
      core.buf2.resize(core.buf.size());
    int nfds = snd_pcm_poll_descriptors_count(core.pcm);
    if (nfds > 0) {
      core.pcm_fds.resize(static_cast<std::size_t>(std::min(nfds, 8)));
      int got = snd_pcm_poll_descriptors(core.pcm, core.pcm_fds.data(), static_cast<unsigned>(core.pcm_fds.size()));
      core.pcm_fds.resize(static_cast<std::size_t>(std::max(got, 0)));
    }
    core.efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (core.efd < 0)
      return MMSYSERR_NOMEM;
    return MMSYSERR_NOERROR;
  }

  MMRESULT OpenPcm(const std::string& name, snd_pcm_stream_t dir, const WaveFormat& fmt, snd_pcm_t*& out) {
    snd_pcm_t* pcm = nullptr;
    int e = conf_ ? snd_pcm_open_lconf(&pcm, name.c_str(), dir, SND_PCM_NONBLOCK, conf_)
                  : snd_pcm_open(&pcm, name.c_str(), dir, SND_PCM_NONBLOCK);
    if (e < 0)
      return OpenError(e);
    e = snd_pcm_set_params(pcm, AlsaFormat(fmt), SND_PCM_ACCESS_RW_INTERLEAVED, fmt.channels, fmt.rate, 1,
                           o_.latency_us);
    if (e < 0) {
      snd_pcm_close(pcm);
      return e == -EBUSY ? MMSYSERR_ALLOCATED : WAVERR_BADFORMAT;
    }
    out = pcm;
    return MMSYSERR_NOERROR;
  }

  AlsaWaveOptions o_;
  snd_config_t* conf_ = nullptr;
  std::mutex m_;
  bool listed_ = false;
  std::vector<WaveDeviceInfo> outs_, ins_;
};

}  // namespace

std::shared_ptr<WaveBackend> CreateAlsaWaveBackend(AlsaWaveOptions options) {
  return std::make_shared<AlsaBackend>(std::move(options));
}

}  // namespace mm
