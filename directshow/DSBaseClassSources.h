// Push-source filters: how data made by the system's components enters a
// filter graph. A component adds one of these filters to its graph, connects
// its single output pin and pushes blocks into it with SendData; the pin copies
// each block into delivery buffers of the agreed allocator, stamps them and
// delivers them downstream on the calling thread. A block that lives in a
// shared copy-on-write container goes without a copy (SendShared): its
// samples point into the container's memory and hold it as an owner, so a
// handle that writes to the block afterwards writes to a copy of its own.
//
//  - TDSAudioSourceFilter, pin "AudioOutput": PCM audio in a given format;
//  - TDSTextSourceFilter, pin "TextOutput": text samples;
//  - TDSBinarySourceFilter, pin "BinaryOutput": bytes under a caller's type.
//
// Ownership: the filter owns its pins (they forward references to it) and
// frees those still listed when it ends; a pin lists itself on construction
// and takes itself off when it ends. Media type records filled here are the
// caller's (format block in task memory). The samples of SendShared come from
// a pool of the pin; one released after the pin ended frees itself. A sample
// no downstream filter kept is the pin's again when its delivery returns.
//
// Threads and locks: SendData runs on the caller's thread, takes no lock of
// these classes and never raises; it gives up (false) once delivery can no
// longer succeed (graph stopped, pin disconnected). Type and buffer-size
// negotiation run under the filter lock; the pin list has a lock of its own.
// SetFormat, SetMediaType and the buffer size take no lock: set them before
// the pin is connected. A pin has one sender: its Send calls come one at a
// time.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "directshow/DSBaseClass.h"

class TDSSourceStreamPin;
class TTRSmartBuffer;
struct TDSSharedSamplePool;

// Fills MediaType (overwritten; the caller frees it) with the PCM audio type
// of a wave format: sample size 1, an 18-byte plain block for up to two
// channels of up to 16 bits, else the whole record (cbSize + 18 bytes, cbSize
// taken as at most 22). E_POINTER for nullptr arguments, E_OUTOFMEMORY.
HRESULT CreateAudioMediaType(const TFVWaveFormatExtensible* WaveFormat, AM_MEDIA_TYPE& MediaType,
                             Integer SetFormat = 0);
// The audio type of a wave format with its tag's subtype and the block align
// as sample size; with SetFormat 0 no format block. E_UNEXPECTED for nullptr.
HRESULT DSCreateBasicAudioMediaType(const TFVWaveFormatExtensible* WaveFormat, AM_MEDIA_TYPE* MediaType,
                                    Integer SetFormat);

class TDSBaseSourceFilter : public TDSBaseFilter {
public:
  TDSBaseSourceFilter(const String& Name, IInterface* Unk, const CLSID& clsid);
  TDSBaseSourceFilter(const String& Name, IInterface* Unk, const CLSID& clsid, HRESULT& hr);
  ~TDSBaseSourceFilter() override;

  HRESULT AddPin(TDSSourceStreamPin* APin);
  HRESULT RemovePin(TDSSourceStreamPin* APin);
  Integer GetPinCount() override;
  // Raises EListError outside the list (the base's contract says nullptr;
  // the list's own error is what callers of these filters rely on).
  TDSBasePin* GetPin(Integer Index) override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;

private:
  std::recursive_mutex FPinsLock;
  std::vector<TDSSourceStreamPin*> FPinsList;  // with FPinsLock; owned
};

class TDSSourceStreamPin : public TDSBaseOutputPin {
public:
  TDSSourceStreamPin(const String& ObjectName, TDSBaseSourceFilter* Filter, TGZSafeSection* Lock, HRESULT& hr,
                     const std::u16string& Name);
  ~TDSSourceStreamPin() override;

  HRESULT DecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* propInputRequest) override;
  HRESULT GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) override;
  virtual HRESULT IntDecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT IntGetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) = 0;

  // Cuts a block into delivery buffers and delivers them on this thread.
  // With either time not 0 the samples are stamped proportionally from
  // StartTime to EndTime. False when the pin is not connected, DataSize is
  // negative, or a delivery failed (no piece goes after it).
  bool SendBlock(const void* Data, Integer DataSize, REFERENCE_TIME StartTime, REFERENCE_TIME EndTime,
                 bool Stamped, bool SyncPoint);
  // As SendBlock, without copying: Data (DataSize bytes inside Block's
  // memory) is cut into samples of at most the agreed buffer size that point
  // into it; each holds Block as an owner until its last release. False as
  // SendBlock, and also while the pin is not active (the graph stopped).
  bool SendShared(TTRSmartBuffer* Block, const void* Data, Integer DataSize, REFERENCE_TIME StartTime,
                  REFERENCE_TIME EndTime, bool Stamped, bool SyncPoint);
  HRESULT Active() override;
  HRESULT Inactive() override;

protected:
  // Sets props to one buffer of Size bytes and asks the allocator for it.
  static HRESULT SetOneBuffer(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* props, Int64 Size);
  // The unit a piece holds a whole number of (an audio frame), read from the
  // connected type when the buffers are agreed; 1 by default.
  virtual long PieceUnit() { return 1; }
  TDSBaseSourceFilter* FSourceFilter;

private:
  std::atomic<bool> FActive{false};
  std::atomic<long> FPieceSize{0};  // the agreed buffer size, in whole units
  std::atomic<long> FPieceUnit{1};
  std::shared_ptr<TDSSharedSamplePool> FSharedSamples;
};

class TDSAudioSourceStreamPin : public TDSSourceStreamPin {
public:
  TDSAudioSourceStreamPin(const String& ObjectName, TDSBaseSourceFilter* Filter, TGZSafeSection* Lock, HRESULT& hr,
                          const std::u16string& Name);
  void SetFormat(const TFVWaveFormatExtensible& AWaveFormat, bool BasicWaveFormatOnly, Integer AFrameDelay);
  bool SendData(const void* Data, Integer DataSize, REFERENCE_TIME StartTime, REFERENCE_TIME EndTime,
                bool SyncPoint);
  bool SendSharedData(TTRSmartBuffer* Block, const void* Data, Integer DataSize, REFERENCE_TIME StartTime,
                      REFERENCE_TIME EndTime, bool SyncPoint) {
    return SendShared(Block, Data, DataSize, StartTime, EndTime, true, SyncPoint);
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT IntDecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* props) override;
  HRESULT IntGetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) override;
  const TFVWaveFormatExtensible& WaveFormat() const { return FWaveFormat; }
  Cardinal FrameDelay() const { return FFrameDelay; }

protected:
  long PieceUnit() override;

private:
  TFVWaveFormatExtensible FWaveFormat{};
  bool FBasicWaveFormatOnly = false;
  Cardinal FFrameDelay = 0;
};

class TDSTextSourceStreamPin : public TDSSourceStreamPin {
public:
  TDSTextSourceStreamPin(const String& ObjectName, TDSBaseSourceFilter* Filter, TGZSafeSection* Lock, HRESULT& hr,
                         const std::u16string& Name);
  bool SendData(const void* Data, Integer DataSize, REFERENCE_TIME StartTime, REFERENCE_TIME EndTime,
                bool SyncPoint);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT IntDecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* props) override;
  HRESULT IntGetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) override;
  // The delivery buffer size (0 at creation: set it before connecting).
  void SetBufferSize(Cardinal ABufferSize) { FBufferSize = ABufferSize; }

private:
  Cardinal FBufferSize = 0;
};

class TDSBinarySourceStreamPin : public TDSSourceStreamPin {
public:
  TDSBinarySourceStreamPin(const String& ObjectName, TDSBaseSourceFilter* Filter, TGZSafeSection* Lock, HRESULT& hr,
                           const std::u16string& Name);
  ~TDSBinarySourceStreamPin() override;
  // Keeps a deep copy of the type.
  void SetTheMediaType(const AM_MEDIA_TYPE& AMediaType);
  // Negative sizes are refused (the size stays).
  void SetFormat(Integer ABufferSize);
  bool SendData(const void* Data, Integer DataSize);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT IntDecideBufferSize(IMemAllocator* Alloc, ALLOCATOR_PROPERTIES* props) override;
  HRESULT IntGetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) override;

private:
  Cardinal FBufferSize = 0;
  AM_MEDIA_TYPE FMediaType{};
};

class TDSAudioSourceFilter : public TDSBaseSourceFilter {
public:
  explicit TDSAudioSourceFilter(const CLSID& clsid);
  void SetFormat(const TFVWaveFormatExtensible& AWaveFormat, bool BasicWaveFormatOnly, Integer AFaremeDelay) {
    FSourcePin->SetFormat(AWaveFormat, BasicWaveFormatOnly, AFaremeDelay);
  }
  bool SendData(const void* Data, Integer DataSize, REFERENCE_TIME StartTime, REFERENCE_TIME EndTime,
                bool SyncPoint) {
    return FSourcePin->SendData(Data, DataSize, StartTime, EndTime, SyncPoint);
  }
  // SendData without a copy, for a block inside a shared container (see
  // TDSSourceStreamPin::SendShared).
  bool SendSharedData(TTRSmartBuffer* Block, const void* Data, Integer DataSize, REFERENCE_TIME StartTime,
                      REFERENCE_TIME EndTime, bool SyncPoint) {
    return FSourcePin->SendSharedData(Block, Data, DataSize, StartTime, EndTime, SyncPoint);
  }
  // Passes a flush downstream (begin, then end); results ignored. A sender
  // that may be inside SendData, waiting for the downstream filter to give
  // back a buffer, is awaited by WhileFlushing (called between the two): the
  // flushing filter gives the buffer back and refuses what it would deliver.
  void Flush(const std::function<void()>& WhileFlushing = {});
  // The pin, owned by the filter.
  TDSAudioSourceStreamPin* SourcePin() const { return FSourcePin; }

private:
  TDSAudioSourceStreamPin* FSourcePin;
};

class TDSTextSourceFilter : public TDSBaseSourceFilter {
public:
  TDSTextSourceFilter(const String& AName, const CLSID& clsid);
  bool SendData(const void* Data, Integer DataSize, REFERENCE_TIME StartTime, REFERENCE_TIME EndTime,
                bool SyncPoint) {
    return FSourcePin->SendData(Data, DataSize, StartTime, EndTime, SyncPoint);
  }
  TDSTextSourceStreamPin* SourcePin() const { return FSourcePin; }

private:
  TDSTextSourceStreamPin* FSourcePin;
};

class TDSBinarySourceFilter : public TDSBaseSourceFilter {
public:
  TDSBinarySourceFilter(const String& AName, const CLSID& clsid);
  void SetMediaType(const AM_MEDIA_TYPE& AMediaType) { FSourcePin->SetTheMediaType(AMediaType); }
  void SetFormat(Integer ABufferSize) { FSourcePin->SetFormat(ABufferSize); }
  bool SendData(const void* Data, Integer DataSize) { return FSourcePin->SendData(Data, DataSize); }
  TDSBinarySourceStreamPin* SourcePin() const { return FSourcePin; }

private:
  TDSBinarySourceStreamPin* FSourcePin;
};
