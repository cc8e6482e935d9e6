// The output side of the audio decoders (see DShowDecodedAudio.h).
#include "platform/dshow/DShowDecodedAudio.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dshow/DShowInternal.h"
#include "platform/mm/MMTypes.h"

namespace dshow {

// Offers a decoder's output formats to the next filter and packs decoded frames into samples
// stamped from a running frame count. Sync places that count against the segment's start; frames
// then enter through Room and Commit or through Write, and Flush stamps and delivers what has
// gathered. These calls share the pending sample and the frame count, so they depend on the
// caller's receive lock. A refused delivery sets a flag that drops further data until ClearFailed.
HRESULT TAudioDecoderFilter::CheckTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE* out) {
  if (out->majortype != MEDIATYPE_Audio || out->formattype != FORMAT_WaveFormatEx || !out->pbFormat)
    return VFW_E_TYPE_NOT_ACCEPTED;
  for (const auto& f : FOutFormats)
    if (out->cbFormat == f.size() && std::memcmp(out->pbFormat, f.data(), f.size()) == 0)
      return out->subtype == OutSubtype(f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TAudioDecoderFilter::GetOutMediaType(Integer pos, AM_MEDIA_TYPE* mt) {
  if (pos < 0)
    return E_INVALIDARG;
  if (static_cast<std::size_t>(pos) >= FOutFormats.size())
    return VFW_S_NO_MORE_ITEMS;
  const std::vector<std::uint8_t>& f = FOutFormats[static_cast<std::size_t>(pos)];
  WAVEFORMATEX wf;
  // The record is a plain byte vector, so its header is copied out rather than cast; each record
  // must hold at least sizeof(WAVEFORMATEX) bytes.
  std::memcpy(&wf, f.data(), sizeof(wf));
  DSInitMediaType(*mt);
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = OutSubtype(f);
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = wf.nBlockAlign;
  return SetWaveFormatBlock(mt, f);
}

HRESULT TAudioDecoderFilter::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  // The request is only ever raised: 2 buffers of 4096 bytes become 4 of 65536.
  ALLOCATOR_PROPERTIES want{std::max(request->cBuffers, 4L), std::max(request->cbBuffer, OutputBufferBytes),
                            std::max(request->cbAlign, 1L), request->cbPrefix};
  ALLOCATOR_PROPERTIES got{};
  const HRESULT hr = alloc->SetProperties(&want, &got);
  if (Failed(hr))
    return hr;
  // The allocator may grant less than was asked. A buffer smaller than one frame would give a
  // capacity of 0, and Write would loop without consuming anything.
  return got.cbBuffer < static_cast<long>(FOut.BlockAlign()) ? E_FAIL : S_OK;
}

HRESULT TAudioDecoderFilter::BreakConnect(PIN_DIRECTION dir) {
  if (dir == PINDIR_INPUT) {
    CloseInput();
    FOutFormats.clear();
  }
  return S_OK;
}

HRESULT TAudioDecoderFilter::StopStreaming() {
  FOut.Reset();
  return S_OK;
}

HRESULT TAudioDecoderFilter::EndFlush() {
  {
    TDSLock receive(ReceiveLock());
    ResetStream();
  }
  return TDSTransformFilter::EndFlush();
}

HRESULT TAudioDecoderFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    // This can deliver the old segment's last sample, so it comes before the base class handles
    // the new segment.
    TDSLock receive(ReceiveLock());
    FOut.NewSegment(start);
  }
  return TDSTransformFilter::NewSegment(start, stop, rate);
}

GUID TAudioDecoderFilter::OutSubtype(const std::vector<std::uint8_t>&) const { return MEDIASUBTYPE_PCM; }

std::int64_t RescaleNearest(std::int64_t a, std::int64_t b, std::int64_t c) {
  // The magnitude is rounded and the sign put back, because division truncates toward zero: 5 * 1
  // / 2 gives (5 + 1) / 2 = 3, and -5 gives -3. The 128-bit product cannot overflow.
  const __int128 p = static_cast<__int128>(a < 0 ? -a : a) * b;
  const auto q = static_cast<std::int64_t>((p + c / 2) / c);
  return a < 0 ? -q : q;
}

void TDecodedAudioOutput::Reset() {
  // The segment start and the failure flag outlive a reset.
  FSyncPending = true;
  FFramesOut = 0;
  FPending.reset();
  FPendingBytes = 0;
}

void TDecodedAudioOutput::NewSegment(REFERENCE_TIME start) {
  // What was decoded before belongs to the old segment.
  Flush();
  FSegmentStart = start;
  FSyncPending = true;
}

int TDecodedAudioOutput::Sync(REFERENCE_TIME time, bool timed, int rate, int frames) {
  if (!FSyncPending)
    return 0;
  // The output clock is placed anew: what was decoded before goes first.
  Flush();
  if (rate <= 0)
    rate = FRate;
  if (!timed || rate <= 0) {
    FSyncPending = false;  // no time: the output starts here
    FFramesOut = 0;
    return 0;
  }
  // The frame's first sample and the segment's first sample in frames from
  // media time 0. A frame's time is its sample's time to 100 ns (within a
  // unit or two through the roundings of the packets' times), so rounding
  // finds the sample; the segment's first sample is the first at or after
  // its start.
  const std::int64_t at = RescaleNearest(time + FSegmentStart, rate, 10000000);
  // Rounded up: at 48000 Hz a start of 1 unit gives 10047999 / 10000000 = frame 1.
  const std::int64_t first =
      (static_cast<__int128>(std::max<REFERENCE_TIME>(FSegmentStart, 0)) * rate + 10000000 - 1) / 10000000;
  // The pending flag stays set, so the next frame is tested as well.
  if (at + frames <= first)
    return -1;  // before the start altogether
  FSyncPending = false;
  if (at >= first) {
    // The gap is counted at the frame's own rate and the clock at the output's: 480 frames at
    // 48000 become 441 at 44100.
    FFramesOut = RescaleNearest(at - first, FRate, rate);
    return 0;
  }
  FFramesOut = 0;
  // The frame straddles the start: with at = 2000 and first = 3000, 1000 frames are dropped,
  // counted at the frame's own rate.
  return static_cast<int>(first - at);
}

bool TDecodedAudioOutput::EnsurePending() {
  if (FPending)
    return true;
  const long align = static_cast<long>(FBlockAlign);
  if (Failed(FFilter->Output()->GetDeliveryBuffer(FPending, nullptr, nullptr, 0)) || !FPending) {
    FPending.reset();
    FDeliveryFailed = true;
    return false;
  }
  FPendingBytes = 0;
  // Kept apart because FFramesOut moves on while the sample fills.
  FPendingFrom = FFramesOut;
  // Whole frames only: with 6-byte frames, 16384 / 6 = 2730 frames, so 16380 bytes. The lower
  // bound of 1 lets a frame larger than the fill size through.
  FPendingCapacity = std::min(FPending->GetSize() / align, std::max(FilledSampleBytes / align, 1L)) * align;
  return true;
}

std::uint8_t* TDecodedAudioOutput::Room(long frames) {
  // A sample too full for the frames is not flushed here; Write is the call that splits data
  // across samples.
  if (FDeliveryFailed || !EnsurePending() || FPendingCapacity - FPendingBytes < frames * static_cast<long>(FBlockAlign))
    return nullptr;
  BYTE* p = nullptr;
  FPending->GetPointer(&p);
  return p + FPendingBytes;
}

void TDecodedAudioOutput::Commit(long frames) {
  if (frames <= 0 || !FPending)
    return;
  FPendingBytes += frames * static_cast<long>(FBlockAlign);
  FFramesOut += frames;
  if (FPendingBytes >= FPendingCapacity)
    Flush();
}

void TDecodedAudioOutput::Write(const std::uint8_t* data, long bytes) {
  const long align = static_cast<long>(FBlockAlign);
  while (bytes > 0 && !FDeliveryFailed) {
    if (!EnsurePending())
      return;
    const long n = std::min(bytes, FPendingCapacity - FPendingBytes);
    BYTE* p = nullptr;
    FPending->GetPointer(&p);
    std::memcpy(p + FPendingBytes, data, static_cast<std::size_t>(n));
    FPendingBytes += n;
    FFramesOut += n / align;
    data += n;
    bytes -= n;
    if (FPendingBytes >= FPendingCapacity)
      Flush();
  }
}

void TDecodedAudioOutput::Flush() {
  // The members are emptied first, so every return below leaves nothing pending.
  Ref<IMediaSample> out = std::move(FPending);
  FPending.reset();
  const long bytes = std::exchange(FPendingBytes, 0);
  if (!out || bytes <= 0 || FDeliveryFailed || FRate <= 0)
    return;
  out->SetActualDataLength(bytes);
  const auto stamp = [this](std::int64_t frame) {
    return static_cast<REFERENCE_TIME>(static_cast<__int128>(frame) * 10000000 / FRate);
  };
  REFERENCE_TIME start = stamp(FPendingFrom);
  // Computed from the frame number rather than by adding a duration, so rounding does not build up
  // and one sample's stop equals the next one's start.
  REFERENCE_TIME stop = stamp(FPendingFrom + bytes / static_cast<long>(FBlockAlign));
  out->SetTime(&start, &stop);
  out->SetSyncPoint(TRUE);
  // Success codes other than S_OK, such as S_FALSE, also count as a refusal.
  if (FFilter->Output()->Deliver(out.get()) != S_OK)
    FDeliveryFailed = true;
}

}  // namespace dshow
