// Device backends behind the wave API, and the registry that numbers their
// devices. Backends are chosen in code (SetWaveBackends); nothing is read
// from the environment. By default the ALSA backend comes first and the
// real-time null device last: the wave mapper opens the first backend's
// default device that can be opened, so a machine without a sound card plays
// silently, in real time.
//
// A backend opens one port per device session. The layer keeps the blocks,
// their flags, the handles and the callbacks; a port only moves samples and
// says how far the device has played (or gives what it captured).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mm/WaveApi.h"

namespace mm {

// A validated wave format: PCM (8/16/24/32-bit containers) or IEEE float
// (32/64-bit), given as a plain or an extensible record.
struct WaveFormat {
  WAVEFORMATEXTENSIBLE ext{};  // always the 40-byte form (cbSize 22)
  bool is_float = false;
  WORD channels = 0;
  WORD container_bits = 0;
  WORD valid_bits = 0;
  WORD block_align = 0;
  DWORD rate = 0;
  DWORD channel_mask = 0;  // the record's mask, or the usual one for the channel count
  std::uint64_t BytesPerSecond() const { return std::uint64_t(rate) * block_align; }
};

// WAVERR_BADFORMAT for anything the devices cannot take; only the bytes the
// record says it has are read (16 for PCM and float, which may come without
// cbSize, or 40 for an extensible record).
MMRESULT ParseWaveFormat(const WAVEFORMATEX* fmt, WaveFormat& out);
// The usual speaker mask for a channel count (0 above 8 channels).
DWORD DefaultChannelMask(WORD channels);

struct WaveDeviceInfo {
  std::string name;         // stable; shown (cut to 31 UTF-16 units) as szPname
  std::string description;  // for people
  WORD channels = 2;
};

// Calls a port may refuse (or record) before the layer acts on them.
enum class WaveCall { Open, Prepare, Unprepare, Write, Pause, Restart, Reset, Close, AddBuffer, Start, Stop };

// ------------------------------------------------------------------ output
struct WaveOutState {
  bool paused = false;
  bool closed = false;
  std::uint64_t epoch = 0;     // counts resets
  std::uint64_t played = 0;    // stream offset (bytes) played so far
  std::uint64_t end = 0;       // stream offset after the last queued byte
  std::uint64_t next_end = 0;  // end of the first block not yet played (== end when none)
  std::size_t queued = 0;      // blocks not yet played
};

// One open output as its port sees it. Offsets count bytes written since the
// open and never go back (a reset jumps past everything queued).
class WaveOutStream {
public:
  virtual ~WaveOutStream() = default;
  virtual const WaveFormat& Format() const = 0;
  virtual WaveOutState State() = 0;
  // Copies up to n queued bytes from offset pos; pos is first moved up to the
  // first byte still queued. Returns the bytes copied (0 when none).
  virtual std::size_t Fetch(std::uint64_t& pos, void* dst, std::size_t n) = 0;
  // Everything before pos has been played: blocks that end there are done.
  // Call without holding a lock that Update or Close takes.
  virtual void Played(std::uint64_t pos) = 0;
  // Stream offsets at which the queued blocks end, in order.
  virtual std::vector<std::uint64_t> BlockEnds() = 0;
};

class WaveOutPort {
public:
  virtual ~WaveOutPort() = default;
  // Asked before a call acts; a non-zero result fails the call, unchanged.
  virtual MMRESULT Check(WaveCall /*call*/, const WAVEHDR* /*hdr*/) { return MMSYSERR_NOERROR; }
  // The stream changed (write, pause, restart, reset). A port that reports a
  // position from here must do so before it returns.
  virtual void Update() = 0;
  // Stops the device; after it returns the port no longer calls the stream.
  // May be called on the port's own thread (from inside a callback).
  virtual void Close() = 0;
};

// ------------------------------------------------------------------- input
struct WaveInState {
  bool started = false;
  bool closed = false;
  std::uint64_t epoch = 0;     // counts stops and resets
  std::uint64_t room = 0;      // bytes the queued buffers can still take
  std::uint64_t captured = 0;  // bytes given to buffers since open or reset
};

class WaveInStream {
public:
  virtual ~WaveInStream() = default;
  virtual const WaveFormat& Format() const = 0;
  virtual WaveInState State() = 0;
  // Hands captured bytes to the queued buffers (whole frames); what does not
  // fit, or arrives while stopped, is dropped. Same lock rule as Played.
  virtual void Captured(const void* data, std::size_t n) = 0;
  // The device failed for good: the queued buffers come back with what they
  // hold, and adds and starts answer MMSYSERR_NODRIVER until the close.
  // Same lock rule as Captured.
  virtual void Failed() = 0;
};

class WaveInPort {
public:
  virtual ~WaveInPort() = default;
  virtual MMRESULT Check(WaveCall /*call*/, const WAVEHDR* /*hdr*/) { return MMSYSERR_NOERROR; }
  virtual void Update() = 0;
  // Called before a stop takes effect: hands the stream (Captured) what the
  // device recorded and has not handed over yet, so the buffer in progress
  // keeps it. Called without holding the stream's lock.
  virtual void Drain() {}
  virtual void Close() = 0;
};

// ----------------------------------------------------------------- backend
class WaveBackend {
public:
  static constexpr std::size_t kDefaultDevice = static_cast<std::size_t>(-1);

  virtual ~WaveBackend() = default;
  virtual std::string Name() const = 0;
  // Lists the devices anew; the indexes below refer to the last list.
  virtual void Refresh() {}
  virtual std::size_t OutputCount() = 0;
  virtual std::size_t InputCount() = 0;
  virtual MMRESULT OutputInfo(std::size_t index, WaveDeviceInfo& info) = 0;
  virtual MMRESULT InputInfo(std::size_t index, WaveDeviceInfo& info) = 0;
  // Opens a device (index, or kDefaultDevice) for the format. Without a
  // stream only says whether it could be opened. On success with a stream,
  // port is set; the port keeps the stream until its Close.
  virtual MMRESULT OpenOutput(std::size_t index, const WaveFormat& fmt, DWORD flags,
                              std::shared_ptr<WaveOutStream> stream, std::unique_ptr<WaveOutPort>& port) = 0;
  virtual MMRESULT OpenInput(std::size_t index, const WaveFormat& fmt, DWORD flags,
                             std::shared_ptr<WaveInStream> stream, std::unique_ptr<WaveInPort>& port) = 0;
};

// The backends, in device-number order. Open devices keep their backend.
void SetWaveBackends(std::vector<std::shared_ptr<WaveBackend>> backends);
std::vector<std::shared_ptr<WaveBackend>> GetWaveBackends();
// ALSA (system configuration) then the real-time null device.
void UseDefaultWaveBackends();

}  // namespace mm
