// Popup menus: a TPopupMenu holds a tree of TMenuItem (read as its children
// from a form file) and shows it as a Qt menu at a screen point (Popup), or
// when the user asks for the context menu of a control whose PopupMenu it is.
// An item whose caption is "-" is a separator; an item linked to an action
// shows the action's caption, state and shortcut and runs it when chosen.
//
// Ownership: items are owned by their owner (the form); an item's parent
// only refers to its children. Freeing an item takes it out of its parent;
// freeing a parent frees the children that have no owner and takes the
// others out. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/vcl/ActnList.h"

class TMenuItem : public TComponent {
  FV_CLASS(TMenuItem, TComponent)
  explicit TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}
  void BeforeDestruction() override;

  String Caption;
  bool Enabled = true;
  bool Visible = true;
  bool Checked = false;
  TShortCut ShortCut = scNone;
  Integer ImageIndex = -1;
  TNotifyEvent OnClick;
  // Linking copies the action's caption and state now and after each change.
  TBasicAction* Action() const { return FAction; }
  void SetAction(TBasicAction* Value);
  bool IsLine() const { return Caption == "-"; }
  // Runs the action (when linked) or OnClick; nothing when disabled.
  virtual void Click();

  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int Index) const;
  TMenuItem* Parent() const { return FParent; }
  void Add(TMenuItem* Item);
  void Insert(int Index, TMenuItem* Item);
  void Remove(TMenuItem* Item);
  int IndexOf(const TMenuItem* Item) const;

  // Items are children of their menu or parent item in form files.
  void SetParentComponent(TComponent* Value) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // In form files: the sub-items that the root owns.
  void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) override;

private:
  void ActionChanged();
  std::vector<TMenuItem*> FItems;
  TMenuItem* FParent = nullptr;
  TComponent* FMenu = nullptr;  // the popup menu whose root holds this item
  TBasicAction* FAction = nullptr;
  friend class TPopupMenu;
};

class TPopupMenu : public TComponent {
  FV_CLASS(TPopupMenu, TComponent)
  explicit TPopupMenu(TComponent* AOwner);
  void BeforeDestruction() override;

  // The invisible root whose children are the menu's items (owned).
  TMenuItem* Items() const { return FItems; }
  // Shows the menu at screen point X, Y until the user chooses or leaves;
  // the chosen item is clicked after the menu closed.
  virtual void Popup(Integer X, Integer Y);
  // In form files: the items that the root owns.
  void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) override;
  // The control whose context menu showed it last.
  TComponent* PopupComponent = nullptr;
  bool AutoPopup = true;
  TNotifyEvent OnPopup;


private:
  TMenuItem* FItems;
};
