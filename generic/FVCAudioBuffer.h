// The value class of PCM audio buffers (see TRCGenericBuffer.h for the
// protocol): one audio handle, the format facts cached, and sample access by
// channel and frame. GetSize counts sample frames.
//
// Samples: 8-bit samples read back as the raw stored byte, signed (200 reads
// -56); 16-, 24- and 32-bit samples as signed values. A channel or frame at or
// beyond the buffer's reads 0 and is not written. Per-sample access makes the
// container private on every write; for loops take Modify once and work on
// the bytes (frame f at f x GetDataStep, channel c at c x width / 8).
//
// Frame-wise operations pair speakers by position: the value of the frame's
// speaker p goes to this buffer's channel that carries p.
#pragma once

#include "audio/FVSimpleAudioBuffer.h"
#include "generic/PXCMediaBuffer.h"

class TFVCAudioBuffer;

class TFVCAudioBufferSampleChannel {
public:
  TFVCAudioBufferSampleChannel(const TFVCAudioBuffer& ABuffer, Cardinal AFrame, Cardinal AChannel)
      : FBuffer(const_cast<TFVCAudioBuffer&>(ABuffer)), FFrame(AFrame), FChannel(AChannel) {}
  operator Integer() const;
  TFVCAudioBufferSampleChannel& operator=(Integer AValue);
  TFVCAudioBufferSampleChannel& operator=(const TFVCAudioBufferSampleChannel& Other) {
    return *this = static_cast<Integer>(Other);
  }

private:
  TFVCAudioBuffer& FBuffer;
  Cardinal FFrame;
  Cardinal FChannel;
};

// One frame of a buffer; holds no reference (must not outlive the buffer).
class TFVCAudioBufferSample {
public:
  TFVCAudioBufferSample(const TFVCAudioBuffer& ABuffer, Cardinal AFrame) : FBuffer(ABuffer), FFrame(AFrame) {}
  TFVCAudioBufferSampleChannel operator[](Cardinal AChannel) const { return {FBuffer, FFrame, AChannel}; }
  Cardinal GetChannels() const;
  TFVSpeakers GetChannelMask() const;

private:
  const TFVCAudioBuffer& FBuffer;
  Cardinal FFrame;
};

class TFVCAudioBuffer : public TPXCMediaBuffer {
public:
  // The default format (mono, 8 bits, 11025 Hz), no frames.
  TFVCAudioBuffer();
  TFVCAudioBuffer(int ARate, int ABitsPerSample, int AChannels, int ASize);
  TFVCAudioBuffer(int ARate, int ABitsPerSample, int AChannels, int ASize, Cardinal AChannelMask);
  // Wraps this very handle / the handle behind the interface (not a copy).
  explicit TFVCAudioBuffer(TFVAudioBuffer* AHandle);
  explicit TFVCAudioBuffer(const Ref<IFVAudioBuffer>& AIntf);
  // A second handle on Other's container.
  TFVCAudioBuffer(const TFVCAudioBuffer& Other);
  TFVCAudioBuffer(TFVCAudioBuffer&& Other) : TFVCAudioBuffer(static_cast<const TFVCAudioBuffer&>(Other)) {}
  // Both assignments are Assign: this handle shares Other's container.
  TFVCAudioBuffer& operator=(const TFVCAudioBuffer& Other) {
    Assign(Other);
    return *this;
  }
  TFVCAudioBuffer& operator=(TFVCAudioBuffer&& Other) {
    Assign(Other);
    return *this;
  }

  TObject* GetPasBuffer() const override { return FBuffer; }
  void PopulateCahces() const override;
  Cardinal GetSize() const override { return FBuffer->TFVAudioBuffer::GetSize(); }
  Ref<IFVAudioBuffer> GetIntf() const { return FIntf; }

  const std::uint8_t* ByteRead() const {
    Sync();
    return static_cast<const std::uint8_t*>(FData);
  }
  std::uint8_t* ByteWrite() {
    Unique(false);
    return static_cast<std::uint8_t*>(FData);
  }
  std::uint8_t* ByteModify() {
    Unique(true);
    return static_cast<std::uint8_t*>(FData);
  }
  const std::uint8_t* Read() const { return ByteRead(); }
  std::uint8_t* Write() { return ByteWrite(); }
  std::uint8_t* Modify() { return ByteModify(); }

  // Every sample of every channel (8-bit: the low byte of AValue + 127).
  void Assign(Integer AValue);
  void Assign(const TFVCAudioBuffer& Other);
  // Every frame takes AFrame's values, speaker by speaker.
  void Assign(const TFVCAudioBufferSample& AFrame);
  // ACount frames of GetDataStep bytes from AData (which may lie in this
  // buffer).
  void Assign(const std::uint8_t* AData, int ACount);
  // Contents are not kept unless the frame count stays the same.
  void Resize(int AFrames);
  // Copies Other's bytes over this buffer's first ones; the size stays.
  void Copy(const TFVCAudioBuffer& Other);
  // 8-bit: Assign(0); wider: every data byte 0.
  void Zero();
  void Add(Integer V);
  void Subtract(Integer V);
  void Multiply(Integer V);
  void Divide(Integer V);
  void Add(const TFVCAudioBuffer& O);
  void Subtract(const TFVCAudioBuffer& O);
  void Multiply(const TFVCAudioBuffer& O);
  void Divide(const TFVCAudioBuffer& O);
  void Add(const TFVCAudioBufferSample& F);
  void Subtract(const TFVCAudioBufferSample& F);
  void Multiply(const TFVCAudioBufferSample& F);
  void Divide(const TFVCAudioBufferSample& F);
  Integer GetItem(Cardinal AChannel, Cardinal AFrame) const;
  void SetItem(Cardinal AChannel, Cardinal AFrame, Integer AValue);
  bool IsEqual(const TFVCAudioBuffer& Other) const;
  void RemoveOwnerShip() { FBuffer->RemoveOwnerShip(); }

  TFVCAudioBufferSample operator[](Cardinal AFrame) const { return {*this, AFrame}; }

  // The format as the handle has it now (another object on it may have
  // changed it).
  Cardinal GetChannels() const { return FBuffer->TFVAudioBuffer::GetChannels(); }
  Cardinal GetBitsPerSample() const { return FBuffer->TFVAudioBuffer::GetBitsPerSample(); }
  Cardinal GetDataStep() const { return FBuffer->TFVAudioBuffer::GetDataStep(); }
  Cardinal GetSampleBitWidth() const { return FBuffer->TFVAudioBuffer::GetSampleBitWidth(); }
  Cardinal GetSamplesPerSecond() const { return FBuffer->TFVAudioBuffer::GetSamplesPerSecond(); }
  TFVSpeakers GetChannelMask() const { return FBuffer->TFVAudioBuffer::GetChannelMask(); }
  Cardinal GetByteSize() const { return FBuffer->TFVAudioBuffer::GetByteSize(); }

private:
  void Init();
  // Takes every cache again from the handle. Several value objects may wrap
  // one handle, and any of them may move it to another block or format; the
  // calls are qualified, so they are the handle's plain field reads.
  void Sync() const;
  // Applies op(channel, value) for every speaker both masks hold: the value
  // of the frame's channel carrying the speaker to this buffer's channel
  // carrying it.
  template <class Op>
  void FrameWise(const TFVCAudioBufferSample& AFrame, Op op);

  Ref<IFVAudioBuffer> FIntf;
  TFVAudioBuffer* FBuffer = nullptr;
  mutable Cardinal FChannels = 0;
  mutable Cardinal FBitsPerSample = 0;
  mutable Cardinal FDataStep = 0;
  mutable Cardinal FSampleBitWidth = 0;
  mutable Cardinal FSamplesPerSecond = 0;
  mutable Cardinal FChannelMask = 0;
};

inline TFVCAudioBufferSampleChannel::operator Integer() const { return FBuffer.GetItem(FChannel, FFrame); }
inline TFVCAudioBufferSampleChannel& TFVCAudioBufferSampleChannel::operator=(Integer AValue) {
  FBuffer.SetItem(FChannel, FFrame, AValue);
  return *this;
}
inline Cardinal TFVCAudioBufferSample::GetChannels() const { return FBuffer.GetChannels(); }
inline TFVSpeakers TFVCAudioBufferSample::GetChannelMask() const { return FBuffer.GetChannelMask(); }
