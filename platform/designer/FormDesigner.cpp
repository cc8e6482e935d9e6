// The designer of one form: root, handler table, selection, form text.
#include "platform/designer/FormDesigner.h"

#include <algorithm>
#include <set>

#include "platform/designer/DesignEditors.h"
#include "platform/vcl/Controls.h"
#include "rtl/Filer.h"
#include "rtl/SysUtils.h"

namespace {

// Holds one form while it is designed: its root, a table of event handlers, a selection of objects
// it does not own, and the reading and writing of its text. Events refer to handlers by name, so
// renaming one walks the event properties of the root and its components. A new root always goes
// through AdoptRoot, which empties the selection and rebuilds the table from the root's class.
// Edits to components and handler names count through Modified, while changes of the selection,
// component names or root reach the inspector through NotifyInspector.
void DsnWalkEvents(TPersistent* Instance, std::set<TPersistent*>& Seen, int Depth,
                   const std::function<void(TPersistent*, const TPropInfo*)>& Proc) {
  // Seen ends circular references and keeps an object reached by two properties from being
  // reported twice; the depth limit bounds long chains.
  if (!Instance || Depth > 16 || !Seen.insert(Instance).second)
    return;
  for (const TPropInfo* p : GetPropList(Instance->ClassInfo())) {
    if (p->Kind == tkMethod) {
      Proc(Instance, p);
    } else if (p->Kind == tkClass && p->GetObj) {
      auto* sub = dynamic_cast<TPersistent*>(GetObjectProp(Instance, p));
      // Owned components are walked from their owner, not through references.
      if (sub && !dynamic_cast<TComponent*>(sub)) {
        DsnWalkEvents(sub, Seen, Depth + 1, Proc);
        // A collection's items are part of the form's text, events and all.
        if (auto* coll = dynamic_cast<TCollection*>(sub))
          for (int i = 0; i < coll->Count(); ++i)
            DsnWalkEvents(coll->Items(i), Seen, Depth + 1, Proc);
      }
    }
  }
}

// The objects that are freed with a component without naming it as their
// owner: its published sub-objects (and their collections' items), and
// those of the components it owns.
void DsnCollectParts(TPersistent* Instance, std::set<TPersistent*>& Parts, int Depth) {
  if (!Instance || Depth > 16)
    return;
  auto add = [&](TPersistent* part) {
    // Parts is also the record of what was visited: an object already in it is not entered again,
    // which ends circular references.
    if (Parts.insert(part).second)
      DsnCollectParts(part, Parts, Depth + 1);
  };
  for (const TPropInfo* p : GetPropList(Instance->ClassInfo())) {
    if (p->Kind != tkClass || !p->GetObj)
      continue;
    auto* sub = dynamic_cast<TPersistent*>(GetObjectProp(Instance, p));
    if (!sub || dynamic_cast<TComponent*>(sub))
      continue;
    add(sub);
    if (auto* coll = dynamic_cast<TCollection*>(sub))
      for (int i = 0; i < coll->Count(); ++i)
        add(coll->Items(i));
  }
  // Owned components are searched but not added themselves; DeleteComponent recognises them by
  // following their owners.
  if (auto* c = dynamic_cast<TComponent*>(Instance))
    for (int i = 0; i < c->ComponentCount(); ++i)
      DsnCollectParts(c->Components(i), Parts, Depth + 1);
}

}  // namespace

void ForEachEventProperty(TPersistent* Instance, const std::function<void(TPersistent*, const TPropInfo*)>& Proc) {
  std::set<TPersistent*> seen;
  DsnWalkEvents(Instance, seen, 0, Proc);
}

TFormDesigner::TFormDesigner(const TClassInfo& RootClass, TRootMaker MakeRoot)
    : FRootClass(&RootClass), FMakeRoot(std::move(MakeRoot)) {
  if (!RootClass.CreateComponent)
    throw EDesignPropertyError("Cannot design a " + RootClass.Name + ": it is not a component class");
  // The parameter MakeRoot hides the method of the same name, hence the explicit this. The
  // parameter was already moved from, so calling it instead would not work.
  TComponent* root = this->MakeRoot();
  root->SetDesigning(true);
  AdoptRoot(root);
}

// The caller takes charge of the new root: it either adopts it or frees it.
TComponent* TFormDesigner::MakeRoot() {
  TComponent* root = FMakeRoot ? FMakeRoot(*FRootClass) : FRootClass->CreateComponent(nullptr);
  if (!root)
    throw EDesignPropertyError("Cannot design a " + FRootClass->Name + ": no root was made");
  return root;
}

void TFormDesigner::BeforeDestruction() {
  // Cleared first, so that nothing done while the root is freed can call an inspector about a
  // designer that is ending.
  FInspectorHook = nullptr;
  FreeRoot();
  TInterfacedObject::BeforeDestruction();
}

void TFormDesigner::FreeRoot() {
  // The selection may point at objects that die with the root, so it is emptied before them.
  FSelection.clear();
  FreeAndNil(FRoot);
}

// Overwrites FRoot without freeing it, so FreeRoot must have run if there was a root. Handlers
// added by CreateMethod are dropped with the old table; LoadFromText appends those its text names
// afterwards.
void TFormDesigner::AdoptRoot(TComponent* Root) {
  FRoot = Root;
  FSelection.clear();
  CollectHandlers();
}

void TFormDesigner::CollectHandlers() {
  // Goes from the root's class up to its ancestors and keeps the first of each name, so a
  // descendant's method hides an ancestor's. All are bound to the current root, which is why a new
  // root needs a new table.
  FHandlers.clear();
  // The root class's published handlers are the form's source.
  for (const TClassInfo* c = FRoot->ClassInfo(); c; c = c->Parent)
    for (const TMethodInfo& m : c->Methods)
      if (!FindHandler(m.Name))
        FHandlers.push_back({m.Name, m.Signature, m.Bind(FRoot), true});
}

// The pointer is into FHandlers and is no longer valid once a handler is added.
TFormDesigner::THandler* TFormDesigner::FindHandler(const String& Name) {
  for (THandler& h : FHandlers)
    if (SameText(h.Name, Name))
      return &h;
  return nullptr;
}

void TFormDesigner::Modified() { ++FModifiedCount; }

bool TFormDesigner::MethodExists(const String& Name) { return FindHandler(Name) != nullptr; }

void TFormDesigner::RenameMethod(const String& CurName, const String& NewName) {
  if (!IsValidIdent(NewName))
    throw EDesignPropertyError(String(SInvalidName) + NewName);
  THandler* h = FindHandler(CurName);
  if (!h)
    throw EDesignPropertyError("Method '" + CurName + "' does not exist");
  // Finding the same handler is allowed, so a rename may change just the case of letters, as from
  // buttonclick to ButtonClick.
  if (THandler* other = FindHandler(NewName); other && other != h)
    throw EDesignPropertyError("A method named " + NewName + " already exists");
  // Kept as a copy because the table entry is overwritten next, and the events are still matched
  // by the old name.
  const String oldName = h->Name;
  h->Name = NewName;
  // Every event that names the handler follows it.
  auto rename = [&](TPersistent* obj, const TPropInfo* p) {
    TMethod m = GetMethodProp(obj, p);
    // Only the name in the event changes, its code stays. Events without a setter are passed over.
    if (m.Assigned() && SameText(m.Name, oldName) && p->SetMethod) {
      m.Name = NewName;
      SetMethodProp(obj, p, m);
    }
  };
  ForEachEventProperty(FRoot, rename);
  for (int i = 0; i < FRoot->ComponentCount(); ++i)
    ForEachEventProperty(FRoot->Components(i), rename);
  Modified();
}

TMethod TFormDesigner::CreateMethod(const String& Name, const TTypeInfo* TypeData) {
  return FindOrMakeHandler(FHandlers, Name, TypeData);
}

// Works on the table it is given: CreateMethod passes the form's own, LoadFromText a temporary
// one. A second request for a name returns the existing handler, so several events can share it.
TMethod TFormDesigner::FindOrMakeHandler(std::vector<THandler>& Table, const String& Name,
                                         const TTypeInfo* TypeData) {
  if (!IsValidIdent(Name))
    throw EDesignPropertyError(String(SInvalidName) + Name);
  if (!TypeData || TypeData->Kind != tkMethod)
    throw EDesignPropertyError("Cannot create method " + Name + ": not an event type");
  for (THandler& h : Table)
    if (SameText(h.Name, Name)) {
      // Signatures are compared only when both are known; a handler is never given to an event
      // whose known signature differs.
      if (h.Signature && TypeData->Signature && *h.Signature != *TypeData->Signature)
        throw EDesignPropertyError("Method " + h.Name + " does not fit the event type " + GetTypeName(TypeData));
      return TMethod{h.Name, h.Code};
    }
  if (!TypeData->MakeEmptyHandler)
    throw EDesignPropertyError("Cannot create method " + Name + " for the event type " + GetTypeName(TypeData));
  Table.push_back({Name, TypeData->Signature, TypeData->MakeEmptyHandler(), false});
  return TMethod{Name, Table.back().Code};
}

void TFormDesigner::GetMethods(const TTypeInfo* TypeData, const TGetStrProc& Proc) {
  // A handler or event type without a signature matches nothing and is left out.
  for (const THandler& h : FHandlers)
    if (TypeData && h.Signature && TypeData->Signature && *h.Signature == *TypeData->Signature)
      Proc(h.Name);
}

bool TFormDesigner::MethodFromAncestor(const TMethod& Method) {
  if (!Method.Assigned())
    return false;
  // A handler that is not in this form's source (another component's) is
  // inherited as far as this form goes: it is never renamed here.
  if (!FindHandler(Method.Name))
    return true;
  return std::any_of(FAncestorMethods.begin(), FAncestorMethods.end(),
                     [&](const String& n) { return SameText(n, Method.Name); });
}

void TFormDesigner::ChainCall(const String& MethodName, const String& InstanceName, const String& InstanceMethod,
                              const TTypeInfo* TypeData) {
  // The chain is only recorded here; the handler's code in the table is not changed.
  FChainCalls.push_back({MethodName, InstanceName, InstanceMethod});
}

TObject* TFormDesigner::GetMethodInstance(const TMethod& Method) {
  if (!Method.Assigned())
    return nullptr;
  // The form's own handlers come first, so a name that both the form and a component have resolves
  // to the root.
  if (FindHandler(Method.Name))
    return FRoot;
  for (int i = 0; i < FRoot->ComponentCount(); ++i) {
    TComponent* c = FRoot->Components(i);
    if (c->ClassInfo()->FindMethod(Method.Name))
      return c;
  }
  return nullptr;
}

String TFormDesigner::GetObjectName(TPersistent* Instance) {
  if (!Instance)
    return String();
  if (auto* c = dynamic_cast<TComponent*>(Instance))
    return c->Name();
  return Instance->GetNamePath();
}

String TFormDesigner::UniqueName(const String& BaseName) {
  String base = StripLeadingT(BaseName);
  if (base.empty() || !IsValidIdent(base))
    base = "Component";
  // Counting starts at 1 each time, so gaps are filled: with Button1 and Button3 present, TButton
  // gives Button2. The root's own name is avoided too.
  for (int i = 1;; ++i) {
    const String name = base + IntToStr(i);
    if (!FRoot->FindComponent(name) && !SameText(FRoot->Name(), name))
      return name;
  }
}

TComponent* TFormDesigner::CreateComponent(const TClassInfo* ComponentClass, TComponent* Parent, int Left, int Top,
                                           int Width, int Height) {
  if (!ComponentClass || !ComponentClass->CreateComponent)
    throw EDesignPropertyError("Cannot create a component of this class");
  TComponent* c = ComponentClass->CreateComponent(FRoot);
  c->SetDesigning(true);
  // The root already owns the component, so without the Free a failed naming would leave a
  // nameless one on the form.
  try {
    c->SetName(UniqueName(ComponentClass->Name));
  } catch (...) {
    c->Free();
    throw;
  }
  // A control goes into the windowed control it is dropped on (the root when
  // no other is given), at the given place; a size of 0 keeps its own.
  auto* ctl = dynamic_cast<TControl*>(c);
  auto* host = dynamic_cast<TWinControl*>(Parent ? Parent : FRoot);
  if (ctl && host) {
    ctl->SetParent(host);
    ctl->SetBounds(Left, Top, Width > 0 ? Width : ctl->Width(), Height > 0 ? Height : ctl->Height());
  } else {
    // Without a place in a windowed control, the position is kept in the design fields, and a
    // parent other than the root is set as the parent component.
    c->DesignLeft = Left;
    c->DesignTop = Top;
    if (Parent && Parent != FRoot)
      c->SetParentComponent(Parent);
  }
  Modified();
  return c;
}

void TFormDesigner::RenameComponent(TComponent* Component, const String& NewName) {
  const String name = Trim(NewName);
  // Whatever fails inside, the caller gets one kind of error showing the name as it was typed,
  // before trimming. Modified and the inspector are reached only after a successful rename.
  try {
    if (!IsValidIdent(name))
      throw EComponentError("not an identifier");
    if (NameClashesWithRoot(FRoot, Component, name))
      throw EComponentError("the root's or a component's name");
    Component->SetName(name);
  } catch (const Exception&) {
    throw EDesignPropertyError(String(SInvalidName) + NewName);
  }
  Modified();
  NotifyInspector();
}

void TFormDesigner::DeleteComponent(TComponent* Component) {
  // Nothing happens for null, for the root, or for a component that the root does not own
  // directly.
  if (!Component || Component == FRoot || Component->Owner() != FRoot)
    return;
  // What it owns (sub-components, their sub-objects) goes with it: none of
  // that may stay selected either.
  std::set<TPersistent*> parts;
  // Must run before the Free, while the properties and owned components can still be walked.
  DsnCollectParts(Component, parts, 0);
  std::erase_if(FSelection, [Component, &parts](TPersistent* p) {
    if (parts.count(p))
      return true;
    int depth = 0;
    // Follows the owners upward, so an item selected inside a collection of the component is found
    // as well; the limit of 64 ends a circular chain.
    for (TPersistent* o = p; o && depth < 64; o = o->GetOwner(), ++depth)
      if (o == Component || parts.count(o))
        return true;
    return false;
  });
  // The selection is cleaned before this and the inspector told after it, so the inspector does
  // not read a freed object from the selection.
  Component->Free();
  Modified();
  NotifyInspector();
}

void TFormDesigner::SelectComponent(TPersistent* Instance) {
  // Null leaves the selection empty, and the inspector is told in either case.
  FSelection.clear();
  if (Instance)
    FSelection.push_back(Instance);
  NotifyInspector();
}

void TFormDesigner::ClearSelection() {
  FSelection.clear();
  NotifyInspector();
}

void TFormDesigner::GetSelections(const Ref<IDesignerSelections>& List) {
  // Adds to whatever List already holds; it is not emptied first.
  for (TPersistent* p : FSelection)
    List->Add(p);
}

void TFormDesigner::SetSelections(const Ref<IDesignerSelections>& List) {
  // Replaces the selection instead of adding to it; a null List leaves it empty.
  FSelection.clear();
  // A nil entry selects nothing (the inspector would read it).
  for (int i = 0; List && i < List->GetCount(); ++i)
    if (TPersistent* p = List->Get(i))
      FSelection.push_back(p);
  NotifyInspector();
}

void TFormDesigner::ResetObjectInspector() { NotifyInspector(); }

void TFormDesigner::NotifyInspector() {
  if (FInspectorHook)
    FInspectorHook();
}

String TFormDesigner::SaveToText() { return WriteComponentToText(FRoot); }

void TFormDesigner::LoadFromText(const String& Text) {
  // The text is read into a separate root, so text that fails to read leaves the current form, its
  // handlers and the selection as they were.
  TComponent* fresh = MakeRoot();
  // Handlers the text names that the root's class does not publish: the
  // form's own, not compiled yet. They join the table as CreateMethod's do
  // (an empty body of their event type), once the text has read.
  std::vector<THandler> uncompiled;
  try {
    TReadOptions o;
    o.Designing = true;
    // Collected apart from FHandlers, because AdoptRoot clears that table. Two events naming the
    // same handler get one entry, and the second must fit its signature.
    o.DesignMethod = [&uncompiled](const String& Name, const TTypeInfo* EventType) {
      return FindOrMakeHandler(uncompiled, Name, EventType);
    };
    ReadComponentFromText(Text, fresh, o);
  } catch (...) {
    fresh->Free();
    throw;
  }
  FreeRoot();
  AdoptRoot(fresh);
  // Only after AdoptRoot, whose rebuilt table would otherwise lose them.
  for (THandler& h : uncompiled)
    FHandlers.push_back(std::move(h));
  NotifyInspector();
}

void TFormDesigner::CloseForm() {
  // Made before the old root is freed: if this raises, the form stays open as it was, and
  // otherwise the designer goes straight on with an empty root.
  TComponent* fresh = MakeRoot();
  fresh->SetDesigning(true);
  FreeRoot();
  AdoptRoot(fresh);
  NotifyInspector();
}
