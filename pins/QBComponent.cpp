/*
 * Gives the QB base classes their shared behaviour: streaming of zero-valued float properties,
 * property-by-property assignment, locks passed from owner to owned object, and a window-based
 * timer. The DefineProperties overrides register a "_Floats" entry that goes through the GQB float
 * helpers, while the Assign overrides take the object's write lock and pass sources of their own
 * family to GQBAssign. Persistents, collection items and most collections derive their lock from
 * the owner's, so the owner must have its lock before they are built. At the end, the unit's start
 * and stop routines supply a screen object when none exists.
 */
#include "pins/QBComponent.h"

#include "pins/CVPins.h"
#include "platform/vcl/Forms.h"
#include "rtl/Filer.h"

// Read only by GQBHasFloats, so setting it stops new "_Floats" data from being announced for
// writing, while GQBReadFloats still accepts data already stored. Relaxed order is enough there
// because the flag guards no other data.
std::atomic<bool> GQBFloatsDisabled{false};

namespace {

// Negative zero compares equal to 0.0 and counts, NaN does not. A Single holding 0 qualifies, but
// a property typed TTime, TDate or TDateTime holding 0 is turned down by its type name.
bool IsZeroFloatProp(const TObject* AObject, const TPropInfo* P) {
  if (P->Kind != tkFloat || !P->GetFloat)
    return false;
  if (const TTypeInfo* t = P->PropType())
    if (t->Name == "TTime" || t->Name == "TDate" || t->Name == "TDateTime")
      return false;
  return static_cast<double>(GetFloatProp(AObject, P)) == 0.0;
}

void DefineFloats(TObject* AObject, TFiler* Filer) {
  // The last argument is evaluated right here, so whether there is anything to write is settled
  // before the writer callback runs. It uses the same test as GQBWriteFloats, which keeps the two
  // in agreement.
  Filer->DefineProperty(
      "_Floats", [AObject](TReader* r) { GQBReadFloats(AObject, r); },
      [AObject](TWriter* w) { GQBWriteFloats(AObject, w); }, GQBHasFloats(AObject));
}

}  // namespace

bool GQBHasFloats(TObject* AObject) {
  if (GQBFloatsDisabled.load(std::memory_order_relaxed))
    return false;
  const TClassInfo* ci = GetClassInfo(AObject);
  if (!ci)
    return false;
  for (const TPropInfo* p : GetPropList(ci))
    if (IsZeroFloatProp(AObject, p))
      return true;
  return false;
}

void GQBWriteFloats(TObject* AObject, TWriter* Writer) {
  const TClassInfo* ci = GetClassInfo(AObject);
  if (!ci)
    return;
  bool any = false;
  for (const TPropInfo* p : GetPropListSorted(ci)) {
    if (!IsZeroFloatProp(AObject, p))
      continue;
    // The outer list is opened at the first match only, so an object without zero floats writes
    // nothing at all. With two matches A and B the result is a list of two lists, (A 0) and (B 0),
    // and the closing end below is written under the same condition.
    if (!any)
      Writer->WriteListBegin();
    any = true;
    Writer->WriteListBegin();
    Writer->WriteIdent(p->Name);
    Writer->WriteFloat(0);
    Writer->WriteListEnd();
  }
  if (any)
    Writer->WriteListEnd();
}

void GQBReadFloats(TObject* AObject, TReader* Reader) {
  Reader->ReadListBegin();
  while (Reader->NextValue() == vaList) {
    Reader->ReadListBegin();
    // Name and value are both consumed before the property is looked up. An unknown name therefore
    // skips its entry and leaves the reader at the entry's end marker, ready for the next one.
    String name = Reader->ReadIdent();
    Extended value = Reader->ReadFloat();
    // Only a float property is set, and only with a value it can hold: a name
    // that now belongs to a property of another kind must not receive a
    // float, nor a Single property an infinity the writer could not write.
    const TPropInfo* p = GetPropInfo(AObject, name);
    // CatchAll keeps a setter that throws from ending the loop, so the remaining entries are still
    // read and both list ends are still consumed.
    if (p && p->Kind == tkFloat && p->PropType()->FloatFits(value))
      CatchAll([&] { SetFloatProp(AObject, p, value); });
    Reader->ReadListEnd();
  }
  Reader->ReadListEnd();
}

// Walks the destination's properties, so anything only the source has is ignored, and a property
// whose kind differs between the two is left alone. A null on either side makes the call do
// nothing. The caller must hold the destination's lock, since none is taken here.
void GQBAssign(TPersistent* ADest, TPersistent* ASource, bool ASkipName) {
  if (!ADest || !ASource)
    return;
  for (const TPropInfo* p : GetPropListSorted(ADest->ClassInfo())) {
    if (ASkipName && SameText(p->Name, "Name"))
      continue;
    // The destination is asked, not the source: a property it reports as not stored keeps its
    // present value.
    if (!IsStoredProp(ADest, p))
      continue;
    // Read through the source's own property of that name and kind.
    const TPropInfo* s = GetPropInfo(ASource, p->Name);
    if (!s || s->Kind != p->Kind)
      continue;
    switch (p->Kind) {
      case tkClass: {
        auto* dest = dynamic_cast<TPersistent*>(GetObjectProp(ADest, p));
        auto* src = dynamic_cast<TPersistent*>(GetObjectProp(ASource, s));
        // Nested persistents are copied by content, so each side keeps its own object. Components
        // and TCVObjects are left out, and the destination's reference to them stays as it was.
        // The dest != src test avoids assigning a shared object to itself.
        if (dest && src && dest != src && !dynamic_cast<TComponent*>(dest) && !dynamic_cast<TCVObject*>(dest))
          dest->Assign(src);
        break;
      }
      case tkFloat:
        if (p->SetFloat)
          SetFloatProp(ADest, p, GetFloatProp(ASource, s));
        break;
      case tkString:
      case tkLString:
      case tkUString:
      case tkWString:
        if (p->SetStr)
          SetStrProp(ADest, p, GetStrProp(ASource, s));
        break;
      case tkMethod:
        if (p->SetMethod)
          SetMethodProp(ADest, p, GetMethodProp(ASource, s));
        break;
      case tkInt64:
        if (p->SetOrd)
          SetInt64Prop(ADest, p, GetInt64Prop(ASource, s));
        break;
      default:
        // Takes the remaining kinds through their ordinal accessors. A kind lacking an ordinal
        // setter on the destination or a getter on the source is passed over.
        if (p->SetOrd && s->GetOrd)
          SetOrdProp(ADest, p, GetOrdProp(ASource, s));
        break;
    }
  }
}

// A null component, or one that does not implement ICVOwnedComponent, is ignored, because the cast
// then yields null.
void CVComponentOwnerChanged(TComponent* AComponent) {
  if (auto* c = dynamic_cast<ICVOwnedComponent*>(AComponent))
    c->OwnerChanged();
}

void CVComponentIndexChanged(TComponent* AComponent, Integer AIndex) {
  if (auto* c = dynamic_cast<ICVOwnedComponent*>(AComponent))
    c->IndexChanged(AIndex);
}

// ============================================================ TQBComponent
TQBComponent::TQBComponent(TComponent* AOwner)
    : TComponent(AOwner), FLock(TQBLock::Create([this] { NotifyProp(); })) {}

// Calls CreateStart(true) only for a component built outside loading and design mode. The whole
// owner chain is checked because a component may be created while a form further up is still
// loading, before its own csLoading flag is set. Components being streamed get CreateStart(false)
// from Loaded instead.
void TQBComponent::AfterConstruction() {
  TComponent::AfterConstruction();
  if (ComponentState().Contains(csDesigning) || ComponentState().Contains(csLoading))
    return;
  for (TComponent* o = Owner(); o; o = o->Owner())
    if (o->ComponentState().Contains(csLoading))
      return;
  CreateStart(true);
}

void TQBComponent::Loaded() {
  TComponent::Loaded();
  if (!ComponentState().Contains(csDesigning))
    CreateStart(false);
}

void TQBComponent::DefineProperties(TFiler* Filer) {
  TComponent::DefineProperties(Filer);
  DefineFloats(this, Filer);
}

void TQBComponent::Assign(TPersistent* ASource) {
  // Held until the method returns, so all the setters called by GQBAssign run under one write
  // lock. Name is skipped below because components of one owner must have distinct names.
  auto w = FLock->WriteLock();
  if (dynamic_cast<TQBComponent*>(ASource))
    GQBAssign(this, ASource, true);
  else
    TComponent::Assign(ASource);
}

// ============================================================ TQBPersistent
TQBPersistent::TQBPersistent() { throw ECVException("Calling TQBPersistent.Create without lock!"); }

// The other usable constructors delegate here, so no instance comes into being without a lock. The
// copy carries this object's own NotifyProp callback.
TQBPersistent::TQBPersistent(TPersistent* AOwnerProperty, const Ref<IQBLock>& ALock)
    : FOwnerProperty(AOwnerProperty) {
  if (!ALock)
    throw ECVException("Calling TQBPersistent.Create without lock!");
  FLock = TQBLock::CreateCopy(ALock, [this] { NotifyProp(); });
}

// A null owner is turned into an empty lock reference, which makes the delegated constructor throw
// instead of dereferencing null.
TQBPersistent::TQBPersistent(TQBPersistent* AOwner)
    : TQBPersistent(AOwner, AOwner ? AOwner->Lock() : Ref<IQBLock>()) {}

TQBPersistent::TQBPersistent(TQBCollectionItem* AOwner)
    : TQBPersistent(AOwner, AOwner ? AOwner->Lock() : Ref<IQBLock>()) {}

void TQBPersistent::DefineProperties(TFiler* Filer) {
  TPersistent::DefineProperties(Filer);
  DefineFloats(this, Filer);
}

void TQBPersistent::Assign(TPersistent* ASource) {
  auto w = FLock->WriteLock();
  if (dynamic_cast<TQBPersistent*>(ASource))
    GQBAssign(this, ASource, false);
  else
    TPersistent::Assign(ASource);
}

// ======================================================= TQBCollectionItem
TQBCollectionItem::TQBCollectionItem(TCollection* Collection) : TCVExtCollectionItem(Collection) {
  if (!FLock) {
    // A null collection, one of another class, or one without a lock all end in the else branch,
    // where the item gets an independent lock.
    auto* c = dynamic_cast<TQBCollection*>(Collection);
    if (c && c->Lock())
      FLock = TQBLock::CreateCopy(c->Lock(), [this] { NotifyProp(); });
    else
      FLock = TQBLock::Create([this] { NotifyProp(); });
  }
}

void TQBCollectionItem::DefineProperties(TFiler* Filer) {
  TCVExtCollectionItem::DefineProperties(Filer);
  DefineFloats(this, Filer);
}

void TQBCollectionItem::Assign(TPersistent* ASource) {
  auto w = FLock->WriteLock();
  if (dynamic_cast<TQBCollectionItem*>(ASource))
    GQBAssign(this, ASource, true);
  else
    TCVExtCollectionItem::Assign(ASource);
}

// ============================================================ TQBCollection
TQBCollection::TQBCollection(TPersistent* AOwner, const TClassInfo& ItemClass)
    : TCVExtCollection(AOwner, ItemClass), FLock(TQBLock::Create()) {}

// Keeps ALock itself, without a copy or a NotifyProp callback, and accepts null. That is why
// Assign tests FLock before locking.
TQBCollection::TQBCollection(TPersistent* AOwner, const Ref<IQBLock>& ALock, const TClassInfo& ItemClass)
    : TCVExtCollection(AOwner, ItemClass), FLock(ALock) {}

TQBCollection::TQBCollection(TQBPersistent* AOwner, const TClassInfo& ItemClass)
    : TCVExtCollection(AOwner, ItemClass) {
  FLock = AOwner && AOwner->Lock() ? TQBLock::CreateCopy(AOwner->Lock(), [this] { NotifyProp(); })
                                   : TQBLock::Create([this] { NotifyProp(); });
}

TQBCollection::TQBCollection(TQBCollectionItem* AOwner, const TClassInfo& ItemClass)
    : TCVExtCollection(AOwner, ItemClass) {
  FLock = AOwner && AOwner->Lock() ? TQBLock::CreateCopy(AOwner->Lock(), [this] { NotifyProp(); })
                                   : TQBLock::Create([this] { NotifyProp(); });
}

TQBCollection::TQBCollection(TComponent* AOwner, const Ref<IQBLock>& ALock, const TClassInfo& ItemClass)
    : TCVExtCollection(AOwner, ItemClass) {
  FLock = ALock ? TQBLock::CreateCopy(ALock, [this] { NotifyProp(); }) : TQBLock::Create([this] { NotifyProp(); });
}

void TQBCollection::Assign(TPersistent* ASource) {
  Ref<ICVLockSection> w;
  if (FLock)
    w = FLock->WriteLock();
  if (dynamic_cast<TQBCollection*>(ASource))
    GQBAssign(this, ASource, true);
  // Runs for every source, including a TQBCollection whose published properties were just copied,
  // and still under the write lock taken above.
  TCVExtCollection::Assign(ASource);
}

// ================================================================ TQBTimer
TQBTimer::TQBTimer(TComponent* AOwner) : TComponent(AOwner) {
  FWindowHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
}

void TQBTimer::BeforeDestruction() {
  // The field is cleared directly rather than through SetEnabled, whose early return would skip
  // UpdateTimer for a timer already disabled. UpdateTimer then kills the timer while its window
  // still exists, so the window must be released after it.
  FEnabled = false;
  UpdateTimer();
  if (FWindowHandle) {
    DeallocateHWnd(FWindowHandle);
    FWindowHandle = 0;
  }
  TComponent::BeforeDestruction();
}

// Always kills before arming, so each call restarts the countdown: with 900 ms of a 1000 ms
// interval gone, a change to 2000 gives the next tick about 2000 ms after the change. It arms only
// with a nonzero interval, an enabled timer and a handler. If SetTimer fails, the exception leaves
// FRunning false.
void TQBTimer::UpdateTimer() {
  if (FWindowHandle)
    KillTimer(FWindowHandle, 1);
  FRunning = false;
  if (FInterval != 0 && FEnabled && FOnTimer) {
    if (SetTimer(FWindowHandle, 1, FInterval, nullptr) == 0)
      throw EOutOfResources("Not enough timers available");
    FRunning = true;
  }
}

void TQBTimer::SetInterval(Cardinal Value) {
  // Setting the same value again must not restart a running countdown. SetOnTimer has no such
  // test, so assigning a handler always restarts it.
  if (Value == FInterval)
    return;
  FInterval = Value;
  UpdateTimer();
}

void TQBTimer::SetEnabled(bool Value) {
  if (Value == FEnabled)
    return;
  FEnabled = Value;
  UpdateTimer();
}

void TQBTimer::SetOnTimer(TNotifyEvent Value) {
  FOnTimer = std::move(Value);
  UpdateTimer();
}

void TQBTimer::Timer() {
  if (FOnTimer)
    FOnTimer(this);
}

// With no callback given to SetTimer, ticks arrive here as WM_TIMER messages, so they depend on
// the message loop of the thread that created the window.
void TQBTimer::WndProc(TMessage& Msg) {
  if (Msg.Msg == WM_TIMER) {
    // A failing handler does not stop the ticks that follow.
    CatchAll([this] { Timer(); });
    return;
  }
  Msg.Result = DefWindowProc(FWindowHandle, Msg.Msg, Msg.WParam, Msg.LParam);
}

FV_PUBLISHED(TQBComponent, )
FV_PUBLISHED(TQBPersistent, )
FV_PUBLISHED(TQBPersistentNotify, )
FV_PUBLISHED(TQBOptionalDisabledPersistent,
             .Prop("Enabled", &TQBOptionalDisabledPersistent::Enabled, &TQBOptionalDisabledPersistent::SetEnabled)
                 .Default(false))
FV_PUBLISHED(TQBOptionalEnabledPersistent,
             .Prop("Enabled", &TQBOptionalEnabledPersistent::Enabled, &TQBOptionalEnabledPersistent::SetEnabled)
                 .Default(true))
FV_PUBLISHED(TQBMasterPumping,
             .Prop("Enabled", &TQBMasterPumping::Enabled).Default(false)
                 .Prop("Priority", &TQBMasterPumping::Priority).Default(0))
FV_PUBLISHED(TQBOptionalSettingProperty,
             .Prop("UseCurrent", &TQBOptionalSettingProperty::UseCurrent, &TQBOptionalSettingProperty::SetUseCurrent)
                 .Default(true))
FV_PUBLISHED(TQBOptionalVisibilityProperty,
             .Prop("Visible", &TQBOptionalVisibilityProperty::Visible, &TQBOptionalVisibilityProperty::SetVisible)
                 .Default(true))
FV_PUBLISHED(TQBCollectionItem, )
FV_PUBLISHED(TQBCollection, )
FV_PUBLISHED(TQBTimer,
             .Prop("Interval", &TQBTimer::Interval, &TQBTimer::SetInterval).Default(1000)
                 .Prop("OnTimer", &TQBTimer::OnTimer, &TQBTimer::SetOnTimer)
                 .Prop("Enabled", &TQBTimer::Enabled, &TQBTimer::SetEnabled).Default(true))

// ------------------------------------------------------------------ the unit
namespace {

// Non-null only while a screen created by this unit is waiting to be freed.
TScreen* g_ownScreen = nullptr;

void QBComponentInitialize() {
  if (!Screen()) {
    g_ownScreen = Create<TScreen>(nullptr);
    SetScreen(g_ownScreen);
  }
}

void QBComponentFinalize() {
  // Clearing the pointer first makes a second call return at once instead of freeing twice.
  TScreen* own = std::exchange(g_ownScreen, nullptr);
  if (!own)
    return;  // the class library's own screen is the class library's to free
  // The global is reset before the object is freed so that it never points at a dead screen. If
  // another screen has been installed meanwhile, it stays in place and only the own one is freed.
  if (Screen() == own)
    SetScreen(nullptr);
  own->Free();
}

}  // namespace

// Being constinit, the record is complete before any dynamic initialisation runs, so other static
// initialisers can rely on its contents.
constinit const rtl::Unit QBComponentUnit{"QBComponent", &QBComponentInitialize, &QBComponentFinalize, {}};
