/*
 * Gives PCM audio value semantics on top of a reference-counted handle. Arithmetic and format work
 * go to the handle, while byte copies and single samples use the cached data pointer and format
 * facts directly. Several objects can share one handle, so direct access takes the caches again
 * first, and an operation that may move the handle to another block takes them again afterwards.
 * Writes go through Unique before touching bytes, because the cached pointer may belong to a
 * shared container.
 */
#include "generic/FVCAudioBuffer.h"

#include <cstring>
#include <vector>

TFVCAudioBuffer::TFVCAudioBuffer() : FIntf(TFVAudioBuffer::Create()) { Init(); }

TFVCAudioBuffer::TFVCAudioBuffer(int ARate, int ABitsPerSample, int AChannels, int ASize)
    : FIntf(TFVAudioBuffer::CreateSize(TRCCheckedCount(ARate), TRCCheckedCount(ABitsPerSample),
                                       TRCCheckedCount(AChannels), TRCCheckedCount(ASize))) {
  Init();
}

TFVCAudioBuffer::TFVCAudioBuffer(int ARate, int ABitsPerSample, int AChannels, int ASize, Cardinal AChannelMask)
    : FIntf(TFVAudioBuffer::CreateSizeEx(TRCCheckedCount(ARate), TRCCheckedCount(ABitsPerSample),
                                         TRCCheckedCount(AChannels), TRCCheckedCount(ASize),
                                         TFVSpeakers::FromBits(AChannelMask))) {
  Init();
}

TFVCAudioBuffer::TFVCAudioBuffer(TFVAudioBuffer* AHandle) : FIntf(static_cast<IFVAudioBuffer*>(AHandle)) { Init(); }

TFVCAudioBuffer::TFVCAudioBuffer(const Ref<IFVAudioBuffer>& AIntf) : FIntf(AIntf) { Init(); }

// The base copy constructor takes nothing from Other, so the state comes from the new handle and
// from the caches that Init fills.
TFVCAudioBuffer::TFVCAudioBuffer(const TFVCAudioBuffer& Other)
    : TPXCMediaBuffer(Other), FIntf(TFVAudioBuffer::CreateCopy(Other.FIntf.get())) {
  Init();
}

// Ends the construction in every constructor. A null interface throws before the handle is used,
// and the downcast is unchecked, so the interface must belong to a TFVAudioBuffer.
void TFVCAudioBuffer::Init() {
  if (!FIntf)
    throw EInvalidPointer("An audio value object needs an audio buffer");
  FBuffer = static_cast<TFVAudioBuffer*>(FIntf.get());
  PopulateCahces();
}

void TFVCAudioBuffer::PopulateCahces() const { Sync(); }

void TFVCAudioBuffer::Sync() const {
  TFVAudioBuffer* h = FBuffer;
  // This is the read pointer with its const cast away; it does not make the container private.
  // Call Unique before writing through FData.
  FData = const_cast<void*>(h->TTRGenericBuffer::ByteRead());
  FByteSize = h->TFVAudioBuffer::GetByteSize();
  FSize = h->TFVAudioBuffer::GetSize();
  FChannels = h->TFVAudioBuffer::GetChannels();
  FBitsPerSample = h->TFVAudioBuffer::GetBitsPerSample();
  FDataStep = h->TFVAudioBuffer::GetDataStep();
  FSampleBitWidth = h->TFVAudioBuffer::GetSampleBitWidth();
  FSamplesPerSecond = h->TFVAudioBuffer::GetSamplesPerSecond();
  FChannelMask = static_cast<Cardinal>(h->TFVAudioBuffer::GetChannelMask().Bits());
}

void TFVCAudioBuffer::Assign(Integer AValue) {
  FBuffer->SetValue(AValue);
  PopulateCahces();
}

void TFVCAudioBuffer::Assign(const TFVCAudioBuffer& Other) {
  if (&Other == this)
    return;
  FBuffer->Assign(Ref<ITRDataBuffer>(Other.FBuffer->GetDataBufferIntf()));
  PopulateCahces();
}

void TFVCAudioBuffer::Assign(const std::uint8_t* AData, int ACount) {
  Sync();
  // Widened before multiplying, so that a large count does not wrap in 32 bits where size_t is
  // wider: 100 frames of 4 bytes give 400.
  const std::size_t bytes = std::size_t(TRCCheckedCount(ACount)) * FDataStep;
  const auto* own = static_cast<const std::uint8_t*>(FData);
  std::vector<std::uint8_t> temp;
  // Resize may drop the old contents, so a source inside this buffer is saved first. The test is
  // for overlapping half-open ranges: own bytes 1000 to 1400 and a source from 1200 to 1600
  // overlap, as 1200 < 1400 and 1000 < 1600.
  if (bytes && AData < own + FByteSize && own < AData + bytes) {
    temp.assign(AData, AData + bytes);
    AData = temp.data();
  }
  Resize(ACount);
  if (bytes)
    std::memcpy(ByteWrite(), AData, std::min<std::size_t>(bytes, FByteSize));
}

void TFVCAudioBuffer::Resize(int AFrames) {
  FBuffer->Resize(TRCCheckedCount(AFrames), false);
  PopulateCahces();
}

void TFVCAudioBuffer::Copy(const TFVCAudioBuffer& Other) {
  // With one shared container the bytes are already the same, and a private copy would be wasted.
  if (Other.FBuffer->DataContainer() == FBuffer->DataContainer())
    return;
  Sync();
  Other.Sync();
  const Cardinal n = Other.GetByteSize();
  // Old contents are kept only when some of them survive: 100 bytes over a 400-byte buffer leave
  // bytes 100 to 399 as they were, while 400 or more replace everything.
  Unique(n < FByteSize);
  const Cardinal m = std::min(FByteSize, n);
  if (m)
    std::memcpy(FData, Other.FData, m);
}

void TFVCAudioBuffer::Zero() {
  Sync();
  // Assign stores AValue + 127 in 8-bit samples, so zero level is the byte 127 and clearing the
  // bytes would not give it.
  if (FSampleBitWidth == 8) {
    Assign(0);
    return;
  }
  std::uint8_t* p = ByteWrite();
  if (FByteSize)
    std::memset(p, 0, FByteSize);
}

// The handle may move to another block while it computes, so the caches are taken again after this
// and the other arithmetic calls.
void TFVCAudioBuffer::Add(Integer V) {
  FBuffer->AddValue(V);
  PopulateCahces();
}
void TFVCAudioBuffer::Subtract(Integer V) {
  FBuffer->SubtractValue(V);
  PopulateCahces();
}
void TFVCAudioBuffer::Multiply(Integer V) {
  FBuffer->MultiplyValue(V);
  PopulateCahces();
}
void TFVCAudioBuffer::Divide(Integer V) {
  FBuffer->DivideValue(V);
  PopulateCahces();
}
void TFVCAudioBuffer::Add(const TFVCAudioBuffer& O) {
  FBuffer->Add(O.FIntf);
  PopulateCahces();
}
void TFVCAudioBuffer::Subtract(const TFVCAudioBuffer& O) {
  FBuffer->Subtract(O.FIntf);
  PopulateCahces();
}
void TFVCAudioBuffer::Multiply(const TFVCAudioBuffer& O) {
  FBuffer->Multiply(O.FIntf);
  PopulateCahces();
}
void TFVCAudioBuffer::Divide(const TFVCAudioBuffer& O) {
  FBuffer->Divide(O.FIntf);
  PopulateCahces();
}

// Walks both masks at once, counting the channels passed in each. With frame mask 0x3 and buffer
// mask 0x6, position 0 only raises k to 1, position 1 pairs frame channel 1 with buffer channel 0,
// and position 2 has no partner, so buffer channel 1 stays untouched. Mask bits from 18 up take no
// part.
template <class Op>
void TFVCAudioBuffer::FrameWise(const TFVCAudioBufferSample& AFrame, Op op) {
  const std::uint64_t m = AFrame.GetChannelMask().Bits();
  Sync();
  const std::uint64_t n = FChannelMask;
  // Read every value first: the frame may belong to this very buffer.
  std::vector<std::pair<Integer, Integer>> todo;
  Integer k = 0;  // the rank of p in the frame's mask
  Integer j = 0;  // the rank of p in this buffer's mask
  for (int p = 0; p < 18; ++p) {
    const bool inM = (m >> p) & 1;
    const bool inN = (n >> p) & 1;
    if (inM && inN)
      todo.emplace_back(j, static_cast<Integer>(AFrame[static_cast<Cardinal>(k)]));
    k += inM;
    j += inN;
  }
  for (const auto& [channel, value] : todo)
    op(channel, value);
  PopulateCahces();
}

void TFVCAudioBuffer::Assign(const TFVCAudioBufferSample& F) {
  FrameWise(F, [this](Integer c, Integer v) { FBuffer->SetChannelValue(c, v); });
}
void TFVCAudioBuffer::Add(const TFVCAudioBufferSample& F) {
  FrameWise(F, [this](Integer c, Integer v) { FBuffer->AddChannelValue(c, v); });
}
void TFVCAudioBuffer::Subtract(const TFVCAudioBufferSample& F) {
  FrameWise(F, [this](Integer c, Integer v) { FBuffer->SubChannelValue(c, v); });
}
void TFVCAudioBuffer::Multiply(const TFVCAudioBufferSample& F) {
  FrameWise(F, [this](Integer c, Integer v) { FBuffer->MulChannelValue(c, v); });
}
void TFVCAudioBuffer::Divide(const TFVCAudioBufferSample& F) {
  FrameWise(F, [this](Integer c, Integer v) { FBuffer->DivChannelValue(c, v); });
}

Integer TFVCAudioBuffer::GetItem(Cardinal AChannel, Cardinal AFrame) const {
  Sync();
  if (AChannel >= FChannels || AFrame >= FSize)
    return 0;
  // In 16-bit stereo with a step of 4, channel 1 of frame 10 starts at byte 10 x 4 + 1 x 2 = 42.
  const std::uint8_t* p = static_cast<const std::uint8_t*>(FData) + std::size_t(AFrame) * FDataStep + std::size_t(AChannel) * (FSampleBitWidth / 8);
  switch (FSampleBitWidth) {
    case 8:
      return static_cast<std::int8_t>(p[0]);
    case 16: {
      std::int16_t v;
      // memcpy reads the sample without needing an aligned address.
      std::memcpy(&v, p, 2);
      return v;
    }
    case 24: {
      const std::uint32_t u = p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
      // Extends the sign from bit 23: the bytes FF FF FF give 0xFFFFFF, the xor 0x7FFFFF, and the
      // subtraction -1.
      return static_cast<Integer>(u ^ 0x800000u) - 0x800000;
    }
    case 32: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default:
      return 0;
  }
}

void TFVCAudioBuffer::SetItem(Cardinal AChannel, Cardinal AFrame, Integer AValue) {
  Sync();
  if (AChannel >= FChannels || AFrame >= FSize)
    return;
  // An unsupported width leaves before ByteModify, so it causes no private copy.
  const Cardinal width = FSampleBitWidth;
  if (width != 8 && width != 16 && width != 24 && width != 32)
    return;
  std::uint8_t* p = ByteModify() + std::size_t(AFrame) * FDataStep + std::size_t(AChannel) * (width / 8);
  auto u = static_cast<std::uint32_t>(AValue);
  // Keeps a negative value negative when its high byte is cut off: -16777215 has the low bytes
  // 0x000001 and is stored as 0x800001.
  if (width == 24 && AValue < 0)
    u |= 0x800000u;
  // Stores the low byte first and drops the bits above the width without clamping, so 70000 in 16
  // bits becomes 4464.
  for (Cardinal b = 0; b < width / 8; ++b)
    p[b] = static_cast<std::uint8_t>(u >> (8 * b));
}

// Compares size and bytes only; rate, channels and mask do not count. The zero-size case keeps
// memcmp away from a pointer that may be null.
bool TFVCAudioBuffer::IsEqual(const TFVCAudioBuffer& Other) const {
  Sync();
  Other.Sync();
  return FByteSize == Other.GetByteSize() && (FByteSize == 0 || std::memcmp(FData, Other.FData, FByteSize) == 0);
}
