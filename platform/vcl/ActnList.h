// Actions: commands that buttons and menu items share. An action list
// (TActionList) holds actions (TAction) read as its children from a form
// file; each action has a caption, an enabled state and a shortcut that the
// controls linked to it (TButton::Action, TMenuItem::Action) show and
// follow. Before a user can see or use them, actions are updated: whenever
// the message loop has nothing left to do, and before a shortcut or menu
// runs one, the list's OnUpdate (list-wide) or else the action's OnUpdate
// sets their state.
//
// Ownership: actions are owned by their owner (the form), the list only
// refers to them; freeing either unlinks the other. An action tells its
// linked controls through free notifications. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Controls.h"

class QObject;
class TActionList;

// A shortcut: a virtual key plus scShift, scCtrl and scAlt.
using TShortCut = Word;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scNone = 0;
TShortCut ShortCut(Word Key, TShiftState Shift);

class TBasicAction : public TComponent {
  FV_CLASS(TBasicAction, TComponent)
  explicit TBasicAction(TComponent* AOwner) : TComponent(AOwner) {}
  void BeforeDestruction() override;

  // Runs OnExecute; false when there is none.
  virtual bool Execute();
  // Runs OnUpdate; false when there is none.
  virtual bool Update();
  TNotifyEvent OnExecute, OnUpdate;

  // Client is told (Changed) after every change of what it shows, until it
  // is freed or unregisters.
  void RegisterChanges(TComponent* Client, std::function<void()> Changed);
  void UnRegisterChanges(TComponent* Client);
  void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
  void Change();

private:
  struct Client {
    TComponent* Component;
    std::function<void()> Changed;
  };
  std::vector<Client> FClients;
};

// Points a client's action field at Value: the action it had forgets the
// client; the new one tells it of every change (Changed), and once at once.
void LinkAction(TComponent* AClient, TBasicAction*& AField, TBasicAction* Value, std::function<void()> Changed);

class TContainedAction : public TBasicAction {
  FV_CLASS(TContainedAction, TBasicAction)
  explicit TContainedAction(TComponent* AOwner) : TBasicAction(AOwner) {}
  void BeforeDestruction() override;
  TActionList* ActionList() const { return FActionList; }
  void SetActionList(TActionList* Value);
  String Category;
  // Actions are children of their list in form files.
  void SetParentComponent(TComponent* Value) override;
  // The list's OnUpdate (OnExecute) first; the action's own when the list
  // did not handle it.
  bool Update() override;
  bool Execute() override;

private:
  friend class TActionList;
  TActionList* FActionList = nullptr;
};

class TAction : public TContainedAction {
  FV_CLASS(TAction, TContainedAction)
  explicit TAction(TComponent* AOwner) : TContainedAction(AOwner) {}
  void BeforeDestruction() override;
  void Loaded() override;

  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  const String& Hint() const { return FHint; }
  void SetHint(const String& Value);
  Integer ImageIndex() const { return FImageIndex; }
  void SetImageIndex(Integer Value);
  // Pressed while the owner form is the active window, it updates the action
  // and runs it when enabled (before the focused control sees the key).
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut Value);

  // Updates, then runs the action when it is enabled; the result of Execute.
  bool UpdateAndExecute();

private:
  friend class TContainedAction;
  void ApplyShortCut();
  String FCaption, FHint;
  bool FEnabled = true, FVisible = true, FChecked = false;
  Integer FImageIndex = -1;
  TShortCut FShortCut = scNone;
  QObject* FShortcutObject = nullptr;  // the Qt shortcut, on the owner form's window
};

using TActionEvent = TEventHandler<void(TBasicAction* Action, bool& Handled)>;

class TActionList : public TComponent {
  FV_CLASS(TActionList, TComponent)
  explicit TActionList(TComponent* AOwner) : TComponent(AOwner) {}
  void AfterConstruction() override;
  void BeforeDestruction() override;

  int ActionCount() const { return static_cast<int>(FActions.size()); }
  TContainedAction* Actions(int Index) const;
  // Updates every action (as the idle loop does).
  void UpdateActions();
  // Asks OnUpdate; true when it handled the action.
  bool UpdateAction(TBasicAction* Action);
  // In form files: the actions of the list that the root owns.
  void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) override;
  TActionEvent OnUpdate, OnExecute;
  Integer State = 0;  // 0: updates run; otherwise they are suspended


private:
  friend class TContainedAction;
  std::vector<TContainedAction*> FActions;
  QObject* FIdle = nullptr;  // the idle connection's context
};
