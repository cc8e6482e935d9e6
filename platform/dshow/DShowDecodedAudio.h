// The output side of an audio decoder (a transform from a compressed stream to
// PCM): places the decoded frames on the segment's time line and fills the
// output samples. Used by the FFmpeg audio decoder and the FLAC decoder.
//
// Time: after the start, a seek or a discontinuity the samples before the
// segment's start (NewSegment) are dropped, to the sample; the first sample
// delivered is stamped 0 (or its distance from the start when the stream
// begins later), and from there the stamps count the frames delivered: frame n
// is stamped n * 10^7 / rate, rounded down.
//
// Output samples: decoded frames fill one output sample up to about 16 KiB
// (the WAVE source's size), so that a graph that steps its clock once per
// sample is not stepped once per packet. The sample being filled goes
// downstream when full, before a new segment or a discontinuity places the
// output clock anew, and at the end of the stream; a flush or a stop drops it.
//
// Threads: every call runs under the decoder's receive lock (the upstream
// streaming thread, or a flush or stop holding that lock).
#pragma once

#include <cstdint>
#include <vector>

#include "directshow/DSBaseClass.h"

namespace dshow {

class TDecodedAudioOutput {
public:
  // The bytes an output sample is filled to before it is delivered.
  static constexpr long FilledSampleBytes = 16384;

  explicit TDecodedAudioOutput(TDSTransformFilter* filter) : FFilter(filter) {}

  // The output format: bytes per frame and frames per second.
  void SetFormat(unsigned blockAlign, int rate) {
    FBlockAlign = blockAlign ? blockAlign : 1;
    FRate = rate;
  }
  unsigned BlockAlign() const { return FBlockAlign; }

  // A new stream (start, flush): drops the sample being filled; the next
  // frame places the output clock.
  void Reset();
  // A new segment: what was decoded before goes first; the next frame places
  // the output clock against the segment's start.
  void NewSegment(REFERENCE_TIME start);
  // The input's discontinuity: the next frame places the output clock.
  void Discontinuity() { FSyncPending = true; }

  // The samples at a decoded frame's start to drop (those before the
  // segment's start), placing the output clock at the first one kept; -1
  // drops the whole frame. `time` is the frame's first sample's time relative
  // to the segment (as the input's stamps are), `timed` false when it has
  // none (the output starts there); `rate` the frame's own rate.
  int Sync(REFERENCE_TIME time, bool timed, int rate, int frames);

  // Room for `frames` whole frames in the sample being filled (taking a new
  // one when none is), or nullptr when they do not fit there or delivery
  // failed; Commit then counts the frames written there.
  std::uint8_t* Room(long frames);
  void Commit(long frames);
  // Copies bytes (whole frames) into output samples, delivering each that fills.
  void Write(const std::uint8_t* data, long bytes);
  // Delivers the sample being filled, if it holds anything.
  void Flush();

  // A delivery failed or no output sample could be had since ClearFailed:
  // what is decoded meanwhile is dropped.
  bool DeliveryFailed() const { return FDeliveryFailed; }
  void ClearFailed() { FDeliveryFailed = false; }

private:
  bool EnsurePending();

  TDSTransformFilter* FFilter;
  unsigned FBlockAlign = 1;
  int FRate = 0;
  REFERENCE_TIME FSegmentStart = 0;
  bool FSyncPending = true;       // the next frame places the output clock
  std::int64_t FFramesOut = 0;    // frames from the segment's first sample
  bool FDeliveryFailed = false;
  Ref<IMediaSample> FPending;     // the output sample being filled
  long FPendingBytes = 0;         // its bytes so far
  long FPendingCapacity = 0;      // the bytes it is filled to
  std::int64_t FPendingFrom = 0;  // its first frame (output clock)
};

// What the audio decoders share as filters: the output formats they offer
// (WAVEFORMATEX records, the preferred first), the output's buffers, and the
// output's resets on a stop, a flush and a new segment. A decoder fills
// FOutFormats when its input connects, decodes into FOut, and makes a new
// stream in ResetStream (after a start or a flush, under the receive lock).
class TAudioDecoderFilter : public TDSTransformFilter {
public:
  using TDSTransformFilter::TDSTransformFilter;

  // Output buffers: at least this size, and four of them.
  static constexpr long OutputBufferBytes = 65536;

  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override;
  HRESULT GetOutMediaType(Integer pos, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT BreakConnect(PIN_DIRECTION dir) override;
  // With the receive lock, the output already inactive.
  HRESULT StopStreaming() override;
  HRESULT EndFlush() override;
  // The segment's start: the position the samples' times count from.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

protected:
  // The media subtype of an offered output format.
  virtual GUID OutSubtype(const std::vector<std::uint8_t>& format) const;
  // A new stream: a new codec state and output clock.
  virtual void ResetStream() = 0;
  // The input's connection ends: the codec goes with it.
  virtual void CloseInput() = 0;

  std::vector<std::vector<std::uint8_t>> FOutFormats;
  TDecodedAudioOutput FOut{this};
};

// a * b / c rounded to the nearest (halves away from zero), c > 0, b >= 0.
std::int64_t RescaleNearest(std::int64_t a, std::int64_t b, std::int64_t c);

}  // namespace dshow
