// Pin links stored in form files, pin names, placeholders, pin lists and state
// groups.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "pins/CVPins.h"
#include "rtl/Filer.h"
#include "pins/tests/PinTestKit.h"

namespace {

using pintest::SendThrough;

constexpr GUID IPF = GUID::Literal("{5A1F0C21-77E2-4B0D-9A51-0C3D2E4F6A81}");
constexpr GUID IPG = GUID::Literal("{5A1F0C22-77E2-4B0D-9A51-0C3D2E4F6A82}");

// Set when a delivery happens while the delivering thread holds a group lock.
TCVStateDispatcher* g_watchedGroup = nullptr;
int g_deliveredUnderGroupLock = 0;

template <class Base>
class TCounting : public Base {
public:
  explicit TCounting(TComponent* AOwner) : Base(AOwner) { this->AddType(IPF); }
  bool ImplementsStream(const GUID& id) const override { return id == IPF; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override {
    ++Received;
    if (g_watchedGroup && g_watchedGroup->IntLock()->Instance()->OwningThread() == CVCurrentThreadId())
      ++g_deliveredUnderGroupLock;
    return 0;
  }
  int Received = 0;
};

class TTestSource : public TCounting<TCVSourcePin> {
  FV_CLASS(TTestSource, TCVSourcePin)
  using TCounting::TCounting;
};
class TTestSink : public TCounting<TCVSinkPin> {
  FV_CLASS(TTestSink, TCVSinkPin)
  using TCounting::TCounting;
};
class TTestState : public TCounting<TCVStatePin> {
  FV_CLASS(TTestState, TCVStatePin)
  using TCounting::TCounting;
};
FV_PUBLISHED(TTestSource, )
FV_PUBLISHED(TTestSink, )
FV_PUBLISHED(TTestState, )

// A form: its class descends from one named TCustomForm.
class TCustomForm : public TComponent {
  FV_CLASS(TCustomForm, TComponent)
  using TComponent::TComponent;
};
FV_PUBLISHED(TCustomForm, )
class TPinForm : public TCustomForm {
  FV_CLASS(TPinForm, TCustomForm)
  using TCustomForm::TCustomForm;
};
FV_PUBLISHED(TPinForm, )

// The demonstration program's player and output, with just their pins.
class TFVWavePlayer : public TComponent {
  FV_CLASS(TFVWavePlayer, TComponent)
  explicit TFVWavePlayer(TComponent* AOwner) : TComponent(AOwner), OutputPin(Create<TTestSource>(this)) {}
  void BeforeDestruction() override {
    OutputPin.reset();
    TComponent::BeforeDestruction();
  }
  PinPtr<TTestSource> OutputPin;
};
FV_PUBLISHED(TFVWavePlayer, .Prop("OutputPin", [](const TFVWavePlayer& c) { return c.OutputPin.get(); }))

class TFVAudioOut : public TComponent {
  FV_CLASS(TFVAudioOut, TComponent)
  explicit TFVAudioOut(TComponent* AOwner) : TComponent(AOwner), InputPin(Create<TTestSink>(this)) {}
  void BeforeDestruction() override {
    InputPin.reset();
    TComponent::BeforeDestruction();
  }
  PinPtr<TTestSink> InputPin;
};
FV_PUBLISHED(TFVAudioOut, .Prop("InputPin", [](const TFVAudioOut& c) { return c.InputPin.get(); }))

// A settings sub-object with a collection of channels, each with a pin.
class TChannel : public TCollectionItem {
  FV_CLASS(TChannel, TCollectionItem)
  explicit TChannel(TCollection* c) : TCollectionItem(c) {}
  TTestSink* Pin = nullptr;
};
FV_PUBLISHED(TChannel, .Prop("Pin", [](const TChannel& c) { return c.Pin; }))

class TSettings : public TPersistent {
  FV_CLASS(TSettings, TPersistent)
  TSettings() : Channels(Create<TCollectionOf<TChannel>>()) {}
  ~TSettings() override { TObject::Free(Channels); }
  TCollectionOf<TChannel>* Channels;
};
FV_PUBLISHED(TSettings, .Prop("Channels", [](const TSettings& s) -> TCollection* { return s.Channels; }))

// A component with two outputs, two inputs, a state pin, a pin list of inputs
// (owning its pins) and a sub-object with pins in a collection.
class TPinBox : public TComponent {
  FV_CLASS(TPinBox, TComponent)
  explicit TPinBox(TComponent* AOwner)
      : TComponent(AOwner),
        Out1(Create<TTestSource>(this)),
        Out2(Create<TTestSource>(this)),
        In1(Create<TTestSink>(this)),
        In2(Create<TTestSink>(this)),
        State1(Create<TTestState>(this)),
        Inputs(Create<TCVPinList>(this, true)),
        Settings(Create<TSettings>()) {}
  void BeforeDestruction() override {
    for (int i = 0; i < Settings->Channels->Count(); ++i)
      TObject::Free(Settings->Channels->Items(i)->Pin);
    Inputs.reset();
    Out1.reset();
    Out2.reset();
    In1.reset();
    In2.reset();
    State1.reset();
    Settings.reset();
    TComponent::BeforeDestruction();
  }
  TTestSink* AddChannel() {
    TChannel* c = Settings->Channels->Add();
    c->Pin = Create<TTestSink>(this);
    return c->Pin;
  }
  PinPtr<TTestSource> Out1, Out2;
  PinPtr<TTestSink> In1, In2;
  PinPtr<TTestState> State1;
  std::unique_ptr<TCVPinList, TObjectFree> Inputs;
  std::unique_ptr<TSettings, TObjectFree> Settings;
};
FV_PUBLISHED(TPinBox, .Prop("Out1", [](const TPinBox& c) { return c.Out1.get(); })
                          .Prop("Out2", [](const TPinBox& c) { return c.Out2.get(); })
                          .Prop("In1", [](const TPinBox& c) { return c.In1.get(); })
                          .Prop("In2", [](const TPinBox& c) { return c.In2.get(); })
                          .Prop("State1", [](const TPinBox& c) { return c.State1.get(); })
                          .Prop("Inputs", [](const TPinBox& c) { return c.Inputs.get(); })
                          .Prop("Settings", [](const TPinBox& c) { return c.Settings.get(); }))

// A mixer: a pin list of inputs (owning them) that it makes in Loaded from its
// stored input count, as components with a variable number of pins do.
class TMixer : public TComponent {
  FV_CLASS(TMixer, TComponent)
  explicit TMixer(TComponent* AOwner) : TComponent(AOwner), Inputs(Create<TCVPinList>(this, true)) {}
  void BeforeDestruction() override {
    Inputs.reset();
    TComponent::BeforeDestruction();
  }
  // While still loading, the count leaves the placeholders of read links out
  // (the new pins take them over).
  void Loaded() override {
    while (Inputs->GetCount() < Channels)
      Inputs->Add(Create<TTestSink>(this));
    TComponent::Loaded();
  }
  TTestSink* Input(Integer i) { return dynamic_cast<TTestSink*>(Inputs->GetPin(i)); }
  Integer Channels = 0;
  std::unique_ptr<TCVPinList, TObjectFree> Inputs;
};
FV_PUBLISHED(TMixer, .Prop("Channels", &TMixer::Channels).Prop("Inputs", [](const TMixer& c) { return c.Inputs.get(); }))

// A splitter: a pin list of outputs (owning them) made in Loaded, as the mixer
// makes its inputs.
class TSplitter : public TComponent {
  FV_CLASS(TSplitter, TComponent)
  explicit TSplitter(TComponent* AOwner) : TComponent(AOwner), Outputs(Create<TCVPinList>(this, true)) {}
  void BeforeDestruction() override {
    Outputs.reset();
    TComponent::BeforeDestruction();
  }
  void Loaded() override {
    while (Outputs->GetCount() < Channels)
      Outputs->Add(Create<TTestSource>(this));
    TComponent::Loaded();
  }
  TTestSource* Output(Integer i) { return dynamic_cast<TTestSource*>(Outputs->GetPin(i)); }
  Integer Channels = 0;
  std::unique_ptr<TCVPinList, TObjectFree> Outputs;
};
FV_PUBLISHED(TSplitter,
             .Prop("Channels", &TSplitter::Channels).Prop("Outputs", [](const TSplitter& c) { return c.Outputs.get(); }))

// A component with a pin list of state pins (owning them) made in Loaded.
class TStates : public TComponent {
  FV_CLASS(TStates, TComponent)
  explicit TStates(TComponent* AOwner) : TComponent(AOwner), States(Create<TCVPinList>(this, true)) {}
  void BeforeDestruction() override {
    States.reset();
    TComponent::BeforeDestruction();
  }
  void Loaded() override {
    while (States->GetCount() < Channels)
      States->Add(Create<TTestState>(this));
    TComponent::Loaded();
  }
  TTestState* State(Integer i) { return dynamic_cast<TTestState*>(States->GetPin(i)); }
  Integer Channels = 0;
  std::unique_ptr<TCVPinList, TObjectFree> States;
};
FV_PUBLISHED(TStates,
             .Prop("Channels", &TStates::Channels).Prop("States", [](const TStates& c) { return c.States.get(); }))

// A sink of the other type, and a converter from the test type to it.
class TGSink : public TCVSinkPin {
  FV_CLASS(TGSink, TCVSinkPin)
  explicit TGSink(TComponent* AOwner, const Ref<ICVLock>& ALock = nullptr) : TCVSinkPin(AOwner, ALock) {
    AddType(IPG);
  }
  bool ImplementsStream(const GUID& id) const override { return id == IPG; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef& op, TCVNotifyState) override {
    ++Received;
    return OnData ? OnData(op) : 0;
  }
  int Received = 0;
  std::function<TCVNotifyResult(const OpRef&)> OnData;
};
FV_PUBLISHED(TGSink, )

class TFToG : public TCVFormatConverter {
  FV_CLASS(TFToG, TCVFormatConverter)
  class TIn : public TCounting<TCVSinkPin> {
  public:
    TIn(TFToG* c) : TCounting(c), Conv(c) {}
    TCVNotifyResult DispatchData(PDataTypeID id, const OpRef& op, TCVNotifyState st) override {
      TCounting::DispatchData(id, op, st);
      return Conv->OutputPin()->Notify(op);
    }
    TFToG* Conv;
  };
  class TOut : public TCVSourcePin {
  public:
    explicit TOut(TFToG* c) : TCVSourcePin(c) { AddType(IPG); }
    bool ImplementsStream(const GUID& id) const override { return id == IPG; }
  };
  TFToG() { SetPins(Create<TIn>(this), Create<TOut>(this)); }
};
FV_PUBLISHED(TFToG, )

class TGBox : public TComponent {
  FV_CLASS(TGBox, TComponent)
  explicit TGBox(TComponent* AOwner) : TComponent(AOwner), InG(Create<TGSink>(this)) {}
  void BeforeDestruction() override {
    InG.reset();
    TComponent::BeforeDestruction();
  }
  PinPtr<TGSink> InG;
};
FV_PUBLISHED(TGBox, .Prop("InG", [](const TGBox& c) { return c.InG.get(); }))

using FormPtr = std::unique_ptr<TComponent, TObjectFree>;

struct PinForms : ::testing::Test {
  static void SetUpTestSuite() {
    CVRegisterStream(IPF, "Test value");
    CVRegisterDefaultHandler(IPF, &SendThrough);
    CVRegisterStream(IPG, "Other value");
    CVRegisterDefaultHandler(IPG, &SendThrough);
    RegisterClasses({&TPinForm::StaticClassInfo(), &TFVWavePlayer::StaticClassInfo(),
                     &TFVAudioOut::StaticClassInfo(), &TPinBox::StaticClassInfo(), &TGBox::StaticClassInfo(), &TMixer::StaticClassInfo(),
                     &TSplitter::StaticClassInfo(), &TStates::StaticClassInfo()});
  }
  void TearDown() override {
    EXPECT_EQ(CVUnloadedPins().Count(), 0) << "placeholders left behind";
    EXPECT_TRUE(TCVStateDispatcher::Groups(false).empty());
    EXPECT_TRUE(TCVStateDispatcher::Groups(true).empty());
  }
  static FormPtr NewForm(const String& Name) {
    FormPtr f(Create<TPinForm>(nullptr));
    f->SetName(Name);
    return f;
  }
  template <class T>
  static T* Add(TComponent* Form, const String& Name) {
    T* c = Create<T>(Form);
    c->SetName(Name);
    return c;
  }
  static FormPtr Read(const String& Text, const TReadOptions& Options = {}) {
    FormPtr f(Create<TPinForm>(nullptr));
    ReadComponentFromText(Text, f.get(), Options);
    return f;
  }
  // The component blocks of a form text, and the text around them.
  static std::vector<String> Blocks(const String& Text, String& Head, String& Tail) {
    std::vector<String> blocks;
    size_t p = Text.find("\n  object ") + 1;
    Head = Text.substr(0, p);
    while (true) {
      size_t next = Text.find("\n  object ", p);
      if (next == String::npos) {
        size_t end = Text.rfind("end\n");
        blocks.push_back(Text.substr(p, end - p));
        Tail = Text.substr(end);
        return blocks;
      }
      blocks.push_back(Text.substr(p, next + 1 - p));
      p = next + 1;
    }
  }
  // Swaps the first two components of a form text.
  static String SwapFirstTwo(const String& Text) {
    auto p1 = Text.find("\n  object ") + 1;
    auto p2 = Text.find("\n  object ", p1) + 1;
    auto p3 = Text.find("\n  object ", p2);
    p3 = p3 == String::npos ? Text.rfind("end\n") : p3 + 1;
    return Text.substr(0, p1) + Text.substr(p2, p3 - p2) + Text.substr(p1, p2 - p1) + Text.substr(p3);
  }
};

// ------------------------------------------------------------ the demo form
TEST_F(PinForms, DemoFormLinkIsStoredOnBothEndsAndRestoredInEitherOrder) {
  String text;
  {
    FormPtr form = NewForm("Form1");
    auto* player = Add<TFVWavePlayer>(form.get(), "FVWavePlayer1");
    auto* out = Add<TFVAudioOut>(form.get(), "FVAudioOut1");
    ASSERT_TRUE(out->InputPin->Connect(player->OutputPin.get()));
    EXPECT_EQ(player->OutputPin->GetFullName(true), "Form1.FVWavePlayer1.OutputPin");
    EXPECT_EQ(player->OutputPin->GetFullName(false), "FVWavePlayer1.OutputPin");
    EXPECT_EQ(player->OutputPin->GetName(), "OutputPin");
    text = WriteComponentToText(form.get());
  }
  EXPECT_NE(text.find("    OutputPin.Form = Form1\n    OutputPin.SinkPins = (\n      Form1.FVAudioOut1.InputPin)\n"),
            String::npos)
      << text;
  EXPECT_NE(text.find("    InputPin.Form = Form1\n    InputPin.SourcePin = Form1.FVWavePlayer1.OutputPin\n"),
            String::npos)
      << text;

  for (const String& t : {text, SwapFirstTwo(text)}) {
    FormPtr form = Read(t);
    auto* player = dynamic_cast<TFVWavePlayer*>(form->FindComponent("FVWavePlayer1"));
    auto* out = dynamic_cast<TFVAudioOut*>(form->FindComponent("FVAudioOut1"));
    ASSERT_TRUE(player && out);
    EXPECT_EQ(player->OutputPin->GetSinkCount(), 1);  // restored once
    EXPECT_EQ(player->OutputPin->GetSink(0), out->InputPin.get());
    EXPECT_EQ(out->InputPin->GetSourcePin(), player->OutputPin.get());
    EXPECT_EQ(CVUnloadedPins().Count(), 0);
    player->OutputPin->Notify(MakeOp<TCVNotifyOperation>());
    EXPECT_EQ(out->InputPin->Received, 2);  // the new-link announcement and the send
    EXPECT_EQ(WriteComponentToText(form.get()), t);
  }
}

// --------------------------------------------------------- names
TEST_F(PinForms, NamesFollowPropertyPathsListsAndCollections) {
  FormPtr form = NewForm("Form1");
  auto* box = Add<TPinBox>(form.get(), "Box");
  TTestSink* ch0 = box->AddChannel();
  box->AddChannel();
  TTestSink* ch2 = box->AddChannel();
  auto* p0 = Create<TTestSink>(box);
  auto* p1 = Create<TTestSink>(box);
  box->Inputs->Add(p0);
  box->Inputs->AddNamed(p1, "Right");

  EXPECT_EQ(box->In1->GetFullName(true), "Form1.Box.In1");
  EXPECT_EQ(ch2->GetFullName(true), "Form1.Box.Settings.Channels[2].Pin");
  EXPECT_EQ(ch2->GetFullIdentName(true), "Form1.Box.Settings.Channels._Item2.Pin");
  EXPECT_EQ(ch0->GetSaveName(), "Settings.Channels._Item0.Pin");
  EXPECT_EQ(p1->GetFullName(true), "Form1.Box.Inputs.Right");
  EXPECT_EQ(p1->GetFullIdentName(true), "Form1.Box.Inputs._Pin1");
  EXPECT_EQ(p1->GetName(), "Inputs.Right");
  EXPECT_EQ(p0->GetFullName(false), "Box.Inputs.Pin [0]");
  EXPECT_EQ(box->Inputs->Name(), "Inputs");
  EXPECT_EQ(box->In1->GetRootName(), "Form1");
  EXPECT_EQ(box->In1->GetOwnerName(), "Box");

  // Setting the default name stores nothing.
  box->Inputs->SetName(0, "Pin [0]");
  EXPECT_EQ(box->Inputs->GetStoredName(0), "");

  // The listing of a component's pins, in both name forms.
  TStringList list;
  ASSERT_TRUE(CVCollectComponentPins(box, "TCVPin", &list, true));
  std::set<String> names;
  for (Integer i = 0; i < list.Count(); ++i)
    names.insert(list[i]);
  EXPECT_TRUE(names.count("Inputs._Pin1"));
  EXPECT_TRUE(names.count("Settings.Channels[1].Pin"));
  EXPECT_TRUE(names.count("State1"));

  // A pin without owner is named by its load name; a placeholder by its names.
  PinPtr<TTestSink> loose(Create<TTestSink>(nullptr));
  loose->SetRootAndName(nullptr, "Loaded.Name");
  EXPECT_EQ(loose->GetFullName(true), "Loaded.Name");
  auto* ph = Create<TCVUnloadedPin>(form.get(), ptSink, "Form2.Comp.Pin", "Form2.Comp.Pin", "x");
  EXPECT_EQ(ph->Root(), nullptr);  // another form's name
  EXPECT_EQ(ph->GetRootName(), "Form2");
  EXPECT_EQ(ph->GetFullName(false), "Comp.Pin");
  ph->CheckRemove();  // unlinked: freed
  EXPECT_EQ(CVUnloadedPins().Count(), 0);
}

// ------------------------------------------ two forms, random links, any order
struct Graph {
  std::set<std::pair<String, String>> links;  // source full name -> sink full name
  std::set<std::pair<String, String>> groups; // group name -> member full name
};

Graph Snapshot(std::initializer_list<TComponent*> forms) {
  Graph g;
  for (TComponent* f : forms)
    for (int i = 0; i < f->ComponentCount(); ++i) {
      auto* box = dynamic_cast<TPinBox*>(f->Components(i));
      if (!box)
        continue;
      for (TCVSourcePin* s : {static_cast<TCVSourcePin*>(box->Out1.get()), static_cast<TCVSourcePin*>(box->Out2.get())})
        for (Integer k = 0; k < s->GetSinkCount(); ++k)
          g.links.insert({s->GetFullName(true), s->GetSink(k)->GetFullName(true)});
      for (TCVSinkPin* s : {static_cast<TCVSinkPin*>(box->In1.get()), static_cast<TCVSinkPin*>(box->In2.get())})
        if (TCVBasicPin* src = s->GetSourcePin())
          g.links.insert({src->GetFullName(true), s->GetFullName(true)});
      if (TCVStateDispatcher* d = box->State1->Dispatcher())
        g.groups.insert({d->Name(), box->State1->GetFullName(true)});
    }
  return g;
}

TEST_F(PinForms, RandomLinksAcrossTwoFormsReadBackInBothOrders) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 6; ++round) {
    const int n = 3 + round;  // components per form
    String text1, text2;
    Graph before;
    {
      FormPtr f1 = NewForm("Form1"), f2 = NewForm("Form2");
      std::vector<TPinBox*> boxes;
      for (int i = 0; i < n; ++i) {
        boxes.push_back(Add<TPinBox>(f1.get(), "Comp" + IntToStr(i)));
        boxes.push_back(Add<TPinBox>(f2.get(), "Comp" + IntToStr(i)));
      }
      std::uniform_int_distribution<size_t> pick(0, boxes.size() - 1);
      for (TPinBox* b : boxes)
        for (TTestSink* sink : {b->In1.get(), b->In2.get()}) {
          if (rng() % 4 == 0)
            continue;  // some inputs stay free
          TPinBox* from = boxes[pick(rng)];
          if (from == b)
            continue;
          ASSERT_TRUE(sink->Connect(rng() % 2 ? from->Out1.get() : from->Out2.get()));
        }
      // A state group spanning both forms, and one inside Form2.
      String g1 = "Shared" + IntToStr(round);
      for (size_t i = 0; i < boxes.size(); i += 3)
        ASSERT_TRUE(boxes[i]->State1->LinkToStateByName(g1));
      ASSERT_TRUE(boxes[1]->State1->Dispatcher() == nullptr || boxes.size() < 2);
      before = Snapshot({f1.get(), f2.get()});
      text1 = WriteComponentToText(f1.get());
      text2 = WriteComponentToText(f2.get());
    }
    ASSERT_EQ(CVUnloadedPins().Count(), 0);
    for (bool firstOne : {true, false}) {
      FormPtr a = Read(firstOne ? text1 : text2);
      FormPtr b = Read(firstOne ? text2 : SwapFirstTwo(text1));
      TComponent* f1 = firstOne ? a.get() : b.get();
      TComponent* f2 = firstOne ? b.get() : a.get();
      EXPECT_EQ(CVUnloadedPins().Count(), 0) << "round " << round;
      Graph after = Snapshot({f1, f2});
      EXPECT_EQ(after.links, before.links) << "round " << round << (firstOne ? " Form1 first" : " Form2 first");
      EXPECT_EQ(after.groups, before.groups) << "round " << round;
      // Every link is held once on the source side.
      for (int i = 0; i < f1->ComponentCount(); ++i) {
        auto* box = static_cast<TPinBox*>(f1->Components(i));
        std::set<TCVBasicPin*> sinks;
        for (Integer k = 0; k < box->Out1->GetSinkCount(); ++k)
          EXPECT_TRUE(sinks.insert(box->Out1->GetSink(k)).second);
      }
      // (A source's delivery order follows the order in which its sinks came
      // back, so the texts may list sinks in another order.)
    }
  }
}

// ---------------------------------------------------- placeholders
TEST_F(PinForms, LinkToAFormThatNeverLoadsStaysAPlaceholderAndCostsNothing) {
  String text2;
  {
    FormPtr f1 = NewForm("Form1"), f2 = NewForm("Form2");
    auto* a = Add<TPinBox>(f1.get(), "A");
    auto* b = Add<TPinBox>(f2.get(), "B");
    ASSERT_TRUE(b->In1->Connect(a->Out1.get()));
    ASSERT_TRUE(a->In1->Connect(b->Out1.get()));
    text2 = WriteComponentToText(f2.get());
  }
  EXPECT_NE(text2.find("In1.SourcePin = Form1.A.Out1"), String::npos) << text2;
  {
    FormPtr f2 = Read(text2);
    auto* b = static_cast<TPinBox*>(f2->FindComponent("B"));
    ASSERT_EQ(CVUnloadedPins().Count(), 2);
    TCVBasicPin* held = b->In1->GetSourcePin();
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(held->GetIsRealPin());
    EXPECT_EQ(held->GetFullIdentName(true), "Form1.A.Out1");
    EXPECT_EQ(b->Out1->GetSinkCount(), 1);
    EXPECT_FALSE(b->Out1->GetSink(0)->GetIsRealPin());
    // Sending reaches nobody and fails nothing.
    b->Out1->Notify(MakeOp<TCVNotifyOperation>());
    EXPECT_EQ(b->Out1->Notify(MakeOp<TCVNotifyOperation>()), 0);
    // Writing keeps the names of the links that are held by placeholders.
    String again = WriteComponentToText(f2.get());
    EXPECT_EQ(again, text2);
  }
  // Freeing the form releases its placeholders (TearDown checks).
}

TEST_F(PinForms, PlaceholderHandsOverItsLinksInReverseOrder) {
  FormPtr f1 = NewForm("Form1");
  auto* a = Add<TPinBox>(f1.get(), "A");
  auto* b = Add<TPinBox>(f1.get(), "B");
  TCVBasicPin* ph = CVInternalPins().GetByNameCreate(f1.get(), ptSource, "Form1.Gone.Out", "Form1.Gone.Out", "x");
  ASSERT_NE(ph, nullptr);
  EXPECT_EQ(CVInternalPins().GetByNameCreate(f1.get(), ptSource, "", "", "x"), nullptr);
  EXPECT_FALSE(ph->Connect(ph));
  ASSERT_TRUE(a->In1->Connect(ph));
  ASSERT_TRUE(b->In1->Connect(ph));
  EXPECT_EQ(ph->GetConnectedPinCount(), 2);
  EXPECT_EQ(a->In1->GetSourcePin(), ph);
  static_cast<TCVUnloadedPin*>(ph)->PopulatePinAndDestroy(b->Out2.get());
  EXPECT_EQ(CVUnloadedPins().Count(), 0);
  ASSERT_EQ(b->Out2->GetSinkCount(), 2);
  EXPECT_EQ(b->Out2->GetSink(0), b->In1.get());  // the last entry first
  EXPECT_EQ(b->Out2->GetSink(1), a->In1.get());
  EXPECT_EQ(a->In1->GetSourcePin(), b->Out2.get());
}

TEST_F(PinForms, RenamedRootLoadsRelinkUnderTheNewName) {
  String text;
  {
    FormPtr form = NewForm("Form1");
    auto* x = Add<TPinBox>(form.get(), "X");
    auto* y = Add<TPinBox>(form.get(), "Y");
    ASSERT_TRUE(y->In1->Connect(x->Out1.get()));
    ASSERT_TRUE(x->In2->Connect(y->Out2.get()));
    text = WriteComponentToText(form.get());
  }
  for (const String& t : {text, SwapFirstTwo(text)}) {
    TReadOptions opts;
    opts.RootName = "MainForm";
    FormPtr form = Read(t, opts);
    auto* x = static_cast<TPinBox*>(form->FindComponent("X"));
    auto* y = static_cast<TPinBox*>(form->FindComponent("Y"));
    EXPECT_EQ(y->In1->GetSourcePin(), x->Out1.get());
    EXPECT_EQ(x->In2->GetSourcePin(), y->Out2.get());
    EXPECT_EQ(x->Out1->GetSinkCount(), 1);
    EXPECT_EQ(x->Out1->GetFullName(true), "MainForm.X.Out1");
    EXPECT_EQ(y->In1->AdjustLoadedName("Form1.X.Out1"), "MainForm.X.Out1");
    EXPECT_EQ(y->In1->AdjustLoadedName("Form10.X.Out1"), "Form10.X.Out1");
    EXPECT_EQ(y->Inputs->FixLoadedName("Form1.X.Out1"), "MainForm.X.Out1");
    // A form called Form10 is not Form1.
    EXPECT_EQ(y->Inputs->FixLoadedName("Form10.X.Out1"), "Form10.X.Out1");
  }
}

// ------------------------------------------------------------- pin lists
TEST_F(PinForms, PinListEntriesAreStoredAndReadIntoPlaceholdersThatOnlyTheGlobalListFrees) {
  String text;
  {
    FormPtr form = NewForm("Form1");
    auto* src = Add<TPinBox>(form.get(), "Src");
    auto* box = Add<TPinBox>(form.get(), "Box");
    for (int i = 0; i < 3; ++i)
      box->Inputs->Add(Create<TTestSink>(box));
    ASSERT_TRUE(box->Inputs->GetPin(2)->Connect(src->Out1.get()));
    text = WriteComponentToText(form.get());
  }
  EXPECT_NE(text.find("Inputs.Pins = (\n      nil\n      nil\n      Form1.Src.Out1)"), String::npos) << text;
  {
    // Read into lists that have no pins yet, while loading: placeholders for
    // indexes 0 to 2, of which only 2 is linked.
    FormPtr form = NewForm("Form1");
    auto* src = Add<TPinBox>(form.get(), "Src");
    auto* box = Add<TPinBox>(form.get(), "Box");
    std::unique_ptr<TReader, TObjectFree> reader(Create<TReader>(text));
    form->SetLoadingState(true, true);
    box->SetLoadingState(true, true);
    String pins = text.substr(text.find("Inputs.Pins"));
    pins = pins.substr(0, pins.find(")\n") + 2);
    std::unique_ptr<TReader, TObjectFree> r(Create<TReader>("object Box: TPinBox\n  " + pins + "end\n"));
    r->ReadRootComponent(box);
    box->SetLoadingState(true, false);
    EXPECT_EQ(box->Inputs->RawCount(), 3);
    EXPECT_EQ(box->Inputs->GetCount(), 0);  // placeholders are counted apart
    EXPECT_EQ(box->Inputs->RawPin(1)->GetFullIdentName(true), "Form1.Box.Inputs._Pin1");
    EXPECT_EQ(src->Out1->GetSinkCount(), 1);
    // A real pin replaces the first placeholder and takes over its links.
    auto* real = Create<TTestSink>(box);
    box->Inputs->Add(real);
    EXPECT_EQ(box->Inputs->RawPin(0), real);
    box->SetLoadingState(false, false);
    form->SetLoadingState(false, false);
    // After loading the list drops its placeholders: the linked one stays in
    // the global list (its link lives on), the others are freed once.
    EXPECT_EQ(box->Inputs->GetCount(), 1);
    EXPECT_EQ(box->Inputs->RawCount(), 1);
    EXPECT_EQ(CVUnloadedPins().Count(), 1);
    src->Out1->Disconnect();
    EXPECT_EQ(CVUnloadedPins().Count(), 0);
  }
}

TEST_F(PinForms, OwningPinListFreesPlaceholderEntriesOnlyThroughTheGlobalList) {
  FormPtr form = NewForm("Form1");
  auto* src = Add<TPinBox>(form.get(), "Src");
  auto* box = Add<TPinBox>(form.get(), "Box");
  box->SetLoadingState(true, true);
  auto* ph = CVInternalPins().GetByNameCreate(form.get(), ptSink, "Form1.Box.Inputs._Pin0", "x", "x");
  box->Inputs->Add(ph);
  ASSERT_TRUE(ph->Connect(src->Out1.get()));
  EXPECT_EQ(box->Inputs->GetCount(), 0);
  box->Inputs->Clear();  // forgets it; it stays linked, so it stays alive
  EXPECT_EQ(CVUnloadedPins().Count(), 1);
  box->SetLoadingState(false, false);
  // The form goes with the placeholder still linked: released once (ASan).
}

// SetPin over an entry counts placeholders as AddNamed and Delete do: a real
// pin put over a placeholder counts as a pin (the placeholder, unlinked, goes),
// a placeholder put over a real pin is counted apart and dropped after loading.
TEST_F(PinForms, PinSetOverAnEntryKeepsThePlaceholderCount) {
  struct Case {
    const char* name;
    bool placeholderFirst;
    Integer countWhileLoading;
    Integer countAfter;
  };
  for (const Case& c : {Case{"real pin over a placeholder", true, 1, 1},
                        Case{"placeholder over a real pin", false, 0, 0}}) {
    SCOPED_TRACE(c.name);
    FormPtr form = NewForm("Form1");
    auto* box = Add<TPinBox>(form.get(), "Box");
    box->SetLoadingState(true, true);
    auto* ph = Create<TCVUnloadedPin>(form.get(), ptSink, "Form1.Box.Inputs._Pin0", "Form1.Box.Inputs._Pin0", "x");
    auto* real = Create<TTestSink>(box);
    box->Inputs->Add(c.placeholderFirst ? static_cast<TCVBasicPin*>(ph) : real);
    box->Inputs->SetPin(0, c.placeholderFirst ? static_cast<TCVBasicPin*>(real) : ph);
    if (!c.placeholderFirst)
      real->Free();  // replaced, not freed: the caller's again
    EXPECT_EQ(box->Inputs->GetCount(), c.countWhileLoading);
    EXPECT_EQ(CVUnloadedPins().Count(), c.placeholderFirst ? 0 : 1);
    box->SetLoadingState(false, false);
    EXPECT_EQ(box->Inputs->GetCount(), c.countAfter);
    EXPECT_EQ(box->Inputs->RawCount(), c.countAfter);
    EXPECT_EQ(CVUnloadedPins().Count(), 0);
    while (CVUnloadedPins().Count() > 0)  // TearDown reports it once
      CVUnloadedPins().Remove(CVUnloadedPins().Snapshot().front());
  }
}

// ------------------------------------------------------------- state groups
TEST_F(PinForms, StateGroupsJoinShareAndDissolve) {
  FormPtr form = NewForm("Form1");
  auto* a = Add<TPinBox>(form.get(), "A");
  auto* b = Add<TPinBox>(form.get(), "B");
  auto* c = Add<TPinBox>(form.get(), "C");
  ASSERT_TRUE(a->State1->Connect(b->State1.get()));
  TCVStateDispatcher* g = a->State1->Dispatcher();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Name(), "Form1Link1");
  EXPECT_EQ(b->State1->Dispatcher(), g);
  EXPECT_EQ(a->State1->GetEditorString(), "Form1.B.State1");
  EXPECT_EQ(b->State1->GetEditorString(), "Form1.A.State1");
  EXPECT_EQ(a->State1->PinCount(), 2);

  // A value set on one member reaches the others, outside the group's lock.
  g_watchedGroup = g;
  int before = b->State1->Received;
  a->State1->Notify(MakeOp<TCVNotifyOperation>());
  EXPECT_EQ(b->State1->Received, before + 1);
  ASSERT_TRUE(c->State1->ConnectToState(g));
  EXPECT_EQ(g->Name(), c->State1->GetEditorString());  // three members: the group's name
  g->ResendState(c->State1.get());
  EXPECT_EQ(g_deliveredUnderGroupLock, 0);
  g_watchedGroup = nullptr;

  // A source joins too; the base editor string shows the peer.
  c->State1->Disconnect();
  b->State1->Disconnect();  // one member left: dissolved
  EXPECT_EQ(a->State1->Dispatcher(), nullptr);
  EXPECT_TRUE(TCVStateDispatcher::Groups(false).empty());
  ASSERT_TRUE(a->State1->Connect(c->Out1.get()));
  TCVStateDispatcher* g2 = a->State1->Dispatcher();
  ASSERT_NE(g2, nullptr);
  EXPECT_EQ(c->Out1->Dispatcher(), g2);
  EXPECT_EQ(c->Out1->GetEditorString(), "Form1.A.State1");
  EXPECT_EQ(a->State1->GetEditorString(), "Form1.C.Out1");
  a->State1->Disconnect();
  EXPECT_EQ(c->Out1->Dispatcher(), nullptr);
}

TEST_F(PinForms, StateGroupNamesAndKinds) {
  FormPtr form = NewForm("Form1");
  auto* a = Add<TPinBox>(form.get(), "A");
  auto* b = Add<TPinBox>(form.get(), "B");
  TCVStateDispatcher* run1 = Create<TCVStateDispatcher>("Form1Link1", false);
  TCVStateDispatcher* run3 = Create<TCVStateDispatcher>("Form1Link3", false);
  TCVStateDispatcher* design = Create<TCVStateDispatcher>("Form1Link3", true);
  EXPECT_EQ(TCVStateDispatcher::GetUniqueName(form.get()), "Form1Link2");
  EXPECT_EQ(TCVStateDispatcher::GetByName("Form1Link3", true), design);
  EXPECT_EQ(TCVStateDispatcher::GetByName("Form1Link3", false), run3);
  EXPECT_EQ(TCVStateDispatcher::GetByName("form1link3", false), nullptr);
  // The after-pin chain never leads back.
  ASSERT_TRUE(a->State1->ConnectToState(run1));
  ASSERT_TRUE(b->State1->ConnectToStateAfter(run1, a->State1.get()));
  EXPECT_FALSE(run1->CanConnectAfter(a->State1.get(), b->State1.get(), true));
  EXPECT_TRUE(run1->CanConnectAfter(a->State1.get(), nullptr, true));
  EXPECT_EQ(run1->GetAfterPinDisplayName(b->State1.get()), "Form1.A.State1");
  TObject::Free(run3);
  TObject::Free(design);
  b->State1->Disconnect();  // dissolves and frees run1
}

TEST_F(PinForms, StateGroupsSpanningTwoFormsAreStoredAsListsAndRestored) {
  String t1, t2;
  {
    FormPtr f1 = NewForm("Form1"), f2 = NewForm("Form2");
    auto* a = Add<TPinBox>(f1.get(), "A");
    auto* a2 = Add<TPinBox>(f1.get(), "A2");
    auto* b = Add<TPinBox>(f2.get(), "B");
    ASSERT_TRUE(a->State1->LinkToStateByName("Shared"));
    ASSERT_TRUE(b->State1->LinkToStateByName("Shared"));
    ASSERT_TRUE(a2->State1->LinkToStateByName("Local"));
    ASSERT_TRUE(a2->Out2->LinkToStateByName("Local"));
    t1 = WriteComponentToText(f1.get());
    t2 = WriteComponentToText(f2.get());
  }
  EXPECT_NE(t1.find("State1.State = (\n      'Shared'\n      Form2.B.State1)"), String::npos) << t1;
  EXPECT_NE(t2.find("State1.State = (\n      'Shared'\n      Form1.A.State1)"), String::npos) << t2;
  EXPECT_NE(t1.find("State1.State = 'Local'"), String::npos) << t1;
  for (bool order : {true, false}) {
    FormPtr x = Read(order ? t1 : t2);
    FormPtr y = Read(order ? t2 : t1);
    TComponent* f1 = order ? x.get() : y.get();
    TComponent* f2 = order ? y.get() : x.get();
    auto* a = static_cast<TPinBox*>(f1->FindComponent("A"));
    auto* a2 = static_cast<TPinBox*>(f1->FindComponent("A2"));
    auto* b = static_cast<TPinBox*>(f2->FindComponent("B"));
    ASSERT_NE(a->State1->Dispatcher(), nullptr);
    EXPECT_EQ(a->State1->Dispatcher(), b->State1->Dispatcher());
    EXPECT_EQ(a->State1->Dispatcher()->Name(), "Shared");
    EXPECT_EQ(a->State1->PinCount(), 2);
    EXPECT_EQ(a2->Out2->Dispatcher(), a2->State1->Dispatcher());
    int before = b->State1->Received;
    a->State1->Notify(MakeOp<TCVNotifyOperation>());
    EXPECT_EQ(b->State1->Received, before + 1);
  }
}

// ------------------------------------------------------------- editors
TEST_F(PinForms, EditorStringsLinkByNameOrGroup) {
  FormPtr form = NewForm("Form1");
  auto* a = Add<TPinBox>(form.get(), "A");
  auto* b = Add<TPinBox>(form.get(), "B");
  // A state pin links to a pin of its form named with or without the form.
  EXPECT_TRUE(a->State1->SetEditorString(nullptr, "Form1.B.State1"));
  EXPECT_TRUE(a->State1->IsConnectedTo(b->State1.get()));
  EXPECT_TRUE(a->State1->IsLinkedTo("Form1.B.State1"));
  EXPECT_TRUE(a->State1->SetEditorString(nullptr, "(Disconnected)"));
  EXPECT_EQ(b->State1->Dispatcher(), nullptr);
  EXPECT_FALSE(a->State1->SetEditorString(nullptr, "B.Nothing"));
  // A source links to a sink by name; a sink to a source, or joins a group.
  EXPECT_TRUE(a->Out1->SetEditorString(nullptr, "B.In1"));
  EXPECT_EQ(b->In1->GetSourcePin(), a->Out1.get());
  EXPECT_EQ(b->In1->GetEditorString(), "A.Out1");
  EXPECT_TRUE(b->In1->IsLinkedTo("A.Out1"));
  EXPECT_EQ(a->Out1->GetEditorString(), "B.In1");
  EXPECT_TRUE(b->In2->SetEditorString(nullptr, "Form1.A.Out2"));
  EXPECT_EQ(b->In2->GetSourcePin(), a->Out2.get());
  EXPECT_TRUE(b->In2->SetEditorString(nullptr, "Values"));  // no such pin: a group of that name
  ASSERT_NE(b->In2->Dispatcher(), nullptr);
  EXPECT_EQ(b->In2->Dispatcher()->Name(), "Values");
  EXPECT_EQ(b->In2->GetSourcePin(), nullptr);
  EXPECT_EQ(CVUnloadedPins().Count(), 0);
  EXPECT_TRUE(b->In1->SetEditorString(nullptr, "(Disconnected)"));
  EXPECT_EQ(a->Out1->GetSinkCount(), 0);
}

// ------------------------------------------------------- converter states
TEST_F(PinForms, GroupMemberReachedThroughAConverterIsStoredAndRestored) {
  CVRegisterTypeConverter(IPF, IPG, CVConverterClass<TFToG>());
  String text;
  {
    FormPtr form = NewForm("Form1");
    auto* a = Add<TPinBox>(form.get(), "A");
    auto* g = Add<TGBox>(form.get(), "G");
    ASSERT_TRUE(g->InG->Connect(a->State1.get()));
    TCVStateDispatcher* group = a->State1->Dispatcher();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(g->InG->Dispatcher(), group);
    ASSERT_NE(g->InG->GetFormatConverter(), nullptr);
    int before = g->InG->Received;
    a->State1->Notify(MakeOp<TCVNotifyOperation>());
    EXPECT_EQ(g->InG->Received, before + 1);  // through the converter
    text = WriteComponentToText(form.get());
  }
  EXPECT_NE(text.find("InG.Form = Form1\n    InG.StateConverter = (\n      'Form1Link1'\n      '" + GUIDToString(IPF) + "'\n      '" +
                      GUIDToString(IPG) + "')"),
            String::npos)
      << text;
  EXPECT_EQ(text.find("InG.State ="), String::npos) << text;
  for (const String& t : {text, SwapFirstTwo(text)}) {
    FormPtr form = Read(t);
    auto* a = static_cast<TPinBox*>(form->FindComponent("A"));
    auto* g = static_cast<TGBox*>(form->FindComponent("G"));
    ASSERT_NE(a->State1->Dispatcher(), nullptr);
    EXPECT_EQ(g->InG->Dispatcher(), a->State1->Dispatcher());
    EXPECT_EQ(a->State1->PinCount(), 2);
    int before = g->InG->Received;
    a->State1->Notify(MakeOp<TCVNotifyOperation>());
    EXPECT_EQ(g->InG->Received, before + 1);
    if (t == text) {
      EXPECT_EQ(WriteComponentToText(form.get()), text);
    }
  }
}

// The group's value comes from a form that is never loaded: the converter's
// input is linked to nothing, and the form still stores the converter by the
// types it is registered for, so that what is written reads back.
TEST_F(PinForms, ConverterMemberWhoseGroupSourceNeverLoadedWritesBack) {
  CVRegisterTypeConverter(IPF, IPG, CVConverterClass<TFToG>());
  String text1;
  {
    FormPtr form1 = NewForm("Form1"), form2 = NewForm("Form2");
    auto* g = Add<TGBox>(form1.get(), "G");
    auto* b = Add<TPinBox>(form2.get(), "B");
    ASSERT_TRUE(g->InG->Connect(b->State1.get()));
    text1 = WriteComponentToText(form1.get());
  }
  const String stored = "\n      '" + GUIDToString(IPF) + "'\n      '" + GUIDToString(IPG) + "')";
  EXPECT_NE(text1.find(stored), String::npos) << text1;
  String again;
  {
    FormPtr form1 = Read(text1);
    again = WriteComponentToText(form1.get());
  }
  EXPECT_NE(again.find(stored), String::npos) << again;
  FormPtr form1 = Read(again);
  auto* g = static_cast<TGBox*>(form1->FindComponent("G"));
  ASSERT_NE(g->InG->Dispatcher(), nullptr);
  EXPECT_EQ(g->InG->Dispatcher()->Name(), "Form2Link1");
}

// A pin-list entry read while its list has no pins yet is a placeholder linked
// to another form's pin; when that form never loads, or loads later, nothing
// of either is left once the forms are freed.
TEST_F(PinForms, PinListPlaceholdersGoWithTheirForms) {
  String text1, text2;
  {
    FormPtr form1 = NewForm("Form1"), form2 = NewForm("Form2");
    auto* b = Add<TPinBox>(form1.get(), "B");
    auto* c = Add<TPinBox>(form2.get(), "C");
    for (int i = 0; i < 3; ++i)
      b->Inputs->Add(Create<TTestSink>(b));
    ASSERT_TRUE(b->Inputs->GetPin(2)->Connect(c->Out1.get()));
    text1 = WriteComponentToText(form1.get());
    text2 = WriteComponentToText(form2.get());
  }
  ASSERT_NE(text1.find("Form2.C.Out1"), String::npos) << text1;
  for (int forms : {1, 2, 3}) {
    SCOPED_TRACE(forms == 1 ? "Form1 alone" : forms == 2 ? "Form1, then Form2" : "Form2, then Form1");
    {
      FormPtr first = Read(forms == 3 ? text2 : text1);
      FormPtr second = forms == 1 ? nullptr : Read(forms == 3 ? text1 : text2);
    }
    EXPECT_EQ(CVUnloadedPins().Count(), 0);
  }
}

// Stored links that can never be made: the pin they name refuses them, or
// they name a notify-after pin of a form that is never read. The placeholders
// they make go with the form (TearDown checks).
TEST_F(PinForms, LinksThatCannotBeMadeLeaveNoPlaceholderBehind) {
  struct Case {
    const char* what;
    const char* body;
    bool malformed = false;
  } cases[] = {
      {"pin-list entry naming a state pin", "    Inputs.Form = Form1\n    Inputs.Pins = (\n      Form1.A.State1)\n"},
      {"sink with a notify-after pin of an unread form",
       "    Out1.Form = Form1\n    Out1.SinkPins = (\n      (\n        Form2.C.In1\n        Form3.D.In1))\n"},
      {"after pin named beside a link to nil",
       "    In1.Form = Form1\n    In1.SourcePin = (((nil 'nil') Form3.D.In1))\n"},
      {"sink of an unread form named as its own notify-after pin",
       "    Out1.Form = Form1\n    Out1.SinkPins = (\n      (\n        Form2.C.In1\n        Form2.C.In1))\n"},
      {"state member whose notify-after pin is of an unread form",
       "    Out1.Form = Form1\n    Out1.SinkPins = (\n      (\n        Form1.A.State1\n        Form3.D.In1))\n"},
      {"entry that breaks off after its notify-after pin",
       "    Out1.Form = Form1\n    Out1.SinkPins = (\n      (\n        Form2.C.In1\n        Form3.D.In1\n        X))\n", true},
      {"pin-list entry of an unread form that a failed read named as a notify-after pin",
       "    Inputs.Form = Form1\n    Inputs.Pins = (\n      Form2.C.Out1)\n    object B: TPinBox\n"
       "      Out1.Form = Form1\n      Out1.SinkPins = (\n        (\n          Form2.C.In1\n          Form2.C.Out1))\n"
       "      Bogus = 1\n    end\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    String text = String("object Form1: TPinForm\n  object A: TPinBox\n") + c.body + "  end\nend\n";
    {
      FormPtr f;
      try {
        f = Read(text);
      } catch (const EReadError& e) {
        EXPECT_TRUE(c.malformed) << e.Message;
      }
      if (f)
        WriteComponentToText(f.get());
    }
    EXPECT_EQ(CVUnloadedPins().Count(), 0);
    while (CVUnloadedPins().Count() > 0)  // the next case starts clean
      CVUnloadedPins().Remove(CVUnloadedPins().Snapshot().front());
  }
}

TEST_F(PinForms, UnregisteredStateConverterIsReportedAndSkipped) {
  String text =
      "object Form1: TPinForm\n"
      "  object A: TPinBox\n"
      "    In1.Form = Form1\n"
      "    In1.StateConverter = (\n"
      "      'G'\n"
      "      '{11111111-2222-3333-4444-555555555555}'\n"
      "      '{66666666-7777-8888-9999-AAAAAAAAAAAA}')\n"
      "    In2.Form = Form1\n"
      "  end\n"
      "end\n";
  std::vector<String> reported;
  {
    FormPtr form(Create<TPinForm>(nullptr));
    std::unique_ptr<TReader, TObjectFree> reader(Create<TReader>(text));
    reader->OnError = [&](TReader*, const String& msg, bool& handled) {
      reported.push_back(msg);
      handled = true;
    };
    reader->ReadRootComponent(form.get());
    auto* a = static_cast<TPinBox*>(form->FindComponent("A"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->In1->Dispatcher(), nullptr);
    EXPECT_FALSE(a->In1->IsConnected());
  }
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("No format converter is registered"), String::npos) << reported[0];
  EXPECT_NE(reported[0].find("A.In1.StateConverter"), String::npos) << reported[0];
  // Without a handler the load fails with the reader's error.
  FormPtr form(Create<TPinForm>(nullptr));
  EXPECT_THROW(ReadComponentFromText(text, form.get()), EReadError);
  // A malformed type string is the reader's conversion error, reported the same way.
  String bad = text;
  bad.replace(bad.find("{11111111"), 10, "{nothex");
  FormPtr form2(Create<TPinForm>(nullptr));
  EXPECT_THROW(ReadComponentFromText(bad, form2.get()), EReadError);
}

// ------------------------------------------------ design-time teardown names
TEST_F(PinForms, SourceFormClosedAtDesignTimeLeavesAFullyNamedPlaceholder) {
  FormPtr f2 = NewForm("Form2");
  f2->SetDesigning(true);
  auto* b = Add<TPinBox>(f2.get(), "B");
  b->SetDesigning(true);
  {
    FormPtr f1 = NewForm("Form1");
    f1->SetDesigning(true);
    auto* a = Add<TPinBox>(f1.get(), "A");
    a->SetDesigning(true);
    ASSERT_TRUE(b->In1->Connect(a->Out1.get()));
    ASSERT_TRUE(a->In2->Connect(b->Out2.get()));
  }
  // The names were kept although the component was being torn down.
  TCVBasicPin* held = b->In1->GetSourcePin();
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(held->GetIsRealPin());
  EXPECT_EQ(held->GetFullIdentName(true), "Form1.A.Out1");
  ASSERT_EQ(b->Out2->GetSinkCount(), 1);
  EXPECT_EQ(b->Out2->GetSink(0)->GetFullName(true), "Form1.A.In2");
  String text = WriteComponentToText(f2.get());
  EXPECT_NE(text.find("In1.SourcePin = Form1.A.Out1"), String::npos) << text;
  EXPECT_NE(text.find("Out2.SinkPins = (\n      Form1.A.In2)"), String::npos) << text;
}

}  // namespace

// A pin list made in Loaded, whose entries link to a source on the same form
// and to one on another form, beside a plain link: every order in which the
// components are read, with the other form loaded before or after, ends with
// the same real links and no placeholder left.
TEST_F(PinForms, PinListLinksLoadInEveryComponentOrder) {
  String text1, text2;
  {
    FormPtr form1 = NewForm("Form1");
    FormPtr form2 = NewForm("Form2");
    auto* src = Add<TPinBox>(form1.get(), "Src");
    auto* mix = Add<TMixer>(form1.get(), "Mix");
    auto* tail = Add<TPinBox>(form1.get(), "Tail");
    auto* far = Add<TPinBox>(form2.get(), "Far");
    mix->Channels = 3;
    for (int i = 0; i < 3; ++i)
      mix->Inputs->Add(Create<TTestSink>(mix));
    ASSERT_TRUE(mix->Input(0)->Connect(src->Out1.get()));
    ASSERT_TRUE(mix->Input(2)->Connect(far->Out1.get()));
    ASSERT_TRUE(tail->In1->Connect(src->Out2.get()));
    text1 = WriteComponentToText(form1.get());
    text2 = WriteComponentToText(form2.get());
  }
  String head, tail;
  std::vector<String> blocks = Blocks(text1, head, tail);
  ASSERT_EQ(blocks.size(), 3u) << text1;
  std::vector<int> order = {0, 1, 2};
  do {
    for (bool otherFirst : {false, true}) {
      String text = head;
      String trace;
      for (int i : order) {
        text += blocks[i];
        trace += std::to_string(i);
      }
      text += tail;
      SCOPED_TRACE("order " + trace + (otherFirst ? ", Form2 first" : ", Form2 after"));
      FormPtr form1, form2;
      if (otherFirst)
        form2 = Read(text2);
      form1 = Read(text);
      if (!otherFirst)
        form2 = Read(text2);
      auto* src = dynamic_cast<TPinBox*>(form1->FindComponent("Src"));
      auto* mix = dynamic_cast<TMixer*>(form1->FindComponent("Mix"));
      auto* tl = dynamic_cast<TPinBox*>(form1->FindComponent("Tail"));
      auto* far = dynamic_cast<TPinBox*>(form2->FindComponent("Far"));
      ASSERT_TRUE(src && mix && tl && far);
      ASSERT_EQ(mix->Inputs->GetCount(), 3);
      EXPECT_EQ(mix->Input(0)->GetSourcePin(), src->Out1.get());
      EXPECT_EQ(mix->Input(1)->GetSourcePin(), nullptr);
      EXPECT_EQ(mix->Input(2)->GetSourcePin(), far->Out1.get());
      EXPECT_EQ(tl->In1->GetSourcePin(), src->Out2.get());
      EXPECT_EQ(src->Out1->GetSinkCount(), 1);
      EXPECT_EQ(far->Out1->GetSinkCount(), 1);
      EXPECT_EQ(CVUnloadedPins().Count(), 0);
      int before = mix->Input(0)->Received;
      src->Out1->Notify(MakeOp<TCVNotifyOperation>());
      EXPECT_EQ(mix->Input(0)->Received, before + 1);
      EXPECT_EQ(WriteComponentToText(form1.get()), text);
      form1.reset();
      form2.reset();
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// Pin-list entries linked after another sink of their source: a sink entry
// names its source's notify-after pin, a source entry names those of its
// sinks. The form reads back with the same order of delivery, whichever
// component is read first.
TEST_F(PinForms, PinListEntriesLinkedAfterAnotherSinkRoundTrip) {
  String text;
  {
    FormPtr form = NewForm("Form1");
    auto* src = Add<TPinBox>(form.get(), "Src");
    auto* mix = Add<TMixer>(form.get(), "Mix");
    auto* split = Add<TSplitter>(form.get(), "Split");
    auto* tail = Add<TPinBox>(form.get(), "Tail");
    mix->Channels = 2;
    split->Channels = 1;
    for (int i = 0; i < 2; ++i)
      mix->Inputs->Add(Create<TTestSink>(mix));
    split->Outputs->Add(Create<TTestSource>(split));
    // A sink entry after a plain sink.
    ASSERT_TRUE(tail->In1->Connect(src->Out1.get()));
    ASSERT_TRUE(mix->Input(1)->ConnectAfter(src->Out1.get(), tail->In1.get()));
    // A source entry with a plain sink after the entry of another list.
    ASSERT_TRUE(mix->Input(0)->Connect(split->Output(0)));
    ASSERT_TRUE(tail->In2->ConnectAfter(split->Output(0), mix->Input(0)));
    text = WriteComponentToText(form.get());
  }
  String head, tail;
  std::vector<String> blocks = Blocks(text, head, tail);
  ASSERT_EQ(blocks.size(), 4u) << text;
  for (const String& t : {text, head + blocks[3] + blocks[2] + blocks[1] + blocks[0] + tail}) {
    FormPtr form;
    ASSERT_NO_THROW(form = Read(t)) << t;
    auto* src = dynamic_cast<TPinBox*>(form->FindComponent("Src"));
    auto* mix = dynamic_cast<TMixer*>(form->FindComponent("Mix"));
    auto* split = dynamic_cast<TSplitter*>(form->FindComponent("Split"));
    auto* tl = dynamic_cast<TPinBox*>(form->FindComponent("Tail"));
    ASSERT_TRUE(src && mix && split && tl);
    ASSERT_EQ(mix->Inputs->GetCount(), 2);
    ASSERT_EQ(split->Outputs->GetCount(), 1);
    EXPECT_EQ(mix->Input(1)->GetSourcePin(), src->Out1.get());
    EXPECT_EQ(src->Out1->GetConnectedAfterForPin(mix->Input(1)), tl->In1.get());
    EXPECT_EQ(src->Out1->GetSinkCount(), 2);
    EXPECT_EQ(tl->In2->GetSourcePin(), split->Output(0));
    EXPECT_EQ(split->Output(0)->GetConnectedAfterForPin(tl->In2.get()), mix->Input(0));
    EXPECT_EQ(split->Output(0)->GetSinkCount(), 2);
    EXPECT_EQ(CVUnloadedPins().Count(), 0);
  }
}

// A linked pin of a list that moves or is renamed at design time, its form
// then closed: the placeholder left on the other form names the pin where it
// is now, so that reopening the form relinks it, not the pin now in its old
// place.
TEST_F(PinForms, ListPinMovedOrRenamedAtDesignTimeIsNamedWhereItIsWhenItsFormCloses) {
  struct Case {
    const char* what;
    std::function<void(TCVPinList*, TSplitter*)> change;
    const char* ident;
    const char* display;
  } cases[] = {
      {"a pin inserted before it", [](TCVPinList* l, TSplitter* s) { l->Insert(0, Create<TTestSource>(s)); },
       "Form1.Split.Outputs._Pin2", "Form1.Split.Outputs.Pin [2]"},
      {"the pin before it deleted", [](TCVPinList* l, TSplitter*) { l->Delete(0); }, "Form1.Split.Outputs._Pin0",
       "Form1.Split.Outputs.Pin [0]"},
      {"swapped with the first", [](TCVPinList* l, TSplitter*) { l->Swap(0, 1); }, "Form1.Split.Outputs._Pin0",
       "Form1.Split.Outputs.Pin [0]"},
      {"renamed", [](TCVPinList* l, TSplitter*) { l->SetName(1, "Left"); }, "Form1.Split.Outputs._Pin1",
       "Form1.Split.Outputs.Left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormPtr f2 = NewForm("Form2");
    f2->SetDesigning(true);
    auto* b = Add<TPinBox>(f2.get(), "B");
    b->SetDesigning(true);
    {
      FormPtr f1 = NewForm("Form1");
      f1->SetDesigning(true);
      auto* split = Add<TSplitter>(f1.get(), "Split");
      split->SetDesigning(true);
      split->Outputs->Add(Create<TTestSource>(split));
      split->Outputs->Add(Create<TTestSource>(split));
      ASSERT_TRUE(b->In1->Connect(split->Output(1)));
      c.change(split->Outputs.get(), split);
    }
    TCVBasicPin* held = b->In1->GetSourcePin();
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(held->GetIsRealPin());
    EXPECT_EQ(held->GetFullIdentName(true), c.ident);
    EXPECT_EQ(held->GetFullName(true), c.display);
  }
}

// A pin list of state pins that its component makes in Loaded: the entries
// are read before the pins exist, and the pins still join their stored
// groups, within one form or spanning two, whichever is read first.
TEST_F(PinForms, StatePinListEntriesReadBeforeThePinsExistRejoinTheirGroups) {
  for (bool twoForms : {false, true}) {
    SCOPED_TRACE(twoForms ? "group spanning two forms" : "group within one form");
    String text1, text2;
    {
      FormPtr form1 = NewForm("Form1"), form2 = NewForm("Form2");
      auto* a = Add<TPinBox>(form1.get(), "A");
      auto* s = Add<TStates>(form1.get(), "S");
      auto* c = Add<TPinBox>(form2.get(), "C");
      s->Channels = 2;
      for (int i = 0; i < 2; ++i)
        s->States->Add(Create<TTestState>(s));
      ASSERT_TRUE(s->State(1)->Connect(twoForms ? c->State1.get() : a->State1.get()));
      text1 = WriteComponentToText(form1.get());
      text2 = WriteComponentToText(form2.get());
    }
    for (int order = 0; order < 4; ++order) {
      SCOPED_TRACE(order);
      const String t1 = order % 2 ? SwapFirstTwo(text1) : text1;
      FormPtr form1, form2;
      if (order >= 2)
        form2 = Read(text2);
      form1 = Read(t1);
      if (order < 2)
        form2 = Read(text2);
      auto* a = static_cast<TPinBox*>(form1->FindComponent("A"));
      auto* s = static_cast<TStates*>(form1->FindComponent("S"));
      auto* c = static_cast<TPinBox*>(form2->FindComponent("C"));
      ASSERT_TRUE(a && s && c);
      ASSERT_EQ(s->States->GetCount(), 2);
      TCVBasicPin* peer = twoForms ? static_cast<TCVBasicPin*>(c->State1.get()) : a->State1.get();
      ASSERT_NE(peer->Dispatcher(), nullptr);
      EXPECT_EQ(s->State(1)->Dispatcher(), peer->Dispatcher());
      EXPECT_EQ(peer->Dispatcher()->PinCount(), 2);
      EXPECT_EQ(s->State(0)->Dispatcher(), nullptr);
      EXPECT_EQ(CVUnloadedPins().Count(), 0);
      if (!twoForms) {
        EXPECT_EQ(WriteComponentToText(form1.get()), t1);
      }
    }
  }
}

// A sink read with a source and a notify-after pin of a form that is never
// read: both are placeholders, and both go when the sink's component does.
TEST_F(PinForms, PlaceholderNamedAsNotifyAfterGoesWithTheSinkThatNamedIt) {
  const String text =
      "object Form2: TPinForm\n  object B: TPinBox\n    In1.Form = Form2\n"
      "    In1.SourcePin = ((Form1.A.Out1 Form1.D.In1))\n  end\nend\n";
  FormPtr form = Read(text);
  auto* b = static_cast<TPinBox*>(form->FindComponent("B"));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(CVUnloadedPins().Count(), 2);
  EXPECT_EQ(b->In1->GetSourcePin()->GetConnectedAfterForPin(b->In1.get())->GetFullIdentName(true), "Form1.D.In1");
  b->Free();
  EXPECT_EQ(CVUnloadedPins().Count(), 0);
  while (CVUnloadedPins().Count() > 0)  // TearDown reports it once
    CVUnloadedPins().Remove(CVUnloadedPins().Snapshot().front());
}

// The same sink relinked or unlinked instead: the notify-after placeholder its
// old link named goes with that link, unless the new link names it again.
TEST_F(PinForms, PlaceholderNamedAsNotifyAfterGoesWhenTheSinkIsRelinked) {
  struct Case {
    const char* name;
    const char* source;  // the stored source: a placeholder, or C's pin
    int relink;          // 0 unlink, 1 to C.Out2, 2 to C.Out2 after the same pin
    int left;            // placeholders left after the relink
  };
  for (const Case& c : {Case{"placeholder source, unlinked", "Form1.A.Out1", 0, 0},
                        Case{"placeholder source, relinked", "Form1.A.Out1", 1, 0},
                        Case{"placeholder source, relinked after it", "Form1.A.Out1", 2, 1},
                        Case{"real source, relinked", "Form2.C.Out1", 1, 0},
                        Case{"real source, relinked after it", "Form2.C.Out1", 2, 1}}) {
    SCOPED_TRACE(c.name);
    const String text = String("object Form2: TPinForm\n  object C: TPinBox\n  end\n  object B: TPinBox\n") +
                        "    In1.Form = Form2\n    In1.SourcePin = ((" + c.source + " Form1.D.In1))\n  end\nend\n";
    FormPtr form = Read(text);
    auto* b = static_cast<TPinBox*>(form->FindComponent("B"));
    auto* cbox = static_cast<TPinBox*>(form->FindComponent("C"));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(cbox, nullptr);
    TCVBasicPin* after = b->In1->GetSourcePin()->GetConnectedAfterForPin(b->In1.get());
    ASSERT_NE(after, nullptr);
    ASSERT_EQ(after->GetFullIdentName(true), "Form1.D.In1");
    if (c.relink == 0)
      b->In1->Disconnect();
    else
      EXPECT_TRUE(b->In1->ConnectAfter(cbox->Out2.get(), c.relink == 2 ? after : nullptr));
    EXPECT_EQ(CVUnloadedPins().Count(), c.left);
    if (c.relink == 2) {
      EXPECT_EQ(cbox->Out2->GetConnectedAfterForPin(b->In1.get()), after);
      b->In1->Disconnect();
      EXPECT_EQ(CVUnloadedPins().Count(), 0);
    }
    while (CVUnloadedPins().Count() > 0)  // TearDown reports it once
      CVUnloadedPins().Remove(CVUnloadedPins().Snapshot().front());
  }
}

// Names that give the form in other case than its "Form" line (a form renamed
// in case only still writes the names its placeholders kept) name the same
// form: a pin and a pin list read them alike.
TEST_F(PinForms, FormNameStoredInOtherCaseRelinksPinsAndListEntries) {
  String text;
  {
    FormPtr form = NewForm("Form1");
    auto* x = Add<TPinBox>(form.get(), "X");
    auto* y = Add<TPinBox>(form.get(), "Y");
    auto* split = Add<TSplitter>(form.get(), "Split");
    split->Channels = 1;
    split->Outputs->Add(Create<TTestSource>(split));
    ASSERT_TRUE(y->In1->Connect(split->Output(0)));
    ASSERT_TRUE(y->In2->Connect(x->Out1.get()));
    text = WriteComponentToText(form.get());
  }
  // The "Form" lines in other case than the names.
  for (size_t p = text.find("Form = Form1"); p != String::npos; p = text.find("Form = Form1", p))
    text.replace(p, 12, "Form = FORM1");
  TReadOptions opts;
  opts.RootName = "MainForm";
  FormPtr form = Read(text, opts);
  auto* x = dynamic_cast<TPinBox*>(form->FindComponent("X"));
  auto* y = dynamic_cast<TPinBox*>(form->FindComponent("Y"));
  auto* split = dynamic_cast<TSplitter*>(form->FindComponent("Split"));
  ASSERT_TRUE(x && y && split);
  ASSERT_EQ(split->Outputs->GetCount(), 1);
  EXPECT_EQ(y->In1->GetSourcePin(), split->Output(0));
  EXPECT_EQ(y->In2->GetSourcePin(), x->Out1.get());
  EXPECT_EQ(split->Output(0)->GetSinkCount(), 1);  // no second link to a name
  EXPECT_EQ(x->Out1->GetSinkCount(), 1);
  EXPECT_EQ(CVUnloadedPins().Count(), 0);
  while (CVUnloadedPins().Count() > 0)  // TearDown reports it once
    CVUnloadedPins().Remove(CVUnloadedPins().Snapshot().front());
}

namespace {
// Two sinks that reach one group through converters, each through its own,
// are stored with a converter each and read back as two members.
TEST_F(PinForms, TwoMembersReachedThroughConvertersAreStoredAndRestored) {
  CVRegisterTypeConverter(IPF, IPG, CVConverterClass<TFToG>());
  String text;
  {
    FormPtr form = NewForm("Form1");
    auto* a = Add<TPinBox>(form.get(), "A");
    auto* g1 = Add<TGBox>(form.get(), "G1");
    auto* g2 = Add<TGBox>(form.get(), "G2");
    ASSERT_TRUE(g1->InG->Connect(a->State1.get()));
    ASSERT_TRUE(g2->InG->Connect(a->State1.get()));
    EXPECT_EQ(a->State1->PinCount(), 3);
    text = WriteComponentToText(form.get());
  }
  for (const String& t : {text, SwapFirstTwo(text)}) {
    FormPtr form = Read(t);
    auto* a = static_cast<TPinBox*>(form->FindComponent("A"));
    auto* g1 = static_cast<TGBox*>(form->FindComponent("G1"));
    auto* g2 = static_cast<TGBox*>(form->FindComponent("G2"));
    ASSERT_NE(a->State1->Dispatcher(), nullptr);
    EXPECT_EQ(g1->InG->Dispatcher(), a->State1->Dispatcher());
    EXPECT_EQ(g2->InG->Dispatcher(), a->State1->Dispatcher());
    EXPECT_EQ(a->State1->PinCount(), 3);
    int b1 = g1->InG->Received, b2 = g2->InG->Received;
    a->State1->Notify(MakeOp<TCVNotifyOperation>());
    EXPECT_EQ(g1->InG->Received, b1 + 1);
    EXPECT_EQ(g2->InG->Received, b2 + 1);
    if (t == text) {
      EXPECT_EQ(WriteComponentToText(form.get()), text);
    }
  }
}
}  // namespace
