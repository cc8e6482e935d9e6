// The writer sink base, its status callback and the writer implementation objects.
#include <algorithm>
#include <cstring>

#include "media/PXWMFBaseComponent.h"
#include "signal/primitives/TRBasicDispatcher.h"

namespace {

// The sink's status callback: every report goes to the owner's queue.
class TPXASFWriterCallBack : public TInterfacedObject, public IWMStatusCallback {
public:
  FV_INTERFACES(IWMStatusCallback)
  explicit TPXASFWriterCallBack(TPXWMFBaseSink* AOwner) : FOwner(AOwner) {}
  // Only the status code is forwarded; the result, the data type and the value are dropped. The
  // pointer is loaded once, so the owner tested is the owner called. After Detach a report is
  // answered with S_OK and goes nowhere.
  HRESULT OnStatus(WMT_STATUS Status, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    if (TPXWMFBaseSink* owner = FOwner.load())
      return owner->DoOnStatus(Status);
    return S_OK;
  }
  void Detach() { FOwner.store(nullptr); }

private:
  std::atomic<TPXWMFBaseSink*> FOwner;
};

// The media type of input properties, read into a zero-filled block of its size.
HRESULT WMFReadMediaType(IWMMediaProps* AProps, std::vector<std::uint64_t>& ABlock) {
  DWORD size = 0;
  HRESULT hr = AProps->GetMediaType(nullptr, &size);
  if (Failed(hr))
    return hr;
  if (size < sizeof(WM_MEDIA_TYPE))
    return E_UNEXPECTED;
  // Elements of 64 bits give the block the alignment the cast below needs. The size is rounded up
  // to whole elements: 90 bytes take 12 elements, or 96 bytes.
  ABlock.assign((size + 7) / 8, 0);
  return AProps->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(ABlock.data()), &size);
}

// Hands back the first offered format that AMatch accepts. No match gives E_INVALIDARG, and a
// failing call ends the search with its own code; in both cases AProps stays null.
template <class Match>
HRESULT WMFFindFormat(IWMWriter* AWriter, DWORD AInputNo, Ref<IWMInputMediaProps>& AProps, Match AMatch) {
  AProps = nullptr;
  DWORD count = 0;
  HRESULT hr = AWriter->GetInputFormatCount(AInputNo, &count);
  if (Failed(hr))
    return hr;
  // With no formats listed, format 0 is still requested, but only for its result code. That code
  // may be a success while AProps is null, so a caller has to test both.
  if (count == 0) {
    Ref<IWMInputMediaProps> none;
    return AWriter->GetInputFormat(AInputNo, 0, reinterpret_cast<IWMInputMediaProps**>(none.out()));
  }
  hr = E_INVALIDARG;
  for (DWORD i = 0; i < count; ++i) {
    Ref<IWMInputMediaProps> props;
    hr = AWriter->GetInputFormat(AInputNo, i, reinterpret_cast<IWMInputMediaProps**>(props.out()));
    if (Failed(hr))
      return hr;
    std::vector<std::uint64_t> block;
    hr = WMFReadMediaType(props.get(), block);
    if (Failed(hr))
      return hr;
    if (AMatch(*reinterpret_cast<const WM_MEDIA_TYPE*>(block.data()))) {
      AProps = props;
      return hr;
    }
    // Reading the rejected format left a success code in hr; without this reset a search that
    // matched nothing would report success.
    hr = E_INVALIDARG;
  }
  return hr;
}

}  // namespace

HRESULT GZWMFFindInputFormat(IWMWriter* AWriter, DWORD AInputNo, const GUID& ASubType,
                             Ref<IWMInputMediaProps>& AProps) {
  return WMFFindFormat(AWriter, AInputNo, AProps, [&](const WM_MEDIA_TYPE& mt) { return mt.subtype == ASubType; });
}

HRESULT GZWMFFindVideoInputFormat(IWMWriter* AWriter, DWORD AInputNo, Ref<IWMInputMediaProps>& AProps) {
  return WMFFindFormat(AWriter, AInputNo, AProps,
                       [](const WM_MEDIA_TYPE& mt) { return mt.majortype == WMMEDIATYPE_Video; });
}

// Rows are padded to 32 bits: 3 pixels of 24 bits are 72 bits, rounded up to 96, so 12 bytes. A
// negative height, which marks a top-down bitmap, counts by its magnitude, and it is widened
// before the negation so that the lowest 32-bit value does not overflow.
DWORD GZWMFGetBitmapSize(const TGZBitmapInfoHeader& AHeader) {
  const std::int64_t row = ((static_cast<std::int64_t>(AHeader.biWidth) * AHeader.biBitCount + 31) & ~31) / 8;
  const std::int64_t height = AHeader.biHeight < 0 ? -static_cast<std::int64_t>(AHeader.biHeight) : AHeader.biHeight;
  return static_cast<DWORD>(row * height);
}

// ------------------------------------------------------------ implementation objects
TGZWMFBaseImpl::TGZWMFBaseImpl(IPXWMFBaseComponent* AOwner) : FOwner(AOwner), FLock(AOwner->GetLock()) {}

TGZWMFBaseImpl::~TGZWMFBaseImpl() { ClearAudioFormat(); }

// A failure to end writing is only a warning: the running flag is cleared anyway, so a later
// StartStreaming is not turned away.
void TGZWMFBaseImpl::IntStop() {
  if (!FRunning.load())
    return;
  if (FWriter) {
    const HRESULT hr = FWriter->EndWriting();
    if (Failed(hr))
      FOwner->Warning("Failed to end writing.", hr);
  }
  FRunning.store(false);
}

// A profile is set on the writer once; later calls return the remembered success. A missing writer
// gives false without an error report, unlike a failed load or a refused profile.
bool TGZWMFBaseImpl::LoadProfile() {
  auto w = FLock->WriteLock();
  if (!w || FProfileLoaded)
    return FProfileLoaded;
  Ref<IWMProfile> profile;
  HRESULT hr = S_OK;
  if (!FOwner->GetProfile()->LoadProfile(profile, hr) || !profile) {
    // The load can come back without a profile while hr still holds a success code, so E_FAIL
    // stands in for it.
    FOwner->Error("Failed to load the profile.", Failed(hr) ? hr : E_FAIL);
    return false;
  }
  if (!FWriter)
    return false;
  hr = FWriter->SetProfile(profile.get());
  if (Failed(hr)) {
    FOwner->Error("Failed to set the profile.", hr);
    return false;
  }
  FProfileLoaded = true;
  return true;
}

void TGZWMFBaseImpl::SetAudioFormat(const TFVWaveFormatExtensible* AFormat) {
  FWaveFormat.reset();
  if (!AFormat)
    return;
  FWaveFormat = std::make_unique<TFVWaveFormatExtensible>(TFVWaveFormatExtensible{});
  // The record is 40 bytes whatever cbSize claims.
  const std::size_t n = std::min<std::size_t>(18u + AFormat->Format.cbSize, sizeof(TFVWaveFormatExtensible));
  // A plain format with cbSize 0 copies 18 bytes and leaves the other 22 at zero; an extensible
  // one with cbSize 22 fills all 40.
  std::memcpy(FWaveFormat.get(), AFormat, n);
}

void TGZWMFBaseImpl::ClearAudioFormat() { FWaveFormat.reset(); }

void TGZWMFBaseSinkImpl::StartStreaming() {
  auto w = FLock->WriteLock();
  if (!w || FRunning.load() || !FWriter)
    return;
  const HRESULT hr = FWriter->BeginWriting();
  if (Failed(hr)) {
    FOwner->Error("Failed to begin writing.", hr);
    return;
  }
  FWriteWarned = false;
  FAllocateWarned = false;
  // Set only once BeginWriting has succeeded, because GWMFSendAudio writes, and IntStop calls
  // EndWriting, on the strength of this flag.
  FRunning.store(true);
}

// The audio flags are cleared even if the writer never ran, so the next AudioStart is accepted and
// sets up the inputs again.
void TFVWMFBaseAudioImpl::IntStop() {
  TGZWMFBaseSinkImpl::IntStop();
  FAudioStarted.store(false);
  FAudioIsInitialized = false;
}

void TFVWMFBaseAudioImpl::TryStart() {
  if (FOpened.load() && FAudioStarted.load())
    StartStreaming();
}

// The started flag comes first because AudioInit and TryStart both test it. The format is stored
// even when the sink is disabled and nothing is opened. AudioInit precedes TryStart since the
// inputs must have their formats before writing begins.
void TFVWMFBaseAudioImpl::AudioStart(const TFVWaveFormatExtensible* AFormat) {
  if (FAudioStarted.load())
    return;
  FAudioStarted.store(true);
  SetAudioFormat(AFormat);
  if (FOwner->GetEnabled())
    Open();
  if (FOpened.load()) {
    AudioInit(AFormat);
    TryStart();
  }
}

// Runs once per start. The flag is set even if GWMFAudioInit reported an error, so the setup is
// not tried again until IntStop clears it.
void TFVWMFBaseAudioImpl::AudioInit(const TFVWaveFormatExtensible* AFormat) {
  if (FAudioStarted.load() && !FAudioIsInitialized) {
    FCurrentAudioTime = 0;
    FWrittenSamples = 0;
    GWMFAudioInit(this, AFormat);
    FAudioIsInitialized = true;
  }
}

void TFVWMFBaseAudioImpl::PlayAudio(const Ref<IFVAudioBuffer>& ABuffer) { GWMFSendAudio(this, ABuffer, FCurrentAudioTime); }

void GWMFAudioInit(TGZWMFBaseSinkImpl* AImpl, const TFVWaveFormatExtensible* AFormat) {
  auto w = AImpl->FLock->WriteLock();
  if (!w || !AImpl->FWriter || !AFormat)
    return;
  DWORD count = 0;
  HRESULT hr = AImpl->FWriter->GetInputCount(&count);
  if (Failed(hr)) {
    AImpl->FOwner->Error("Failed to get input count.", hr);
    return;
  }
  // The list only grows, and new entries are 0, which GWMFSendAudio passes over.
  if (AImpl->FChannelsList.size() < count)
    AImpl->FChannelsList.resize(count, 0);
  for (DWORD i = 0; i < count; ++i) {
    Ref<IWMInputMediaProps> props;
    // An input that offers no PCM format, such as a video input, is skipped without an error.
    if (Failed(GZWMFFindInputFormat(AImpl->FWriter.get(), i, WMMEDIASUBTYPE_PCM, props)) || !props)
      continue;
    // The value 2 marks the input as one GWMFSendAudio writes to.
    AImpl->FChannelsList[i] = 2;
    std::vector<std::uint64_t> block;
    hr = WMFReadMediaType(props.get(), block);
    if (Failed(hr)) {
      AImpl->FOwner->Error("Failed to get input format.", hr);
      return;
    }
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    if (mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat) {
      AImpl->FOwner->Error("Failed to set input format.", E_UNEXPECTED);
      return;
    }
    // Our own copy of the format block: the source's first 18 bytes over
    // it, the offered tag kept, no extra bytes. Float samples say so: under
    // the integer tag the writer would take their bits for integers.
    std::vector<BYTE> format(mt->pbFormat, mt->pbFormat + mt->cbFormat);
    WAVEFORMATEX wf;
    std::memcpy(&wf, format.data(), sizeof wf);
    const WORD tag = wf.wFormatTag;
    std::memcpy(&wf, &AFormat->Format, sizeof wf);
    // SubFormat is consulted only if cbSize covers the 22 extra bytes of an extensible format; in
    // a shorter record that field carries no meaning.
    const bool floats = AFormat->Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                        (AFormat->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && AFormat->Format.cbSize >= 22 &&
                         AFormat->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    wf.wFormatTag = floats ? WAVE_FORMAT_IEEE_FLOAT : tag;
    wf.cbSize = 0;
    std::memcpy(format.data(), &wf, sizeof wf);
    // The media type now points into the local vector, which therefore has to live until
    // SetMediaType returns. The size is cut to 18 bytes to agree with cbSize 0, even if the
    // offered block was longer.
    mt->pbFormat = format.data();
    mt->cbFormat = sizeof wf;
    hr = props->SetMediaType(mt);
    // SetMediaType changes only the properties object; the writer takes the format over with
    // SetInputProps.
    if (Succeeded(hr))
      hr = AImpl->FWriter->SetInputProps(i, props.get());
    if (Failed(hr)) {
      AImpl->FOwner->Error("Failed to set input format.", hr);
      return;
    }
  }
}

void GWMFSendAudio(TGZWMFBaseSinkImpl* AImpl, const Ref<IFVAudioBuffer>& ABuffer, Int64& ATime) {
  auto w = AImpl->FLock->WriteLock();
  if (!w || !AImpl->FRunning.load() || !AImpl->FWriter || !ABuffer)
    return;
  const Cardinal rate = ABuffer->GetSamplesPerSecond();
  const Cardinal samples = ABuffer->GetSize();
  const Cardinal bytes = ABuffer->GetByteSize();
  if (rate == 0)
    return;
  // The time of every buffer from the samples written since the start: no drift.
  const Int64 start = AImpl->FWrittenSamples * 10000000 / rate;
  // Counted before the allocation, so a lost buffer leaves a gap instead of pulling later audio
  // forward. With 1024-sample buffers at 44100 Hz the first ends at 232199 and the second at
  // 464399, where adding rounded durations would give 464398.
  AImpl->FWrittenSamples += samples;
  const Int64 next = AImpl->FWrittenSamples * 10000000 / rate;
  // What the write needs, taken while the section holds: the writer and the PCM inputs.
  const Ref<IWMWriter> writer = AImpl->FWriter;
  std::vector<DWORD> inputs;
  for (std::size_t i = 0; i < AImpl->FChannelsList.size(); ++i)
    if (AImpl->FChannelsList[i] == 2)
      inputs.push_back(static_cast<DWORD>(i));
  Ref<INSSBuffer> sample;
  HRESULT hr = writer->AllocateSample(bytes, reinterpret_cast<INSSBuffer**>(sample.out()));
  if (Failed(hr) || !sample) {
    ATime = next;  // later audio keeps its place
    if (!AImpl->FAllocateWarned) {
      AImpl->FAllocateWarned = true;
      AImpl->FOwner->Warning("Failed to allocate sample.", Failed(hr) ? hr : E_POINTER);
    }
    return;
  }
  BYTE* data = nullptr;
  sample->GetBuffer(&data);
  if (data && bytes)
    TRBasicDispatcher::ippsCopy_8u(ABuffer->Read(), data, static_cast<int>(bytes));
  sample->SetLength(bytes);
  HRESULT failure = S_OK;
  {
    // The lock is given up entirely for the writes, so other threads can take it while WriteSample
    // blocks. Only locals are used in this scope: the reference keeps the writer alive and the
    // copied input list cannot change. The lock is held again before the members below are
    // touched.
    auto u = AImpl->FLock->UnlockAll();
    // Every PCM input gets the same sample. A failing input does not keep the others from theirs,
    // and the first failure is the one reported.
    for (DWORD input : inputs) {
      hr = writer->WriteSample(input, static_cast<QWORD>(start), 0, sample.get());
      if (Failed(hr) && Succeeded(failure))
        failure = hr;
    }
  }
  ATime = next;
  if (Failed(failure) && !AImpl->FWriteWarned) {
    AImpl->FWriteWarned = true;
    AImpl->FOwner->Warning("Failed to write sample.", failure);
  }
}

// ------------------------------------------------------------ writer sink base
TPXWMFBaseSink::TPXWMFBaseSink(TComponent* AOwner) : TPXWMFBaseComponent(AOwner) {
  FProfile = Create<TPXASFProfile>(this, FLock);
  FLocalStatusCallback = Ref<IWMStatusCallback>(Create<TPXASFWriterCallBack>(this));
  FEnablePin.reset(
      Create<TCVBoolSinkPin>(this, FLock, TCVBoolChangeEvent([this](TCVPin*, bool v, bool) { SetEnabled(v); })));
}

TPXWMFBaseSink::~TPXWMFBaseSink() {
  FEnablePin.reset();
  FProfile->Free();
  // The writer may hold its own reference to the callback, so dropping ours does not end it;
  // detaching makes sure that a late report no longer reaches this object.
  if (auto* cb = dynamic_cast<TPXASFWriterCallBack*>(FLocalStatusCallback.get()))
    cb->Detach();
  FLocalStatusCallback = nullptr;
  FImpl.reset();
}

// Closing comes before detaching, so reports made during the close can still be queued.
void TPXWMFBaseSink::BeforeDestruction() {
  Close();
  if (auto* cb = dynamic_cast<TPXASFWriterCallBack*>(FLocalStatusCallback.get()))
    cb->Detach();
  TPXWMFBaseComponent::BeforeDestruction();
}

void TPXWMFBaseSink::SetEnabled(bool Value) {
  if (FLock->Setter(FEnabled, Value))
    EnableChanged();
}

void TPXWMFBaseSink::SetOpened(bool Value) {
  if (Value)
    Open();
  else
    Close();
}

// FImpl and its advanced writer interface must already exist. The opened flag is set before the
// profile loads, so a failed load and an exception both go through Close to undo the half-finished
// open.
bool TPXWMFBaseSink::FinishOpen() {
  FImpl->FWriterAdvanced->SetLiveSource(FLiveSource ? 1 : 0);
  FImpl->FOpened.store(true);
  bool loaded = false;
  try {
    loaded = FImpl->LoadProfile();
  } catch (...) {
    Close();
    throw;
  }
  if (!loaded) {
    Close();
    return false;
  }
  return true;
}

// The writer's call only queues the status; the user's handler is run from HandleStatusEvent,
// which gets the status as an integer and casts it back.
HRESULT TPXWMFBaseSink::DoOnStatus(WMT_STATUS AStatus) {
  QueueStatus(AStatus);
  return S_OK;
}

void TPXWMFBaseSink::HandleStatusEvent(TObject*, Integer AStatus) {
  if (auto handler = OnStatus())
    handler(this, static_cast<TPXWMFStatus>(AStatus));
}

FV_PUBLISHED(TPXWMFBaseSink, .Prop("Enabled", &TPXWMFBaseSink::Enabled, &TPXWMFBaseSink::SetEnabled)
                                 .Default(true)
                                 .Prop("Profile", &TPXWMFBaseSink::Profile, &TPXWMFBaseSink::SetProfile)
                                 .Prop("LiveSource", &TPXWMFBaseSink::LiveSource, &TPXWMFBaseSink::SetLiveSource)
                                 .Default(false)
                                 .Prop("EnablePin", [](const TPXWMFBaseSink& c) { return c.EnablePin(); })
                                 .Prop("_Profile", &TPXWMFBaseSink::GetHidden_, &TPXWMFBaseSink::SetHidden_))
