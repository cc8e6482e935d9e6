/*
 * Keeps controls as members of a component's collection, and lets lists of elements report back to
 * whoever made them. A control that joins a list gets one shared hidden form as its visual parent,
 * while its logical parent becomes the list's owner. During reading, SetParentComponent only
 * remembers the parent; ReadOwnerCollection then looks up the named list on it, and Loaded joins
 * by collection class. Elements send redraw requests and selection changes up to their list, which
 * calls the functions given to its constructor. The registration functions at the end tie element
 * classes to the kinds of collection they are meant for.
 */
#include "controls/FMX.TRControlCollection.h"
#include "controls/FMX.TRControlCollectionTesting.h"

#include "platform/fmx/Forms.h"
#include "rtl/Filer.h"

// ================================================================ the unit
namespace {
fmx::TForm* g_parkingForm = nullptr;

void TRControlCollectionInitialize() {
  // Created without an owner, so nothing but TRControlCollectionFinalize frees it.
  g_parkingForm = Create<fmx::TForm>(nullptr);
  g_parkingForm->Hide();
  GQBRemoveCollectionControlFMX = [](TObject* AParent, TObject* AControl) {
    auto* p = dynamic_cast<fmx::TFmxObject*>(AParent);
    auto* c = dynamic_cast<fmx::TFmxObject*>(AControl);
    if (p && c && p->ChildrenCount() > 0)
      p->RemoveObject(c);
  };
}

// The global is cleared before the children leave, so IsContained already answers false while they
// are being removed. The loop takes the last child each time and relies on RemoveObject to shrink
// the count.
void TRControlCollectionFinalize() {
  GQBRemoveCollectionControlFMX = nullptr;
  if (fmx::TForm* f = std::exchange(g_parkingForm, nullptr)) {
    // Controls still parked belong to their owners: they only leave the form.
    while (f->ChildrenCount() > 0)
      f->RemoveObject(f->Children(f->ChildrenCount() - 1));
    f->Free();
  }
}
}  // namespace

// constinit makes this a constant-initialized object, ready before dynamic initializers run, so a
// static constructor elsewhere can already call QBParkingForm.
constinit const rtl::Unit FMXTRControlCollectionUnit{"FMX.TRControlCollection", &TRControlCollectionInitialize,
                                                     &TRControlCollectionFinalize, {}};

// Controls parked at this moment lose their parent and are not put on the new form.
void QBRestartParkingFormForTesting() {
  rtl::InitializeUnit(FMXTRControlCollectionUnit);
  TRControlCollectionFinalize();
  TRControlCollectionInitialize();
}

fmx::TForm* QBParkingForm() {
  rtl::InitializeUnit(FMXTRControlCollectionUnit);
  return g_parkingForm;
}

// ====================================================== TTRCustomControlItem
void TTRCustomControlItem::Park() {
  if (fmx::TForm* f = QBParkingForm())
    SetParent(f);
}

// A null Value only takes the control out of its list: its parent stays as it is, and the
// owner-changed notice is still sent.
void TTRCustomControlItem::SetList(TTRComponentItems* Value) {
  if (Value == FOwnerList)
    return;
  if (FOwnerList)
    FOwnerList->IntRemoveItem(this);
  FOwnerList = Value;
  if (Value) {
    // FOwnerList already names the new list here, but SetListOwner and Park have not run yet. Code
    // reached from AddItem, such as the element-added callback, therefore sees a control that is
    // listed but not yet parked.
    Value->AddItem(this);
    SetListOwner(Value->OwnerComponent());
    Park();
  }
  CVComponentOwnerChanged(this);
}

Integer TTRCustomControlItem::GetIndex() { return FOwnerList ? FOwnerList->IndexOf(this) : -1; }

// Out-of-range values are clamped, not refused: in a list of 4, moving the control at index 1 to 9
// calls Exchange(1, 3). A control without a list has index -1 and leaves before FOwnerList is
// used.
void TTRCustomControlItem::SetIndex(Integer Value) {
  const Integer cur = GetIndex();
  if (cur < 0)
    return;
  Value = std::clamp(Value, 0, FOwnerList->GetCount() - 1);
  if (Value == cur)
    return;
  FOwnerList->Exchange(cur, Value);
  CVComponentIndexChanged(this, Value);
}

// Reads the global directly, so asking does not start the unit. The null test keeps a control
// without a parent from matching a form that does not exist.
bool TTRCustomControlItem::IsContained() { return Parent() != nullptr && Parent() == g_parkingForm; }

bool TTRCustomControlItem::HasParent() const { return FOwnerList ? true : TQBCustomControl::HasParent(); }

// For a listed control Parent() gives the parking form, so the list's owner is reported here
// instead. HasParent must follow the same condition.
TComponent* TTRCustomControlItem::GetParentComponent() const {
  return FOwnerList ? FOwnerList->OwnerComponent() : TQBCustomControl::GetParentComponent();
}

void TTRCustomControlItem::JoinCollectionOf(TComponent* AParent) {
  TObject* v = nullptr;
  if (!QBGetProperty(AParent, GetCollectionClass(), v))
    return;
  // SetList returns early when the control is already in that list, so parking here makes sure the
  // control still ends up on the hidden form.
  Park();
  if (auto* list = dynamic_cast<TTRComponentItems*>(v))
    SetList(list);
}

void TTRCustomControlItem::SetParentComponent(TComponent* Value) {
  TQBCustomControl::SetParentComponent(Value);
  if (ComponentState().Contains(csLoading)) {
    FReadParent = Value;  // the reader's parent: "_OwnerCollection" and Loaded look there
    return;
  }
  JoinCollectionOf(Value);
}

// FReadParent is taken and cleared in one step, so a further call without a new read does not join
// again.
void TTRCustomControlItem::Loaded() {
  // After reading: a control read into a parent that publishes a collection
  // of its kind joins it, except inside a glass panel.
  if (TComponent* parent = std::exchange(FReadParent, nullptr))
    if (parent->ClassName() != "TWDGlassPanel")
      JoinCollectionOf(parent);
  TQBCustomControl::Loaded();
}

bool TTRCustomControlItem::HasOwnerCollectionName() const {
  String name;
  return FOwnerList && QBGetObjPropertyName(FOwnerComponent, FOwnerList, name);
}

// The last argument decides whether the entry is written: a control whose list is not a named
// property of its owner component stores nothing.
void TTRCustomControlItem::DefineProperties(TFiler* Filer) {
  TQBCustomControl::DefineProperties(Filer);
  Filer->DefineProperty(
      "_OwnerCollection", [this](TReader* r) { ReadOwnerCollection(r); },
      [this](TWriter* w) { WriteOwnerCollection(w); }, HasOwnerCollectionName());
}

void TTRCustomControlItem::WriteOwnerCollection(TWriter* Writer) {
  String name;
  if (FOwnerList && QBGetObjPropertyName(FOwnerComponent, FOwnerList, name))
    Writer->WriteIdent(name);
}

void TTRCustomControlItem::ReadOwnerCollection(TReader* Reader) {
  // The identifier is read before any check, because the early returns below must still leave the
  // reader past this value.
  const String name = Reader->ReadIdent();
  TComponent* parent = FReadParent;
  if (!parent || parent == this)
    return;
  TObject* v = nullptr;
  if (!QBGetPropertyByName(parent, name, v))
    return;  // a stale name
  // Only a collection of this control's kind is taken as its list.
  auto* list = dynamic_cast<TTRComponentItems*>(v);
  if (!list || !list->InheritsFrom(GetCollectionClass()))
    return;
  Park();
  SetList(list);
}

// The control leaves its list before the inherited teardown starts. With FOwnerList cleared,
// HasParent and GetParentComponent fall back to the inherited answers from then on.
void TTRCustomControlItem::BeforeDestruction() {
  if (TTRComponentItems* list = FOwnerList) {
    auto s = list->Lock()->StopLock();
    list->RemoveItem(this);
    FOwnerList = nullptr;
  }
  TQBCustomControl::BeforeDestruction();
}

FV_PUBLISHED(TTRCustomControlItem, )

// ===================================================== TQBComponentElements
TQBComponentElements::TQBComponentElements(TComponent* AOwner, const Ref<IQBLock>& ALock,
                                           std::function<void()> AOnInvalidate, std::function<void()> AOnElementAdded,
                                           TQBElementsSelectionChangeFunc AOnSelectionChange)
    : TTRComponentItems(AOwner, ALock),
      FOnInvalidate(std::move(AOnInvalidate)),
      FOnElementAdded(std::move(AOnElementAdded)),
      FOnSelectionChange(std::move(AOnSelectionChange)) {}

// A null entry fails the cast too, so callers get a usable element or an exception, never null.
IQBComponentElement* TQBComponentElements::GetItem(Integer Index) const {
  ITRComponentItem* i = TTRComponentItems::GetItem(Index);
  auto* e = dynamic_cast<IQBComponentElement*>(i);
  if (!e)
    throw EIntfCastError("Interface not supported");
  return e;
}

// The callback runs after the inherited add, so it can already find the new item in the list.
void TQBComponentElements::AddItem(ITRComponentItem* AItem) {
  TTRComponentItems::AddItem(AItem);
  if (FOnElementAdded)
    FOnElementAdded();
}

// The callbacks are optional; calling an empty std::function would throw, hence the test.
void TQBComponentElements::InvalidateOwner() {
  if (FOnInvalidate)
    FOnInvalidate();
}

void TQBComponentElements::SelectionChange(IQBComponentElement* ASelected) {
  if (FOnSelectionChange)
    FOnSelectionChange(ASelected);
}

FV_PUBLISHED(TQBComponentElements, )
FV_PUBLISHED(TQBGaugeComponentElements, )
FV_PUBLISHED(TQBClockComponentElements, )
FV_PUBLISHED(TQBMatrixComponentElements, )
FV_PUBLISHED(TQBLinearAnalogComponentElements, )
FV_PUBLISHED(TQBAngularAnalogComponentElements, )

// ====================================================== TQBComponentElement
void TQBComponentElement::BeforeDestruction() {
  // Held until the method returns, so it spans the whole inherited teardown.
  auto s = FLock->StopLock();
  TTRComponentItem::BeforeDestruction();
}

// Enabled and visible share the single flag FVisible. The value is not compared first, so setting
// the same value again still asks for a redraw.
void TQBComponentElement::SetIsEnabled(bool Value) {
  FVisible = Value;
  InvalidateOwner();
}

// The cast yields null both for an element without a list and for a list of another type; the
// request is then dropped.
void TQBComponentElement::InvalidateOwner() {
  if (auto* list = dynamic_cast<TQBComponentElements*>(FOwnerList))
    list->InvalidateOwner();
}

void TQBComponentElement::SelectionChange() {
  if (auto* list = dynamic_cast<TQBComponentElements*>(FOwnerList))
    list->SelectionChange(this);
}

FV_PUBLISHED(TQBDrawComponentElement, )
FV_PUBLISHED(TQBComponentElement,
             .Prop("Visible", &TQBComponentElement::Visible, &TQBComponentElement::SetPropEnabled).Default(true))

// ============================================================= registration
namespace {
void QBRegisterInFmxGroup(std::initializer_list<const TClassInfo*> kinds, const TClassInfo& cls, const String& group) {
  // The registry of entry classes is keyed by class: no class group needs
  // to be made current for it (nor restored after a failure).
  TRRegisterCollectionComponent(kinds, cls, group);
}
}  // namespace

// Matrix collections are not among these kinds; an element meant for them also needs
// QBRegisterMatrixComponentElement.
void QBRegisterComponentElement(const TClassInfo& AClass, const String& AGroupName) {
  QBRegisterInFmxGroup({&TQBComponentElements::StaticClassInfo(), &TQBGaugeComponentElements::StaticClassInfo(),
                        &TQBAngularAnalogComponentElements::StaticClassInfo(),
                        &TQBLinearAnalogComponentElements::StaticClassInfo(),
                        &TQBClockComponentElements::StaticClassInfo()},
                       AClass, AGroupName);
}

// Covers the gauge kind and both analog kinds, but not clocks. The kinds are spelled out, so a new
// gauge-like collection must be added here and above.
void QBRegisterGaugeComponentElement(const TClassInfo& AClass, const String& AGroupName) {
  QBRegisterInFmxGroup({&TQBGaugeComponentElements::StaticClassInfo(),
                        &TQBAngularAnalogComponentElements::StaticClassInfo(),
                        &TQBLinearAnalogComponentElements::StaticClassInfo()},
                       AClass, AGroupName);
}

void QBRegisterClockComponentElement(const TClassInfo& AClass, const String& AGroupName) {
  QBRegisterInFmxGroup({&TQBClockComponentElements::StaticClassInfo()}, AClass, AGroupName);
}

void QBRegisterAngularAnalogComponentElement(const TClassInfo& AClass, const String& AGroupName) {
  QBRegisterInFmxGroup({&TQBAngularAnalogComponentElements::StaticClassInfo()}, AClass, AGroupName);
}

void QBRegisterLinearAnalogComponentElement(const TClassInfo& AClass, const String& AGroupName) {
  QBRegisterInFmxGroup({&TQBLinearAnalogComponentElements::StaticClassInfo()}, AClass, AGroupName);
}

void QBRegisterMatrixComponentElement(const TClassInfo& AClass, const String& AGroupName) {
  QBRegisterInFmxGroup({&TQBMatrixComponentElements::StaticClassInfo()}, AClass, AGroupName);
}

void RegisterPkg() {
  // In the FMX class group, which is started but not made current: the
  // searching order of the groups stays what it was.
  StartClassGroup(fmx::TFmxObject::StaticClassInfo());
  // Both classes are assigned to the FMX group before RegisterClass sees them, and the group has
  // to be started before that.
  GroupDescendentsWith(TQBComponentElements::StaticClassInfo(), fmx::TFmxObject::StaticClassInfo());
  GroupDescendentsWith(TQBComponentElement::StaticClassInfo(), fmx::TFmxObject::StaticClassInfo());
  RegisterClass(TQBComponentElements::StaticClassInfo());
  RegisterClass(TQBComponentElement::StaticClassInfo());
}
