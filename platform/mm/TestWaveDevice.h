// A scriptable wave device for tests. It starts no thread: blocks complete
// when the test says so (by hand, by a virtual clock, or at once), so every
// callback runs on the test's own thread. It records every call, keeps the
// bytes written and played, captures from a given source, and fails on
// request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mm/WaveBackend.h"

namespace mm {

enum class TestCompletion {
  Manual,        // CompleteNext / CompleteAll
  VirtualClock,  // Advance plays what a running device would have played
  Instant,       // a running device plays every block as soon as it is written
};

struct TestWaveCall {
  std::uint64_t seq = 0;
  bool output = true;
  WaveCall call = WaveCall::Open;
  std::size_t device = 0;  // WaveBackend::kDefaultDevice for the default device
  DWORD flags = 0;         // open flags
  MMRESULT result = MMSYSERR_NOERROR;
  std::vector<std::uint8_t> bytes;  // a write: the block's bytes
};

class TestWaveBackend;

// One output session (open to close).
class TestWaveOut {
public:
  // Plays the next n queued blocks completely; returns how many there were.
  std::size_t CompleteNext(std::size_t n = 1);
  std::size_t CompleteAll();
  // Plays up to this offset (bytes since the open).
  void PlayTo(std::uint64_t offset);
  // Lets virtual time pass: a running device plays at the format's rate; a
  // device with nothing to play counts the time as underrun.
  void Advance(std::uint64_t microseconds);

  std::vector<std::uint8_t> Played() const;   // every byte played, in order
  std::vector<std::uint8_t> Written() const;  // every byte of accepted writes, in order
  std::uint64_t UnderrunMicroseconds() const;
  std::size_t Queued();
  bool IsOpen() const;
  bool IsPaused();
  WaveFormat Format() const { return format; }

  std::size_t device = 0;
  DWORD flags = 0;
  WaveFormat format;

private:
  friend class TestWaveBackend;
  friend class TestOutPort;
  std::shared_ptr<WaveOutStream> Stream() const;

  mutable std::mutex m_;
  std::shared_ptr<WaveOutStream> st_;
  bool open_ = true;
  std::uint64_t cursor_ = 0;
  std::uint64_t time_frac_ = 0;  // leftover of microseconds x rate
  std::uint64_t underrun_us_ = 0;
  std::vector<std::uint8_t> played_, written_;
};

// One input session.
class TestWaveIn {
public:
  // The source delivers n more bytes (cut to whole frames) to the buffers.
  void Produce(std::size_t n);
  // The device records n more bytes (whole frames) and keeps them for now:
  // the next Produce or a stop hands them over first, a reset drops them.
  void Hold(std::size_t n);
  std::size_t HeldBytes() const;
  // The device fails for good (unplugged): it records nothing more.
  void Fail();
  void Advance(std::uint64_t microseconds);
  bool IsOpen() const;
  bool IsStarted();
  std::uint64_t ProducedBytes() const;
  // Bytes the buffers took since the open or the last reset.
  std::uint64_t CapturedBytes();
  WaveFormat Format() const { return format; }

  std::size_t device = 0;
  DWORD flags = 0;
  WaveFormat format;

private:
  friend class TestWaveBackend;
  friend class TestInPort;
  mutable std::mutex m_;
  std::shared_ptr<WaveInStream> st_;
  std::function<void(std::uint64_t, std::uint8_t*, std::size_t)> source_;
  bool open_ = true;
  std::uint64_t offset_ = 0;
  std::uint64_t time_frac_ = 0;
  std::vector<std::uint8_t> held_;
};

class TestWaveBackend : public WaveBackend, public std::enable_shared_from_this<TestWaveBackend> {
public:
  // One output "Test Output" and one input "Test Input"; manual completion.
  TestWaveBackend();

  void SetOutputDevices(std::vector<std::string> names);
  void SetInputDevices(std::vector<std::string> names);
  void SetCompletion(TestCompletion mode);
  // The capabilities of device `index` fail with code (0 clears).
  void FailOutputCaps(std::size_t index, MMRESULT code);
  void FailInputCaps(std::size_t index, MMRESULT code);
  // The next `times` opens (< 0: every open) of device `index`
  // (kDefaultDevice: the default device) fail with code.
  void FailOpen(std::size_t index, MMRESULT code, int times = -1);
  // A device already open answers MMSYSERR_ALLOCATED to a second open.
  void SetExclusive(bool exclusive);
  // The next `times` such calls on any session fail with code.
  void FailNext(WaveCall call, MMRESULT code, int times = 1);
  // Capture source: fills n bytes starting at the byte offset. The default
  // gives byte k the value k & 0xFF.
  void SetCaptureSource(std::function<void(std::uint64_t offset, std::uint8_t* dst, std::size_t n)> source);

  std::vector<TestWaveCall> Calls() const;
  std::vector<WaveCall> CallKinds() const;
  void ClearCalls();
  std::vector<std::shared_ptr<TestWaveOut>> Outputs() const;  // every session, in open order
  std::vector<std::shared_ptr<TestWaveIn>> Inputs() const;
  std::shared_ptr<TestWaveOut> LastOutput() const;
  std::shared_ptr<TestWaveIn> LastInput() const;

  // WaveBackend
  std::string Name() const override { return "test"; }
  std::size_t OutputCount() override;
  std::size_t InputCount() override;
  MMRESULT OutputInfo(std::size_t index, WaveDeviceInfo& info) override;
  MMRESULT InputInfo(std::size_t index, WaveDeviceInfo& info) override;
  MMRESULT OpenOutput(std::size_t index, const WaveFormat& fmt, DWORD flags, std::shared_ptr<WaveOutStream> stream,
                      std::unique_ptr<WaveOutPort>& port) override;
  MMRESULT OpenInput(std::size_t index, const WaveFormat& fmt, DWORD flags, std::shared_ptr<WaveInStream> stream,
                     std::unique_ptr<WaveInPort>& port) override;

  // Used by the sessions' ports.
  MMRESULT Record(bool output, WaveCall call, std::size_t device, const WAVEHDR* hdr);
  void Closed(bool output, std::size_t device);
  TestCompletion Completion() const;

private:
  MMRESULT OpenResult(bool output, std::size_t index, DWORD flags);
  // Under m_: decides an open (or a query, without a stream), records the
  // call and counts the device open when it succeeds.
  MMRESULT RecordOpen(bool output, std::size_t index, DWORD flags, bool withStream);
  // Fills what both stream kinds record about an open.
  template <class S, class Stream>
  static void Fill(S& s, std::size_t index, DWORD flags, const WaveFormat& fmt, Stream stream) {
    s.device = index;
    s.flags = flags;
    s.format = fmt;
    s.st_ = std::move(stream);
  }

  mutable std::mutex m_;
  std::vector<std::string> out_names_{"Test Output"}, in_names_{"Test Input"};
  TestCompletion mode_ = TestCompletion::Manual;
  std::map<std::size_t, MMRESULT> out_caps_fail_, in_caps_fail_;
  struct OpenFailure {
    MMRESULT code;
    int times;
  };
  std::map<std::size_t, OpenFailure> open_fail_;
  bool exclusive_ = false;
  std::map<std::pair<bool, std::size_t>, int> open_count_;
  std::map<WaveCall, OpenFailure> call_fail_;
  std::function<void(std::uint64_t, std::uint8_t*, std::size_t)> source_;
  std::vector<TestWaveCall> calls_;
  std::uint64_t seq_ = 0;
  std::vector<std::shared_ptr<TestWaveOut>> outs_;
  std::vector<std::shared_ptr<TestWaveIn>> ins_;
};

}  // namespace mm
