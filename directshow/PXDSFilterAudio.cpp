// The audio input and output items of the graph-hosted filter components.
#include <algorithm>
#include <cstring>

#include "directshow/PXDSFilter.h"
#include "platform/com/ComApi.h"

namespace {

// The class id of the push-source filters the input items add (never registered).
constexpr GUID kAudioSourceClsid = GUID::Literal("{AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}");
// The most extension bytes a stored format can hold behind the plain WAVEFORMATEX. SetAudioFormat
// caps cbSize with it.
constexpr Integer kMaxFormatExtra = sizeof(TFVWaveFormatExtensible) - sizeof(WAVEFORMATEX);

// Answers -1 when the item is not in the list, which an item's Index sees once its destructor has
// erased it.
template <class T>
Integer PositionIn(const std::vector<T*>& List, const T* Item) {
  const auto it = std::find(List.begin(), List.end(), Item);
  return it == List.end() ? -1 : static_cast<Integer>(it - List.begin());
}

// The prefix brings the opening bracket, so "AudioSource [" with index 0 gives "AudioSource [0]".
// Characters are widened one by one, which is right for ASCII prefixes alone.
std::u16string NumberedName(const char* Prefix, Integer Index) {
  const String name = String(Prefix) + IntToStr(Index) + "]";
  return std::u16string(name.begin(), name.end());
}

}  // namespace

// ----------------------------------------------------------- TPXDSCommonFilter
void TPXDSCommonFilter::QueryPins() {
  // The loop walks a copy of the list, so an item added while Notify runs does not invalidate the
  // iteration.
  for (TFVDSAudioInputFilter* item : std::vector<TFVDSAudioInputFilter*>(FAudioInputFilters))
    item->InputPin()->Notify(MakeOp<TCVQueryStreamOperation>());
}

TCVNotifyResult TPXDSCommonFilter::AudioSourceDispatch(TCVBasicPin*, PDataTypeID, const OpRef&, TCVNotifyState) {
  return 0;
}

// Nothing is pushed into FAudioInputFilters here, because the item's constructor enters itself in
// the list.
TFVDSAudioInputFilter* TPXDSCommonFilter::AddAudioInput() {
  return AdoptItem(Create<TFVDSAudioInputFilter>(this));
}

TFVDSAudioOutputFilter* TPXDSCommonFilter::AddAudioOutput() {
  return AdoptItem(Create<TFVDSAudioOutputFilter>(this));
}

// ------------------------------------------------------- TFVDSAudioInputFilter
TFVDSAudioInputFilter::TFVDSAudioInputFilter(TPXDSCommonFilter* AOwner) : TPXDSBasicFilterItem(AOwner) {
  FInputPin.reset(Create<TFVCVAudioSinkPin>(
      AOwner, AOwner->Lock(),
      TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        // The handler captures the item itself, so the pin must not outlive it; the destructor
        // therefore resets the pin before anything else.
        return AudioSinkDispatch(s, id, op, st);
      })));
  FAudioSyncQueue.reset(Create<TTROperationList>(Ref<ICVLock>(AOwner->Lock())));
  AOwner->FAudioInputFilters.push_back(this);
}

TFVDSAudioInputFilter::~TFVDSAudioInputFilter() {
  // The pin goes first: no operation reaches the item once it is leaving.
  FInputPin.reset();
  FAudioSyncQueue.reset();
  ClearAudioFormat();
  // Erasing moves later items down: with three items, removing number 0 turns Index 1 into 0. A
  // filter already added to a graph under the old number keeps its name.
  auto& list = FOwner->FAudioInputFilters;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

Integer TFVDSAudioInputFilter::Index() const { return PositionIn(FOwner->FAudioInputFilters, this); }

// Receives operations from the pin under the owner's write lock. Apart from the ignore operation
// they are not carried out here but queued, and ProcessQueues is then asked to work them off
// through the items' queues.
TCVNotifyResult TFVDSAudioInputFilter::AudioSinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                         TCVNotifyState) {
  auto section = FOwner->Lock()->WriteLock();
  if (!section || !Operation)
    return 0;
  // A start makes the owner query the pins of its audio inputs before the start itself enters the
  // queue.
  if (OpIs<TCVStartWaveOperation>(Operation))
    FOwner->QueryPins();
  // The ignore flag takes effect at once instead of waiting in the queue. From then on
  // CanBuildGraph no longer holds the graph back for this input; a later valid start clears the
  // flag again.
  if (OpIs<TCVIgnoreStreamOperation>(Operation)) {
    FAudioIsIgnored = true;
    return 0;
  }
  FAudioSyncQueue->Push(Operation);
  FOwner->ProcessQueues();
  return 0;
}

// Replaces the stored format with a copy of the caller's record. Null leaves the item without a
// format, and RenderAudio then refuses buffers.
void TFVDSAudioInputFilter::SetAudioFormat(const TFVWaveFormatExtensible* Format) {
  ClearAudioFormat();
  if (!Format)
    return;
  // The plain record plus cbSize extra bytes; a cbSize beyond the record is
  // capped, so a bogus size never reads past it.
  auto copy = std::make_unique<TFVWaveFormatExtensible>();
  const Integer extra = std::min<Integer>(Format->Format.cbSize, kMaxFormatExtra);
  std::memcpy(copy.get(), Format, sizeof(WAVEFORMATEX) + extra);
  // The copy must state the capped size, or a reader that trusts cbSize would run past the end of
  // the copy.
  copy->Format.cbSize = static_cast<WORD>(extra);
  FWaveFormat = std::move(copy);
}

// Puts the item's time line back to 0 for a new run. FFirstSample makes the next stamped buffer
// count as gapless, so a first stamp of, say, one hour does not become an hour of delay.
// FAudioStarted is set before GetGraph, so CanBuildGraph already answers true during that call.
void TFVDSAudioInputFilter::BeginAudio() {
  FLastAudioSequenceNumber = 0;
  FCurrentAudioTime = 0;
  FLastReceivedAudioTime = 0;
  FFirstSample = true;
  FAudioStarted = true;
  FOwner->GetGraph();
}

// Guards IntRenderAudio, which reads FWaveFormat unchecked. True means the format was there, not
// that data was sent: a stopped owner or a missing buffer also ends in true.
bool TFVDSAudioInputFilter::RenderAudio(bool Render, const Ref<IFVAudioBuffer>& Buffer) {
  if (!FWaveFormat)
    return false;
  IntRenderAudio(Render, Buffer);
  return true;
}

// Places one buffer on the item's own time line, which starts at 0 and runs in 100 ns units, and
// passes its bytes to the source filter. The buffer's stamps serve to measure pauses between
// buffers; they are not handed on as they are.
void TFVDSAudioInputFilter::IntRenderAudio(bool Render, const Ref<IFVAudioBuffer>& Buffer) {
  if (!FOwner->Running() || !Buffer)
    return;
  const Int64 frames = Buffer->GetSize();
  // 480 frames at 48000 Hz give 480 * 10000000 / 48000 = 100000, which is 10 ms. The rate cannot
  // be 0 for a format from a start operation, since IntAudioDispatch turns such a start away.
  const Int64 duration = frames * 10000000 / FWaveFormat->Format.nSamplesPerSec;
  Int64 start = FCurrentAudioTime;
  TPXTimeStamp* stamp = Buffer->GetTimeStamp();
  if (stamp && stamp->Available()) {
    const Int64 begin = stamp->BeginTime();
    // The gap stays 64-bit: a jump of minutes must not wrap into a gap of the
    // opposite sign.
    Int64 gap;
    TTRSequenceStamp* sequence = Buffer->GetSequenceStamp();
    if (FFirstSample) {
      FFirstSample = false;
      gap = 0;
    } else if (sequence && sequence->Available()) {
      const Int64 number = sequence->BufferNumber();
      // A jump in the numbers means buffers are missing, and the time line closes over them: after
      // number 5, number 8 gives gap 0. Number 6 gives the pause between the last end stamp and
      // this begin stamp.
      gap = number > FLastAudioSequenceNumber + 1 ? 0 : begin - FLastReceivedAudioTime;
      FLastAudioSequenceNumber = number;
    } else {
      gap = begin - FLastReceivedAudioTime;
    }
    FLastReceivedAudioTime = stamp->EndTime();
    // With a last end of 100000 and a begin of 150000, start moves on by 50000. A negative gap
    // (overlapping stamps) is left out, so start does not fall behind the previous stop.
    if (Render && gap > 0)
      start += gap;
  }
  Int64 stop = start;
  // Without Render the time line stands still, while the last received end has already moved on.
  // The skipped stretch is therefore not counted as a gap by the next rendered buffer.
  if (Render)
    stop += duration;
  FCurrentAudioTime = stop;
  if (frames > 0 && Render && FAudioSourceObject) {
    // The size follows from the stored format, while the buffer may have been made with another
    // one. Taking the smaller of the two keeps the read inside the buffer.
    const Int64 bytes = frames * FWaveFormat->Format.nBlockAlign;
    const Int64 available = Buffer->GetByteSize();
    FAudioSourceObject->SendData(Buffer->ByteRead(), static_cast<Integer>(std::min(bytes, available)), start, stop,
                                 true);
  }
}

// Carries out one queued operation. False comes back when the lock is not granted, when the start
// is handed to the main thread, or when a buffer meets no format; unknown operations count as
// done.
bool TFVDSAudioInputFilter::IntAudioDispatch(const OpRef& Operation, bool Sync) {
  auto section = FOwner->Lock()->WriteLock();
  if (!section)
    return false;
  if (auto* start = OpAs<TCVStartWaveOperation>(Operation)) {
    const WAVEFORMATEX& f = start->WaveFormat.Format;
    if (f.nSamplesPerSec == 0 || f.nBlockAlign == 0) {
      // Nothing can be timed or cut in such a stream: it is not started.
      FOwner->Graph()->Warning("Audio format without rate or block size ignored.", E_INVALIDARG);
      return true;
    }
    FHasAudioInfo = true;
    FAudioIsIgnored = false;
    // The format must be stored before BeginAudio asks for the graph, because BuildGraph adds no
    // source filter while FWaveFormat is empty.
    SetAudioFormat(&start->WaveFormat);
    BeginAudio();
    return true;
  }
  if (OpIs<TTRInternalStopOperation>(Operation)) {
    FAudioStarted = false;
    FOwner->EndAVI(false);
    return true;
  }
  if (OpIs<TCVStopOperation>(Operation)) {
    FHasAudioInfo = false;
    FAudioIsIgnored = false;
    FOwner->TryEndAVI();
    ClearAudioFormat();
    return true;
  }
  if (auto* supplied = OpAs<TCVSuppliedBufferOperation>(Operation)) {
    // A buffer that arrives while a format is held but the audio is not started starts it again,
    // without a new start operation.
    if (!FAudioStarted && FWaveFormat) {
      if (!Sync && FOwner->FMainThreadNotify) {
        // The start runs on the main thread; this buffer waits for it there.
        FAudioSyncQueue->PushBack(MakeOp<TCVInternalBufferOperation>(true, supplied->Buffer));
        FOwner->FMainThreadNotify->Notify(false);
        return false;
      }
      // Without a main-thread notifier the start runs here.
      BeginAudio();
    }
    // An operation without a buffer may still have started the audio above, and counts as handled.
    if (!supplied->Buffer)
      return true;
    return RenderAudio(true, TFVAudioBuffer::CreateUniversal(supplied->Buffer.get()));
  }
  return true;
}

// Takes at most one operation per call. False stands for an empty queue as well as for an
// operation that could not be handled.
bool TFVDSAudioInputFilter::DispatchQueue(bool Sync) {
  OpRef op = FAudioSyncQueue->Pop();
  return op && IntAudioDispatch(op, Sync);
}

// An input that is connected but neither started nor ignored holds the graph back, since its
// format is still to come.
bool TFVDSAudioInputFilter::CanBuildGraph() {
  if (FAudioStarted || !FInputPin->IsConnected())
    return true;
  return FAudioIsIgnored;
}

// True also covers having nothing to add, for an ignored, unconnected or formatless input. False
// follows a reported error.
bool TFVDSAudioInputFilter::BuildGraph() {
  if (FAudioIsIgnored || !FInputPin->IsConnected() || !FWaveFormat)
    return true;
  IGraphBuilder* graph = FOwner->Graph()->Graph();
  if (!graph) {
    FOwner->Graph()->Error("Can't set audio source filter.", E_POINTER);
    return false;
  }
  Ref<TDSAudioSourceFilter> source(Create<TDSAudioSourceFilter>(kAudioSourceClsid));
  const Cardinal rate = FWaveFormat->Format.nSamplesPerSec;
  // A rate of 48000 gives 1024000 / 48000 = 21, and 44100 gives 23. A rate above 1024000 divides
  // to 0, which the next line replaces with 1000, the value also used for rate 0.
  const Integer frameDelay = rate ? static_cast<Integer>(1024000 / rate) : 1000;
  source->SetFormat(*FWaveFormat, false, frameDelay ? frameDelay : 1000);
  const std::u16string name = NumberedName("AudioSource [", Index());
  const HRESULT hr = graph->AddFilter(source.get(), name.c_str());
  if (Failed(hr)) {
    FOwner->Graph()->Error("Can't set audio source filter.", hr);
    return false;
  }
  FAudioSourceFilter = Ref<IBaseFilter>(source.get());
  // Both members name the same filter and are set once AddFilter has succeeded: IntRenderAudio
  // calls SendData through this one, the other holds it as IBaseFilter.
  FAudioSourceObject = source.get();
  return true;
}

void TFVDSAudioInputFilter::ClearQueues() { FAudioSyncQueue->Clear(); }

// With the source object gone IntRenderAudio sends nothing, and with the format gone RenderAudio
// answers false until a new format is set.
void TFVDSAudioInputFilter::DisconnectInterfaces() {
  FAudioSourceObject = nullptr;
  FAudioSourceFilter.reset();
  ClearAudioFormat();
}

// ------------------------------------------------------ TFVDSAudioOutputFilter
TFVDSAudioOutputFilter::TFVDSAudioOutputFilter(TPXDSCommonFilter* AOwner) : TPXDSBasicFilterItem(AOwner) {
  FOutputPin.reset(Create<TFVCVAudioSourcePin>(
      AOwner, AOwner->Lock(), Ref<ICVLock>(),
      TTROperationEvent([AOwner](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        return AOwner->AudioSourceDispatch(s, id, op, st);
      })));
  FAudioBufferQueue.reset(Create<TPXDSBufferQueue>());
  AOwner->FAudioOutputFilters.push_back(this);
}

TFVDSAudioOutputFilter::~TFVDSAudioOutputFilter() {
  // The grabber's callback writes into FAudioBufferQueue, so it must be taken off before the queue
  // is destroyed.
  DisconnectInterfaces();
  FOutputPin.reset();
  FAudioBufferQueue.reset();
  auto& list = FOwner->FAudioOutputFilters;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

Integer TFVDSAudioOutputFilter::Index() const { return PositionIn(FOwner->FAudioOutputFilters, this); }

bool TFVDSAudioOutputFilter::BuildGraph() {
  static const char* const kFailed = "Can't set audio sample grabber.";
  TDSGraph* owner = FOwner->Graph();
  IGraphBuilder* graph = owner->Graph();
  if (!graph) {
    owner->Error(kFailed, E_POINTER);
    return false;
  }
  Ref<IBaseFilter> grabber;
  HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(grabber.out()));
  if (Failed(hr)) {
    owner->Error(kFailed, hr);
    return false;
  }
  const std::u16string name = NumberedName("Audio Grabber [", Index());
  hr = graph->AddFilter(grabber.get(), name.c_str());
  if (Failed(hr)) {
    owner->Error(kFailed, hr);
    return false;
  }
  FAudioGrabber = grabber;
  FAudioGrabberCB.reset(Create<TDSSampleGrabberCB>(
      TDSBufferNotifyEvent([this](double t, IMediaSample* s) { NewAudioBuffer(t, s); })));
  hr = FAudioGrabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(FAudioSampleGrabber.out()));
  if (Succeeded(hr))
    hr = FAudioSampleGrabber->SetBufferSamples(FALSE);
  if (Succeeded(hr))
    hr = FAudioSampleGrabber->SetOneShot(FALSE);
  // Method 0 makes the grabber call back with the IMediaSample itself, from which NewAudioBuffer
  // reads time stamps and data.
  if (Succeeded(hr))
    hr = FAudioSampleGrabber->SetCallback(FAudioGrabberCB.get(), 0);
  if (Failed(hr)) {
    owner->Error(kFailed, hr);
    return false;
  }
  TFVWaveFormatExtensible format = *FOwner->AudioFormat()->GetWaveFormat();
  // Zeroed, so that the free below also works on a type that CreateAudioMediaType did not fill.
  AM_MEDIA_TYPE mt{};
  hr = CreateAudioMediaType(&format, mt);
  if (Succeeded(hr))
    hr = FAudioSampleGrabber->SetMediaType(&mt);
  QBDSFreeMediaType(mt);
  if (Failed(hr)) {
    owner->Error("Can't set audio sample grabber format.", hr);
    return false;
  }
  return true;
}

// Reads the format the grabber was really connected with, which ProcessBuffers needs to cut blocks
// into frames. On false the previous FWaveFormat stays.
bool TFVDSAudioOutputFilter::TakeConnectedFormat() {
  if (!FAudioSampleGrabber)
    return false;
  DSMediaTypeHolder held;
  if (Failed(FAudioSampleGrabber->GetConnectedMediaType(&held.mt)) || held.mt.formattype != FORMAT_WaveFormatEx ||
      !held.mt.pbFormat || held.mt.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  TFVWaveFormatExtensible format{};
  std::memcpy(&format, held.mt.pbFormat, std::min<std::size_t>(held.mt.cbFormat, sizeof(format)));
  // A plain record has no extension, so the fields are filled in: 16-bit audio gets 16 valid bits
  // and channel mask 0. This also overwrites extra bytes that belong to another format tag.
  if (held.mt.cbFormat < sizeof(format) || format.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
    format.Format.cbSize = 0;
    format.Samples.wValidBitsPerSample = format.Format.wBitsPerSample;
    format.dwChannelMask = 0;
  }
  FWaveFormat = format;
  return true;
}

// Called by the grabber for each sample. It just queues the data and wakes the notify thread; the
// buffer for the pin is built later in ProcessBuffers.
void TFVDSAudioOutputFilter::NewAudioBuffer(double, IMediaSample* Sample) {
  if (!Sample)
    return;
  BYTE* data = nullptr;
  if (Failed(Sample->GetPointer(&data)))
    return;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without stamps is queued with both times 0.
  if (Failed(Sample->GetTime(&start, &stop)))
    start = stop = 0;
  if (FAudioBufferQueue->Add(start, stop, data, Sample->GetActualDataLength()))
    if (auto thread = FOwner->FNotifyThread)
      thread->Notify();
}

// Sends one queued block to the output pin. A dropped block also returns true, so a caller can
// repeat until false reports an empty queue.
bool TFVDSAudioOutputFilter::ProcessBuffers() {
  PGZDSBufferQueueNodeHeader block = FAudioBufferQueue->Get();
  if (!block)
    return false;
  // Destroys the block on each way out, the early return below included.
  struct Free {
    PGZDSBufferQueueNodeHeader b;
    ~Free() { TPXDSBufferQueue::DestroyBlock(b); }
  } free{block};
  const WAVEFORMATEX& f = FWaveFormat.Format;
  // Without a block size the bytes cannot be cut into frames: the block is dropped.
  if (f.nBlockAlign == 0)
    return true;
  // Only whole frames count: 4410 bytes with a block align of 4 give 1102 frames, and the last 2
  // bytes are left out.
  const Cardinal frames = static_cast<Cardinal>(block->BufferSize) / f.nBlockAlign;
  const Cardinal valid = FWaveFormat.Samples.wValidBitsPerSample ? FWaveFormat.Samples.wValidBitsPerSample
                                                                  : f.wBitsPerSample;
  Ref<IFVAudioBuffer> buffer = TFVAudioBuffer::CreateDataEx(nullptr, f.nSamplesPerSec, valid, f.nChannels, frames,
                                                            FVSpeakersOf(FWaveFormat.dwChannelMask));
  // A format whose samples take more room than its block align (a peer's bad
  // record) sizes a buffer larger than the block: only the block's bytes are
  // read, the rest is silence.
  const Cardinal room = buffer->GetByteSize();
  const Cardinal copied = std::min<Cardinal>(room, static_cast<Cardinal>(block->BufferSize));
  auto* out = static_cast<std::uint8_t*>(buffer->ByteModify());
  if (copied > 0)
    std::memcpy(out, block->Data(), copied);
  if (room > copied)
    std::memset(out + copied, 0, room - copied);
  TPXTimeStamp* stamp = buffer->GetTimeStamp();
  stamp->SetAvailable(true);
  stamp->SetBegin(block->TimeStart);
  stamp->SetEnd(block->TimeEnd);
  FOutputPin->SubmitBuffer(Ref<ITRData>(buffer));
  return true;
}

void TFVDSAudioOutputFilter::ClearBuffers() { FAudioBufferQueue->Clear(); }

void TFVDSAudioOutputFilter::DisconnectInterfaces() {
  // The callback is withdrawn before its object is released, so the grabber is not left calling
  // it. The null check allows a second call, such as the destructor's.
  if (FAudioSampleGrabber) {
    FAudioSampleGrabber->SetCallback(nullptr, 0);
    FAudioSampleGrabber.reset();
  }
  FAudioGrabber.reset();
  FAudioGrabberCB.reset();
}

FV_PUBLISHED(TFVDSAudioInputFilter, )
FV_PUBLISHED(TFVDSAudioOutputFilter, )
