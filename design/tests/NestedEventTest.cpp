// The nested event editor through the object inspector: nodes, handler
// names, rename, assign, clear, chain calls, several components, the form
// read back.
#include <gtest/gtest.h>

#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "design/QBNestedEventProperty.h"
#include "media/FVDSAudioOut.h"
#include "pins/QBComponent.h"
#include "rtl/Filer.h"

namespace {

// The inner object, two levels below the component. Its second event is published as "oNchange" so
// the tests can see that the "On" prefix is dropped whatever its case and the rest keeps its
// spelling.
class TNestTestFilter : public TPersistent {
  FV_CLASS(TNestTestFilter, TPersistent)
  TNestTestFilter() = default;
  TNotifyEvent OnStateChange;
  TNotifyEvent oNchange;
};

// The object whose events the inspector nests. It owns its filter from construction on, so the
// path "Graph.Filter" has an object behind it as long as the graph lives.
class TNestTestGraph : public TPersistent {
  FV_CLASS(TNestTestGraph, TPersistent)
  TNestTestGraph() = default;
  TNestTestFilter* GetFilter() const { return FFilter.get(); }
  // The names are edge cases for building a handler name: "Onset" leaves "set", "On" leaves
  // nothing and "X" has no prefix to drop.
  TNotifyEvent OnStateChange, OnChange, Onset, On, X;
  std::unique_ptr<TNestTestFilter, TObjectFree> FFilter{Create<TNestTestFilter>()};
};

// A component with a graph and its "_Graph" entry (the graph may be taken away).
class TNestTestOut : public TQBComponent {
  FV_CLASS(TNestTestOut, TQBComponent)
  explicit TNestTestOut(TComponent* AOwner) : TQBComponent(AOwner) {}
  // Null once a test has reset FGraph; the node then shows "(None)".
  TNestTestGraph* GetGraph() const { return FGraph.get(); }
  std::unique_ptr<TNestTestGraph, TObjectFree> FGraph{Create<TNestTestGraph>()};
};

// "_Thing" beside a property that holds no object; "_Lost" beside nothing.
class TNestTestOdd : public TQBComponent {
  FV_CLASS(TNestTestOdd, TQBComponent)
  explicit TNestTestOdd(TComponent* AOwner) : TQBComponent(AOwner) {}
  // An integer, so the "_Thing" entry finds no object beside it; the row's text is "(None)", not
  // 7.
  Integer Thing = 7;
};
class TNestTestLost : public TQBComponent {
  FV_CLASS(TNestTestLost, TQBComponent)
  explicit TNestTestLost(TComponent* AOwner) : TQBComponent(AOwner) {}
};

// Another component's handler, for chain calls.
class TNestTestHelper : public TComponent {
  FV_CLASS(TNestTestHelper, TComponent)
  explicit TNestTestHelper(TComponent* AOwner) : TComponent(AOwner) {}
  // Published as a method, so a test can find it by name and bind it to an instance as an event's
  // foreign handler.
  void HelperStateChange(TObject*) { ++Calls; }
  int Calls = 0;
};

// The class of the designed form, with a graph of its own beside the one in AudioOut1. Its
// published method bears the very name generated for AudioOut1's Graph.OnStateChange, so that
// event gets a real body to run.
class TNestTestForm : public TQBComponent {
  FV_CLASS(TNestTestForm, TQBComponent)
  explicit TNestTestForm(TComponent* AOwner) : TQBComponent(AOwner) {}
  TNestTestGraph* GetGraph() const { return FGraph.get(); }
  // Keeps the sender, so a test can tell which graph raised the event after the form has been read
  // back.
  void AudioOut1GraphStateChange(TObject* Sender) { Ran.push_back(Sender); }
  std::vector<TObject*> Ran;
  // Published under the component's name; reading a form sets it, which is how the tests reach the
  // new component.
  TNestTestOut* AudioOut1 = nullptr;
  std::unique_ptr<TNestTestGraph, TObjectFree> FGraph{Create<TNestTestGraph>()};
};

}  // namespace

// The paths and handler names in the tests come from these published names, not from the C++
// members. "_Filter" holds nothing: its getter returns a fresh value and its setter drops what it
// is given.
FV_PUBLISHED(TNestTestFilter, .Prop("OnStateChange", &TNestTestFilter::OnStateChange)
                                  .Prop("oNchange", &TNestTestFilter::oNchange))
FV_PUBLISHED(TNestTestGraph,
             .Prop("OnStateChange", &TNestTestGraph::OnStateChange)
                 .Prop("OnChange", &TNestTestGraph::OnChange)
                 .Prop("Onset", &TNestTestGraph::Onset)
                 .Prop("On", &TNestTestGraph::On)
                 .Prop("X", &TNestTestGraph::X)
                 .Prop("Filter", &TNestTestGraph::GetFilter)
                 .Prop("_Filter", [](const TNestTestGraph&) { return TQBPropertyExpandEvent{}; },
                       [](TNestTestGraph&, const TQBPropertyExpandEvent&) {}))
FV_PUBLISHED(TNestTestOut, .Prop("Graph", &TNestTestOut::GetGraph)
                               .Prop("_Graph", &TNestTestOut::GetHidden_, &TNestTestOut::SetHidden_))
FV_PUBLISHED(TNestTestOdd, .Prop("Thing", &TNestTestOdd::Thing)
                               .Prop("_Thing", &TNestTestOdd::GetHidden_, &TNestTestOdd::SetHidden_))
FV_PUBLISHED(TNestTestLost, .Prop("_Lost", &TNestTestLost::GetHidden_, &TNestTestLost::SetHidden_))
FV_PUBLISHED(TNestTestHelper, .Method("HelperStateChange", &TNestTestHelper::HelperStateChange))
FV_PUBLISHED(TNestTestForm, .Prop("Graph", &TNestTestForm::GetGraph)
                                .Prop("_Graph", &TNestTestForm::GetHidden_, &TNestTestForm::SetHidden_)
                                .Field("AudioOut1", &TNestTestForm::AudioOut1)
                                .Method("AudioOut1GraphStateChange", &TNestTestForm::AudioOut1GraphStateChange))

namespace {

class NestedEvents : public ::testing::Test {
protected:
  // The classes are registered and the package is loaded before the designer and the inspector
  // exist, so both find them ready. The kinds are limited to events, so the rows are those of an
  // events page.
  void SetUp() override {
    RegisterClasses({&TNestTestForm::StaticClassInfo(), &TNestTestOut::StaticClassInfo(),
                     &TNestTestOdd::StaticClassInfo(), &TNestTestLost::StaticClassInfo(),
                     &TNestTestHelper::StaticClassInfo()});
    designer::SetPackagePath({FV_DESIGN_PACKAGES});
    designer::LoadPackage("TremsaBasicDsn");
    D = Make<TFormDesigner>(TNestTestForm::StaticClassInfo());
    Form = static_cast<TNestTestForm*>(D->GetRoot());
    Out = Add<TNestTestOut>("AudioOut1");
    Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
    Ins->SetKinds(tkMethods);
  }
  // The inspector holds a reference to the designer, so it goes first, or clearing D would not
  // release it. The package goes last, when nothing that could use its editors is left.
  void TearDown() override {
    Ins.reset();
    D = nullptr;
    designer::UnloadPackage("TremsaBasicDsn");
  }
  // T must be the class to create, since the result is cast unchecked. The name matters: it
  // becomes the front part of the handler names generated for the component.
  template <class T>
  T* Add(const char* name) {
    auto* c = static_cast<T*>(D->CreateComponent(&T::StaticClassInfo(), nullptr, 0, 0, 0, 0));
    D->RenameComponent(c, name);
    return c;
  }
  // Selects the component and opens the rows of the path ("Graph.Filter").
  void Show(TPersistent* obj, const String& path = "Graph") {
    // A nested row exists only once its parent is open, so the path is opened from the left:
    // "Graph", then "Graph.Filter". A failed ASSERT leaves only this helper, not the calling test.
    D->SelectComponent(obj);
    String prefix;
    for (const String& part : SplitString(path, '.')) {
      prefix = prefix.empty() ? part : prefix + "." + part;
      const int row = Ins->FindRow(prefix);
      ASSERT_GE(row, 0) << prefix;
      Ins->Expand(row);
    }
  }
  static std::vector<String> SplitString(const String& s, char sep) {
    // Starts with one empty part so that back() is valid; a text without the separator comes back
    // as a single part.
    std::vector<String> out{String()};
    for (char c : s)
      if (c == sep)
        out.emplace_back();
      else
        out.back() += c;
    return out;
  }
  // Looked up anew for each use, because indexes shift when rows open. EXPECT rather than ASSERT,
  // which cannot be used in a function returning a value.
  int Row(const String& path) {
    const int r = Ins->FindRow(path);
    EXPECT_GE(r, 0) << path;
    return r;
  }

  Ref<TFormDesigner> D;
  // Form and Out point into the form D is editing; after LoadFromText the components must be
  // fetched again from the new root.
  TNestTestForm* Form = nullptr;
  TNestTestOut* Out = nullptr;
  std::unique_ptr<TObjectInspectorModel> Ins;
};

}  // namespace

TEST_F(NestedEvents, NodesAndRows) {
  Show(Out);
  const int node = Row("Graph");
  EXPECT_EQ(Ins->RowName(node), "Graph");
  EXPECT_EQ(Ins->RowValue(node), "(TNestTestGraph)");
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(node)), 202);
  std::vector<String> rows;
  // Takes the direct children of the node and stops at the first row of another level. "Filter" is
  // still closed here, so no level 2 row cuts the list short.
  for (int i = node + 1; i < Ins->RowCount() && Ins->RowLevel(i) == 1; ++i)
    rows.push_back(Ins->RowName(i));
  // Sorted without regard to case: "Onset" precedes "OnStateChange" because e comes before t,
  // while by character code the capital S would come first. "Filter" and "_Filter" together give
  // one row.
  EXPECT_EQ(rows, (std::vector<String>{"Filter", "On", "OnChange", "Onset", "OnStateChange", "X"}));
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row("Graph.OnChange"))), 169);
  EXPECT_EQ(Ins->RowEditor(Row("Graph.OnChange"))->GetEditLimit(), 63);
  const int filter = Row("Graph.Filter");
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(filter)), 202);
  EXPECT_EQ(Ins->RowValue(filter), "(TNestTestFilter)");
  Ins->Expand(filter);
  EXPECT_EQ(Ins->RowLevel(Row("Graph.Filter.oNchange")), 2);
  // Without a graph: "(None)" and nothing to expand.
  Out->FGraph.reset();
  // The graph was freed without the inspector's knowledge, so its rows must be rebuilt before they
  // are read.
  Ins->RequestRebuild();
  EXPECT_EQ(Ins->RowValue(Row("Graph")), "(None)");
  EXPECT_EQ(Ins->FindRow("Graph.OnChange"), -1);
}

TEST_F(NestedEvents, HandlerNamesFromTheObjectPath) {
  Show(Out, "Graph.Filter");
  struct Rw {
    const char* Path;
    const char* Handler;
  } rows[] = {
      {"Graph.OnStateChange", "AudioOut1GraphStateChange"},
      {"Graph.OnChange", "AudioOut1GraphChange"},
      {"Graph.Filter.oNchange", "AudioOut1GraphFilterchange"},
      {"Graph.Onset", "AudioOut1Graphset"},
      {"Graph.On", "AudioOut1Graph"},
      {"Graph.X", "AudioOut1GraphX"},
      {"Graph.Filter.OnStateChange", "AudioOut1GraphFilterStateChange"},
  };
  // The name is the component's name, the path parts and the event's name without "On": AudioOut1
  // + Graph + Filter + change. With "On" itself the last part is empty, which leaves
  // "AudioOut1Graph".
  for (const Rw& r : rows) {
    SCOPED_TRACE(r.Path);
    const int before = D->ModifiedCount();
    Ins->EditRow(Row(r.Path));
    EXPECT_EQ(Ins->RowValue(Row(r.Path)), r.Handler);
    EXPECT_TRUE(D->MethodExists(r.Handler));
    EXPECT_EQ(D->ShownMethods().back(), r.Handler);
    EXPECT_GT(D->ModifiedCount(), before);
  }
  // Read from the object itself, to show that the value got past the inspector's text.
  EXPECT_EQ(Out->GetGraph()->GetFilter()->oNchange.Name, "AudioOut1GraphFilterchange");
  // Editing an assigned row shows its handler and changes nothing.
  const int modified = D->ModifiedCount();
  Ins->EditRow(Row("Graph.X"));
  EXPECT_EQ(D->ShownMethods().back(), "AudioOut1GraphX");
  EXPECT_EQ(D->ModifiedCount(), modified);
}

TEST_F(NestedEvents, OnTheFormItself) {
  Show(Form);
  Ins->EditRow(Row("Graph.OnChange"));
  // For the form itself the name has no "Graph" part: "NestTestForm" + "Change", against
  // "AudioOut1GraphChange" for a component.
  EXPECT_EQ(Form->GetGraph()->OnChange.Name, "NestTestFormChange");
}

TEST_F(NestedEvents, RenameAssignClear) {
  Show(Out);
  const int row = Row("Graph.OnChange");
  // The event is still empty, so an unknown name makes a new handler instead of renaming one.
  Ins->SetRowValue(row, "GraphChanged");
  EXPECT_EQ(Out->GetGraph()->OnChange.Name, "GraphChanged");
  // A name differing only in case renames the handler.
  Ins->SetRowValue(Row("Graph.OnChange"), "GRAPHCHANGED");
  EXPECT_EQ(Out->GetGraph()->OnChange.Name, "GRAPHCHANGED");
  EXPECT_TRUE(D->MethodExists("GRAPHCHANGED"));
  EXPECT_EQ(D->Handlers().back().Name, "GRAPHCHANGED");
  // A new name renames too, and the other events naming it follow.
  Ins->SetRowValue(Row("Graph.OnStateChange"), "GRAPHCHANGED");
  // "Other" does not exist yet and OnChange already has a handler, so that handler is renamed and
  // OnStateChange, which shares it, changes too.
  Ins->SetRowValue(Row("Graph.OnChange"), "Other");
  EXPECT_EQ(Out->GetGraph()->OnChange.Name, "Other");
  EXPECT_EQ(Out->GetGraph()->OnStateChange.Name, "Other");
  // The name of another existing handler assigns it without renaming.
  Ins->SetRowValue(Row("Graph.X"), "Second");
  Ins->SetRowValue(Row("Graph.OnChange"), "Second");
  EXPECT_EQ(Out->GetGraph()->OnChange.Name, "Second");
  EXPECT_EQ(Out->GetGraph()->OnStateChange.Name, "Other");
  EXPECT_TRUE(D->MethodExists("Other"));
  // The value list: the compatible handlers, sorted.
  EXPECT_EQ(Ins->RowValues(Row("Graph.OnChange")),
            (std::vector<String>{"AudioOut1GraphStateChange", "Other", "Second"}));
  // Clearing the text clears the handler and marks the form modified.
  const int before = D->ModifiedCount();
  Ins->SetRowValue(Row("Graph.OnChange"), "");
  EXPECT_FALSE(static_cast<bool>(Out->GetGraph()->OnChange));
  EXPECT_EQ(Ins->RowValue(Row("Graph.OnChange")), "");
  EXPECT_GT(D->ModifiedCount(), before);
  try {
    // The space makes this no valid identifier; the try block is there to compare the message as
    // well as the type.
    Ins->SetRowValue(Row("Graph.OnChange"), "no good");
    ADD_FAILURE() << "assigned";
  } catch (const EPropertyError& e) {
    EXPECT_EQ(e.Message, "Invalid name : no good");
  }
}

TEST_F(NestedEvents, ChainCallToAnotherComponentsHandler) {
  auto* helper = Add<TNestTestHelper>("Helper1");
  const TMethodInfo* m = helper->ClassInfo()->FindMethod("HelperStateChange");
  // Set past the inspector, so the event starts out with a method bound to the helper and not to
  // the form.
  SetMethodProp(Out->GetGraph(), GetPropInfo(Out->GetGraph(), "OnStateChange"), TMethod{m->Name, m->Bind(helper)});
  Show(Out);
  // The new handler belongs to the form, so the call it displaces is recorded as
  // Helper1.HelperStateChange, to be made from the new body.
  Ins->SetRowValue(Row("Graph.OnStateChange"), "AudioOut1NewHandler");
  ASSERT_EQ(D->ChainCalls().size(), 1u);
  EXPECT_EQ(D->ChainCalls()[0].MethodName, "AudioOut1NewHandler");
  EXPECT_EQ(D->ChainCalls()[0].InstanceName, "Helper1");
  EXPECT_EQ(D->ChainCalls()[0].InstanceMethod, "HelperStateChange");
  // A form's own handler replaced: no chain call.
  Ins->SetRowValue(Row("Graph.OnStateChange"), "AudioOut1Third");
  EXPECT_EQ(D->ChainCalls().size(), 1u);
}

TEST_F(NestedEvents, SeveralComponentsAtOnce) {
  auto* second = Add<TNestTestOut>("AudioOut2");
  Ref<IDesignerSelections> sel = CreateSelectionList();
  sel->Add(Out);
  sel->Add(second);
  D->SetSelections(sel);
  // Opened directly, because Show would select a single component and lose the pair.
  Ins->Expand(Row("Graph"));
  Ins->SetRowValue(Row("Graph.OnChange"), "BothChange");
  EXPECT_EQ(Out->GetGraph()->OnChange.Name, "BothChange");
  EXPECT_EQ(second->GetGraph()->OnChange.Name, "BothChange");
  EXPECT_EQ(Ins->RowValue(Row("Graph.OnChange")), "BothChange");
  // Only the second graph is cleared. The row is read again without a rebuild, and differing
  // values show as empty text.
  SetMethodProp(second->GetGraph(), GetPropInfo(second->GetGraph(), "OnChange"), TMethod{});
  EXPECT_EQ(Ins->RowValue(Row("Graph.OnChange")), "");  // not all equal
}

TEST_F(NestedEvents, PseudoPropertiesWithoutAnObject) {
  auto* odd = Add<TNestTestOdd>("Odd1");
  D->SelectComponent(odd);
  EXPECT_EQ(Ins->RowValue(Row("Thing")), "(None)");
  Ins->Expand(Row("Thing"));
  // Opening the row adds nothing: there is no object whose events could be listed.
  EXPECT_EQ(Ins->RowCount(), 1);
  auto* lost = Add<TNestTestLost>("Lost1");
  D->SelectComponent(lost);
  // The row is found under its name without the underscore; only reading its value needs the
  // missing "Lost" property, and that raises the error.
  EXPECT_THROW(Ins->RowValue(Row("Lost")), EPropertyError);
}

TEST_F(NestedEvents, SavedFormBindsTheHandlerAndAGraphEventRunsIt) {
  Show(Out);
  Ins->EditRow(Row("Graph.OnStateChange"));
  EXPECT_EQ(Out->GetGraph()->OnStateChange.Name, "AudioOut1GraphStateChange");
  Out->GetGraph()->OnStateChange(Out->GetGraph());
  ASSERT_EQ(Form->Ran.size(), 1u);
  const String text = D->SaveToText();
  EXPECT_NE(text.find("Graph.OnStateChange = AudioOut1GraphStateChange"), String::npos) << text;
  // Dropped before loading, since its rows refer to components of the form about to be replaced.
  Ins.reset();
  D->LoadFromText(text);
  auto* form = static_cast<TNestTestForm*>(D->GetRoot());
  ASSERT_NE(form->AudioOut1, nullptr);
  TNestTestGraph* graph = form->AudioOut1->GetGraph();
  ASSERT_TRUE(static_cast<bool>(graph->OnStateChange));
  graph->OnStateChange(graph);
  // One call, not two: this is a new form object, whose list starts empty.
  ASSERT_EQ(form->Ran.size(), 1u);
  EXPECT_EQ(form->Ran[0], graph);
  EXPECT_EQ(D->SaveToText(), text);
  // A handler the form's class lacks reads back as the form's own, as one
  // made here: an empty body until the class has it.
  String other = text;
  // 27 is the length of "= AudioOut1GraphStateChange": 2 for the equals sign and space, 25 for the
  // name.
  other.replace(other.find("= AudioOut1GraphStateChange"), 27, "= AudioOut1GraphGone");
  D->LoadFromText(other);
  auto* again = static_cast<TNestTestForm*>(D->GetRoot());
  ASSERT_NE(again->AudioOut1, nullptr);
  graph = again->AudioOut1->GetGraph();
  EXPECT_EQ(graph->OnStateChange.Name, "AudioOut1GraphGone");
  graph->OnStateChange(graph);
  // The call went to the empty body, so the form's real method did not run.
  EXPECT_TRUE(again->Ran.empty());
  EXPECT_TRUE(D->MethodExists("AudioOut1GraphGone"));
  EXPECT_EQ(D->SaveToText(), other);
}

// The DirectShow audio output's "_Graph": its graph's events, by name.
TEST_F(NestedEvents, DirectShowOutputGraph) {
  auto* ds = static_cast<TFVDSAudioOut*>(D->CreateComponent(&TFVDSAudioOut::StaticClassInfo(), nullptr, 0, 0, 0, 0));
  D->RenameComponent(ds, "DSOut1");
  auto* graph = dynamic_cast<TPersistent*>(GetObjectProp(ds, GetPropInfo(ds, "Graph")));
  ASSERT_NE(graph, nullptr);
  std::vector<String> events;
  // The expected rows come from the published events in sorted order; an entry of the expand type
  // loses its leading underscore, as its row does.
  for (const TPropInfo* p : GetPropListSorted(graph->ClassInfo()))
    if (p->Kind == tkMethod)
      events.push_back(QBNestedEventProperty::ExpandEventTypeName == GetTypeName(p->PropType()) && p->Name[0] == '_'
                           ? p->Name.substr(1)
                           : p->Name);
  ASSERT_FALSE(events.empty());
  Show(ds);
  EXPECT_EQ(Ins->RowValue(Row("Graph")), "(" + graph->ClassName() + ")");
  std::vector<String> rows;
  const int node = Row("Graph");
  for (int i = node + 1; i < Ins->RowCount() && Ins->RowLevel(i) == 1; ++i)
    rows.push_back(Ins->RowName(i));
  EXPECT_EQ(rows, events);
  const String first = "Graph." + events[0];
  // A node opens into further events instead of taking a handler, so the naming check needs a
  // plain event as the first row.
  if (Ins->RowExpandable(Row(first)))
    return;  // a nested node first: the handler names are shown above
  Ins->EditRow(Row(first));
  EXPECT_EQ(Ins->RowValue(Row(first)), "DSOut1Graph" + TrimEventName(events[0]));
}
