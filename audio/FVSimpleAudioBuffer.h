// The audio buffer: a time-stamped media buffer handle whose storage block
// (FVInternalStore.h) starts with its own wave format record followed by
// interleaved PCM frames of 8 (unsigned), 16, 24 (three packed bytes) or 32
// bits per sample, little-endian.
//
// Ownership: handles are reference-counted (Ref<IFVAudioBuffer>) and share
// blocks copy-on-write: Read never copies, Write makes the handle the single
// owner without keeping the samples (the header always survives), Modify keeps
// them. The pointers Read/Write/Modify and GetConstFormat return stay valid
// until the handle moves to another block (the next Write, Modify, Resize,
// Assign or value operation through it) or ends. A handle is not thread-safe:
// each thread works on its own handle; handles on one block may be used by
// different threads at once.
//
// Channels of two buffers are paired by speaker position, walking the speaker
// table; a walk ends at each buffer's channel count, so a mask with more
// speakers than channels never reaches outside a frame. 8-bit samples turn into
// signed values by subtracting 127, and signed values into 8-bit samples by
// adding 127 (the line's silence is 127).
//
// Bad input: a channel at or beyond GetChannels raises ERangeError "Channel
// out of range = %u", a frame index at or beyond GetSize "Index out of range =
// %u", and nothing is changed. Whatever a header claims (block align, channels,
// width, rate 0), nothing reads or writes outside the handle's block.
#pragma once

#include <cstdint>

#include "audio/FVInternalStore.h"
#include "audio/PXSimpleMediaBuffer.h"
#include "signal/buffers/TRIntegerBuffer.h"
#include "signal/buffers/TRRealBuffer.h"

extern const rtl::Unit FVSimpleAudioBufferUnit;

struct IFVAudioBuffer : IPXMediaBuffer {
  FV_IID("{49372BB8-FFDD-437C-A9D3-BA5DFB8A3B97}");
  virtual Cardinal GetChannels() = 0;
  virtual Cardinal GetBitsPerSample() = 0;   // valid bits
  virtual Cardinal GetSamplesPerSecond() = 0;
  virtual Cardinal GetDataStep() = 0;        // bytes per frame
  virtual TFVSpeakers GetChannelMask() = 0;
  virtual Cardinal GetSampleBitWidth() = 0;  // container bits
  virtual TFVWaveFormatExtensible GetWaveFormat() = 0;
  virtual Cardinal GetDataOffset() = 0;
  virtual bool IsEqualToValue(Integer value) = 0;
  virtual bool IsEqualChannelValue(Integer channel, Integer value) = 0;
  virtual const std::uint8_t* Read() = 0;
  virtual std::uint8_t* Write() = 0;
  virtual std::uint8_t* Modify() = 0;
  virtual Integer GetItem(Cardinal index, Cardinal channel) = 0;
  virtual void SetItem(Cardinal index, Cardinal channel, Integer value) = 0;
  virtual void Add(const Ref<IFVAudioBuffer>& Other) = 0;
  virtual void Subtract(const Ref<IFVAudioBuffer>& Other) = 0;
  virtual void Multiply(const Ref<IFVAudioBuffer>& Other) = 0;
  virtual void Divide(const Ref<IFVAudioBuffer>& Other) = 0;
  virtual void SetValue(Integer value) = 0;
  virtual void AddValue(Integer value) = 0;
  virtual void SubtractValue(Integer value) = 0;
  virtual void MultiplyValue(Integer value) = 0;
  virtual void DivideValue(Integer value) = 0;
  virtual void SetChannelValue(Integer channel, Integer value) = 0;
  virtual void AddChannelValue(Integer channel, Integer value) = 0;
  virtual void SubChannelValue(Integer channel, Integer value) = 0;
  virtual void MulChannelValue(Integer channel, Integer value) = 0;
  virtual void DivChannelValue(Integer channel, Integer value) = 0;
  virtual void Zero() = 0;
  virtual void MultiplyByReal(double value) = 0;
  virtual void Resize(Cardinal Size, bool PreserveData) = 0;
  virtual Ref<ITRIntegerBuffer> GetChannel(Cardinal channel) = 0;
  virtual Ref<ITRRealBuffer> GetChannelAsReal(Cardinal channel) = 0;
};

class TFVAudioBuffer : public TTRBufferIntf<TPXMediaBuffer, IFVAudioBuffer> {
public:
  FV_INTERFACES(IFVAudioBuffer, IPXMediaBuffer, ITRGenericBuffer, ITRDataBuffer, ITRData)

  // ---------------------------------------------------------- constructors
  // The handle constructors; use the static makers below.
  TFVAudioBuffer(TFVSmartAudioBuffer* ABlock, Cardinal ACharSize, ITRData* AOther = nullptr);
  // A new owner handle on Other's block (no data copied).
  explicit TFVAudioBuffer(TFVAudioBuffer* Other);

  // Mono, 8 bits, 11025 Hz, mask front left, no frames.
  static Ref<IFVAudioBuffer> Create();
  // ASize frames (contents undefined); mask: the lowest AChannels speakers.
  // Raises ERangeError when the block would exceed 2^30 bytes, before
  // anything is allocated.
  static Ref<IFVAudioBuffer> CreateSize(Cardinal ARate, Cardinal ABitsPerSample, Cardinal AChannels, Cardinal ASize);
  // As CreateSize; a non-empty mask is cut to its lowest AChannels speakers.
  static Ref<IFVAudioBuffer> CreateSizeEx(Cardinal ARate, Cardinal ABitsPerSample, Cardinal AChannels,
                                          Cardinal ASize, TFVSpeakers ASpeakerMask);
  // As CreateSize, then the sample bytes copied from AData (nullptr: none).
  static Ref<IFVAudioBuffer> CreateData(const void* AData, Cardinal ARate, Cardinal ABitsPerSample,
                                        Cardinal AChannels, Cardinal ASize);
  // As CreateData with the mask stored as passed.
  static Ref<IFVAudioBuffer> CreateDataEx(const void* AData, Cardinal ARate, Cardinal ABitsPerSample,
                                          Cardinal AChannels, Cardinal ASize, TFVSpeakers ASpeakerMask);
  // CreateSizeEx from a record's rate, valid bits, channels and mask (the
  // width comes from the valid bits; tag, container and block align unused).
  static Ref<IFVAudioBuffer> CreateWaveFormat(const TFVWaveFormatExtensible* AWaveFormat, Cardinal ASize);
  // A new handle on the block of Other (an audio buffer handle); raises the
  // interface-cast error for anything else.
  static Ref<IFVAudioBuffer> CreateEx(TFVAudioBuffer* Other);
  static Ref<IFVAudioBuffer> CreateUniversal(ITRData* Other);
  static Ref<IFVAudioBuffer> CreateCopy(IFVAudioBuffer* Other) { return CreateUniversal(Other); }
  // The audio buffer object behind an interface, or nullptr.
  static TFVAudioBuffer* ObjectOf(ITRData* AData) noexcept;

  // ------------------------------------------------------------ the handle
  Ref<ITRData> MakeCopy() override;
  // Shares the block of another audio buffer; anything else raises the
  // interface-cast error and changes nothing.
  void Assign(const Ref<ITRDataBuffer>& OtherBuffer) override;
  void CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex, Cardinal Count) override;
  Cardinal GetByteSize() override;
  Cardinal GetSize() override;
  void PopulateCahces() override;
  TPXTimeStamp* GetTimeStamp() override { return TPXMediaBuffer::GetTimeStamp(); }
  TFVSmartAudioBuffer* GetBuffer() const noexcept { return static_cast<TFVSmartAudioBuffer*>(pDataContainer); }
  void SetBuffer(TFVSmartAudioBuffer* ABuffer) { SetDataContainer(ABuffer); }
  // The frames whose every sample lies inside the handle's sample bytes: GetSize
  // unless a header claims more channels or wider samples than its block align.
  Cardinal SampleFrames();
  // A new storage block of ASize bytes.
  virtual TFVSmartAudioBuffer* MakeCopySize(Cardinal ASize);
  // The sample bytes computed from the header (FCharSize minus GetDataOffset).
  Cardinal GetCharSize();

  // ---------------------------------------------------------------- format
  Cardinal GetChannels() override { return FChannels; }
  Cardinal GetBitsPerSample() override { return FBitsPerSample; }
  Cardinal GetSamplesPerSecond() override;
  Cardinal GetDataStep() override { return FDataStep; }
  TFVSpeakers GetChannelMask() override { return FChannelMask; }
  Cardinal GetSampleBitWidth() override { return FSampleBitWidth; }
  TFVWaveFormatExtensible GetWaveFormat() override;
  Cardinal GetDataOffset() override;
  // The header, for reading; valid until the handle moves to another block.
  const TFVWaveFormatExtensible* GetConstFormat() const noexcept { return FWaveFormat; }
  // The header, for changing: the handle is made the single owner first. The
  // cached fields keep their values until the next PopulateCahces.
  PFVWaveFormatExtensible GetModifyFormat();

  // ---------------------------------------------------------------- samples
  const std::uint8_t* Read() override { return FDataPtr; }
  std::uint8_t* Write() override { return static_cast<std::uint8_t*>(ByteWrite()); }
  std::uint8_t* Modify() override { return static_cast<std::uint8_t*>(ByteModify()); }
  Integer GetItem(Cardinal index, Cardinal channel) override;
  void SetItem(Cardinal index, Cardinal channel, Integer value) override;
  bool IsEqualToValue(Integer value) override;
  bool IsEqualChannelValue(Integer channel, Integer value) override;
  // Size in frames. 0 leaves no frames (the block is kept).
  void Resize(Cardinal Size, bool PreserveData) override;

  // ------------------------------------------------------------ arithmetic
  // Whole buffers: channels paired by speaker (a mono Other goes to every
  // channel) over the shorter length. An Other of another sample width raises
  // ERangeError and changes nothing.
  void Add(const Ref<IFVAudioBuffer>& Other) override;
  void Subtract(const Ref<IFVAudioBuffer>& Other) override;
  void Multiply(const Ref<IFVAudioBuffer>& Other) override;
  void Divide(const Ref<IFVAudioBuffer>& Other) override;
  // Every sample. 8-bit: SetValue stores value + 127, AddValue/SubtractValue
  // add the signed value saturated to 0..255, MultiplyValue/DivideValue work
  // on the sample centred on 127.
  void SetValue(Integer value) override;
  void AddValue(Integer value) override;
  void SubtractValue(Integer value) override;
  void MultiplyValue(Integer value) override;
  void DivideValue(Integer value) override;
  void Zero() override;
  // One channel; the other channels keep their samples. SetChannelValue
  // stores the narrowed value itself (no 127 offset).
  void SetChannelValue(Integer channel, Integer value) override;
  void AddChannelValue(Integer channel, Integer value) override;
  void SubChannelValue(Integer channel, Integer value) override;
  void MulChannelValue(Integer channel, Integer value) override;
  void DivChannelValue(Integer channel, Integer value) override;
  // Every sample times value, rounded half to even and saturated (8-bit
  // samples centred on 127). 1.0 changes nothing and keeps the block shared.
  void MultiplyByReal(double value) override;

  // ------------------------------------------------- copying and channels
  // Frames of this buffer into Dest: channels paired by speaker, widths
  // converted, destination-only channels cleared to silence (127 for 8-bit).
  // Raises ERangeError when a range leaves its buffer.
  void CopyToAudio(Cardinal ASourceIndex, TFVAudioBuffer* Dest, Cardinal ADestIndex, Cardinal ACount);
  // One channel as integers (8-bit: byte - 127) or reals; nullptr for a width
  // other than 8, 16, 24 or 32.
  Ref<ITRIntegerBuffer> GetChannel(Cardinal channel) override;
  Ref<ITRRealBuffer> GetChannelAsReal(Cardinal channel) override;
  Ref<ITRIntegerBuffer> Strip8Bits(Cardinal channel);
  Ref<ITRIntegerBuffer> Strip16Bits(Cardinal channel);
  Ref<ITRIntegerBuffer> Strip24Bits(Cardinal channel);
  Ref<ITRIntegerBuffer> Strip32Bits(Cardinal channel);
  Ref<ITRRealBuffer> Strip8BitsReal(Cardinal channel);
  Ref<ITRRealBuffer> Strip16BitsReal(Cardinal channel);
  Ref<ITRRealBuffer> Strip24BitsReal(Cardinal channel);
  Ref<ITRRealBuffer> Strip32BitsReal(Cardinal channel);

private:
  void CheckChannel(Cardinal channel) const;
  // The shared bodies of the arithmetic (FVSimpleAudioBufferArith.cpp) and of
  // the channel extraction (FVSimpleAudioBufferCopy.cpp).
  void WholeBuffer(const Ref<IFVAudioBuffer>& Other, int AOp);
  void ValueOp(Integer value, int AOp);
  void ChannelValueOp(Integer channel, Integer value, int AOp);
  template <class R, class Put>
  Ref<R> Strip(Cardinal channel, Cardinal ABits, Put APut);

  // Caches of the header of the current block (PopulateCahces).
  Cardinal FChannels = 0;
  Cardinal FBitsPerSample = 0;
  TFVSpeakers FChannelMask;
  Cardinal FSampleBitWidth = 0;
  Cardinal FDataStep = 0;
  Cardinal FDataOffset = FVHeaderSize;
  PFVWaveFormatExtensible FWaveFormat = nullptr;
};

// Converts Count samples of one column (row strides SrcStep and DstStep in
// bytes) from SrcBits to DstBits (8, 16, 24 or 32); equal widths and widths
// outside the table do nothing. Narrowing passes the "fast" hint.
void ConvertBits(const std::uint8_t* Src, Integer SrcBits, Integer SrcStep, std::uint8_t* Dst, Integer DstBits,
                 Integer DstStep, Integer Count);

// ASource resampled from AFromRate to AToRate (through the PCM converter of
// the compression manager; AFromRate 0 or equal rates: no rate change), then
// copied into ADest's own format (ADest keeps its header, rate included, and
// gets the frames). Raises EConvertError when ADest is nil or the conversion
// fails; ADest is unchanged then.
void ConvertBuffers(const Ref<IFVAudioBuffer>& ASource, Cardinal AFromRate, Ref<IFVAudioBuffer>& ADest,
                    Cardinal AToRate);
