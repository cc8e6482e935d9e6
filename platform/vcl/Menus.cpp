/*
 * Keeps menu items in a tree of plain pointers, copies the state of a linked action into its item,
 * and builds a temporary Qt menu from the tree each time it is shown. Popup runs OnPopup, lets
 * FillMenu turn the visible items into entries, waits in the menu's own loop and then clicks the
 * item behind the chosen entry. Handlers and action updates may free items or the menu itself on
 * the way, so a watch component and an alive flag are asked again after such calls, before the
 * pointers are used.
 */
#include "platform/vcl/Menus.h"

#include <QMenu>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/vcl/VclQt.h"
#include "rtl/Scope.h"

// --------------------------------------------------------------- TMenuItem
void TMenuItem::BeforeDestruction() {
  SetAction(nullptr);
  if (FParent)
    FParent->Remove(this);
  // Remove comes before Free, so the child's own BeforeDestruction finds no parent and leaves this
  // list alone. It also shortens the list on every pass, which ends the loop.
  while (!FItems.empty()) {
    TMenuItem* child = FItems.back();
    Remove(child);
    if (!child->Owner())
      child->Free();
  }
  TComponent::BeforeDestruction();
}

void TMenuItem::SetAction(TBasicAction* Value) {
  LinkAction(this, FAction, Value, [this] { ActionChanged(); });
}

void TMenuItem::ActionChanged() {
  // With no action, or one that is not a TAction, nothing is written: the item keeps the values it
  // has, including those copied from an earlier action.
  if (auto* a = dynamic_cast<TAction*>(FAction)) {
    Caption = a->Caption();
    Enabled = a->Enabled();
    Visible = a->Visible();
    Checked = a->Checked();
    ShortCut = a->ShortCut();
    ImageIndex = a->ImageIndex();
  }
}

void TMenuItem::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FAction)
    FAction = nullptr;
}

void TMenuItem::Click() {
  CheckMainThread("choose a menu item");
  if (!Enabled)
    return;
  // OnClick is not looked at while an action is linked, whatever kind of action it is.
  if (FAction) {
    if (auto* a = dynamic_cast<TAction*>(FAction))
      a->UpdateAndExecute();
    else
      FAction->Execute();
  } else if (OnClick) {
    OnClick(this);
  }
}

TMenuItem* TMenuItem::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<std::size_t>(Index)];
}

void TMenuItem::Add(TMenuItem* Item) { Insert(Count(), Item); }

void TMenuItem::Insert(int Index, TMenuItem* Item) {
  if (!Item || Item == this)
    throw EInvalidOperation("Cannot insert a menu item into itself");
  // Walks from this item up to the root. Taking in an ancestor would close a ring, and the
  // recursion of FillMenu would never end.
  for (const TMenuItem* p = this; p; p = p->FParent)
    if (p == Item)
      throw EInvalidOperation("Cannot insert a menu item into one of its own items");
  if (Item->FParent)
    Item->FParent->Remove(Item);
  // Clamped after the old parent let go, since that may be this item: with three children, Add of
  // the first passes 3, Remove leaves two, and the index becomes 2, the new end.
  Index = std::clamp(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
}

// Only undoes the link and never frees Item. An item that is not a child here is ignored.
void TMenuItem::Remove(TMenuItem* Item) {
  const auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end())
    return;
  FItems.erase(it);
  Item->FParent = nullptr;
}

int TMenuItem::IndexOf(const TMenuItem* Item) const {
  const auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TMenuItem::SetParentComponent(TComponent* Value) {
  if (auto* item = dynamic_cast<TMenuItem*>(Value))
    item->Add(this);
  else if (auto* menu = dynamic_cast<TPopupMenu*>(Value))
    menu->Items()->Add(this);
}

void TMenuItem::GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) {
  // Works on a copy, so Proc may add or remove children during the walk.
  const std::vector<TMenuItem*> items = FItems;
  for (TMenuItem* i : items)
    if (i->Owner() == Root)
      Proc(i);
}

FV_PUBLISHED(TMenuItem,
  .Prop("Action", &TMenuItem::Action, &TMenuItem::SetAction)
  .Prop("Caption", &TMenuItem::Caption)
  .Prop("Checked", &TMenuItem::Checked).Default(false)
  .Prop("Enabled", &TMenuItem::Enabled).Default(true)
  .Prop("ImageIndex", &TMenuItem::ImageIndex).Default(-1)
  .Prop("ShortCut", &TMenuItem::ShortCut).Default(0)
  .Prop("Visible", &TMenuItem::Visible).Default(true)
  .Prop("OnClick", &TMenuItem::OnClick))

// -------------------------------------------------------------- TPopupMenu
TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FItems(Create<TMenuItem>(nullptr)) {}

void TPopupMenu::BeforeDestruction() {
  TComponent::BeforeDestruction();
  // Items the form owns go with the form; the root gives them up first.
  FreeAndNil(FItems);
}

namespace {

// Watches the items of a menu from its fill until it closes, so that none
// that was freed meanwhile is touched or clicked: an action's update may
// free items (or the menu) while the menu fills, timers and posted messages
// may while it is open (they run in its loop).
class TMenuItemWatch : public TComponent {
public:
  // AItems is kept by reference and must outlive the watch. Popup ensures this by declaring the
  // map before the scope guard that frees the watch.
  explicit TMenuItemWatch(std::map<QAction*, TMenuItem*>& AItems) : TComponent(nullptr), FItems(AItems) {}
  void Watch(TMenuItem* Item) {
    if (FLive.insert(Item).second)
      Item->FreeNotification(this);
  }
  // Compares addresses only, so it may be asked about an item that is already freed.
  bool Live(TMenuItem* Item) const { return FLive.contains(Item); }
  // While the menu fills, the entry of a freed item is hidden.
  void Shows(TMenuItem* Item, QAction* Entry) { FEntries[Item] = Entry; }
  // From here on the entry of a freed item stays visible, but it has left the item map, so
  // choosing it does nothing.
  void Filled() { FEntries.clear(); }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
      return;
    FLive.erase(AComponent);
    std::erase_if(FItems, [&](const auto& e) { return e.second == AComponent; });
    if (const auto it = FEntries.find(AComponent); it != FEntries.end()) {
      // Hidden rather than deleted, because the entry may belong to a submenu that FillMenu is
      // still filling.
      it->second->setVisible(false);
      FEntries.erase(it);
    }
  }

private:
  std::map<QAction*, TMenuItem*>& FItems;
  std::set<const TComponent*> FLive;
  std::map<const TComponent*, QAction*> FEntries;
};

// Fills menu with the visible items under parent; which item each action is.
// Stops once the menu is freed (menuAlive) or parent is.
void FillMenu(QMenu* menu, TMenuItem* parent, std::map<QAction*, TMenuItem*>& items, TMenuItemWatch& watch,
              const bool& menuAlive) {
  // A snapshot, since an update may change the parent's list during the loop.
  std::vector<TMenuItem*> children;
  for (int i = 0; i < parent->Count(); ++i)
    children.push_back(parent->Items(i));
  for (TMenuItem* item : children) {
    // An update may have freed or moved this item, its parent or the menu.
    if (!menuAlive || !watch.Live(parent))
      return;
    // IndexOf does not dereference item, so a freed one is skipped here before Watch touches it.
    if (parent->IndexOf(item) < 0)
      continue;
    watch.Watch(item);
    if (auto* a = dynamic_cast<TAction*>(item->Action()))
      a->Update();
    if (!menuAlive || !watch.Live(parent))
      return;
    // Live must be asked first: the other two tests read the item.
    if (!watch.Live(item) || item->Parent() != parent || !item->Visible)
      continue;
    if (item->IsLine()) {
      watch.Shows(item, menu->addSeparator());
      continue;
    }
    const QString text = QString::fromStdString(item->Caption);
    if (item->Count() > 0) {
      QMenu* sub = menu->addMenu(text);
      sub->setEnabled(item->Enabled);
      // Registered before the recursion, in which an update may free this very item. It gets no
      // place in items, so an item with children is never clicked itself.
      watch.Shows(item, sub->menuAction());
      FillMenu(sub, item, items, watch, menuAlive);
      continue;
    }
    QAction* action = menu->addAction(text);
    action->setEnabled(item->Enabled);
    // Checkable only while checked, so an unchecked item shows no empty box.
    action->setCheckable(item->Checked);
    action->setChecked(item->Checked);
    action->setShortcut(vcl::KeySequenceOf(item->ShortCut));  // shown only: the action list runs it
    action->setShortcutContext(Qt::WidgetShortcut);
    items[action] = item;
    watch.Shows(item, action);
  }
}

}  // namespace

void TPopupMenu::Popup(Integer X, Integer Y) {
  CheckMainThread("show a popup menu");
  vcl::EnsureQtApp();
  const auto alive = Alive();
  if (OnPopup) {
    OnPopup(this);
    if (!*alive)
      return;  // the handler freed this menu
  }
  QMenu menu;
  std::map<QAction*, TMenuItem*> items;
  TMenuItemWatch* watch = Create<TMenuItemWatch>(items);
  rtl::ScopeExit unwatch([watch] { watch->Free(); });
  watch->Watch(FItems);
  FillMenu(&menu, FItems, items, *watch, *alive);
  if (!*alive)
    return;  // an update freed this menu
  watch->Filled();
  if (menu.isEmpty())
    return;
  // Leaving the menu gives null, which the map does not hold. Nothing below uses this object, as
  // the popup menu may have been freed while it was open.
  QAction* chosen = menu.exec(QPoint(X, Y));
  const auto it = items.find(chosen);
  if (it == items.end())
    return;
  it->second->Click();
}

void TPopupMenu::GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) {
  FItems->GetChildren(Proc, Root);
}

FV_PUBLISHED(TPopupMenu,
  .Prop("AutoPopup", &TPopupMenu::AutoPopup).Default(true)
  .Prop("OnPopup", &TPopupMenu::OnPopup))

bool VclWidgetAccess::ContextMenu(TControl* C, QPoint GlobalPos) {
  TPopupMenu* menu = C->PopupMenu();
  if (!menu || !menu->AutoPopup)
    return false;
  // PopupComponent is set before Popup, so OnPopup can already read which control was asked.
  vcl::Guarded([&] {
    menu->PopupComponent = C;
    menu->Popup(GlobalPos.x(), GlobalPos.y());
  });
  return true;
}
