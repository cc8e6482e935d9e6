/*
 * Captures audio from a DirectShow device and passes it on as timestamped buffers through an
 * output pin. Opening binds the device's moniker to a capture filter, adds a sample grabber, sets
 * the wanted format on both and renders the stream into the grabber; starting announces the
 * connected format, allows delivery and then runs the graph. The grabber's callback queues each
 * sample and wakes a notify thread, which turns queued blocks into audio buffers and submits them.
 * Changes of state are made under the component lock, which is given up while the graph runs up or
 * stops, and a second lock decides whether blocks may still go out. A stop halts the graph first,
 * then ends delivery and tells the receivers.
 */
#include "audio-io/FVDSAudioIn.h"

#include <algorithm>
#include <cstring>

#include "audio/FVSimpleAudioBuffer.h"
#include "directshow/DSBaseClassSources.h"
#include "platform/com/ComApi.h"
#include "platform/com/ComErrorInfo.h"
#include "rtl/Palette.h"
#include "rtl/SysUtils.h"

namespace {

// GrabberFilter both adds and looks up the grabber under this name, so the two uses must share one
// string; otherwise a lookup would miss the connected grabber and a second one would be added.
const char16_t kDSAudioInGrabberName[] = u"GZDS_AudioGrabber";
const char* const kDSAudioInCantSetGrabber = "Can't set audio sample grabber.";
const char* const kDSAudioInCantSetGrabberFormat = "Can't set audio sample grabber format.";

// The extensible record of a wave format block read from the run time:
// plain PCM widened (valid bits, a mask of the channels, the PCM sub-format),
// the extensible form copied whole; false for a block too short for either
// or another tag.
bool DSAudioInWaveFormatOf(const BYTE* ABlock, ULONG ASize, TFVWaveFormatExtensible& AFormat) {
  // 16 bytes is a plain PCM block without the trailing cbSize field, the shortest form accepted.
  if (!ABlock || ASize < 16)
    return false;
  // Copying into a zeroed local record avoids reading past a 16-byte block and leaves the fields
  // it lacks at zero.
  WAVEFORMATEX head{};
  std::memcpy(&head, ABlock, std::min<std::size_t>(ASize, sizeof(head)));
  // A 17-byte block would have filled half of cbSize, so the field counts only when the whole
  // header is there.
  if (ASize < sizeof(head))
    head.cbSize = 0;
  if (head.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // The extension adds 22 bytes to the header. Both the real length of the block and the length
    // it claims must cover them before the whole record is copied.
    if (ASize < sizeof(TFVWaveFormatExtensible) || head.cbSize < 22)
      return false;
    std::memcpy(&AFormat, ABlock, sizeof(TFVWaveFormatExtensible));
    return true;
  }
  if (head.wFormatTag != WAVE_FORMAT_PCM)
    return false;
  AFormat = TFVWaveFormatExtensible{};
  AFormat.Format = head;
  AFormat.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  AFormat.Format.cbSize = 22;
  // Plain PCM has no separate count of valid bits, so the full sample width counts as valid.
  AFormat.Samples.wValidBitsPerSample = head.wBitsPerSample;
  // Sets the lowest bit for each channel: 2 channels give (1 << 2) - 1 = 3, 6 channels give 0x3F.
  // Shifting a 32-bit value by 32 or more is undefined, hence the separate case with all bits set.
  AFormat.dwChannelMask = head.nChannels >= 32 ? 0xFFFFFFFFu : (1u << head.nChannels) - 1;
  AFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return true;
}

// Whether AObject offers property pages (at least one).
bool DSAudioInHasPages(IInterface* AObject, Ref<ISpecifyPropertyPages>* ASpec = nullptr) {
  if (!AObject)
    return false;
  Ref<ISpecifyPropertyPages> spec;
  if (Failed(AObject->QueryInterface(ISpecifyPropertyPages::IID, reinterpret_cast<void**>(spec.out()))) || !spec)
    return false;
  CAUUID pages{0, nullptr};
  const bool has = spec->GetPages(&pages) == S_OK && pages.cElems > 0;
  // The page list belongs to the caller of GetPages. The pointer starts as null, which
  // CoTaskMemFree accepts, so a failed call needs no branch of its own.
  CoTaskMemFree(pages.pElems);
  // ASpec is written only when there are pages; otherwise the caller's reference stays as it was.
  if (has && ASpec)
    *ASpec = spec;
  return has;
}

// The base filter behind an interface found on a filter or a pin.
Ref<IBaseFilter> DSAudioInFilterOf(IInterface* AObject) {
  Ref<IBaseFilter> filter;
  if (!AObject)
    return filter;
  if (Succeeded(AObject->QueryInterface(IBaseFilter::IID, reinterpret_cast<void**>(filter.out()))) && filter)
    return filter;
  // The object is not a filter itself, so it is tried as a pin, whose owner is then the answer. An
  // object that is neither gives a null reference.
  filter.reset();
  Ref<IPin> pin;
  if (Succeeded(AObject->QueryInterface(IPin::IID, reinterpret_cast<void**>(pin.out()))) && pin) {
    PIN_INFO info{};
    // QueryPinInfo returns pFilter with a reference already counted for the caller. Adopt takes
    // that one over; adding another would leak the filter.
    if (Succeeded(pin->QueryPinInfo(&info)) && info.pFilter)
      filter = Ref<IBaseFilter>::Adopt(info.pFilter);
  }
  return filter;
}

// Owns one block taken from the queue, so that leaving the scope early, by continue or by
// exception, still destroys it. Whoever destroys the block sooner must set b to null.
struct DSAudioInBlock {
  PGZDSBufferQueueNodeHeader b = nullptr;
  ~DSAudioInBlock() {
    if (b)
      TPXDSBufferQueue::DestroyBlock(b);
  }
};

}  // namespace

// -------------------------------------------------------------- the modes
void TFVAudioModes::Clear() {
  // The list holds plain pointers and owns what they point to, so each mode is freed before the
  // pointers are dropped.
  for (TFVAudioModeFormat* m : FList)
    m->Free();
  FList.clear();
}

TFVAudioModeFormat* TFVAudioModes::Modes(Integer Index) const {
  // The sign is tested before the cast, because a negative index would turn into a huge unsigned
  // one. An index equal to the size is refused as well.
  if (Index < 0 || static_cast<std::size_t>(Index) >= FList.size())
    throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FList[static_cast<std::size_t>(Index)];
}

// Reads the device's capabilities into the list. The old modes go first, so a failure leaves the
// list empty rather than stale. S_OK may come with fewer modes than capabilities, since entries
// that can't be read are skipped.
HRESULT TFVAudioModes::LoadFromStreamConfig(IAMStreamConfig* AConfig) {
  Clear();
  if (!AConfig)
    return E_POINTER;
  int count = 0, size = 0;
  HRESULT hr = AConfig->GetNumberOfCapabilities(&count, &size);
  if (Failed(hr))
    return hr;
  // GetStreamCaps writes a record of this size into caps below. A device reporting another size,
  // such as that of the video record, would not match the buffer, so nothing is read from it.
  if (size != static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)))
    return E_FAIL;
  for (int i = 0; i < count; ++i) {
    AUDIO_STREAM_CONFIG_CAPS caps{};
    AM_MEDIA_TYPE* mt = nullptr;
    hr = AConfig->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps));
    // Every type handed out is freed, whatever the answer.
    struct Free {
      AM_MEDIA_TYPE* mt;
      ~Free() { QBDSDeleteMediaType(mt); }
    } free{mt};
    // Short format blocks are skipped like the failures.
    if (hr != S_OK || !mt || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < 16)
      continue;
    TFVWaveFormatExtensible format{};
    WAVEFORMATEX head{};
    std::memcpy(&head, mt->pbFormat, std::min<std::size_t>(mt->cbFormat, sizeof(head)));
    if (head.wFormatTag == WAVE_FORMAT_EXTENSIBLE || head.wFormatTag == WAVE_FORMAT_PCM) {
      // Plain PCM goes through the same widening as the extensible form, so the channel mask,
      // valid bits and sub-format are filled in for both.
      if (!DSAudioInWaveFormatOf(mt->pbFormat, mt->cbFormat, format))
        continue;
      if (head.wFormatTag == WAVE_FORMAT_PCM) {
        // The plain record keeps its own tag and no extension size.
        format.Format.wFormatTag = WAVE_FORMAT_PCM;
        format.Format.cbSize = 0;
      }
    }
    auto* mode = Create<TFVAudioModeFormat>();
    try {
      mode->FFormat = format;
      mode->FMinChannels = static_cast<Integer>(caps.MinimumChannels);
      mode->FMaxChannels = static_cast<Integer>(caps.MaximumChannels);
      mode->FChannelGranularity = static_cast<Integer>(caps.ChannelsGranularity);
      mode->FMinBitsPerSample = static_cast<Integer>(caps.MinimumBitsPerSample);
      mode->FMaxBitsPerSample = static_cast<Integer>(caps.MaximumBitsPerSample);
      mode->FBitsPerSampleGranularity = static_cast<Integer>(caps.BitsPerSampleGranularity);
      mode->FMinSamplesPerSec = static_cast<Integer>(caps.MinimumSampleFrequency);
      mode->FMaxSamplesPerSec = static_cast<Integer>(caps.MaximumSampleFrequency);
      mode->FSamplesPerSecGranularity = static_cast<Integer>(caps.SampleFrequencyGranularity);
      FList.push_back(mode);
    } catch (...) {
      // The list owns the mode only once push_back has succeeded. If anything before that throws,
      // the mode is freed here and the exception goes on.
      mode->Free();
      throw;
    }
  }
  return S_OK;
}

// ------------------------------------------------------------- the input
TFVDSAudioIn::TFVDSAudioIn(TComponent* AOwner) : TQBComponent(AOwner) {
  // The graph is created first because the capture device below takes its hidden form, and CleanUp
  // calls into it before the constructor ends.
  FGraph = Create<TDSGraph>(this, FLock, TDSGraphNotifyEvent([this](long e, LONG_PTR p1, LONG_PTR p2) {
                              GraphEvent(e, p1, p2);
                            }));
  // Matches the default of the published Enabled property: a component loaded without a stored
  // value starts capturing in Loaded.
  FDesignTimeEnabled = true;
  FAudioSources = Create<TDSSwitches>(
      this, FLock, TDSSwitches::TDSConnectEvent([this](bool c) { return OnConnect(c); }), true);
  FCrossbarDialogs.reset(Create<TDSCrossbarDialogs>(this, TDSConnectEvent([this](bool c) { return OnConnect(c); })));
  FAudioCaptureDevice = Create<TDSAudioCaptureDevice>(this, FLock, FGraph->HiddenForm(),
                                                      TNotifyEvent([this](TObject* s) { OnDeviceChanged(s); }),
                                                      TDSGetDeviceBaseFilter([this] { return GetAudioCapFilter(); }));
  FAudioBufferQueue.reset(Create<TPXDSBufferQueue>());
  FOutputPin.reset(Create<TFVCVAudioSourcePin>(
      this, FLock, Ref<ICVLock>(),
      TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        return DispatchOperation(s, id, op, st);
      })));
  FEnablePin.reset(
      Create<TCVBoolStatePin>(this, FLock, TCVBoolChangeEvent([this](TCVPin*, bool v, bool) { SetEnabled(v); })));
  CleanUp();
  FAudioFormat = Create<TFVAudioFormat>(this, FLock, [this](TObject* s) { OnFormatChange(s); });
  FAudioModes.reset(Create<TFVAudioModes>());
  // At design time there is neither a callback nor a notify thread, which is why later code tests
  // FPlayerThread before using it.
  if (!Designing()) {
    FAudioGrabberCB.reset(Create<TDSSampleGrabberCB>(
        TDSBufferNotifyEvent([this](double t, IMediaSample* s) { NewAudioBuffer(t, s); })));
    FPlayerThread = TTRNotifyThread::New(this, [this](TObject* s) { NewDataBufferNotify(s); });
  }
}

void TFVDSAudioIn::BeforeDestruction() {
  FDestroying = true;
  {
    auto stop = FLock->StopLock();
    // The run ends while the pins still exist, since StopRun submits the stop to the output pin.
    // CatchAll keeps a failure here from cutting the rest of the teardown short.
    CatchAll([this] { StopRun(); });
  }
  // The notify thread ends before what it calls into goes; it may wait for
  // the lock, so no section is held here.
  if (FPlayerThread)
    FPlayerThread->Terminate();
  {
    auto stop = FLock->StopLock();
    CatchAll([this] { DestroyGraph(); });
    CatchAll([this] { CleanUp(); });
  }
  // By now the graph is gone and the thread has been told to end, so the objects they call into
  // can be released.
  FPlayerThread.reset();
  FAudioGrabberCB.reset();
  FEnablePin.reset();
  FOutputPin.reset();
  TQBComponent::BeforeDestruction();
}

TFVDSAudioIn::~TFVDSAudioIn() {
  FAudioBufferQueue.reset();
  if (FAudioSources)
    FAudioSources->Free();
  FCrossbarDialogs.reset();
  // The device goes before the graph, whose hidden form it was given when it was created.
  if (FAudioCaptureDevice)
    FAudioCaptureDevice->Free();
  FAudioModes.reset();
  if (FGraph)
    FGraph->Free();
  if (FAudioFormat)
    FAudioFormat->Free();
}

void TFVDSAudioIn::Loaded() {
  TQBComponent::Loaded();
  // While properties load, SetEnabled merely records the wish. The start waits until here, when
  // the device and format have been read too.
  if (!Designing() && FDesignTimeEnabled)
    IntStart();
}

// ------------------------------------------------------------ properties
bool TFVDSAudioIn::Enabled() const { return Designing() ? FDesignTimeEnabled : FEnabled.load(); }

void TFVDSAudioIn::SetEnabled(bool Value) {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  // Neither a designer nor a half-loaded component may open the device, so the value is stored and
  // shown on the pin; Loaded acts on it later.
  if (Designing() || Loading()) {
    FDesignTimeEnabled = Value;
    FEnablePin->SetValue(Value);
    return;
  }
  // Ends the echo from the enable pin: StartRun and IntStop set FEnabled before the pin, so the
  // pin's handler arrives here with an equal value and does nothing.
  if (Value == FEnabled.load())
    return;
  if (Value)
    IntStart();
  else
    IntStop();
}

void TFVDSAudioIn::SetOpened(bool Value) {
  auto section = FLock->WriteLock();
  if (!section || Value == Opened())
    return;
  if (Value)
    Open();
  else
    Close();
}

void TFVDSAudioIn::Start() {
  if (!Enabled())
    IntStart();
}

void TFVDSAudioIn::Stop() {
  if (Enabled())
    IntStop();
}

// -------------------------------------------------------- open and close
void TFVDSAudioIn::Open() {
  // Does nothing when already open, so GetAudioCapFilter, IntStart and ShowAudioDialog can call it
  // without asking first.
  auto section = FLock->WriteLock();
  if (!section || Opened())
    return;
  FMAudio = FAudioCaptureDevice->GetMoniker();
  if (!FMAudio) {
    FGraph->Error("Can't find audio capture device.", 0);
    return;
  }
  // A capture filter that could not be made leaves the input closed: an
  // empty graph would run and capture nothing.
  if (!InitCaptureFilters()) {
    FreeFilters();
    FOpened = false;
    return;
  }
  FOpened = BuildGraph();
  // The input counts as open only when the graph is built and also has its media control, which
  // StartRun needs to run it.
  if (FOpened)
    FOpened = FGraph->GetMediaControl();
}

void TFVDSAudioIn::Close() {
  auto stop = FLock->StopLock();
  // The graph is taken apart before the filters are released, because DestroyGraph needs
  // FAudioCapFilter to find what hangs downstream of it.
  if (Opened())
    DestroyGraph();
  FreeFilters();
  FAudioCaptureDevice->CloseDevice();
  FOpened = false;
}

void TFVDSAudioIn::CleanUp() {
  auto section = FLock->WriteLock();
  FreeFilters();
  FGraph->ReleaseMediaEvent();
}

void TFVDSAudioIn::FreeFilters() {
  auto section = FLock->WriteLock();
  // An input that is being freed releases its graph without announcing it:
  // the graph owner's own end announces the change once.
  if (FGraph->Graph()) {
    if (FDestroying)
      FGraph->ReleaseGraph();
    else
      FGraph->DestroyGraph();
  }
  // These references are dropped once the graph is gone. InitCaptureFilters also calls this
  // method, so every opening begins without filters from an earlier one.
  FAudioCapFilter.reset();
  FBufferNegotiation.reset();
  FAudioSampleGrabber.reset();
  FGraph->ReleaseMediaEvent();
}

// Opens the input on demand for the capture device object. The result is null when no device
// filter could be made.
Ref<IBaseFilter> TFVDSAudioIn::GetAudioCapFilter() {
  Open();
  return FAudioCapFilter;
}

bool TFVDSAudioIn::OnConnect(bool AConnect) {
  // The returned value is the state before the call, not whether opening or closing worked.
  const bool was = Opened();
  if (AConnect)
    Open();
  else
    Close();
  return was;
}

void TFVDSAudioIn::OnDeviceChanged(TObject*) {
  // The old device is let go entirely, so that the next Open fetches the moniker of the new one.
  // Capture is not started again here.
  Stop();
  Close();
}

void TFVDSAudioIn::OnFormatChange(TObject*) {
  // The next start opens with the new format; a running capture keeps its own.
  if (!Running())
    Close();
}

// ------------------------------------------------------------- the graph
bool TFVDSAudioIn::CreateAddFilter(const CLSID& AClsid, IInterface* AOuter, DWORD AContext, const GUID& AIid,
                                   void** AOut, const char16_t* AName) {
  *AOut = nullptr;
  // On success the caller owns one reference, and the filter is already in the graph.
  HRESULT hr = CoCreateInstance(AClsid, AOuter, AContext, AIid, AOut);
  if (Failed(hr) || !*AOut)
    return false;
  Ref<IBaseFilter> filter;
  auto* unknown = static_cast<IInterface*>(*AOut);
  if (Failed(unknown->QueryInterface(IBaseFilter::IID, reinterpret_cast<void**>(filter.out()))) || !filter ||
      !FGraph->Graph() || Failed(FGraph->Graph()->AddFilter(filter.get(), AName))) {
    // An object that is no filter, or that the graph refuses, is released and the output set back
    // to null. The caller so never holds a filter outside the graph.
    unknown->_Release();
    *AOut = nullptr;
    return false;
  }
  return true;
}

bool TFVDSAudioIn::InitCaptureFilters() {
  try {
    FreeFilters();
    if (!FGraph->CreateGraph() || !FGraph->CreateGraphBuilder())
      return false;
    FGraph->RegisterAdditionalFilters();
    if (!FMAudio)
      return true;
    HRESULT hr =
        FMAudio->BindToObject(nullptr, nullptr, IBaseFilter::IID, reinterpret_cast<void**>(FAudioCapFilter.out()));
    if (Failed(hr) || !FAudioCapFilter) {
      FAudioCapFilter.reset();
      // The description left by the run time is reported as a warning first, then the general
      // error with its code.
      ReportErrorInfo(hr);
      FGraph->Error("Can't create audio capture filter.", hr);
      return false;
    }
    // Buffer negotiation is optional. Without it the reference stays null, SetBufferSize does
    // nothing and the device keeps its own buffer size.
    if (Failed(FGraph->GraphBuilder()->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, FAudioCapFilter.get(),
                                                     IAMBufferNegotiation::IID,
                                                     reinterpret_cast<void**>(FBufferNegotiation.out()))))
      FBufferNegotiation.reset();
    hr = FGraph->Graph()->AddFilter(FAudioCapFilter.get(), nullptr);
    if (Failed(hr)) {
      FGraph->Error("Can't add audio capture filter.", hr);
      return false;
    }
    return true;
  } catch (...) {
    // An exception becomes a plain false, with the half-made graph and filters released.
    FreeFilters();
    return false;
  }
}

// Open and StartRun both call this. On a graph that is already built the inner step returns at
// once, yet dialogs and sources are gathered again and their settings applied again.
bool TFVDSAudioIn::BuildGraph() {
  if (!IntBuildGraph())
    return false;
  FGraph->RegisterGraph();
  GetAvailableDialogs();
  // Must follow GetAvailableDialogs, which clears and rebuilds the audio sources these settings
  // are applied to.
  FAudioSources->ApplySettings();
  FGraph->GraphBuilt();
  return true;
}

bool TFVDSAudioIn::IntBuildGraph() {
  if (!FGraph->Graph())
    return false;
  // A built graph is kept as it is; rendering again would try to connect filters that are already
  // connected.
  if (FGraphBuilt)
    return true;
  try {
    FGraph->RegisterGraph();
    if (FAudioCapFilter) {
      FAudioCaptureDevice->Latency()->SetFilterParams(FGraph, FAudioCapFilter.get());
      if (!RenderAudioPreview(FAudioCapFilter.get()))
        return false;
    }
    FGraph->SetMediaEvent();
    FGraph->GraphChanged();
    FGraphBuilt = true;
    return true;
  } catch (...) {
    FGraphBuilt = true;  // so that the teardown runs
    DestroyGraph();
    return false;
  }
}

Ref<IBaseFilter> TFVDSAudioIn::GrabberFilter() {
  Ref<IBaseFilter> grabber;
  IGraphBuilder* graph = FGraph->Graph();
  if (!graph)
    return grabber;
  // Looking the grabber up first keeps a single one in the graph: RenderAudioPreview adds it, and
  // a later RefreshInterfaces finds the same connected filter.
  if (Succeeded(graph->FindFilterByName(kDSAudioInGrabberName, reinterpret_cast<IBaseFilter**>(grabber.out()))) &&
      grabber)
    return grabber;
  grabber.reset();
  if (!CreateAddFilter(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IBaseFilter::IID,
                       reinterpret_cast<void**>(grabber.out()), kDSAudioInGrabberName)) {
    grabber.reset();
    FGraph->Error(kDSAudioInCantSetGrabber, E_FAIL);
  }
  return grabber;
}

// Connects the capture filter to the grabber. The order matters: format on the grabber, format on
// the capture pin, buffer size, then the connection, and the callback last.
bool TFVDSAudioIn::RenderAudioPreview(IBaseFilter* ACapFilter) {
  Ref<IBaseFilter> grabber = GrabberFilter();
  if (!grabber)
    return false;
  HRESULT hr =
      grabber->QueryInterface(ISampleGrabber::IID, reinterpret_cast<void**>(FAudioSampleGrabber.out()));
  if (Failed(hr) || !FAudioSampleGrabber) {
    FAudioSampleGrabber.reset();
    FGraph->Error(kDSAudioInCantSetGrabber, hr);
    return false;
  }
  const TFVWaveFormatExtensible format = *FAudioFormat->GetWaveFormat();
  DSMediaTypeHolder mt;
  hr = CreateAudioMediaType(&format, mt.mt);
  // Set before rendering, because the grabber uses this type to decide which connection it
  // accepts.
  if (Succeeded(hr))
    hr = FAudioSampleGrabber->SetMediaType(&mt.mt);
  if (Failed(hr)) {
    FGraph->Error(kDSAudioInCantSetGrabberFormat, hr);
    return false;
  }
  Ref<IAMStreamConfig> config;
  hr = FGraph->GraphBuilder()->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, ACapFilter,
                                             IAMStreamConfig::IID, reinterpret_cast<void**>(config.out()));
  if (Failed(hr) || !config) {
    // A call that succeeds but yields no interface still needs a failing code in the report, hence
    // E_NOINTERFACE.
    FGraph->Error(kDSAudioInCantSetGrabberFormat, Failed(hr) ? hr : E_NOINTERFACE);
    return false;
  }
  // The result is not tested: a device that lists no modes can still capture, it just leaves the
  // list empty.
  FAudioModes->LoadFromStreamConfig(config.get());
  hr = config->SetFormat(&mt.mt);
  if (Failed(hr)) {
    FGraph->Error("Can't set desired audio format.", hr);
    return false;
  }
  // Has to come before RenderStream, since the pins agree on their buffers while they connect.
  SetBufferSize();
  // The grabber is passed as the renderer, so the stream is led into it and not to a playback
  // device.
  hr = FGraph->GraphBuilder()->RenderStream(nullptr, &MEDIATYPE_Audio, ACapFilter, nullptr, grabber.get());
  if (Failed(hr)) {
    FGraph->Error(kDSAudioInCantSetGrabber, hr);
    return false;
  }
  // The grabber neither keeps a copy of samples nor stops after the first one; data leaves it
  // through the callback alone.
  FAudioSampleGrabber->SetBufferSamples(FALSE);
  FAudioSampleGrabber->SetOneShot(FALSE);
  // Method 0 asks for the callback that receives the media sample itself, which NewAudioBuffer
  // needs for its times and sizes; method 1 would hand over a bare buffer.
  FAudioSampleGrabber->SetCallback(FAudioGrabberCB.get(), 0);
  return true;
}

void TFVDSAudioIn::SetBufferSize() {
  auto section = FLock->WriteLock();
  if (!FBufferNegotiation)
    return;
  const Cardinal align = FAudioFormat->GetWaveFormat()->Format.nBlockAlign;
  // Frames times bytes per frame: 1024 frames of 16-bit stereo, 4 bytes each, give 4096 bytes. The
  // product is 64-bit so that a large setting can't overflow before it is limited below.
  const Int64 bytes = static_cast<Int64>(FAudioFormat->GetBufferSize()) * align;
  // A value of -1 leaves that property to the filter, so only the buffer size is suggested. It is
  // capped at the largest 32-bit signed value to fit the field.
  const ALLOCATOR_PROPERTIES props{-1, static_cast<long>(std::min<Int64>(bytes, 0x7FFFFFFF)), -1, -1};
  FBufferNegotiation->SuggestAllocatorProperties(&props);
}

// Fetches the grabber's interface afresh before a start. On failure the reference is null and the
// start is given up.
bool TFVDSAudioIn::RefreshInterfaces() {
  auto section = FLock->WriteLock();
  FAudioSampleGrabber.reset();
  Ref<IBaseFilter> grabber = GrabberFilter();
  if (!grabber)
    return false;
  const HRESULT hr =
      grabber->QueryInterface(ISampleGrabber::IID, reinterpret_cast<void**>(FAudioSampleGrabber.out()));
  if (Failed(hr) || !FAudioSampleGrabber) {
    FAudioSampleGrabber.reset();
    FGraph->Error(kDSAudioInCantSetGrabber, hr);
    return false;
  }
  return true;
}

bool TFVDSAudioIn::GetAudioFormat(TFVWaveFormatExtensible& AFormat) {
  if (!FAudioSampleGrabber)
    return false;
  DSMediaTypeHolder mt;
  // Asks for the type the pins really agreed on, not the one requested, so this fails as long as
  // the grabber is not connected.
  if (Failed(FAudioSampleGrabber->GetConnectedMediaType(&mt.mt)))
    return false;
  if (mt.mt.formattype != FORMAT_WaveFormatEx)
    return false;
  return DSAudioInWaveFormatOf(mt.mt.pbFormat, mt.mt.cbFormat, AFormat);
}

void TFVDSAudioIn::SendAudioFormat() {
  if (!FAudioSampleGrabber)
    return;
  TFVWaveFormatExtensible format{};
  if (!GetAudioFormat(format))
    return;
  // Kept in a field because the operation gets its address and NewDataBufferNotify later uses it
  // to cut blocks into frames. It therefore has to be set before delivery begins.
  FWaveFormat = format;
  FOutputPin->Notify(MakeOp<TCVStartWaveOperation>(&FWaveFormat, false));
}

TFVWaveFormatExtensible TFVDSAudioIn::RunningAudioFormat() {
  auto section = FLock->WriteLock();
  TFVWaveFormatExtensible format{};
  if (!Opened())
    return format;
  // While capturing, the format already announced to the receivers is the answer; an open but idle
  // input asks the grabber. A closed input gives a zeroed record.
  if (FEnabled)
    return FWaveFormat;
  if (!GetAudioFormat(format))
    format = TFVWaveFormatExtensible{};
  return format;
}

void TFVDSAudioIn::DestroyGraph() {
  auto stop = FLock->StopLock();
  // Makes repeated calls harmless: Close, BeforeDestruction and the failure path of IntBuildGraph
  // may all arrive here.
  if (!FGraphBuilt)
    return;
  if (FEnabled)
    IntStop();
  FGraph->UnregisterGraph();
  FCrossbarDialogs->Clear();
  FCrossbarFilters.clear();
  FAudioSources->ClearPaths();
  FAudioModes->Clear();
  FAudioDialogs = TFVDSCaptureDialogs();
  // The callback is detached before the reference is dropped, so the grabber no longer calls into
  // this object once the graph is being dismantled.
  if (FAudioSampleGrabber)
    FAudioSampleGrabber->SetCallback(nullptr, 0);
  FAudioSampleGrabber.reset();
  FGraph->ReleaseMediaEvent();
  // FAudioCapFilter itself stays referenced here; FreeFilters lets it go.
  if (FAudioCapFilter)
    FGraph->DestroyDownstream(FAudioCapFilter.get());
  FGraphBuilt = false;
}

// ------------------------------------------------------ start and stop
void TFVDSAudioIn::IntStart() {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  // Blocks left from an earlier run would otherwise go out at the head of the new stream, perhaps
  // in another format.
  FAudioBufferQueue->Clear();
  Open();
  if (!Opened())
    return;
  if (!RefreshInterfaces())
    return;
  // Receivers must hear the format before the first block, so it is sent while delivery is still
  // off.
  SendAudioFormat();
  {
    std::lock_guard delivery(FDeliveryLock);
    // Delivery is allowed before the graph runs, because samples may arrive while Run has not yet
    // returned; those blocks would otherwise be held back.
    FDelivering = true;
  }
  if (!StartRun()) {
    std::lock_guard delivery(FDeliveryLock);
    // After a failed start the flag falls back to whether a run is on. With FEnabled false,
    // delivery is closed again.
    FDelivering = FEnabled.load();
  }
}

bool TFVDSAudioIn::StartRun() {
  auto section = FLock->WriteLock();
  if (FGraph->Graph() && FEnabled)
    return true;
  if (!BuildGraph())
    return false;
  IMediaControl* control = FGraph->MediaControl();
  if (!control) {
    FGraph->Error("Can't start capture.", 0);
    return false;
  }
  // A reference of its own keeps the control alive while the lock is given up and another thread
  // could release the graph.
  Ref<IMediaControl> keep(control);
  HRESULT hr;
  SetErrorInfo(0, nullptr);  // what the run time leaves is about this run
  {
    // Run may wait for other threads, and both GraphEvent and NewDataBufferNotify end up needing
    // this lock. Holding it here could leave the two sides waiting for each other.
    auto unlocked = FLock->UnlockAll();
    hr = keep->Run();
    if (Failed(hr)) {
      // Read before Stop, which could replace the error information. Stop is still needed, as a
      // failed Run can leave some filters started.
      ReportErrorInfo(hr);
      keep->Stop();
    }
  }
  if (Failed(hr)) {
    FGraph->Error("Can't start capture.", hr);
    return false;
  }
  // Set before the pin, whose handler calls SetEnabled and must find the state already changed.
  FEnabled = true;
  FRunning = true;
  FEnablePin->SetValue(true);
  return true;
}

void TFVDSAudioIn::IntStop() {
  auto stop = FLock->StopLock();
  if (!FEnabled)
    return;
  // Without a graph there is nothing to halt, but the flags, the queue and the pin below are still
  // brought to the stopped state.
  if (IGraphBuilder* graph = FGraph->Graph()) {
    Ref<IMediaControl> control;
    HRESULT hr = graph->QueryInterface(IMediaControl::IID, reinterpret_cast<void**>(control.out()));
    if (Succeeded(hr) && control) {
      auto unlocked = FLock->UnlockAll();
      hr = control->Stop();
    }
    if (Failed(hr) || !control) {
      FGraph->Error("Can't stop capture.", Failed(hr) ? hr : E_NOINTERFACE);
      // The graph may still be running, so the input goes on reporting itself as enabled and
      // delivery stays open.
      return;
    }
  }
  // Follows the stop of the graph: ending delivery earlier would let new samples refill the queue
  // just cleared.
  EndDelivery();
  FEnabled = false;
  FRunning = false;
  FEnablePin->SetValue(false);
}

void TFVDSAudioIn::EndDelivery() {
  // Set once before waiting, so that a batch in flight sees it at its next block and ends early
  // instead of working through its full count.
  FDelivering = false;
  {
    // A batch in flight gives the component lock up and takes it back
    // between its blocks: it may need it to end, so this waits without it.
    auto unlocked = FLock->UnlockAll();
    std::lock_guard delivery(FDeliveryLock);
    // Set again now that the lock is held, since a start on another thread could have turned it on
    // during the wait. Clearing the queue under the same lock keeps a batch from taking a block
    // meanwhile.
    FDelivering = false;
    FAudioBufferQueue->Clear();
  }
  // Sent last, after any batch has finished, so the stop follows the final block.
  FOutputPin->Stop();
}

// Ends a run for graph events and destruction. True means that nothing is running any more,
// including when nothing was; on a failed stop the state is left unchanged.
bool TFVDSAudioIn::StopRun() {
  auto section = FLock->WriteLock();
  if (!FEnabled)
    return true;
  if (IMediaControl* control = FGraph->MediaControl()) {
    Ref<IMediaControl> keep(control);
    HRESULT hr;
    {
      auto unlocked = FLock->UnlockAll();
      hr = keep->Stop();
    }
    if (Failed(hr)) {
      FGraph->Error("Can't stop DirectShow graph.", hr);
      return false;
    }
  }
  // The graph stopped (or there was none): the input says so, and the
  // receivers hear the stream end.
  EndDelivery();
  FEnabled = false;
  FRunning = false;
  if (FEnablePin)
    FEnablePin->SetValue(false);
  return true;
}

TCVNotifyResult TFVDSAudioIn::DispatchOperation(TCVBasicPin*, PDataTypeID, const OpRef& Operation, TCVNotifyState) {
  auto section = FLock->WriteLock();
  if (!section || !Operation)
    return 0;
  if (OpIs<TCVStartSampleRateOperation>(Operation)) {
    // The device keeps its own pace: nothing to request.
  } else if (OpIs<TCVStopOperation>(Operation)) {
    // A receiver asking to stop ends the capture itself, not just its own share of the stream.
    IntStop();
  }
  return 0;
}

void TFVDSAudioIn::GraphEvent(long AEventCode, LONG_PTR, LONG_PTR) {
  // After an abort or the loss of the device the run ends, but the input is not closed here.
  if (AEventCode == EC_ERRORABORT || AEventCode == EC_DEVICE_LOST)
    StopRun();
}

void TFVDSAudioIn::ReportErrorInfo(HRESULT ACode) {
  Ref<IErrorInfo> info;
  // GetErrorInfo answers S_FALSE when there is nothing to report, which a plain success test would
  // let through, hence the comparison with S_OK.
  if (GetErrorInfo(0, reinterpret_cast<IErrorInfo**>(info.out())) != S_OK || !info)
    return;
  BSTR text = nullptr;
  if (Succeeded(info->GetDescription(&text)) && text && *text)
    FGraph->Warning(com::FromWide(text), ACode);
  // The text belongs to this method. SysFreeString accepts null, so it is called whether or not a
  // description came back.
  SysFreeString(text);
}

// ------------------------------------------------------------- delivery
void TFVDSAudioIn::NewAudioBuffer(double, IMediaSample* ASample) {
  // Called by the grabber while the stream flows. It takes no component lock and does no
  // conversion, so the graph is not held up by receivers.
  if (!ASample)
    return;
  BYTE* data = nullptr;
  if (Failed(ASample->GetPointer(&data)) || !data)
    return;
  // Trusts the reported length only within the sample's own size: 5000 bytes claimed in a
  // 4096-byte buffer become 4096, and a negative length or size gives 0.
  const long length = std::clamp<long>(ASample->GetActualDataLength(), 0, std::max(ASample->GetSize(), 0L));
  // Preset to zero because the result of GetTime is not tested: a sample that carries no times has
  // defined values.
  REFERENCE_TIME start = 0, stop = 0;
  ASample->GetTime(&start, &stop);
  // The thread is woken only when the queue took the block.
  if (FAudioBufferQueue->Add(start, stop, data, static_cast<Integer>(length)) && FPlayerThread)
    FPlayerThread->Notify();
}

void TFVDSAudioIn::NewDataBufferNotify(TObject*) {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  // A stop ends the delivery under this lock too: no block of a stopped
  // stream goes out after its stop, whatever the component lock allowed.
  std::lock_guard delivery(FDeliveryLock);
  if (!FDelivering)
    return;
  const TFVWaveFormatExtensible& f = FWaveFormat;
  // Limits how long one wake-up holds the locks. The flag is read again for each block, because a
  // stop may begin while a buffer is being submitted.
  for (int step = 0; step < BlocksPerWakeUp && FDelivering; ++step) {
    DSAudioInBlock block{FAudioBufferQueue->Get()};
    if (!block.b)
      return;
    // Both values are divisors below. The skipped block is still destroyed by its holder.
    if (f.Format.nBlockAlign == 0 || f.Format.nChannels == 0)
      continue;
    // The buffer holds whole frames in the connected container width; a
    // partial frame at the end of a sample is not copied.
    const Integer frames = block.b->BufferSize / f.Format.nBlockAlign;
    // Width follows from the frame, not from the valid bits: 24 valid bits in 8-byte stereo frames
    // give 8 * 8 / 2 = 32. A block of 4098 bytes with 4-byte frames holds 1024 frames, and the
    // last 2 bytes are dropped.
    const Cardinal containerBits = 8u * f.Format.nBlockAlign / f.Format.nChannels;
    Ref<IFVAudioBuffer> buffer =
        TFVAudioBuffer::CreateSizeEx(f.Format.nSamplesPerSec, containerBits, f.Format.nChannels, frames,
                                     FVSpeakersOf(f.dwChannelMask));
    // The smaller of both sizes bounds the copy, so it neither reads past the block nor writes
    // past the buffer.
    const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(block.b->BufferSize),
                                                    static_cast<std::size_t>(buffer->GetByteSize()));
    if (bytes)
      std::memcpy(buffer->Write(), block.b->Data(), bytes);
    TPXTimeStamp* stamp = buffer->GetTimeStamp();
    stamp->SetAvailable(true);
    stamp->SetBegin(block.b->TimeStart);
    stamp->SetEnd(block.b->TimeEnd);
    // The block's data and times are copied by now, so it is freed before receivers start working.
    // Exchanging the pointer for null keeps the holder from destroying it twice.
    TPXDSBufferQueue::DestroyBlock(std::exchange(block.b, nullptr));
    FOutputPin->SubmitBuffer(Ref<ITRData>(buffer));
  }
}

// ------------------------------------------------- dialogs and sources
template <class I>
Ref<I> TFVDSAudioIn::FindOnCapturePin(const GUID* AType) {
  // Looks for an interface on the capture path of the device; a null type accepts any media. The
  // result is null when there is no builder, no capture filter or no such interface.
  Ref<I> found;
  ICaptureGraphBuilder2* builder = FGraph->GraphBuilder();
  if (!builder || !FAudioCapFilter ||
      Failed(builder->FindInterface(&PIN_CATEGORY_CAPTURE, AType, FAudioCapFilter.get(), I::IID,
                                    reinterpret_cast<void**>(found.out()))))
    found.reset();
  return found;
}

void TFVDSAudioIn::GetAvailableDialogs() {
  // Everything is gathered from nothing each time, so repeated calls add no duplicates.
  FAudioDialogs = TFVDSCaptureDialogs();
  FCrossbarDialogs->Clear();
  FCrossbarFilters.clear();
  if (DSAudioInHasPages(FAudioCapFilter.get()))
    FAudioDialogs.Include(cdAudioCapture);
  FindCrossbarDialogs();
  FAudioSources->ClearPaths();
  if (!FAudioCapFilter)
    return;
  if (DSAudioInHasPages(FindOnCapturePin<IAMStreamConfig>(&MEDIATYPE_Audio).get()))
    FAudioDialogs.Include(cdAudioCapturePin);
  // Searches without a media type and may meet the crossbar that FindCrossbarDialogs already
  // listed; AddCrossbarDialog then refuses the repeat.
  PopulateAudioCrossBar();
  PopulateCrossbar(FAudioCapFilter.get());
  // The mixer inputs of the capture filter serve as sources only when no routes through a crossbar
  // were found.
  if (FAudioSources->RoutingList()->Count() == 0)
    PopulateAudioMixerSources(FAudioCapFilter.get());
  if (DSAudioInHasPages(FindOnCapturePin<IAMTVAudio>(&MEDIATYPE_Audio).get()))
    FAudioDialogs.Include(cdTVAudio);
}

// Returns true for any filter not listed before, even one without property pages, for which no
// dialog is made.
bool TFVDSAudioIn::AddCrossbarDialog(IInterface* AXbar) {
  Ref<IBaseFilter> filter = DSAudioInFilterOf(AXbar);
  if (!filter || std::find(FCrossbarFilters.begin(), FCrossbarFilters.end(), filter.get()) != FCrossbarFilters.end())
    return false;
  Ref<ISpecifyPropertyPages> spec;
  if (DSAudioInHasPages(filter.get(), &spec)) {
    FCrossbarDialogs->AddDialog(Create<TDSCrossbarDialog>(this, FGraph->HiddenForm(), filter.get(), spec.get()));
    // Plain pointers kept to recognise a filter met before; this list holds no references and is
    // cleared together with the dialogs.
    FCrossbarFilters.push_back(filter.get());
  }
  return true;
}

void TFVDSAudioIn::PopulateAudioCrossBar() {
  if (Ref<IAMCrossbar> xbar = FindOnCapturePin<IAMCrossbar>(nullptr))
    AddCrossbarDialog(xbar.get());
}

void TFVDSAudioIn::FindCrossbarDialogs() {
  if (!FAudioCapFilter)
    return;
  // A crossbar on an interleaved capture path offers no dialog here.
  if (FindOnCapturePin<IAMCrossbar>(&MEDIATYPE_Interleaved))
    return;
  Ref<IAMCrossbar> xbar = FindOnCapturePin<IAMCrossbar>(&MEDIATYPE_Audio);
  if (!xbar)
    return;
  AddCrossbarDialog(xbar.get());
  if (Ref<IBaseFilter> filter = DSAudioInFilterOf(xbar.get()))
    FindNextCrossbarDialogs(filter.get());
}

void TFVDSAudioIn::FindNextCrossbarDialogs(IBaseFilter* AFilter) {
  ICaptureGraphBuilder2* builder = FGraph->GraphBuilder();
  // Holds a reference to the current filter, so it stays valid until the walk has moved on to the
  // next.
  Ref<IBaseFilter> from(AFilter);
  // Each step goes one crossbar further upstream; a crossbar met before ends
  // the walk (a loop of crossbars).
  for (int depth = 0; builder && from && depth < 64; ++depth) {
    Ref<IAMCrossbar> next;
    if (Failed(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, from.get(), IAMCrossbar::IID,
                                      reinterpret_cast<void**>(next.out()))) ||
        !next)
      return;
    Ref<IBaseFilter> filter = DSAudioInFilterOf(next.get());
    if (!filter || filter.get() == from.get())
      return;
    // Only crossbars with property pages are on this list. A loop among others goes unnoticed here
    // and ends at the limit of 64 steps.
    if (std::find(FCrossbarFilters.begin(), FCrossbarFilters.end(), filter.get()) != FCrossbarFilters.end())
      return;
    AddCrossbarDialog(next.get());
    from = filter;
  }
}

void TFVDSAudioIn::PopulateCrossbar(IBaseFilter* AFilter) {
  if (!AFilter || !FAudioCapFilter)
    return;
  // A filter without an input pin adds no routes, which leaves the way open for the mixer inputs.
  if (Ref<IPin> pin = QBDSGetInputPin(AFilter))
    FAudioSources->Rebuild(pin.get(), false);
}

void TFVDSAudioIn::PopulateAudioMixerSources(IBaseFilter* AFilter) { FAudioSources->AddMixerInputs(AFilter); }

// False means the dialog is not on offer, or not now. True does not promise that something was
// shown, as the object may turn out to have no pages.
bool TFVDSAudioIn::ShowAudioDialog(TFVDSCaptureDialog AKind) {
  Open();
  if (!FAudioDialogs.Contains(AKind))
    return false;
  Ref<IInterface> object;
  switch (AKind) {
    case cdAudioCapture:
      object = Ref<IInterface>(FAudioCapFilter.get());
      break;
    case cdTVAudio:
      object = Ref<IInterface>(FindOnCapturePin<IAMTVAudio>(&MEDIATYPE_Audio).get());
      break;
    case cdAudioCapturePin:
      // This page can change the format of the capture pin, while receivers of a running stream
      // were told the format at its start, so it is refused during capture.
      if (FEnabled)
        return false;
      object = Ref<IInterface>(FindOnCapturePin<IAMStreamConfig>(&MEDIATYPE_Audio).get());
      break;
  }
  Ref<ISpecifyPropertyPages> spec;
  if (!DSAudioInHasPages(object.get(), &spec))
    return true;
  // In the property frame the user interface installed (none: nothing
  // shows), parented by the hidden form.
  DSShowPropertyPages(FGraph->HiddenForm(), object.get(), spec.get());
  return true;
}

// ------------------------------------------------------------ published
FV_PUBLISHED(TFVDSAudioIn,
             .Prop("Enabled", &TFVDSAudioIn::Enabled, &TFVDSAudioIn::SetEnabled)
                 .Default(true)
                 .Prop("AudioFormat", &TFVDSAudioIn::AudioFormat, &TFVDSAudioIn::SetAudioFormat)
                 .Prop("AudioCaptureDevice", &TFVDSAudioIn::AudioCaptureDevice, &TFVDSAudioIn::SetAudioCaptureDevice)
                 .Prop("AudioSources", &TFVDSAudioIn::AudioSources, &TFVDSAudioIn::SetAudioSources)
                 .Prop("Graph", &TFVDSAudioIn::Graph, &TFVDSAudioIn::SetGraph)
                 .Prop("_Graph", &TFVDSAudioIn::GetHidden_, &TFVDSAudioIn::SetHidden_)
                 .Prop("OutputPin", [](const TFVDSAudioIn& c) { return c.OutputPin(); })
                 .Prop("EnablePin", [](const TFVDSAudioIn& c) { return c.EnablePin(); }))

namespace FVDSAudioIn {
void RegisterPkg() { RegisterComponents("Fonvel", {&TFVDSAudioIn::StaticClassInfo()}); }
}  // namespace FVDSAudioIn
