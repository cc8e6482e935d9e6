// Controls: the base of everything a form shows.
//
// A control owns its QWidget: it is made in AfterConstruction (on the main
// thread) and deleted in BeforeDestruction, so no widget outlives its control.
// Widget() hands out that pointer (valid until the control is freed; main
// thread only). A control's widget is a child of its parent's widget; freeing
// a windowed control first takes its child controls out of it (their Parent
// becomes nil), so Qt never deletes a widget a control still holds.
//
// Positions and sizes are the control's own (Left, Top, Width, Height, in
// device pixels, relative to the parent's client area); the widget follows
// them. Align and Anchors place children when the parent's size changes.
//
// Threads: every call that reads or changes a widget must come from the main
// thread (rtl::IsMainThread); from another thread it raises EInvalidOperation
// and touches nothing. Exceptions that leave an event handler go to
// Application()->HandleException and never unwind through Qt.
//
// Windowed controls (TWinControl) own a window handle from rtl's window table
// whose procedure is WindowProc (replaceable; WndProc is the default), and
// register it with win::RegisterWindow.
#pragma once

#include <functional>
#include <vector>

#include "platform/vcl/Graphics.h"
#include "rtl/Messages.h"

class QWidget;
class TWinControl;
class TPopupMenu;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
FV_ENUM_INFO(TAlign, alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom)
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
FV_ENUM_INFO(TAnchorKind, akLeft, akTop, akRight, akBottom)
using TAnchors = TSet<TAnchorKind>;
enum TMouseButton { mbLeft, mbRight, mbMiddle };
FV_ENUM_INFO(TMouseButton, mbLeft, mbRight, mbMiddle)
enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
FV_ENUM_INFO(TShiftStateFlag, ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble)
using TShiftState = TSet<TShiftStateFlag>;
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
FV_ENUM_INFO(TBevelCut, bvNone, bvLowered, bvRaised, bvSpace)

using TModalResult = Integer;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                       mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrClose = 11;
const TTypeInfo* TypeInfo_TModalResult();

// Virtual key codes of the keys the controls handle.
constexpr Word VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
               VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
               VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70,
               VK_F2 = 0x71;

using TMouseEvent = TEventHandler<void(TObject* Sender, TMouseButton Button, TShiftState Shift, Integer X, Integer Y)>;
using TMouseMoveEvent = TEventHandler<void(TObject* Sender, TShiftState Shift, Integer X, Integer Y)>;
using TKeyEvent = TEventHandler<void(TObject* Sender, Word& Key, TShiftState Shift)>;
using TKeyPressEvent = TEventHandler<void(TObject* Sender, char& Key)>;

// Raises EInvalidOperation unless called on the main thread.
void CheckMainThread(const char* What);

namespace vcl {
// What a root writes after its own properties in a form file: the
// components it owns that no other of them writes as its child (controls go
// inside their parent, actions inside their list, menu items inside their
// menu or parent item), in the order the root owns them.
void GetRootChildren(TComponent* Root, const std::function<void(TComponent*)>& Proc);
}  // namespace vcl

class TSizeConstraints : public TPersistent {
  FV_CLASS(TSizeConstraints, TPersistent)
  TSizeConstraints() = default;
  void Assign(TPersistent* Source) override;
  Integer MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;  // 0: no bound
  std::function<void()> OnChange;
  // Width and height held to the bounds.
  void Apply(Integer& W, Integer& H) const;
};

class TControl : public TComponent {
  FV_CLASS(TControl, TComponent)
  explicit TControl(TComponent* AOwner);
  ~TControl() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void SetParentComponent(TComponent* Value) override;
  // Shows the font and colours read (changes while loading wait for it).
  void Loaded() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* AParent);

  Integer Left() const { return FLeft; }
  Integer Top() const { return FTop; }
  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  void SetLeft(Integer V) { SetBounds(V, FTop, FWidth, FHeight); }
  void SetTop(Integer V) { SetBounds(FLeft, V, FWidth, FHeight); }
  void SetWidth(Integer V) { SetBounds(FLeft, FTop, V, FHeight); }
  void SetHeight(Integer V) { SetBounds(FLeft, FTop, FWidth, V); }
  virtual void SetBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight);
  TRect BoundsRect() const { return TRect{FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
  virtual Integer ClientWidth() const { return FWidth; }
  virtual Integer ClientHeight() const { return FHeight; }
  void SetClientWidth(Integer V);
  void SetClientHeight(Integer V);
  TRect ClientRect() const { return TRect{0, 0, ClientWidth(), ClientHeight()}; }
  TPoint ClientToScreen(TPoint P) const;

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value);
  TSizeConstraints* Constraints() const { return FConstraints; }

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  // Visible and every parent visible.
  bool Showing() const;
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool Value);

  // The control's text (a label's or button's caption, a form's title, an
  // edit's contents).
  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  const String& Text() const { return FCaption; }
  void SetText(const String& Value) { SetCaption(Value); }
  const String& Hint() const { return FHint; }
  void SetHint(const String& Value);
  bool ShowHint = false;

  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool Value);
  TFont* Font() const { return FFont; }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool Value);

  // The menu shown on the control's context-menu request; freeing the menu
  // clears it (free notification).
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  TNotifyEvent OnClick, OnDblClick, OnResize;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;

  virtual void Click();
  virtual void DblClick();
  void Invalidate();
  void Repaint();
  void Update();
  void BringToFront();
  void SendToBack();
  // Draws the control (and its children) into a 32-bit image of its size,
  // as the screen would show it; for tests and previews.
  std::vector<Cardinal> GrabPixels(Integer& W, Integer& H);

  // The widget; nullptr before AfterConstruction and after BeforeDestruction.
  // Main thread only (EInvalidOperation otherwise).
  QWidget* Widget() const;

protected:
  friend struct VclWidgetAccess;
  friend class TWinControl;
  // Makes the control's widget (a child of parent, which may be null).
  virtual QWidget* CreateWidget(QWidget* AParent);
  // Called after the text, colour or font changed, to show them.
  virtual void TextChanged();
  virtual void ColorChanged();
  virtual void FontChanged();
  virtual void Resize();
  // The widget's size changed from outside (a user resizing a window).
  virtual void WidgetResized(Integer W, Integer H);
  virtual void WidgetMoved(Integer X, Integer Y) {}
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, Integer X, Integer Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, Integer X, Integer Y);
  virtual void MouseMove(TShiftState Shift, Integer X, Integer Y);
  // Draws what Qt's widget does not (bevels, custom painting); called inside
  // the widget's paint event with a QPainter* (void* keeps Qt out of here).
  virtual void PaintOver(void* Painter) {}
  virtual bool PaintsOver() const { return false; }
  // Whether a left button released over the control is a click (controls
  // whose Qt widget reports clicks itself say no).
  virtual bool ClickOnMouseUp() const { return true; }
  // The colour and font in effect (the parent's when ParentColor/ParentFont).
  TColor EffectiveColor() const;
  const TFont* EffectiveFont() const;
  void ParentFontChanged();
  void ParentColorChanged();
  void UpdateWidgetGeometry();
  void RequestAlign();
  void ApplyPalette();

  TWinControl* FParent = nullptr;
  QWidget* FWidget = nullptr;
  Integer FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  // Distances kept by right/bottom anchors, taken when the parent's size was set.
  Integer FAnchorRight = 0, FAnchorBottom = 0, FAnchorParentW = -1, FAnchorParentH = -1;
  TAlign FAlign = alNone;
  TAnchors FAnchors = {akLeft, akTop};
  bool FVisible = true;
  bool FEnabled = true;
  String FCaption;
  String FHint;
  TColor FColor = clWindow;
  bool FParentColor = true;
  bool FParentFont = true;
  TFont* FFont = nullptr;  // owned
  TPopupMenu* FPopupMenu = nullptr;
  TSizeConstraints* FConstraints = nullptr;  // owned
  bool FWidgetTransparent = false;  // a graphic control: the parent's background shows
  bool FLooksPending = false;       // font or colours changed while loading
};

class TGraphicControl : public TControl {
  FV_CLASS(TGraphicControl, TControl)
  explicit TGraphicControl(TComponent* AOwner);
};

class TWinControl : public TControl {
  FV_CLASS(TWinControl, TControl)
  explicit TWinControl(TComponent* AOwner);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // The window handle (never 0 after construction).
  HWND Handle() const { return FHandle; }
  bool HandleAllocated() const { return FHandle != 0; }
  // Messages sent or posted to Handle reach WindowProc; replace it to see
  // them first (call the saved one for the rest). The default is WndProc.
  TWndMethod WindowProc;
  virtual void WndProc(TMessage& Message);
  // What a message nobody handled gets (Result 0).
  virtual void DefaultHandler(TMessage& Message);
  LRESULT Perform(UINT Msg, WPARAM WParam, LPARAM LParam);

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const;

  Integer TabOrder() const { return FTabOrder; }
  void SetTabOrder(Integer Value);
  bool TabStop = true;
  void SetFocus();
  bool Focused() const;
  bool CanFocus() const;

  // Places the aligned and anchored children in the client area.
  void AlignControls();
  void DisableAlign() { ++FAlignLevel; }
  void EnableAlign();
  // The part of the client area aligned children share (a panel keeps its
  // bevels out of it).
  virtual TRect AlignRect() const { return ClientRect(); }

  // In form files: the root's top-level components, then any control's
  // children that the root owns.
  void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) override;

  TNotifyEvent OnEnter, OnExit;
  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;

  void Loaded() override;

protected:
  friend class TControl;
  friend struct VclWidgetAccess;
  void InsertControl(TControl* C);
  void RemoveControl(TControl* C);
  // The parent window handle recorded in the window registry.
  virtual HWND RegistryParent() const;
  virtual bool RegistryTopLevel() const { return false; }
  void UpdateRegistry();
  // Gives back the window handle (unregistered, its queue entries dropped).
  void ReleaseHandle();
  // A key reached this control: OnKeyDown and friends; true when consumed.
  virtual bool KeyDown(Word& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);

  HWND FHandle = 0;
  std::vector<TControl*> FControls;  // children, in z-order (back first)
  Integer FTabOrder = -1;
  int FAlignLevel = 0;
  bool FAligning = false;
};

class TCustomControl : public TWinControl {
  FV_CLASS(TCustomControl, TWinControl)
  explicit TCustomControl(TComponent* AOwner);
};
