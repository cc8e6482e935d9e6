// Pin links in form files. Every pin is a published sub-object of its
// component and stores its links by name under its property ("OutputPin.
// SinkPins", "InputPin.SourcePin"); a link is stored on both of its ends. When
// a named pin is not loaded yet, a placeholder keeps the link until the real
// pin reads its own properties and takes it over.
//
// Values (the format is shared by every build, so names, kinds and order are
// fixed):
//   Form           = Ident(root form name)
//   State          = String(group) | (String(group) member ...)
//   SinkPins       = (sink ...), sink = Ident(I) | (Ident(I) [Ident(After)] [String(D)])
//   SourcePin      = Ident(I) | (Ident(I) String(D)) | ((Ident(I) Ident(A))) | (((Ident(I) String(D)) Ident(A)))
//   StateConverter = (state value String(input type) String(output type))
// I is a pin's full ident name, D its full display name, both with the root
// form's name in front.
#include "pins/CVPins.h"
#include "rtl/Filer.h"

namespace {
// A placeholder made for a stored link that did not take (the pin refused it)
// is linked to nothing and named by no one: it goes at once.
void DropIfUnlinked(TCVBasicPin* APin) {
  if (auto* u = dynamic_cast<TCVUnloadedPin*>(APin); u && !u->NotifiesOthersAtEnd())
    u->CheckRemove();
}
}  // namespace
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

Ref<ICVFormatConverter> ConverterRef(TCVFormatConverter* c) {
  return c ? Ref<ICVFormatConverter>(static_cast<ICVFormatConverter*>(c)) : nullptr;
}

// Reads a state value and returns the group's name (the members are skipped:
// they are only there for the reader's information).
String ReadStateName(TReader* Reader) {
  if (Reader->NextValue() != vaList)
    return Reader->ReadString();
  Reader->ReadListBegin();
  String name = Reader->ReadString();
  while (!Reader->EndOfList())
    Reader->SkipValue();
  Reader->ReadListEnd();
  return name;
}

// A notify-after pin read by name; a placeholder made for it is referred to.
TCVBasicPin* AfterPin(TCVBasicPin* APin) {
  if (auto* placeholder = dynamic_cast<TCVUnloadedPin*>(APin))
    placeholder->MarkUsedAsAfter();
  return APin;
}

void WriteName(TWriter* Writer, const String& I, const String& D) {
  if (I == D) {
    Writer->WriteIdent(I);
  } else {
    Writer->WriteListBegin();
    Writer->WriteIdent(I);
    Writer->WriteString(D);
    Writer->WriteListEnd();
  }
}

// Joins APin to the state group of that name, made when there is none. A
// group that dissolves on another thread meanwhile is not joined: the name is
// looked up again. A group made for this link alone goes when it fails.
bool JoinGroupByName(TCVBasicPin* APin, const String& Name, bool DesignTime) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    TCVStateGroupHold g = TCVStateDispatcher::HoldByNameCreate(APin, Name, DesignTime);
    if (!g)
      return false;
    if (APin->ConnectToState(g.get()))
      return true;
    if (!g->Dissolved()) {
      g->DissolveIfEmpty();
      return false;
    }
  }
  return false;
}

}  // namespace

void CVReadSourceNames(TReader* Reader, String& I, String& D, String& A) {
  A.clear();
  if (Reader->NextValue() == vaList) {
    Reader->ReadListBegin();
    if (Reader->NextValue() == vaList) {
      Reader->ReadListBegin();
      I = Reader->ReadIdent();
      D = Reader->ReadString();
      Reader->ReadListEnd();
    } else {
      I = Reader->ReadIdent();
      D = I;
    }
    A = Reader->ReadIdent();
    Reader->ReadListEnd();
  } else {
    I = Reader->ReadIdent();
    D = Reader->EndOfList() ? I : Reader->ReadString();
  }
}

// ================================================================ base pin
bool TCVBasicPin::DoStateWrite() { return Dispatcher() != nullptr; }

void TCVBasicPin::CheckVirtualList() {
  TComponent* owner = GetOwnerComponent();
  if (owner && !CVUnloadedPins().MayHoldPinOf(owner->Name()))
    return;  // no placeholder names this pin's component
  TComponent* root = GetRoot();
  try {
    for (int guard = 0; guard < 1000; ++guard) {
      const String names[] = {GetFullName(true), GetFullName(false), GetFullIdentName(true), GetFullIdentName(false)};
      TCVUnloadedPin* found = nullptr;
      for (const String& n : names) {
        if (n.empty())
          continue;
        found = dynamic_cast<TCVUnloadedPin*>(CVUnloadedPins().GetByIdentName(root, n));
        if (found && found != this)
          break;
        found = nullptr;
      }
      if (!found)
        return;
      found->PopulatePinAndDestroy(this);
    }
  } catch (Exception&) {
    // A failed take-over leaves the remaining placeholders in place.
  }
}

bool TCVBasicPin::LinkToStateByName(const String& Name) {
  if (Name.empty())
    return false;
  return JoinGroupByName(this, Name, OwnerInDesigning(true));
}

void TCVBasicPin::ReadStateConnectionsData(TReader* Reader) {
  CheckVirtualList();
  LinkToStateByName(ReadStateName(Reader));
}

void TCVBasicPin::WriteStateValue(TWriter* Writer) {
  TCVStateGroupHold g(this);
  if (!g)
    return;
  TComponent* root = GetRoot();
  if (g->CountSaved() == 0)
    g->ResetSavedForms();
  bool listed = false;
  if ((!root || !g->IsFormSaved(root)) && g->IsCrosForm()) {
    String mine = GetRootName();
    Writer->WriteListBegin();
    Writer->WriteString(g->Name());
    for (auto& m : g->Members())
      if (m.RealPin->GetRootName() != mine)
        WriteName(Writer, m.RealPin->GetFullIdentName(true), m.RealPin->GetFullName(true));
    Writer->WriteListEnd();
    listed = true;
  }
  if (g->PinCount() == g->CountSaved())
    g->ResetSavedForms();
  else
    g->AddSavedForm(root);
  if (!listed)
    Writer->WriteString(g->Name());
}

void TCVBasicPin::WriteStateConnectionsData(TWriter* Writer) { WriteStateValue(Writer); }

void TCVBasicPin::WriteListEntry(TWriter* Writer) {
  if (Dispatcher()) {
    Writer->WriteIdent("State");
    Writer->WriteListBegin();
    WriteStateValue(Writer);
    WriteNoStateListEntry(Writer);
    Writer->WriteListEnd();
  } else if (!WriteNoStateListEntry(Writer)) {
    Writer->WriteIdent("nil");
  }
}

void TCVBasicPin::ReadListEntry(TReader* Reader) {
  rtl::ValueSetter reading(CVReadingListEntry, true);  // for this one entry
  TValueType next = Reader->NextValue();
  if (next == vaList) {
    ReadNoStateListEntry(Reader, String());
    return;
  }
  if (next != vaIdent && next != vaNil) {
    ReadNoStateListEntry(Reader, String());
    return;
  }
  String ident = Reader->ReadIdent();
  if (ident == "nil")
    return;
  if (ident != "State") {
    ReadNoStateListEntry(Reader, ident);
    return;
  }
  Reader->ReadListBegin();
  ReadStateConnectionsData(Reader);
  if (Reader->NextValue() == vaList)
    ReadNoStateListEntry(Reader, String());
  else if (!Reader->EndOfList())
    ReadNoStateListEntry(Reader, Reader->ReadIdent());
  Reader->ReadListEnd();
}

// ================================================================= TCVPin
void TCVPin::DefineProperties(TFiler* Filer) {
  TCVBasicPin::DefineProperties(Filer);
  Filer->DefineProperty(
      "Form", [this](TReader* r) { ReadForm(r); }, [this](TWriter* w) { WriteForm(w); }, DoFormWrite());
  Filer->DefineProperty(
      "State", [this](TReader* r) { ReadStateConnectionsData(r); },
      [this](TWriter* w) { WriteStateConnectionsData(w); }, DoStateWrite());
}

void TCVPin::ReadForm(TReader* Reader) {
  String name = Reader->ReadIdent();
  auto w = WriteLock();
  FLoadFormName = name;
}

void TCVPin::WriteForm(TWriter* Writer) { Writer->WriteIdent(GetRootName()); }

// ============================================================ source pin
void TCVSourcePin::DefineProperties(TFiler* Filer) {
  TCVStreamPin::DefineProperties(Filer);
  Filer->DefineProperty(
      "SinkPins", [this](TReader* r) { ReadConnectionsData(r); }, [this](TWriter* w) { WriteConnectionsData(w); },
      DoWrite());
}

bool TCVSourcePin::DoWrite() { return GetSinkCount() > 0; }

void TCVSourcePin::WriteConnectionsData(TWriter* Writer) { WriteSinkList(Writer); }

void TCVSourcePin::WriteSinkList(TWriter* Writer) {
  Writer->WriteListBegin();
  for (auto& e : SinkEntries()) {
    TCVBasicPin* s = e.RealPin;
    String I = s->GetFullIdentName(true);
    String D = s->GetFullName(true);
    if (!e.NotifyAfterPin) {
      WriteName(Writer, I, D);
      continue;
    }
    Writer->WriteListBegin();
    Writer->WriteIdent(I);
    Writer->WriteIdent(e.NotifyAfterPin->GetFullIdentName(true));
    if (I != D)
      Writer->WriteString(D);
    Writer->WriteListEnd();
  }
  Writer->WriteListEnd();
}

void TCVSourcePin::ReadConnectionsData(TReader* Reader) {
  CheckVirtualList();
  ReadSinkList(Reader);
}

void TCVSourcePin::ReadSinkList(TReader* Reader) {
  TComponent* root = GetRoot();
  const String from = GetFullName(true);
  Reader->ReadListBegin();
  while (!Reader->EndOfList()) {
    String I, D;
    TCVBasicPin* after = nullptr;
    // A notify-after placeholder whose link did not take (or whose entry
    // did not read) goes again.
    rtl::ScopeExit dropAfter([&] { CVDropUnusedAfterPin(after); });
    if (Reader->NextValue() == vaList) {
      Reader->ReadListBegin();
      I = Reader->ReadIdent();
      if (Reader->NextValue() == vaIdent) {
        String A = FixLoadedName(Reader->ReadIdent());
        after = AfterPin(CVInternalPins().GetByNameCreate(root, ptSink, A, A, from));
      }
      D = Reader->EndOfList() ? I : Reader->ReadString();
      Reader->ReadListEnd();
    } else {
      I = Reader->ReadIdent();
      D = I;
    }
    TCVBasicPin* sink = CVInternalPins().GetByNameCreate(root, ptSink, FixLoadedName(I), FixLoadedName(D), from);
    if (sink) {
      IntConnectAfter(sink, after);
      DropIfUnlinked(sink);
    }
  }
  Reader->ReadListEnd();
}

bool TCVSourcePin::WriteNoStateListEntry(TWriter* Writer) {
  if (GetSinkCount() == 0)
    return false;
  Writer->WriteIdent("Sinks");
  WriteSinkList(Writer);
  return true;
}

void TCVSourcePin::ReadNoStateListEntry(TReader* Reader, const String& Name) {
  CheckVirtualList();
  ReadSinkList(Reader);
}

bool TCVSourcePin::SetEditorString(TComponent* AComponent, const String& AText) {
  if (AText.empty()) {
    Disconnect();
    return true;
  }
  TStringList list;
  bool complete;
  if (AComponent && AComponent != GetRoot())
    complete = CVCollectLinkablePins(&list, AComponent, this, ".", String(), 1);
  else
    complete = CVCollectLinkablePinsOfRoot(&list, this, ".", 1);
  for (Integer i = 0; i < list.Count(); ++i)
    if (list[i] == AText)
      return Connect(dynamic_cast<TCVBasicPin*>(list.Objects(i)));
  return !complete;
}

// ============================================================== sink pin
void TCVSinkPin::DefineProperties(TFiler* Filer) {
  TCVBasicSinkPin::DefineProperties(Filer);
  Filer->DefineProperty(
      "SourcePin", [this](TReader* r) { ReadConnectionsData(r); }, [this](TWriter* w) { WriteConnectionsData(w); },
      DoWrite());
  Filer->DefineProperty(
      "StateConverter", [this](TReader* r) { ReadStateConverterConnectionsData(r); },
      [this](TWriter* w) { WriteStateConverterConnectionsData(w); }, DoStateConverterWrite());
}

bool TCVSinkPin::DoWrite() {
  TCVBasicPin* conn;
  {
    auto r = ReadLock();
    if (!FRealSourcePin || FDispatcher)
      return false;
    conn = FConnectionSourcePin;
  }
  if (TCVFormatConverter* c = CVPinConverter(conn))
    if (c->InputPin() && c->InputPin()->Dispatcher())
      return false;
  return true;
}

bool TCVSinkPin::ThroughStateConverter() {
  auto r = ReadLock();
  return FDispatcher && FConnectionSourcePin && CVPinConverter(FConnectionSourcePin);
}

bool TCVSinkPin::StateConverterTypes(GUID& AInput, GUID& AOutput) {
  TCVBasicPin* conn;
  {
    auto r = ReadLock();
    if (!FDispatcher)
      return false;
    conn = FConnectionSourcePin;
  }
  TCVFormatConverter* c = CVPinConverter(conn);
  if (!c || !c->InputPin() || !c->OutputPin())
    return false;
  AInput = c->InputPin()->GetDownStreamID();
  AOutput = c->OutputPin()->GetPrimaryConnectionID();
  const String cls = c->ClassName();
  if (CVFindTypeConverter(AInput, AOutput).Name == cls)
    return true;
  // A side is unlinked: the pair registered for the class, agreeing with the
  // side that is known where one is.
  std::vector<TCVTypeConverterEntry> all = CVTypeConverters();
  for (bool strict : {true, false})
    for (const TCVTypeConverterEntry& e : all)
      if (e.ConverterClass.Name == cls &&
          (!strict || ((AInput == GUID_NULL || e.InputID == AInput) && (AOutput == GUID_NULL || e.OutputID == AOutput)))) {
        AInput = e.InputID;
        AOutput = e.OutputID;
        return true;
      }
  return false;
}

bool TCVSinkPin::DoStateConverterWrite() {
  GUID in, out;
  return StateConverterTypes(in, out);
}

bool TCVSinkPin::DoStateWrite() {
  // A member reached through a converter stores "StateConverter" instead.
  return TCVBasicSinkPin::DoStateWrite() && !ThroughStateConverter();
}

void TCVSinkPin::WriteConnectionsData(TWriter* Writer) { WriteSourceValue(Writer); }

void TCVSinkPin::WriteSourceValue(TWriter* Writer) {
  TCVBasicPin* source;
  {
    auto r = ReadLock();
    source = FRealSourcePin;
  }
  if (!source) {
    Writer->WriteIdent("nil");
    return;
  }
  String I = source->GetFullIdentName(true);
  String D = source->GetFullName(true);
  TCVBasicPin* after = source->GetConnectedAfterForPin(this);
  if (!after) {
    WriteName(Writer, I, D);
    return;
  }
  Writer->WriteListBegin();
  Writer->WriteListBegin();
  WriteName(Writer, I, D);
  Writer->WriteIdent(after->GetFullIdentName(true));
  Writer->WriteListEnd();
  Writer->WriteListEnd();
}

void TCVSinkPin::ReadConnectionsData(TReader* Reader) {
  CheckVirtualList();
  ReadSourceValue(Reader);
}

void TCVSinkPin::ReadSourceValue(TReader* Reader) {
  TComponent* root = GetRoot();
  const String from = GetFullName(true);
  String I, D;
  TCVBasicPin* after = nullptr;
  rtl::ScopeExit dropAfter([&] { CVDropUnusedAfterPin(after); });  // as in ReadSinkList
  if (Reader->NextValue() == vaList) {
    Reader->ReadListBegin();
    String A;
    CVReadSourceNames(Reader, I, D, A);
    Reader->ReadListEnd();
    if (!A.empty()) {
      A = FixLoadedName(A);
      after = AfterPin(CVInternalPins().GetByNameCreate(root, ptSink, A, A, from));
    }
  } else {
    I = Reader->ReadIdent();
    D = I;
  }
  if (I == "nil") {
    Connect(nullptr);
    return;
  }
  TCVBasicPin* source = CVInternalPins().GetByNameCreate(root, ptSource, FixLoadedName(I), FixLoadedName(D), from);
  if (source) {
    ConnectAfter(source, after);
    DropIfUnlinked(source);
  }
}

bool TCVSinkPin::WriteNoStateListEntry(TWriter* Writer) {
  if (!DoWrite())
    return false;
  WriteSourceValue(Writer);
  return true;
}

void TCVSinkPin::ReadNoStateListEntry(TReader* Reader, const String& Name) {
  CheckVirtualList();
  if (Name.empty()) {
    ReadSourceValue(Reader);
    return;
  }
  String S = FixLoadedName(Name);
  TCVBasicPin* source = CVInternalPins().GetByNameCreate(GetRoot(), ptSource, S, S, GetFullName(true));
  if (source) {
    ConnectAfter(source, nullptr);
    DropIfUnlinked(source);
  }
}

bool TCVSinkPin::TryLinkTo(TComponent* Root, const String& Soutce, const String& SoutceName, bool SaveForm) {
  if (Soutce == "nil")
    return Connect(nullptr);
  TCVBasicPin* source = CVInternalPins().GetByNameCreate(GetRoot(), ptSource, FixLoadedName(Soutce),
                                                         FixLoadedName(SoutceName), GetFullName(true));
  if (!source)
    return false;
  bool linked = Connect(source);
  DropIfUnlinked(source);
  return linked;
}

bool TCVSinkPin::SetEditorString(TComponent* AComponent, const String& AText) {
  if (AText.empty() || AText == "(Disconnected)") {
    Disconnect();
    return true;
  }
  bool before = IsConnected();
  if (TryLinkTo(AComponent, AText, AText, false) && GetSourcePin() && GetSourcePin()->GetIsRealPin())
    return true;
  // Not a live pin: the text names a state group.
  if (GetSourcePin() && !GetSourcePin()->GetIsRealPin())
    Connect(nullptr);
  if (JoinGroupByName(this, AText, OwnerInDesigning(true)))
    return true;
  return before;
}

void TCVSinkPin::WriteStateConverterConnectionsData(TWriter* Writer) {
  GUID in, out;
  if (!StateConverterTypes(in, out))
    return;
  Writer->WriteListBegin();
  WriteStateValue(Writer);
  Writer->WriteString(GUIDToString(in));
  Writer->WriteString(GUIDToString(out));
  Writer->WriteListEnd();
}

void TCVSinkPin::ReadStateConverterConnectionsData(TReader* Reader) {
  CheckVirtualList();
  Reader->ReadListBegin();
  String name = ReadStateName(Reader);
  String inText = Reader->ReadString();
  String outText = Reader->ReadString();
  Reader->ReadListEnd();
  GUID in = StringToGUID(inText);
  GUID out = StringToGUID(outText);
  TCVFormatConverterClass cls = CVFindTypeConverter(in, out);
  if (!cls) {
    // A file from a build with other converters: the link is reported and
    // skipped, the rest of the form loads when the reader's owner allows it.
    Reader->ReadError("No format converter is registered from " + inText + " to " + outText);
    return;
  }
  if (TCVStateGroupHold g(this); g && g->Name() == name)
    return;  // already restored from the other end
  Ref<ICVFormatConverter> conv = ConverterRef(cls.Create());
  TCVFormatConverter* c = conv ? conv->Instance() : nullptr;
  if (!c || !c->InputPin() || !c->OutputPin()) {
    Reader->ReadError("The format converter " + cls.Name + " has no pins");
    return;
  }
  c->OutputPin()->ConnectAfter(this, nullptr);
  // The group names this pin and the converter's input as it takes them; one
  // that dissolves on another thread meanwhile is looked up again.
  TCVStateGroupHold g;
  for (int attempt = 0; attempt < 1000 && !g; ++attempt) {
    g = TCVStateDispatcher::HoldByNameCreate(this, name, OwnerInDesigning(false));
    if (g && !g->AddPin(c->InputPin(), this)) {
      if (!g->Dissolved())
        return;  // linked into another group meanwhile
      g.Reset();
    }
  }
  if (!g)
    return;
  g->AddFormatConverter(conv);
  c->InputPin()->JoinGroupThrough(nullptr);
  CVBroadcast(TCVBroadcastOrder::FirstToLast, [&](ICVPinListener* l) { l->PinConnected(this, g.get()); });
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
  UpdateStateValue();
}
