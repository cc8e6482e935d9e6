/*
 * Creates audio buffer handles and implements their sample access, comparison and resizing. Makers
 * that take a format go through MakeBuffer, which sizes a block, writes the header, copies the
 * samples and hands the block to a new handle; the others attach a handle to an existing block.
 * After a handle gets a block, PopulateCahces must run, since the sample methods rely on the
 * fields and the data pointer it takes from the header. FCharSize counts header and samples
 * together, so the size methods subtract the data offset.
 */
#include "audio/FVSimpleAudioBuffer.h"

#include <cstring>
#include <memory>

#include "audio/FVSimpleAudioBufferCore.h"
#include "audio/IPPExtraFunctions.h"
#include "rtl/SysUtils.h"
#include "signal/primitives/FVBasicDispatcher.h"
#include "signal/primitives/TRBasicDispatcher.h"

using namespace fvaudio;

constinit const rtl::Unit FVSimpleAudioBufferUnit{
    "FVSimpleAudioBuffer", nullptr, nullptr,
    {&TRSimpleDataBufferUnit, &FVBasicDispatcherUnit, &TRBasicDispatcherUnit}};

namespace {

// The byte size of a block for AFrames frames of AFormat; raises ERangeError
// above the pool's limit.
Cardinal BlockBytes(const TFVWaveFormatExtensible& AFormat, Cardinal AFrames) {
  // Computed in 64 bits so that a large frame count cannot wrap round and pass the limit check.
  // 44100 frames of 4 bytes give 176400 + 40 = 176440.
  const std::uint64_t bytes = std::uint64_t{AFrames} * AFormat.Format.nBlockAlign + FVHeaderSize;
  if (bytes > TRMaxBlockSize)
    TRRaiseSizeError(bytes);
  return static_cast<Cardinal>(bytes);
}

// A new buffer of AFrames frames in AFormat, with the sample bytes from AData
// when given.
Ref<IFVAudioBuffer> MakeBuffer(const TFVWaveFormatExtensible& AFormat, Cardinal AFrames, const void* AData) {
  const Cardinal bytes = BlockBytes(AFormat, AFrames);
  // The unique_ptr owns the block until the handle exists, so an exception in between does not
  // leak it.
  std::unique_ptr<TFVSmartAudioBuffer> block(new TFVSmartAudioBuffer(bytes));
  std::memcpy(block->Block(), &AFormat, FVHeaderSize);
  // AData must hold AFrames times the block align in bytes. The cast to int cannot overflow, as
  // BlockBytes has already limited the size.
  if (AData && bytes > FVHeaderSize)
    TRBasicDispatcher::ippsCopy_8u(static_cast<const Ipp8u*>(AData), block->Block() + FVHeaderSize,
                                   static_cast<int>(bytes - FVHeaderSize));
  Ref<IFVAudioBuffer> r = Make<TFVAudioBuffer, IFVAudioBuffer>(block.get(), bytes);
  block.release();  // the handle holds it now
  return r;
}

}  // namespace

// ------------------------------------------------------------ constructors
TFVAudioBuffer::TFVAudioBuffer(TFVSmartAudioBuffer* ABlock, Cardinal ACharSize, ITRData* AOther)
    : TTRBufferIntf(AOther, ABlock, ACharSize) {
  // Runs after the base has taken the block, because it reads the header through GetBuffer.
  PopulateCahces();
}

TFVAudioBuffer::TFVAudioBuffer(TFVAudioBuffer* Other)
    : TTRBufferIntf(static_cast<IFVAudioBuffer*>(Other), Other->GetBuffer(), Other->FCharSize) {
  PopulateCahces();
}

Ref<IFVAudioBuffer> TFVAudioBuffer::Create() { return MakeBuffer(FVDefaultWaveFormat(), 0, nullptr); }

Ref<IFVAudioBuffer> TFVAudioBuffer::CreateSize(Cardinal ARate, Cardinal ABitsPerSample, Cardinal AChannels,
                                               Cardinal ASize) {
  return MakeBuffer(FVMakeWaveFormat(ARate, ABitsPerSample, AChannels, FVLowestSpeakers(AChannels)), ASize,
                    nullptr);
}

Ref<IFVAudioBuffer> TFVAudioBuffer::CreateSizeEx(Cardinal ARate, Cardinal ABitsPerSample, Cardinal AChannels,
                                                 Cardinal ASize, TFVSpeakers ASpeakerMask) {
  const std::uint32_t mask =
      ASpeakerMask.Empty() ? FVLowestSpeakers(AChannels) : FVCutSpeakerMask(FVMaskOf(ASpeakerMask), AChannels);
  return MakeBuffer(FVMakeWaveFormat(ARate, ABitsPerSample, AChannels, mask), ASize, nullptr);
}

Ref<IFVAudioBuffer> TFVAudioBuffer::CreateData(const void* AData, Cardinal ARate, Cardinal ABitsPerSample,
                                               Cardinal AChannels, Cardinal ASize) {
  return MakeBuffer(FVMakeWaveFormat(ARate, ABitsPerSample, AChannels, FVLowestSpeakers(AChannels)), ASize, AData);
}

Ref<IFVAudioBuffer> TFVAudioBuffer::CreateDataEx(const void* AData, Cardinal ARate, Cardinal ABitsPerSample,
                                                 Cardinal AChannels, Cardinal ASize, TFVSpeakers ASpeakerMask) {
  return MakeBuffer(FVMakeWaveFormat(ARate, ABitsPerSample, AChannels, FVMaskOf(ASpeakerMask)), ASize, AData);
}

Ref<IFVAudioBuffer> TFVAudioBuffer::CreateWaveFormat(const TFVWaveFormatExtensible* AWaveFormat, Cardinal ASize) {
  if (!AWaveFormat)
    return CreateSize(11025, 8, 1, ASize);
  return CreateSizeEx(AWaveFormat->Format.nSamplesPerSec, AWaveFormat->Samples.wValidBitsPerSample,
                      AWaveFormat->Format.nChannels, ASize, FVSpeakersOf(AWaveFormat->dwChannelMask));
}

Ref<IFVAudioBuffer> TFVAudioBuffer::CreateEx(TFVAudioBuffer* Other) {
  if (!Other)
    RaiseIntfCastError();
  return Make<TFVAudioBuffer, IFVAudioBuffer>(Other);
}

TFVAudioBuffer* TFVAudioBuffer::ObjectOf(ITRData* AData) noexcept {
  return AData ? dynamic_cast<TFVAudioBuffer*>(AData->GetInstance()) : nullptr;
}

Ref<IFVAudioBuffer> TFVAudioBuffer::CreateUniversal(ITRData* Other) {
  if (TFVAudioBuffer* audio = ObjectOf(Other))
    return CreateEx(audio);
  // Another kind of handle on an audio storage block (it sees the whole
  // block, header included).
  TTRGenericBuffer* handle = TRBufferObjectOf(Other);
  auto* block = dynamic_cast<TFVSmartAudioBuffer*>(handle->DataContainer());
  if (!block)
    RaiseIntfCastError();
  // The size becomes FCharSize of the new handle, so it is limited to the block to keep the frame
  // count from reaching past its end.
  Cardinal size = handle->GetDataBufferIntf()->GetByteSize();
  if (size > block->AllocatedSize())
    size = block->AllocatedSize();
  return Make<TFVAudioBuffer, IFVAudioBuffer>(block, size, Other);
}

Ref<ITRData> TFVAudioBuffer::MakeCopy() { return Make<TFVAudioBuffer, ITRData>(this); }

void TFVAudioBuffer::Assign(const Ref<ITRDataBuffer>& OtherBuffer) {
  TTRGenericBuffer* other = TRBufferObjectOf(OtherBuffer.get());
  // Tested before the switch because GetBuffer casts without a check and would treat any other
  // container as an audio block.
  if (!dynamic_cast<TFVSmartAudioBuffer*>(other->DataContainer()))
    RaiseIntfCastError();
  TTRBufferIntf::Assign(OtherBuffer);
}

// ------------------------------------------------------------ the handle
void TFVAudioBuffer::PopulateCahces() {
  TFVSmartAudioBuffer* block = GetBuffer();
  FWaveFormat = block->GetRawData();
  FChannels = FWaveFormat->Format.nChannels;
  FSampleBitWidth = FWaveFormat->Format.wBitsPerSample;
  FDataStep = FWaveFormat->Format.nBlockAlign;
  FChannelMask = FVSpeakersOf(FWaveFormat->dwChannelMask);
  FBitsPerSample = FWaveFormat->Samples.wValidBitsPerSample;
  // 18 is the size of the plain WAVEFORMATEX, and cbSize counts the bytes that follow it: 22 gives
  // the usual 40.
  FDataOffset = Cardinal{FWaveFormat->Format.cbSize} + 18;
  // A header that claims more than the block holds has no samples.
  if (FDataOffset > block->AllocatedSize())
    FDataOffset = block->AllocatedSize();
  FDataPtr = block->Block() + FDataOffset;
}

Cardinal TFVAudioBuffer::GetByteSize() { return FCharSize > FDataOffset ? FCharSize - FDataOffset : 0; }

// A partial last frame is dropped: 1002 sample bytes at 4 per frame are 250 frames. A block align
// of 0 gives no frames instead of a division by zero.
Cardinal TFVAudioBuffer::GetSize() { return FDataStep ? GetByteSize() / FDataStep : 0; }

Cardinal TFVAudioBuffer::GetCharSize() {
  // Uses the header as it stands now, not the cached and limited FDataOffset, so the result can
  // differ from GetByteSize after a change through GetModifyFormat.
  const Cardinal offset = GetDataOffset();
  return FCharSize > offset ? FCharSize - offset : 0;
}

TFVSmartAudioBuffer* TFVAudioBuffer::MakeCopySize(Cardinal ASize) { return new TFVSmartAudioBuffer(ASize); }

Cardinal TFVAudioBuffer::SampleFrames() {
  // The third argument is the room the channels of one frame really take. A header with 2 channels
  // of 16 bits but a block align of 2 needs 4 bytes there, so counting by block align alone would
  // let the last frame run over the end.
  return FitFrames(GetByteSize(), FDataStep, FChannels * SampleBytes(FSampleBitWidth), GetSize());
}

void TFVAudioBuffer::CheckChannel(Cardinal channel) const {
  if (channel >= FChannels)
    TRRaiseIndexError("Channel out of range = %u", channel);
}

// ---------------------------------------------------------------- format
Cardinal TFVAudioBuffer::GetSamplesPerSecond() { return FWaveFormat->Format.nSamplesPerSec; }

TFVWaveFormatExtensible TFVAudioBuffer::GetWaveFormat() {
  TFVWaveFormatExtensible f;
  std::memcpy(&f, FWaveFormat, FVHeaderSize);
  return f;
}

Cardinal TFVAudioBuffer::GetDataOffset() { return Cardinal{FWaveFormat->Format.cbSize} + 18; }

PFVWaveFormatExtensible TFVAudioBuffer::GetModifyFormat() {
  Unique(true);
  // Read after Unique, which may have moved the handle to a copy with its header at another
  // address.
  return FWaveFormat;
}

// ---------------------------------------------------------------- samples
namespace {

// Returns 8-bit samples as the raw byte, 0 to 255, without the 127 offset. The wider cases use
// memcpy because a sample need not be aligned in its frame. Any S other than 1, 2 or 3 reads four
// bytes.
Integer ReadSample(const std::uint8_t* p, Cardinal S) noexcept {
  switch (S) {
    case 1:
      return *p;
    case 2: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 3:
      return IPPExtraFunctions::Convert24BitTo32Bit(p);
    default: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Stores the low S bytes of value.
void WriteSample(std::uint8_t* p, Cardinal S, Integer value) noexcept {
  // The value is cut, not saturated: 70000 stored in 2 bytes becomes 4464. Going through unsigned
  // keeps the bytes of negative values in two's complement, so -2 is stored as FE FF.
  const auto u = static_cast<std::uint32_t>(value);
  for (Cardinal k = 0; k < S; ++k)
    p[k] = static_cast<std::uint8_t>(u >> (8 * k));
}

}  // namespace

Integer TFVAudioBuffer::GetItem(Cardinal index, Cardinal channel) {
  CheckChannel(channel);
  if (index >= SampleFrames())
    TRRaiseIndexError("Index out of range = %u", index);
  const Cardinal S = SampleBytes(FSampleBitWidth);
  // For 16-bit stereo, index 3 and channel 1 give 3 * 4 + 1 * 2 = byte 14.
  return ReadSample(FDataPtr + std::size_t{index} * FDataStep + std::size_t{channel} * S, S);
}

void TFVAudioBuffer::SetItem(Cardinal index, Cardinal channel, Integer value) {
  CheckChannel(channel);
  if (index >= SampleFrames())
    TRRaiseIndexError("Index out of range = %u", index);
  const Cardinal S = SampleBytes(FSampleBitWidth);
  // Modify comes after both checks, so a rejected index causes no copy. The address is built from
  // its result because the handle may have moved to another block.
  WriteSample(Modify() + std::size_t{index} * FDataStep + std::size_t{channel} * S, S, value);
}

// Compares raw samples, so 8-bit silence matches 127, not 0. A buffer without frames equals any
// value.
bool TFVAudioBuffer::IsEqualToValue(Integer value) {
  const Cardinal S = SampleBytes(FSampleBitWidth);
  const Cardinal frames = SampleFrames();
  for (Cardinal f = 0; f < frames; ++f)
    for (Cardinal c = 0; c < FChannels; ++c)
      if (ReadSample(FDataPtr + std::size_t{f} * FDataStep + std::size_t{c} * S, S) != value)
        return false;
  return true;
}

bool TFVAudioBuffer::IsEqualChannelValue(Integer channel, Integer value) {
  const Cardinal frames = SampleFrames();
  // Comes before the channel check, so an empty buffer answers True for any channel number.
  if (frames == 0)
    return true;
  // A negative channel turns into a huge unsigned number here and is rejected, which makes the
  // later cast to size_t valid.
  CheckChannel(static_cast<Cardinal>(channel));
  const Cardinal S = SampleBytes(FSampleBitWidth);
  for (Cardinal f = 0; f < frames; ++f)
    if (ReadSample(FDataPtr + std::size_t{f} * FDataStep + static_cast<std::size_t>(channel) * S, S) != value)
      return false;
  return true;
}

void TFVAudioBuffer::Resize(Cardinal Size, bool PreserveData) {
  // For 100 frames of 4 bytes after a 40-byte header this is 440, worked out in 64 bits so the
  // limit check sees the true size.
  const std::uint64_t wanted = std::uint64_t{Size} * FDataStep + FDataOffset;
  if (wanted > TRMaxBlockSize)
    TRRaiseSizeError(wanted);
  const auto bytes = static_cast<Cardinal>(wanted);
  // Shrinking, and growing within a block no other owner holds, stay in place.
  if (Size <= GetSize() || (pDataContainer->SingleOwner() && bytes <= GetBuffer()->AllocatedSize())) {
    // Each handle has its own FCharSize, so shrinking a shared block does not affect the other
    // handles. PreserveData plays no part here, and frames gained in place hold whatever the block
    // already contained.
    FCharSize = bytes;
    PopulateCahces();
    return;
  }
  TFVSmartAudioBuffer* old = GetBuffer();
  std::unique_ptr<TFVSmartAudioBuffer> fresh(MakeCopySize(bytes));
  // CopyFrom brings the header along with the samples. The other branch has to copy the header
  // itself, or PopulateCahces would read undefined bytes.
  if (PreserveData)
    fresh->CopyFrom(*old);
  else
    std::memcpy(fresh->Block(), old->Block(), std::min(FDataOffset, fresh->AllocatedSize()));
  // The old block must stay attached until the copy is done, since the switch may drop its last
  // owner. The caches still point into it until PopulateCahces runs.
  SwitchContainer(fresh.release());
  FCharSize = bytes;
  PopulateCahces();
}
