// Copying between audio buffers (channels paired by speaker, widths
// converted), the column width converter, the rate and format conversion of a
// whole buffer, and single channels as integer or real buffers.
#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVSimpleAudioBufferCore.h"
#include "audio/IPPExtraFunctions.h"
#include "platform/acm/Acm.h"
#include "rtl/SysUtils.h"
#include "signal/primitives/FVBasicDispatcher.h"
#include "signal/primitives/TRBasicDispatcher.h"

using namespace fvaudio;
namespace X = IPPExtraFunctions;
namespace FV = FVBasicDispatcher;
namespace TR = TRBasicDispatcher;

namespace {


// Sets a column of rows samples of S bytes to the line's silence.
void ClearColumn(Cardinal S, std::uint8_t* p, int step, Cardinal rows) {
  const IppiSize roi = Column(rows);
  switch (S) {
    // 8-bit silence is 127, the value Get8 turns into 0; the signed widths use 0.
    case 1: FV::ippiSet_8u_C1R(127, p, step, roi); break;
    case 2: FV::ippiSet_16s_C1R(0, P<Ipp16s>(p), step, roi); break;
    case 3: X::ippiSet_24s_C1R(0, p, step, roi); break;
    case 4: FV::ippiSet_32s_C1R(0, P<Ipp32s>(p), step, roi); break;
    default: break;
  }
}

// Copies one channel between buffers of the same sample width. Both steps are in bytes and may
// differ, and only S bytes in each row are written, so neighbouring channels of the destination
// are kept.
void CopyColumn(Cardinal S, const std::uint8_t* s, int ss, std::uint8_t* d, int ds, Cardinal rows) {
  const IppiSize roi = Column(rows);
  switch (S) {
    case 1: FV::ippiCopy_8u_C1R(s, ss, d, ds, roi); break;
    case 2: FV::ippiCopy_16s_C1R(P<Ipp16s>(s), ss, P<Ipp16s>(d), ds, roi); break;
    case 3: X::ippiCopy_24s_C1R(s, ss, d, ds, roi); break;
    case 4: TR::ippiCopy_32s_C1R(P<Ipp32s>(s), ss, P<Ipp32s>(d), ds, roi); break;
    default: break;
  }
}

}  // namespace

namespace {

// The width conversion of Count samples: one column (row strides SrcStep and
// DstStep) or, with AVector, Count consecutive samples of each width.
void Convert(const std::uint8_t* Src, Integer SrcBits, Integer SrcStep, std::uint8_t* Dst, Integer DstBits,
             Integer DstStep, Integer Count, bool AVector) {
  // An empty run or a missing pointer is ignored without an error.
  if (Count <= 0 || !Src || !Dst)
    return;
  // The signal line's routines walk rows: a vector is one row of Count samples.
  const IppiSize rows = AVector ? IppiSize{Count, 1} : IppiSize{1, Count};
  // Byte length of one row on each side: 960 samples from 8 to 16 bits give 960 and 1920. For a
  // column the given strides are used as they are.
  const int rs = AVector ? Count * (SrcBits / 8) : SrcStep, rd = AVector ? Count * (DstBits / 8) : DstStep;
  // The audio package's routines step per sample.
  const IppiSize roi = {1, Count};
  // Distance in bytes from one sample to the next. A vector from 8 to 24 bits steps by 1 and 3, so
  // the same one-column region serves both forms.
  const int s = AVector ? SrcBits / 8 : SrcStep, d = AVector ? DstBits / 8 : DstStep;
  constexpr int fast = ippAlgHintFast;
  // The two widths make one key, source times 100 plus destination: 16 to 24 bits is 1624. FV
  // routines take the row form (rs, rd, rows) and X routines the per-sample form (s, d, roi);
  // mixing the two sets would walk the wrong bytes. Only the narrowing cases take the hint.
  switch (SrcBits * 100 + DstBits) {
    case 816: FV::ippiScale_8u16s_C1R(Src, rs, P<Ipp16s>(Dst), rd, rows); break;
    case 824: X::ippiScale_8u24s_C1R(Src, s, Dst, d, roi); break;
    case 832: FV::ippiScale_8u32s_C1R(Src, rs, P<Ipp32s>(Dst), rd, rows); break;
    case 1608: FV::ippiScale_16s8u_C1R(P<Ipp16s>(Src), rs, Dst, rd, rows, fast); break;
    case 1624: X::ippiScale_16s24s_C1R(P<Ipp16s>(Src), s, Dst, d, roi); break;
    case 1632: X::ippiScale_16s32s_C1R(P<Ipp16s>(Src), s, P<Ipp32s>(Dst), d, roi); break;
    case 2408: X::ippiScale_24s8u_C1R(Src, s, Dst, d, roi, fast); break;
    case 2416: X::ippiScale_24s16s_C1R(Src, s, P<Ipp16s>(Dst), d, roi, fast); break;
    case 2432: X::ippiScale_24s32s_C1R(Src, s, P<Ipp32s>(Dst), d, roi); break;
    case 3208: FV::ippiScale_32s8u_C1R(P<Ipp32s>(Src), rs, Dst, rd, rows, fast); break;
    case 3216: X::ippiScale_32s16s_C1R(P<Ipp32s>(Src), s, P<Ipp16s>(Dst), d, roi, fast); break;
    case 3224: X::ippiScale_32s24s_C1R(P<Ipp32s>(Src), s, Dst, d, roi, fast); break;
    // Equal widths have no case and write nothing, so callers must copy those samples themselves,
    // as CopyToAudio does.
    default: break;
  }
}

}  // namespace

// The column form of Convert: SrcStep and DstStep are the bytes between successive samples of one
// channel, normally the frame sizes, and Count is in samples.
void ConvertBits(const std::uint8_t* Src, Integer SrcBits, Integer SrcStep, std::uint8_t* Dst, Integer DstBits,
                 Integer DstStep, Integer Count) {
  Convert(Src, SrcBits, SrcStep, Dst, DstBits, DstStep, Count, false);
}

void TFVAudioBuffer::CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex,
                            Cardinal Count) {
  // A destination that is not an audio buffer has no speakers or sample width to match, so it gets
  // the base class's copy.
  if (TFVAudioBuffer* dest = ObjectOf(Dest.get()))
    CopyToAudio(SourceIndex, dest, DestIndex, Count);
  else
    TTRBufferIntf::CopyTo(SourceIndex, Dest, DestIndex, Count);
}

void TFVAudioBuffer::CopyToAudio(Cardinal ASourceIndex, TFVAudioBuffer* Dest, Cardinal ADestIndex, Cardinal ACount) {
  if (!Dest)
    RaiseIntfCastError();
  // The sum is taken in 64 bits: in 32 bits an index of 4294967295 plus 2 would wrap to 1 and
  // pass.
  if (std::uint64_t{ASourceIndex} + ACount > SampleFrames())
    TRRaiseIndexError("Index out of range = %u", ASourceIndex);
  // The destination is not grown here, so the caller must size it first, as ConvertBuffers does.
  if (std::uint64_t{ADestIndex} + ACount > Dest->SampleFrames())
    TRRaiseIndexError("Index out of range = %u", ADestIndex);
  const Cardinal sS = SampleBytes(FSampleBitWidth), dS = SampleBytes(Dest->FSampleBitWidth);
  // This follows the range checks, so even a copy of no frames raises when its start lies beyond
  // the end.
  if (ACount == 0 || sS == 0 || dS == 0)
    return;
  // The destination is made writable first: it may share this block.
  std::uint8_t* dst = Dest->Modify() + std::size_t{ADestIndex} * Dest->FDataStep;
  const std::uint8_t* src = Read() + std::size_t{ASourceIndex} * FDataStep;
  const int ss = static_cast<int>(FDataStep), ds = static_cast<int>(Dest->FDataStep);
  const Cardinal sBits = FSampleBitWidth, dBits = Dest->FSampleBitWidth;
  // Two layouts of the same channels without gaps in their frames: one run
  // over all the samples.
  if (FChannels == Dest->FChannels && FChannelMask == Dest->FChannelMask && FDataStep == FChannels * sS &&
      Dest->FDataStep == FChannels * dS && static_cast<Cardinal>(std::popcount(FVMaskOf(FChannelMask))) >= FChannels &&
      std::uint64_t{ACount} * FChannels <= 0x7FFFFFFF) {
    // Samples of all channels together; the last test above keeps the product within Integer.
    const auto n = static_cast<Integer>(ACount * FChannels);
    // Equal widths are moved as bytes. memmove is needed because a buffer may be copied onto
    // itself with overlapping ranges.
    if (sBits == dBits)
      std::memmove(dst, src, std::size_t{ACount} * FDataStep);
    else
      Convert(src, static_cast<Integer>(sBits), ss, dst, static_cast<Integer>(dBits), ds, n, true);
    return;
  }
  // Pairs of source and destination channel. Channels only the source has are dropped, and a mono
  // source is not spread over the other speakers as WholeBuffer does.
  std::vector<std::pair<Cardinal, Cardinal>> pairs;
  // Channels only the destination has are cleared first, then the pairs copied.
  WalkSpeakers(
      FVMaskOf(FChannelMask), FChannels, FVMaskOf(Dest->FChannelMask), Dest->FChannels,
      [&](Cardinal i, Cardinal j) { pairs.emplace_back(i, j); },
      [&](Cardinal j) { ClearColumn(dS, dst + j * dS, ds, ACount); });
  // The channel offsets use each side's own sample size: channel 1 of a 24-bit source starts at
  // byte 3, channel 1 of a 16-bit destination at byte 2.
  for (auto [i, j] : pairs) {
    if (sBits == dBits)
      CopyColumn(sS, src + i * sS, ss, dst + j * dS, ds, ACount);
    else
      ConvertBits(src + i * sS, static_cast<Integer>(sBits), ss, dst + j * dS, static_cast<Integer>(dBits), ds,
                  static_cast<Integer>(ACount));
  }
}

// ------------------------------------------------------------ channels
template <class R, class Put>
Ref<R> TFVAudioBuffer::Strip(Cardinal channel, Cardinal ABits, Put APut) {
  CheckChannel(channel);
  const Cardinal S = ABits / 8;
  // The footprint runs from the frame's start to the end of this channel's sample, so a cut-off
  // last frame is not read past the block. With 10 bytes, a 4-byte step and 16-bit channel 0, (10
  // - 2) / 4 + 1 gives 3, which the whole-frame count 10 / 4 limits to 2. A zero step gives no
  // frames and is not divided by.
  const Cardinal frames =
      FitFrames(GetByteSize(), FDataStep, (channel + 1) * S, FDataStep ? GetByteSize() / FDataStep : 0);
  // The result type R decides at compile time whether an integer or a real buffer is made; only
  // the chosen branch has to match the return type.
  Ref<R> result = [&] {
    if constexpr (std::is_same_v<R, ITRIntegerBuffer>)
      return TTRIntegerBuffer::CreateSize(frames);
    else
      return TTRRealBuffer::CreateSize(frames);
  }();
  if (frames == 0)
    return result;
  auto* out = result->Write();
  const std::uint8_t* p = FDataPtr + std::size_t{channel} * S;
  for (Cardinal f = 0; f < frames; ++f, p += FDataStep)
    out[f] = APut(p);
  return result;
}

namespace {
// Removes the 127 offset of 8-bit samples: 127 becomes 0, 0 becomes -127 and 255 becomes 128.
std::int32_t Get8(const std::uint8_t* p) { return std::int32_t{*p} - 127; }
// memcpy reads the sample at any address, since a frame step need not keep it aligned; the return
// then extends the sign.
std::int32_t Get16(const std::uint8_t* p) {
  std::int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
std::int32_t Get24(const std::uint8_t* p) { return X::Convert24BitTo32Bit(p); }
std::int32_t Get32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

// The width is the caller's choice and Strip does not compare it with the format. GetChannel picks
// the variant that matches the buffer.
Ref<ITRIntegerBuffer> TFVAudioBuffer::Strip8Bits(Cardinal channel) { return Strip<ITRIntegerBuffer>(channel, 8, Get8); }
Ref<ITRIntegerBuffer> TFVAudioBuffer::Strip16Bits(Cardinal channel) { return Strip<ITRIntegerBuffer>(channel, 16, Get16); }
Ref<ITRIntegerBuffer> TFVAudioBuffer::Strip24Bits(Cardinal channel) { return Strip<ITRIntegerBuffer>(channel, 24, Get24); }
Ref<ITRIntegerBuffer> TFVAudioBuffer::Strip32Bits(Cardinal channel) { return Strip<ITRIntegerBuffer>(channel, 32, Get32); }
// The real variants use the same readers as the integer ones, so values are not scaled to a range
// of 1: a 16-bit 32767 comes out as 32767.0.
Ref<ITRRealBuffer> TFVAudioBuffer::Strip8BitsReal(Cardinal channel) { return Strip<ITRRealBuffer>(channel, 8, Get8); }
Ref<ITRRealBuffer> TFVAudioBuffer::Strip16BitsReal(Cardinal channel) { return Strip<ITRRealBuffer>(channel, 16, Get16); }
Ref<ITRRealBuffer> TFVAudioBuffer::Strip24BitsReal(Cardinal channel) { return Strip<ITRRealBuffer>(channel, 24, Get24); }
Ref<ITRRealBuffer> TFVAudioBuffer::Strip32BitsReal(Cardinal channel) { return Strip<ITRRealBuffer>(channel, 32, Get32); }

Ref<ITRIntegerBuffer> TFVAudioBuffer::GetChannel(Cardinal channel) {
  // The container width decides, not the valid bits, so 24 valid bits in 32 are read as 32-bit
  // samples. Other widths give a null reference, which the caller has to expect.
  switch (FWaveFormat->Format.wBitsPerSample) {
    case 8: return Strip8Bits(channel);
    case 16: return Strip16Bits(channel);
    case 24: return Strip24Bits(channel);
    case 32: return Strip32Bits(channel);
    default: return nullptr;
  }
}

Ref<ITRRealBuffer> TFVAudioBuffer::GetChannelAsReal(Cardinal channel) {
  switch (FWaveFormat->Format.wBitsPerSample) {
    case 8: return Strip8BitsReal(channel);
    case 16: return Strip16BitsReal(channel);
    case 24: return Strip24BitsReal(channel);
    case 32: return Strip32BitsReal(channel);
    default: return nullptr;
  }
}

// ------------------------------------------------------------ rate change
namespace {

// The frames of ASource at AToRate, through the compression manager's PCM
// converter. Raises EConvertError when it refuses.
Ref<IFVAudioBuffer> Resample(TFVAudioBuffer* ASource, Cardinal AFromRate, Cardinal AToRate) {
  // A copy of the source's format whose rate is replaced by AFromRate, so the caller's rate counts
  // rather than the one stored in the buffer.
  TFVWaveFormatExtensible from = ASource->GetWaveFormat();
  from.Format.nSamplesPerSec = AFromRate;
  // PCM formats need this field to equal rate times frame size: 48000 frames of 4 bytes make
  // 192000. It is therefore recomputed for both rates.
  from.Format.nAvgBytesPerSec = AFromRate * from.Format.nBlockAlign;
  TFVWaveFormatExtensible to = from;
  to.Format.nSamplesPerSec = AToRate;
  to.Format.nAvgBytesPerSec = AToRate * to.Format.nBlockAlign;
  HACMSTREAM h = nullptr;
  // The two formats differ only in rate, so channels and width pass through. The non-real-time
  // flag admits converters that cannot keep up with playback.
  MMRESULT r = acmStreamOpen(&h, nullptr, &from.Format, &to.Format, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
  if (r != MMSYSERR_NOERROR)
    throw EConvertError(Format("Cannot convert the rate %u to %u: error %u", {from.Format.nSamplesPerSec, AToRate, r}));
  // Closes the stream on every way out, including the exceptions thrown below.
  struct Closer {
    HACMSTREAM h;
    ~Closer() { acmStreamClose(h, 0); }
  } closer{h};
  const Cardinal inBytes = ASource->SampleFrames() * ASource->GetDataStep();
  std::uint32_t outBytes = 0;
  if (inBytes && acmStreamSize(h, inBytes, &outBytes, 0) != MMSYSERR_NOERROR)
    throw EConvertError("Cannot size the rate conversion");
  // Room for what the converter keeps back until the end.
  outBytes += 4096u * to.Format.nBlockAlign;
  // The header takes a writable source pointer, so the converter is given a copy rather than the
  // buffer's own block.
  std::vector<std::uint8_t> in(ASource->Read(), ASource->Read() + inBytes);
  std::vector<std::uint8_t> out(outBytes);
  ACMSTREAMHEADER hdr{};
  hdr.cbStruct = sizeof hdr;
  hdr.pbSrc = in.data();
  hdr.cbSrcLength = inBytes;
  hdr.pbDst = out.data();
  hdr.cbDstLength = outBytes;
  if (acmStreamPrepareHeader(h, &hdr, 0) != MMSYSERR_NOERROR)
    throw EConvertError("Cannot prepare the rate conversion");
  // Start and end together make this one call the whole stream, so the converter also hands over
  // what it would otherwise hold for a next block.
  r = acmStreamConvert(h, &hdr, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
  // Unprepared before the result is tested, so the header is released after a failed conversion
  // too.
  acmStreamUnprepareHeader(h, &hdr, 0);
  if (r != MMSYSERR_NOERROR)
    throw EConvertError(Format("The rate conversion failed: error %u", {r}));
  // Counts what the converter really wrote, not the room provided, in whole frames: 1002 bytes of
  // 4-byte frames give 250.
  const Cardinal frames = to.Format.nBlockAlign ? hdr.cbDstLengthUsed / to.Format.nBlockAlign : 0;
  // The converter's frames are in the source's container, which its valid
  // bits alone may not name (24 in 32 bits, or 0): made in that container,
  // then given the source's valid bits.
  Ref<IFVAudioBuffer> result = TFVAudioBuffer::CreateDataEx(out.data(), AToRate, from.Format.wBitsPerSample,
                                                            from.Format.nChannels, frames,
                                                            FVSpeakersOf(from.dwChannelMask));
  TFVAudioBuffer::ObjectOf(result.get())->GetModifyFormat()->Samples.wValidBitsPerSample =
      from.Samples.wValidBitsPerSample;
  return result;
}

}  // namespace

void ConvertBuffers(const Ref<IFVAudioBuffer>& ASource, Cardinal AFromRate, Ref<IFVAudioBuffer>& ADest,
                    Cardinal AToRate) {
  TFVAudioBuffer* source = TFVAudioBuffer::ObjectOf(ASource.get());
  if (!source || !ADest)
    throw EConvertError("ConvertBuffers needs a source and a destination buffer");
  // With equal rates, or a rate of 0 on either side, the source itself is used and no resampling
  // takes place.
  Ref<IFVAudioBuffer> middle = ASource;
  if (AFromRate != AToRate && AFromRate != 0 && AToRate != 0)
    middle = Resample(source, AFromRate, AToRate);
  // Counted after resampling, since the new rate changes the number of frames.
  const Cardinal frames = middle->GetSize();
  // Sized before the copy, because CopyToAudio raises when the range does not fit the destination.
  // The copy then converts the sample width and pairs the speakers according to ADest's own
  // format.
  ADest->Resize(frames, false);
  middle->CopyTo(0, ADest, 0, frames);
}
