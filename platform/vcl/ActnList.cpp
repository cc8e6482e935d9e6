/*
 * Lets actions share their state with linked clients and run from a keyboard shortcut. A client
 * registers a callback through LinkAction, and the setters of TAction call Change, which runs
 * those callbacks. Updating or executing an action asks the list's handler first and falls back to
 * the action's own. Both a Qt shortcut and the event dispatcher's signal before it blocks start
 * updates. Handlers may free the action or the list they run for, so code that goes on afterwards
 * first checks a token taken from Alive().
 */
#include "platform/vcl/ActnList.h"

#include <QAbstractEventDispatcher>
#include <QShortcut>

#include <algorithm>

#include "platform/vcl/VclQt.h"

// Packs the key into the low byte and the modifiers into the high bits: 'S' (0x53) with ssCtrl
// gives 0x4053. Letters must be upper case, since 'p' is 0x70, the code of VK_F1.
TShortCut ShortCut(Word Key, TShiftState Shift) {
  TShortCut s = Key & 0xFF;
  if (Shift.Contains(ssShift))
    s |= scShift;
  if (Shift.Contains(ssCtrl))
    s |= scCtrl;
  if (Shift.Contains(ssAlt))
    s |= scAlt;
  return s;
}

namespace vcl {

// Undoes the packing of ShortCut: 0x4053 splits into key 0x53 and scCtrl, which gives Ctrl+S. A
// key without a Qt counterpart here, scNone included, gives an empty sequence, and ApplyShortCut
// then creates no shortcut.
QKeySequence KeySequenceOf(Word S) {
  const Word vk = S & 0xFF;
  int key = 0;
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
    key = vk;  // Qt's keys of letters and digits are their ASCII codes
  else if (vk >= VK_F1 && vk < VK_F1 + 24)
    key = Qt::Key_F1 + (vk - VK_F1);
  else
    switch (vk) {
      case VK_RETURN: key = Qt::Key_Return; break;
      case VK_ESCAPE: key = Qt::Key_Escape; break;
      case VK_SPACE: key = Qt::Key_Space; break;
      case VK_LEFT: key = Qt::Key_Left; break;
      case VK_UP: key = Qt::Key_Up; break;
      case VK_RIGHT: key = Qt::Key_Right; break;
      case VK_DOWN: key = Qt::Key_Down; break;
      case VK_DELETE: key = Qt::Key_Delete; break;
      case VK_INSERT: key = Qt::Key_Insert; break;
      case VK_TAB: key = Qt::Key_Tab; break;
      case VK_BACK: key = Qt::Key_Backspace; break;
      case VK_HOME: key = Qt::Key_Home; break;
      case VK_END: key = Qt::Key_End; break;
      case VK_PRIOR: key = Qt::Key_PageUp; break;
      case VK_NEXT: key = Qt::Key_PageDown; break;
      default: return QKeySequence();
    }
  Qt::KeyboardModifiers mods;
  if (S & scShift)
    mods |= Qt::ShiftModifier;
  if (S & scCtrl)
    mods |= Qt::ControlModifier;
  if (S & scAlt)
    mods |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key)));
}

}  // namespace vcl

// ------------------------------------------------------------ TBasicAction
void TBasicAction::BeforeDestruction() {
  FClients.clear();  // each client hears of it through its free notification
  TComponent::BeforeDestruction();
}

bool TBasicAction::Execute() {
  if (!OnExecute)
    return false;
  OnExecute(this);
  return true;
}

bool TBasicAction::Update() {
  if (!OnUpdate)
    return false;
  OnUpdate(this);
  return true;
}

void TBasicAction::RegisterChanges(TComponent* AClient, std::function<void()> Changed) {
  // Dropping an earlier entry first keeps one entry per client, so registering again replaces the
  // callback instead of doubling it.
  UnRegisterChanges(AClient);
  FClients.push_back({AClient, std::move(Changed)});
  FreeNotification(AClient);
}

void LinkAction(TComponent* AClient, TBasicAction*& AField, TBasicAction* Value, std::function<void()> Changed) {
  if (Value == AField)
    return;
  if (AField)
    AField->UnRegisterChanges(AClient);
  // The field changes before Changed runs, so a callback that reads it finds the new action. With
  // a null Value no callback runs, and whatever the client took from the old action is left as it
  // was.
  AField = Value;
  if (AField) {
    AField->RegisterChanges(AClient, Changed);
    Changed();
  }
}

void TBasicAction::UnRegisterChanges(TComponent* AClient) {
  const auto it = std::find_if(FClients.begin(), FClients.end(), [&](const Client& c) { return c.Component == AClient; });
  if (it == FClients.end())
    return;
  FClients.erase(it);
  RemoveFreeNotification(AClient);
}

void TBasicAction::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove)
    std::erase_if(FClients, [&](const Client& c) { return c.Component == AComponent; });
}

void TBasicAction::Change() {
  const std::vector<Client> clients = FClients;  // a client may unregister
  for (const Client& c : clients)
    if (c.Changed)
      c.Changed();
}

FV_PUBLISHED(TBasicAction,
  .Prop("OnExecute", &TBasicAction::OnExecute)
  .Prop("OnUpdate", &TBasicAction::OnUpdate))

// -------------------------------------------------------- TContainedAction
void TContainedAction::BeforeDestruction() {
  SetActionList(nullptr);
  TBasicAction::BeforeDestruction();
}

// Keeps both sides of the link in step: the action's pointer and the list's FActions. Null only
// detaches.
void TContainedAction::SetActionList(TActionList* Value) {
  if (Value == FActionList)
    return;
  if (FActionList)
    std::erase(FActionList->FActions, this);
  FActionList = Value;
  if (FActionList)
    FActionList->FActions.push_back(this);
  // A shortcut exists only while the action has a list, so joining one may create it and leaving
  // one removes it.
  if (auto* a = dynamic_cast<TAction*>(this))
    a->ApplyShortCut();
}

void TContainedAction::SetParentComponent(TComponent* Value) {
  // A parent that is not an action list is ignored, and the action keeps the list it had.
  if (auto* list = dynamic_cast<TActionList*>(Value))
    SetActionList(list);
}

// The list's handler may free this action: its own handler is not run then.
bool TContainedAction::Execute() {
  const auto alive = Alive();
  bool handled = false;
  if (FActionList && FActionList->OnExecute)
    FActionList->OnExecute(this, handled);
  // The order matters: handled is a local and can be read even if the action is gone, but *alive
  // must be tested before the base call touches the object.
  return handled || (*alive && TBasicAction::Execute());
}

bool TContainedAction::Update() {
  const auto alive = Alive();
  if (FActionList && FActionList->UpdateAction(this))
    return true;
  return *alive && TBasicAction::Update();
}

FV_PUBLISHED(TContainedAction, .Prop("Category", &TContainedAction::Category))

// ----------------------------------------------------------------- TAction
void TAction::BeforeDestruction() {
  // The shortcut's callback holds this, so it must go first. The field is nulled as well, because
  // detaching from the list below calls ApplyShortCut, which deletes whatever the field holds.
  delete std::exchange(FShortcutObject, nullptr);
  TContainedAction::BeforeDestruction();
}

void TAction::Loaded() {
  TContainedAction::Loaded();
  // The base call must have ended csLoading by now, otherwise ApplyShortCut returns without
  // creating anything.
  ApplyShortCut();
}

// Like the setters below, it tells clients only of a real change, so a callback that writes the
// same value back does not start another round.
void TAction::SetCaption(const String& Value) {
  if (Value != FCaption) {
    FCaption = Value;
    Change();
  }
}

void TAction::SetEnabled(bool Value) {
  if (Value != FEnabled) {
    FEnabled = Value;
    Change();
  }
}

void TAction::SetVisible(bool Value) {
  if (Value != FVisible) {
    FVisible = Value;
    Change();
  }
}

void TAction::SetChecked(bool Value) {
  if (Value != FChecked) {
    FChecked = Value;
    Change();
  }
}

void TAction::SetHint(const String& Value) {
  if (Value != FHint) {
    FHint = Value;
    Change();
  }
}

void TAction::SetImageIndex(Integer Value) {
  if (Value != FImageIndex) {
    FImageIndex = Value;
    Change();
  }
}

void TAction::SetShortCut(TShortCut Value) {
  if (Value == FShortCut)
    return;
  FShortCut = Value;
  ApplyShortCut();
  Change();
}

// The result of Update is ignored: what counts is FEnabled, read afterwards so that a handler can
// still disable the action at the last moment.
bool TAction::UpdateAndExecute() {
  const auto alive = Alive();
  Update();
  return *alive && FEnabled && Execute();  // an update handler may free it
}

void TAction::ApplyShortCut() {
  if (ComponentState().Contains(csLoading))
    return;  // Loaded does it, once the owner form is whole
  // The old shortcut goes before the checks below, so clearing the key or leaving the list also
  // removes it.
  delete std::exchange(FShortcutObject, nullptr);
  auto* form = dynamic_cast<TWinControl*>(Owner());
  const QKeySequence keys = vcl::KeySequenceOf(FShortCut);
  if (!ActionList() || !form || keys.isEmpty() || !form->Widget())
    return;
  auto* s = new QShortcut(keys, form->Widget());
  s->setContext(Qt::WindowShortcut);
  QObject::connect(s, &QShortcut::activated, [this] { vcl::Guarded([this] { UpdateAndExecute(); }); });
  FShortcutObject = s;
}

// Each default given here equals the field's initializer in the class; change the two together.
FV_PUBLISHED(TAction,
  .Prop("Caption", &TAction::Caption, &TAction::SetCaption)
  .Prop("Checked", &TAction::Checked, &TAction::SetChecked).Default(false)
  .Prop("Enabled", &TAction::Enabled, &TAction::SetEnabled).Default(true)
  .Prop("Hint", &TAction::Hint, &TAction::SetHint)
  .Prop("ImageIndex", &TAction::ImageIndex, &TAction::SetImageIndex).Default(-1)
  .Prop("ShortCut", &TAction::ShortCut, &TAction::SetShortCut).Default(0)
  .Prop("Visible", &TAction::Visible, &TAction::SetVisible).Default(true))

// ------------------------------------------------------------- TActionList
void TActionList::AfterConstruction() {
  TComponent::AfterConstruction();
  // The dispatcher's instance is null until the application exists, so this must come before the
  // connect.
  vcl::EnsureQtApp();
  // Whenever the loop is about to wait, the actions are brought up to date.
  FIdle = new QObject;
  // FIdle is the connection's context: deleting it disconnects the lambda, which holds this.
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, FIdle,
                   [this] { vcl::Guarded([this] { UpdateActions(); }); });
}

void TActionList::BeforeDestruction() {
  delete std::exchange(FIdle, nullptr);
  // SetActionList(nullptr) takes the action out of FActions, so each pass shortens the vector and
  // the loop ends.
  while (!FActions.empty())
    FActions.back()->SetActionList(nullptr);
  TComponent::BeforeDestruction();
}

TContainedAction* TActionList::Actions(int Index) const {
  // Valid indexes run from 0 to ActionCount() - 1: with three actions, 3 and -1 both throw.
  if (Index < 0 || Index >= ActionCount())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FActions[static_cast<std::size_t>(Index)];
}

void TActionList::UpdateActions() {
  if (State != 0 || ComponentState().Contains(csLoading) || ComponentState().Contains(csDestroying))
    return;
  // An update handler may free other actions: those have left the list.
  // It may free the list too: the update ends there.
  const auto alive = Alive();
  // The copy keeps the loop valid while handlers change FActions. With A, B and C, if A's handler
  // frees B, the lookup no longer finds B, which is skipped without being dereferenced, and C is
  // still updated. An action added meanwhile waits for the next pass.
  const std::vector<TContainedAction*> actions = FActions;
  for (TContainedAction* a : actions) {
    if (std::find(FActions.begin(), FActions.end(), a) != FActions.end())
      a->Update();
    // Tested after each update, because the next lookup reads FActions, a member of the list
    // itself.
    if (!*alive)
      return;
  }
}

// Without a handler the result is false, which sends TContainedAction::Update on to the action's
// own OnUpdate.
bool TActionList::UpdateAction(TBasicAction* Action) {
  bool handled = false;
  if (OnUpdate)
    OnUpdate(Action, handled);
  return handled;
}

void TActionList::GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) {
  // Iterates over a copy, so Proc may move actions in or out of the list.
  const std::vector<TContainedAction*> actions = FActions;
  for (TContainedAction* a : actions)
    if (a->Owner() == Root)
      Proc(a);
}

FV_PUBLISHED(TActionList,
  .Prop("State", &TActionList::State).Default(0)
  .Prop("OnExecute", &TActionList::OnExecute)
  .Prop("OnUpdate", &TActionList::OnUpdate))
