// Capture input switches over scripted crossbars (Linux has none): the walk,
// audio and video modes, routing with and without related pins, cascades,
// stored selections and mixer lines.
#include <gtest/gtest.h>

#include <map>

#include "directshow/DSSources.h"
#include "directshow/tests/DSFakes.h"
#include "rtl/Filer.h"

// Gives a switch list a streamable owner, so that a test can load and save stored selections as
// component text. The box creates the list and frees it itself.
class TSwBox : public TQBComponent {
  FV_CLASS(TSwBox, TQBComponent)
  explicit TSwBox(TComponent* AOwner) : TQBComponent(AOwner) {
    // The last argument selects audio mode, as in the fixture's Make, so a box lists audio
    // connectors and leaves video ones out.
    FSwitches = Create<TDSSwitches>(this, FLock, nullptr, true);
  }
  ~TSwBox() override { FSwitches->Free(); }
  TDSSwitches* Switches() const { return FSwitches; }
  // Copies the settings into the existing list. Taking over the pointer would lose the list
  // created here and have the destructor free one that belongs to someone else.
  void SetSwitches(TDSSwitches* V) { FSwitches->Assign(V); }

private:
  TDSSwitches* FSwitches;
};
// Publishing the property under this name is what makes the "Switches." prefix in the component
// text of the stored selection test reach the list.
FV_PUBLISHED(TSwBox, .Prop("Switches", &TSwBox::Switches, &TSwBox::SetSwitches))

namespace {

class XPin;

// A filter with pins (inputs first) that may be a crossbar.
class XFilter : public TInterfacedObject, public IBaseFilter, public IAMCrossbar {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    // The class derives from IAMCrossbar whatever the flag says, so a plain filter has to refuse
    // that interface here. Without this the capture filter would answer as one more crossbar.
    if (iid == IAMCrossbar::IID && !crossbar) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    return QueryInterfaceTable<IBaseFilter, IMediaFilter, IPersist, IAMCrossbar>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT Pause() override { return E_NOTIMPL; }
  HRESULT Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  HRESULT SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  HRESULT GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT EnumPins(IEnumPins** pp) override;
  HRESULT FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
  // IAMCrossbar
  HRESULT get_PinCounts(long* o, long* i) override {
    *o = static_cast<long>(outputs.size());
    *i = static_cast<long>(inputs.size());
    return S_OK;
  }
  HRESULT CanRoute(long, long) override { return S_OK; }
  // Accepts any pair without a range check, which lets a test route a related output that has no
  // pin, such as output 5 on a crossbar with one output.
  HRESULT Route(long o, long i) override {
    routes.push_back({o, i});
    routedTo[o] = i;
    return S_OK;
  }
  HRESULT get_IsRoutedTo(long o, long* i) override {
    // An output that was never routed answers -1 with S_OK. No input has that index, so every
    // source of a fresh crossbar reads as off.
    auto it = routedTo.find(o);
    *i = it == routedTo.end() ? -1 : it->second;
    return S_OK;
  }
  HRESULT get_CrossbarPinInfo(BOOL isInput, long index, long* related, long* type) override {
    // Answers from the type tables, while get_PinCounts counts the pins. A test that replaces a
    // table must keep it as long as the matching pin list. A related index of -1, or 5 in a
    // one-entry table, gives E_INVALIDARG.
    const auto& list = isInput ? inTypes : outTypes;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
      return E_INVALIDARG;
    *type = list[static_cast<std::size_t>(index)].first;
    *related = list[static_cast<std::size_t>(index)].second;
    return S_OK;
  }
  std::vector<Ref<XPin>> All() const;
  bool crossbar = true;
  std::vector<Ref<XPin>> inputs, outputs;
  std::vector<std::pair<long, long>> inTypes, outTypes;  // (physical type, related index)
  // The latest input for each output, which is what get_IsRoutedTo reads back.
  std::map<long, long> routedTo;
  // A log of every Route call in order, repeats included, so tests can check how often and in
  // which order routes were set.
  std::vector<std::pair<long, long>> routes;
};

// A pin that knows its filter, its direction and the pin it is linked to; the walk from pin to pin
// needs no more. Media and streaming calls answer E_NOTIMPL.
class XPin : public TInterfacedObject, public IPin {
public:
  XPin(XFilter* f, PIN_DIRECTION d) : filter(f), dir(d) {}
  FV_INTERFACES(IPin)
  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return E_NOTIMPL; }
  HRESULT ConnectedTo(IPin** p) override {
    *p = peer ? Ref<IPin>(static_cast<IPin*>(peer)).detach() : nullptr;
    return peer ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // The caller releases pFilter after use, so the filter is given an extra reference here; without
  // it each query would take one away from the test's own.
  HRESULT QueryPinInfo(PIN_INFO* info) override {
    info->pFilter = filter;
    if (filter)
      filter->_AddRef();
    info->dir = dir;
    info->achName[0] = 0;
    return S_OK;
  }
  HRESULT QueryDirection(PIN_DIRECTION* d) override {
    *d = dir;
    return S_OK;
  }
  HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return E_NOTIMPL; }
  HRESULT BeginFlush() override { return E_NOTIMPL; }
  HRESULT EndFlush() override { return E_NOTIMPL; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }
  // The filter holds counted references to its pins, so a counted one back would form a cycle and
  // neither would ever be freed.
  XFilter* filter;  // not counted: the test holds the filters
  PIN_DIRECTION dir;
  XPin* peer = nullptr;  // not counted
};

// Enumerates a copy of the pin list taken when the enumerator was created. The copied references
// keep the pins alive, and later changes to the filter's lists do not show.
class XEnum : public TInterfacedObject, public IEnumPins {
public:
  explicit XEnum(std::vector<Ref<XPin>> p) : pins(std::move(p)) {}
  FV_INTERFACES(IEnumPins)
  HRESULT Next(ULONG, IPin** out, ULONG* fetched) override {
    // Hands out one pin a call whatever number is asked for, so callers have to ask for one at a
    // time.
    if (pos >= pins.size()) {
      if (fetched)
        *fetched = 0;
      return S_FALSE;
    }
    *out = Ref<IPin>(static_cast<IPin*>(pins[pos++].get())).detach();
    if (fetched)
      *fetched = 1;
    return S_OK;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Reset() override {
    pos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins**) override { return E_NOTIMPL; }
  std::vector<Ref<XPin>> pins;
  std::size_t pos = 0;
};

// The order gives a pin's crossbar index: inputs keep their position and outputs follow. With four
// inputs and one output, position 4 is output 0.
std::vector<Ref<XPin>> XFilter::All() const {
  std::vector<Ref<XPin>> all = inputs;
  all.insert(all.end(), outputs.begin(), outputs.end());
  return all;
}
HRESULT XFilter::EnumPins(IEnumPins** pp) {
  *pp = Make<XEnum, IEnumPins>(All()).detach();
  return S_OK;
}

// Sets both directions, since the walk may ask either pin for its peer. Undoing a link therefore
// means clearing both pointers.
void Link(XPin* out, XPin* in) {
  out->peer = in;
  in->peer = out;
}

// A crossbar with the given inputs (type, related) and one output.
Ref<XFilter> Crossbar(std::vector<std::pair<long, long>> ins, std::pair<long, long> out) {
  Ref<XFilter> x(Create<XFilter>());
  x->inTypes = std::move(ins);
  x->outTypes = {out};
  // Runs over x->inTypes because ins has been moved from by now. Pin i and type entry i describe
  // the same input.
  for (std::size_t i = 0; i < x->inTypes.size(); ++i)
    x->inputs.push_back(Create<XPin>(x.get(), PINDIR_INPUT));
  x->outputs.push_back(Create<XPin>(x.get(), PINDIR_OUTPUT));
  return x;
}

// Supplies the capture filter whose single input is the start of every walk, and the owner and
// lock for the lists under test.
struct Switches : ::testing::Test {
  void SetUp() override {
    owner = Create<TQBComponent>(nullptr);
    capture = Create<XFilter>();
    capture->crossbar = false;
    capture->inputs.push_back(Create<XPin>(capture.get(), PINDIR_INPUT));
  }
  void TearDown() override {
    // The lists were built on the owner's lock, so they are freed while the owner still exists.
    for (auto* s : switches)
      s->Free();
    owner->Free();
  }
  // The fixture keeps the list and frees it in TearDown, so a test must not free what it gets.
  TDSSwitches* Make(bool audio) {
    switches.push_back(Create<TDSSwitches>(owner, owner->Lock(), nullptr, audio));
    return switches.back();
  }
  TQBComponent* owner = nullptr;
  Ref<XFilter> capture;
  std::vector<TDSSwitches*> switches;
};

TEST_F(Switches, ModesOfferTheirConnectorsAndRoutingFollowsLinkRelated) {
  // Video inputs 0 and 1 (related audio 2 and 3), audio inputs 2 and 3; the
  // output's related pin does not exist here, so audio is routed alone.
  Ref<XFilter> x = Crossbar({{2, 2}, {3, 3}, {4097, 0}, {4098, 1}}, {4097, -1});
  Link(x->outputs[0].get(), capture->inputs[0].get());

  TDSSwitches* audio = Make(true);
  audio->Rebuild(capture->inputs[0].get(), false);
  // Types 4097 and 4098 at inputs 2 and 3 count as audio; types 2 and 3 are passed over.
  ASSERT_EQ(2, audio->GetCount());
  EXPECT_EQ("Audio Line", audio->GetItem(0)->GetName());
  EXPECT_EQ("Audio Mic", audio->GetItem(1)->GetName());
  EXPECT_FALSE(audio->GetItem(1)->GetEnabled());
  // Routes input 3 to output 0. On and off are read back from the crossbar, so item 0, which
  // stands for input 2, has to read off.
  audio->GetItem(1)->SetEnabled(true);
  EXPECT_TRUE(audio->GetItem(1)->GetEnabled());
  EXPECT_FALSE(audio->GetItem(0)->GetEnabled());
  audio->GetItem(1)->SetEnabled(false);  // switching off does nothing
  EXPECT_TRUE(audio->GetItem(1)->GetEnabled());

  TDSSwitches* video = Make(false);
  video->Rebuild(capture->inputs[0].get(), false);
  ASSERT_EQ(2, video->GetCount());
  EXPECT_EQ("Video Composite", video->GetItem(0)->GetName());
  // With related pins on both sides the related route follows, unless
  // LinkRelated is off.
  x->outTypes = {{2, 5}};
  video->ClearPaths();
  video->Rebuild(capture->inputs[0].get(), false);
  // Drops the audio route logged above, so that the counts below cover video routing alone.
  x->routes.clear();
  video->SetLinkRelated(false);
  video->GetItem(0)->SetEnabled(true);
  EXPECT_EQ(1u, x->routes.size());
  video->SetLinkRelated(true);
  video->GetItem(0)->SetEnabled(true);
  // One route came from the unlinked switch, (0, 0). The linked one adds (0, 0) again and then (5,
  // 2): the output's related index 5 with input 0's related index 2.
  ASSERT_EQ(3u, x->routes.size());
  EXPECT_EQ(std::make_pair(5L, 2L), x->routes[2]);

  // An unconnected capture input yields nothing.
  x->outputs[0]->peer = nullptr;
  // With the peer gone ConnectedTo answers VFW_E_NOT_CONNECTED, so the walk ends before it meets a
  // crossbar. A null start pin must give the same empty list.
  capture->inputs[0]->peer = nullptr;
  TDSSwitches* none = Make(true);
  none->Rebuild(capture->inputs[0].get(), false);
  EXPECT_EQ(0, none->GetCount());
  none->Rebuild(nullptr, false);
  EXPECT_EQ(0, none->GetCount());
}

TEST_F(Switches, CascadedCrossbarsGiveOneSourceWithTwoSteps) {
  Ref<XFilter> second = Crossbar({{4098, -1}, {4097, -1}}, {4096, -1});
  Ref<XFilter> first = Crossbar({{4096, -1}, {4102, -1}}, {4097, -1});
  Link(first->outputs[0].get(), capture->inputs[0].get());
  Link(second->outputs[0].get(), first->inputs[0].get());
  // Behind the second crossbar's first input a third one offers no audio
  // input: that dead end leaves no step behind, the next input is followed.
  Ref<XFilter> third = Crossbar({{2, -1}}, {4097, -1});
  Link(third->outputs[0].get(), second->inputs[0].get());
  TDSSwitches* sw = Make(true);
  sw->Rebuild(capture->inputs[0].get(), false);
  ASSERT_EQ(2, sw->GetCount());
  auto* cascaded = dynamic_cast<TGZDSCrossbarSource*>(sw->GetItem(0));
  ASSERT_NE(nullptr, cascaded);
  // Step 0 is input 0 of the first crossbar and step 1 is input 1 of the second. A step left over
  // from the third crossbar would make this three.
  ASSERT_EQ(2u, cascaded->StepCount());
  // The name comes from the connector nearest the capture filter, type 4096, and not from the 4097
  // input where the path ends.
  EXPECT_EQ("Audio Tuner", cascaded->GetName());
  // The field holds the input index of an audio step too.
  EXPECT_EQ(1, cascaded->Step(1)->FVideoInputIndex);
  cascaded->SetEnabled(true);
  // Both crossbars must agree for this to read on: the first has input 0 on its output and the
  // second input 1. The AUX source needs input 1 on the first, so it stays off.
  EXPECT_TRUE(cascaded->GetEnabled());
  EXPECT_EQ("Audio AUX", sw->GetItem(1)->GetName());
  EXPECT_FALSE(sw->GetItem(1)->GetEnabled());
}

TEST_F(Switches, StoredSelectionsApplyByNameThenIndexOncePerRun) {
  Ref<XFilter> x = Crossbar({{4098, -1}, {4097, -1}}, {4097, -1});
  Link(x->outputs[0].get(), capture->inputs[0].get());
  TSwBox* box = Create<TSwBox>(nullptr);
  box->Switches()->Rebuild(capture->inputs[0].get(), false);
  ASSERT_EQ(2, box->Switches()->GetCount());
  // "Audio Line" was stored at index 0 and is now at 1; an index outside the
  // list (negative or too large) is skipped.
  ReadComponentFromText(
      "object TSwBox\n  Switches.Selections = (\n    0\n    'Audio Line'\n    -3\n    'Gone'\n"
      "    7\n    'Gone too')\nend\n",
      box);
  ASSERT_TRUE(box->Switches()->HasStoredSelections());
  box->Switches()->ApplySettings();
  // The name wins over the stored index: following index 0 would have logged (0, 0), the
  // microphone. The other two pairs match neither by name nor by index and add no route.
  EXPECT_EQ((std::vector<std::pair<long, long>>{{0, 1}}), x->routes);
  EXPECT_FALSE(box->Switches()->HasStoredSelections()) << "applied once per run";
  box->Switches()->ApplySettings();
  EXPECT_EQ(1u, x->routes.size());

  const String stored = WriteComponentToText(box);
  EXPECT_NE(String::npos, stored.find("Switches.Selections = ("));
  EXPECT_NE(String::npos, stored.find("Switches.LinkRelated = True"));
  // With UseCurrent off the selections are left out of the text, while LinkRelated is still
  // written.
  box->Switches()->SetUseCurrent(false);
  const String unstored = WriteComponentToText(box);
  EXPECT_EQ(String::npos, unstored.find("Selections"));
  EXPECT_NE(String::npos, unstored.find("Switches.LinkRelated = True"));
  box->Free();
}

TEST_F(Switches, MixerLinesWithoutAMixerReadOffAndConnectorNames) {
  TDSSwitches* sw = Make(true);
  auto* bare = Create<TGZDSMixerSource>(sw->RoutingList(), capture->inputs[0].get());
  sw->RoutingList()->Add(bare);
  // The capture filter and its pin offer no mixer interface, so switching on has nothing to act on
  // and the line keeps reading off.
  bare->SetEnabled(true);
  EXPECT_FALSE(bare->GetEnabled());
  auto* nopin = Create<TGZDSMixerSource>(sw->RoutingList(), nullptr);
  sw->RoutingList()->Add(nopin);
  // A source without a pin must still give a name that can be shown.
  EXPECT_EQ("Unknown pin", nopin->GetName());
  EXPECT_EQ("Unknown", DSConnectorName(99));
  EXPECT_EQ("Video Scart", DSConnectorName(14));
  EXPECT_EQ("Audio Decoder", DSConnectorName(4105));
}

}  // namespace
