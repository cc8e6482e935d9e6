// Capture input switches and crossbar routing.
#include "directshow/DSSources.h"

#include "platform/com/ComApi.h"
#include "rtl/Filer.h"
#include "rtl/SysUtils.h"

namespace {

TDSSwitchesDialog& SwitchesDialog() {
  // Built on first use, so a dialog can be installed even during static initialisation of another
  // unit.
  static TDSSwitchesDialog dialog;
  return dialog;
}

struct ConnectorName {
  long Type;
  const char* Name;
};
// Audio connectors start at 4096, the boundary by which Walk tells audio inputs from video ones.
const ConnectorName kConnectors[] = {
    {1, "Video Tuner"},         {2, "Video Composite"},     {3, "Video SVideo"},      {4, "Video RGB"},
    {5, "Video YRYBY"},         {6, "Video SerialDigital"}, {7, "Video ParallelDigital"}, {8, "Video SCSI"},
    {9, "Video AUX"},           {10, "Video 1394"},         {11, "Video USB"},        {12, "Video Decoder"},
    {13, "Video Encoder"},      {14, "Video Scart"},        {4096, "Audio Tuner"},    {4097, "Audio Line"},
    {4098, "Audio Mic"},        {4099, "Audio AESDigital"}, {4100, "Audio SPDIFDigital"}, {4101, "Audio SCSI"},
    {4102, "Audio AUX"},        {4103, "Audio 1394"},       {4104, "Audio USB"},      {4105, "Audio Decoder"},
};

// The filter's pin at a crossbar index (inputs first, in enumeration order).
Ref<IPin> PinAt(IBaseFilter* filter, long index) {
  Ref<IEnumPins> pins;
  if (!filter || Failed(filter->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()))) || !pins)
    return {};
  // Pins are fetched one at a time, and each one passed over is released as its Ref leaves the
  // loop body. An index past the last pin, or a negative one, ends in an empty Ref.
  for (long i = 0;; ++i) {
    Ref<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, reinterpret_cast<IPin**>(pin.out()), &fetched) != S_OK || fetched == 0)
      return {};
    if (i == index)
      return pin;
  }
}

// The inverse of PinAt: finds the pin by comparing interface pointers and answers its place in the
// enumeration, or -1 when the filter is null or does not list it.
long IndexOfPin(IBaseFilter* filter, IPin* target) {
  Ref<IEnumPins> pins;
  if (!filter || Failed(filter->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()))) || !pins)
    return -1;
  for (long i = 0;; ++i) {
    Ref<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, reinterpret_cast<IPin**>(pin.out()), &fetched) != S_OK || fetched == 0)
      return -1;
    if (pin.get() == target)
      return i;
  }
}

}  // namespace

TDSSwitchesDialog DSSetSwitchesDialog(TDSSwitchesDialog ADialog) {
  // The previous dialog is returned, so a caller can put it back later.
  return std::exchange(SwitchesDialog(), std::move(ADialog));
}

String DSConnectorName(long PhysicalType) {
  for (const ConnectorName& c : kConnectors)
    if (c.Type == PhysicalType)
      return c.Name;
  return "Unknown";
}

// ----------------------------------------------------------------- mixer input
TGZDSMixerSource::TGZDSMixerSource(TGZDSCrossbarRoutings* AOwnerList, IPin* APin)
    : TGZDSCaptureSource(AOwnerList), FPin(APin) {
  // A pin without this interface leaves FMix empty; the input then reads as disabled, and
  // switching it does nothing.
  if (APin)
    APin->QueryInterface(IAMAudioInputMixer::IID, reinterpret_cast<void**>(FMix.out()));
}

String TGZDSMixerSource::GetName() const {
  PIN_INFO info{};
  if (!FPin || FPin->QueryPinInfo(&info) != S_OK)
    return "Unknown pin";
  // QueryPinInfo hands out a counted reference to the filter, which would leak if it were not
  // released here.
  if (info.pFilter)
    info.pFilter->_Release();
  // The scan is bounded by the array, so a name that fills it without a terminator is not read
  // past its end.
  std::size_t n = 0;
  while (n < MAX_PIN_NAME && info.achName[n])
    ++n;
  return com::FromWide(info.achName, n);
}

bool TGZDSMixerSource::GetEnabled() const {
  BOOL on = 0;
  return FMix && Succeeded(FMix->get_Enable(&on)) && on != 0;
}

void TGZDSMixerSource::SetEnabled(bool V) {
  if (FMix)
    FMix->put_Enable(V ? -1 : 0);
}

// -------------------------------------------------------------- crossbar input
bool TDSCrossbarRoutingNode::RouteStep(bool LinkRelated) {
  if (!FXbar)
    return false;
  HRESULT hr = FXbar->Route(FVideoOutputIndex, FVideoInputIndex);
  // The audio companion follows only after the main route succeeded and when both of its ends are
  // known (-1 means none). If the companion fails, the whole step counts as failed.
  if (hr == S_OK && LinkRelated && FAudioOutputIndex != -1 && FAudioInputIndex != -1)
    hr = FXbar->Route(FAudioOutputIndex, FAudioInputIndex);
  return hr == S_OK;
}

TGZDSCrossbarSource::~TGZDSCrossbarSource() { TrimTo(0); }

// Frees steps from the far end of the path, so the first Count keep their order. Walk uses this to
// back out of a dead branch, the destructor to free the whole path.
void TGZDSCrossbarSource::TrimTo(std::size_t Count) {
  while (FRoutingNodels.size() > Count) {
    FRoutingNodels.back()->Free();
    FRoutingNodels.pop_back();
  }
}

String TGZDSCrossbarSource::GetName() const {
  // The first step is the crossbar input nearest the pin where the walk began, so its connector
  // names the whole path.
  return FRoutingNodels.empty() ? String("Unknown") : DSConnectorName(FRoutingNodels.front()->FInputPhysicalType);
}

bool TGZDSCrossbarSource::GetEnabled() const {
  // The source is on only if every crossbar along the path currently routes its output from the
  // recorded input; a failed query counts as off. The linked audio route is not looked at.
  for (const TDSCrossbarRoutingNode* n : FRoutingNodels) {
    long in = -1;
    if (!n->FXbar || n->FXbar->get_IsRoutedTo(n->FVideoOutputIndex, &in) != S_OK || in != n->FVideoInputIndex)
      return false;
  }
  return true;
}

void TGZDSCrossbarSource::SetEnabled(bool V) {
  if (!V)
    return;  // an input is switched off only by switching another one on
  for (TDSCrossbarRoutingNode* n : FRoutingNodels)
    n->RouteStep(FOwnerList && FOwnerList->FLinkRelated);
}

Integer TGZDSCrossbarRoutings::Add(TGZDSCaptureSource* Item) {
  // The list takes ownership: Clear frees whatever was added.
  FItems.push_back(Item);
  return Count() - 1;
}

TGZDSCaptureSource* TGZDSCrossbarRoutings::Items(Integer Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FItems[static_cast<std::size_t>(Index)];
}

void TGZDSCrossbarRoutings::Clear() {
  for (TGZDSCaptureSource* s : FItems)
    s->Free();
  FItems.clear();
}

// ----------------------------------------------------------------- TDSSwitches
TDSSwitches::TDSSwitches(TComponent* AComponent, const Ref<IQBLock>& ALock, TDSConnectEvent AOnConnect,
                         bool AIsAudio)
    : TQBPersistent(AComponent, ALock),
      FOwner(AComponent),
      FRoutingList(Create<TGZDSCrossbarRoutings>()),
      FIsAudio(AIsAudio),
      FOnConnect(std::move(AOnConnect)) {}

TDSSwitches::~TDSSwitches() = default;

void TDSSwitches::DefineProperties(TFiler* Filer) {
  TQBPersistent::DefineProperties(Filer);
  Filer->DefineProperty(
      "Selections",
      [this](TReader* R) {
        // Read into a local list first, so a stream error part way through leaves the earlier
        // selections untouched.
        auto list = std::make_unique<std::vector<std::pair<Integer, String>>>();
        R->ReadListBegin();
        while (!R->EndOfList()) {
          // The index is read in a statement of its own because C++ does not fix the order in
          // which call arguments are evaluated, and the stream holds the index before the name.
          const Integer index = R->ReadInteger();
          list->emplace_back(index, R->ReadString());
        }
        R->ReadListEnd();
        FLoadStoreList = std::move(list);
      },
      [this](TWriter* W) {
        W->WriteListBegin();
        if (FLoadStoreList)
          for (const auto& [index, name] : *FLoadStoreList) {
            W->WriteInteger(index);
            W->WriteString(name);
          }
        W->WriteListEnd();
      },
      FUseCurrent);
}

// New sources are appended; entries already in the routing list stay.
void TDSSwitches::Rebuild(IPin* APin, bool AFromOutput) { Walk(APin, AFromOutput, 0, nullptr); }

// Follows the connection from StartPin through a chain of crossbars, adding one routing node per
// crossbar to Source. S_FALSE tells the caller that the path has reached a terminal pin, which is
// unconnected or has no crossbar behind it. Any other answer means no path was completed below
// this pin. At depth 0 there is no path yet, so the same two endings are E_FAIL.
HRESULT TDSSwitches::Walk(IPin* StartPin, bool FromOutput, int Depth, TGZDSCrossbarSource* Source) {
  if (!StartPin)
    return E_FAIL;
  Ref<IPin> connected;
  if (Failed(StartPin->ConnectedTo(reinterpret_cast<IPin**>(connected.out()))) || !connected)
    return Depth == 0 ? E_FAIL : S_FALSE;
  PIN_INFO info{};
  if (connected->QueryPinInfo(&info) != S_OK) {
    if (info.pFilter)
      info.pFilter->_Release();
    return S_OK;
  }
  Ref<IBaseFilter> filter;
  if (info.pFilter) {
    filter = info.pFilter;
    info.pFilter->_Release();
  }
  const PIN_DIRECTION expected = FromOutput ? PINDIR_INPUT : PINDIR_OUTPUT;
  if (info.dir != expected)
    return S_OK;
  Ref<IAMCrossbar> xbar;
  if (!filter || Failed(filter->QueryInterface(IAMCrossbar::IID, reinterpret_cast<void**>(xbar.out()))) || !xbar)
    return Depth == 0 ? E_FAIL : S_FALSE;

  long outputs = 0, inputs = 0;
  if (Failed(xbar->get_PinCounts(&outputs, &inputs)))
    return S_OK;
  const long position = IndexOfPin(filter.get(), connected.get());
  // A crossbar filter lists its inputs before its outputs, while routing numbers each side from 0.
  // With 10 inputs, the pin at position 11 is output 1; position 4 would give -6 and is turned
  // away below.
  const long outIndex = position - inputs;
  if (position < 0 || outIndex < 0 || outIndex >= outputs)
    return S_OK;
  long outRelated = -1, outType = 0;
  xbar->get_CrossbarPinInfo(0, outIndex, &outRelated, &outType);
  // An output naming itself as its related pin has no companion; -1 keeps RouteStep from routing
  // it a second time as linked audio.
  if (outRelated == outIndex)
    outRelated = -1;

  for (long in = 0; in < inputs; ++in) {
    long inRelated = -1, inType = 0;
    // The first argument picks the side: -1 asks about inputs, 0 about outputs as above. An input
    // that cannot be described is skipped.
    if (Failed(xbar->get_CrossbarPinInfo(-1, in, &inRelated, &inType)))
      continue;
    if (inRelated == in)
      inRelated = -1;
    const bool audioType = inType >= 4096;
    if (audioType != FIsAudio || xbar->CanRoute(outIndex, in) != S_OK)
      continue;
    Ref<IPin> inPin = PinAt(filter.get(), in);
    TGZDSCrossbarSource* source = Source;
    // At depth 0 each input starts a source of its own, held here until its path proves complete;
    // otherwise it is freed, with its nodes, at the end of the pass. Deeper levels extend the
    // caller's source.
    std::unique_ptr<TGZDSCrossbarSource, TObjectFree> owned;
    if (Depth == 0) {
      owned.reset(Create<TGZDSCrossbarSource>(FRoutingList.get()));
      source = owned.get();
    }
    // Remembers the path length for backing out: with one step so far, a dead input raises the
    // count to 2, and the trim below brings it back to 1.
    const std::size_t before = source->StepCount();
    auto* node = Create<TDSCrossbarRoutingNode>();
    node->FXbar = xbar;
    // The video fields hold the main route even when audio inputs are being collected; the audio
    // fields hold the related pins, if there are any.
    node->FVideoInputIndex = in;
    node->FVideoOutputIndex = outIndex;
    node->FAudioInputIndex = inRelated;
    node->FAudioOutputIndex = outRelated;
    node->FInputPhysicalType = inType;
    node->FOutputPhysicalType = outType;
    source->Add(node);
    const HRESULT deeper = Walk(inPin.get(), FromOutput, Depth + 1, source);
    // Below the top level the first input that reaches a terminal pin ends the search, so one
    // top-level input yields at most one source. At depth 0 the loop goes on to collect the
    // others.
    if (deeper == S_FALSE) {
      if (Depth == 0)
        FRoutingList->Add(owned.release());
      else
        return S_FALSE;
    } else if (Depth > 0) {
      // The input led nowhere: its steps are dropped, so the source routes
      // only the path that reaches the terminal pin.
      source->TrimTo(before);
    }
  }
  return S_OK;
}

void TDSSwitches::ApplySettings() {
  if (!FLoadStoreList)
    return;
  // While this count is above zero, GetCount and GetItem skip the connect event, so reading the
  // list during the restore does not ask for a connection.
  ++FInApplySettings;
  for (const auto& [index, name] : *FLoadStoreList) {
    TGZDSCaptureSource* found = nullptr;
    for (Integer i = 0; i < FRoutingList->Count() && !found; ++i)
      if (FRoutingList->Items(i)->GetName() == name)
        found = FRoutingList->Items(i);
    // The saved name is tried first, which finds an input that has moved to another index. The
    // index is the fallback when no name matches, and an entry that fits neither is skipped.
    if (!found && index >= 0 && index < FRoutingList->Count())
      found = FRoutingList->Items(index);
    if (found)
      found->SetEnabled(true);
  }
  --FInApplySettings;
  // At run time the selections are applied once and then dropped; in the designer they are kept so
  // that they can still be written out.
  if (!FOwner || !FOwner->ComponentState().Contains(csDesigning))
    FLoadStoreList.reset();
}

void TDSSwitches::SaveSettings() {
  if (!FOwner || !FOwner->ComponentState().Contains(csDesigning))
    return;
  if (!FLoadStoreList)
    FLoadStoreList = std::make_unique<std::vector<std::pair<Integer, String>>>();
  // Replaces the stored selections with the inputs enabled right now, each with its index and
  // name, the pair ApplySettings looks up.
  FLoadStoreList->clear();
  for (Integer i = 0; i < FRoutingList->Count(); ++i)
    if (FRoutingList->Items(i)->GetEnabled())
      FLoadStoreList->emplace_back(i, FRoutingList->Items(i)->GetName());
}

bool TDSSwitches::ShowDialog() {
  bool was = false;
  // The event's answer is kept and handed back to it at the end, to undo the connection made for
  // the dialog.
  if (FOnConnect)
    was = FOnConnect(true);
  const TDSSwitchesDialog& dialog = SwitchesDialog();
  const bool result = dialog && dialog(this);
  // Runs before that second event, while the routing list is still as the dialog left it, and
  // whatever the dialog answered.
  SaveSettings();
  if (FOnConnect)
    FOnConnect(was);
  return result;
}

Integer TDSSwitches::GetCount() {
  // The event comes before the list is read, because connecting may change what it holds.
  if (FInApplySettings == 0 && FOnConnect)
    FOnConnect(true);
  return FRoutingList->Count();
}

TGZDSCaptureSource* TDSSwitches::GetItem(Integer Index) {
  if (FInApplySettings == 0 && FOnConnect)
    FOnConnect(true);
  return FRoutingList->Items(Index);
}

FV_PUBLISHED(TGZDSCaptureSource, .Prop("Name", &TGZDSCaptureSource::Name)
                                     .Prop("Enabled", &TGZDSCaptureSource::GetEnabledProp,
                                           &TGZDSCaptureSource::SetEnabledProp)
                                     .NoDefault())
FV_PUBLISHED(TGZDSMixerSource, )
FV_PUBLISHED(TGZDSCrossbarSource, )
FV_PUBLISHED(TDSSwitches, .Prop("LinkRelated", &TDSSwitches::GetLinkRelated, &TDSSwitches::SetLinkRelated)
                              .NoDefault()
                              .Prop("UseCurrent", &TDSSwitches::UseCurrent, &TDSSwitches::SetUseCurrent)
                              .Default(true))

void TDSSwitches::AddMixerInputs(IBaseFilter* AFilter) {
  if (!AFilter)
    return;
  // Asked for only to learn whether the filter is an audio mixer; switching goes through the same
  // interface on the individual pins.
  Ref<IAMAudioInputMixer> mixer;
  if (Failed(AFilter->QueryInterface(IAMAudioInputMixer::IID, reinterpret_cast<void**>(mixer.out()))) || !mixer)
    return;
  const std::vector<Ref<IPin>> inputs = QBDSGetPins(AFilter, PINDIR_INPUT);
  if (inputs.size() < 2)
    return;  // a sole input offers no choice
  for (const Ref<IPin>& pin : inputs)
    FRoutingList->Add(Create<TGZDSMixerSource>(FRoutingList.get(), pin.get()));
}
