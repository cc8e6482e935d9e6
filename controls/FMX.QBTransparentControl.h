// The bitmap-buffered step of the FMX control chain (paints through an
// off-screen bitmap and the drawing hook PaintToCanvas, draws as a layer,
// tells listeners when its name changes), the base of property objects of
// such controls, and native-window services for controls that live on a
// window they do not own: shared subclassing of a window, one process-wide
// window-event hook shared by all clients, a click-through glow window that
// follows its owner, and a delayed notification per window.
//
// The native windows are reached through IQBWindowServices, set once by the
// program (QBSetWindowServices); without one, hooks and glow windows do
// nothing. The window system reports: foreground (3), move/size start and
// end (10, 11), scrolling start and end (18, 19), show, hide, reorder
// ($8002..$8004), state and location change ($800A, $800B).
//
// Threads: the user-interface thread only (the services deliver events and
// messages there). Ownership: the unit's lists own the shared hooks; a
// client (TQBMessageHook) owns its window references and, when freed,
// unhooks itself from every window it still holds; a glow window owns its
// client and its native window; a delayed-notify node owns its timer and is
// freed once no request is left and no tick of it is being delivered.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "controls/FMX.QBControlDrawLayers.h"

using QBHWND = NativeUInt;

struct TQBWindowMessage {
  Cardinal Msg = 0;
  NativeUInt WParam = 0;
  NativeInt LParam = 0;
  NativeInt Result = 0;
};
using TQBWndProc = std::function<void(QBHWND Wnd, TQBWindowMessage& Message)>;

constexpr Cardinal QB_EVENT_FOREGROUND = 3, QB_EVENT_MOVESIZESTART = 10, QB_EVENT_MOVESIZEEND = 11,
                   QB_EVENT_SCROLLINGSTART = 18, QB_EVENT_SCROLLINGEND = 19, QB_EVENT_SHOW = 0x8002,
                   QB_EVENT_HIDE = 0x8003, QB_EVENT_REORDER = 0x8004, QB_EVENT_STATECHANGE = 0x800A,
                   QB_EVENT_LOCATIONCHANGE = 0x800B;
constexpr Cardinal QB_WM_MOVE = 3, QB_WM_HSCROLL = 0x114, QB_WM_VSCROLL = 0x115, QB_WM_HOOKWINDOW = 0x80C8,
                   QB_WM_UNHOOKWINDOW = 0x80CA;

// The window class of glow windows.
constexpr char QBGlowWindowClass[] = "QBGlowOnTopWnd";

// What the window system offers the services.
class IQBWindowServices {
public:
  virtual ~IQBWindowServices() = default;
  // The process-wide event hook: the callback gets (window, event).
  virtual NativeUInt SetWinEventHook(std::function<void(QBHWND, Cardinal)> Callback) = 0;
  virtual void UnhookWinEvent(NativeUInt Hook) = 0;
  // Whether AChild lies (at any depth) inside AParent.
  virtual bool IsChild(QBHWND AParent, QBHWND AChild) = 0;
  virtual TQBWndProc GetWindowProc(QBHWND Wnd) = 0;
  virtual void SetWindowProc(QBHWND Wnd, TQBWndProc Proc) = 0;
  // Through the window's current procedure; Result comes back.
  virtual NativeInt SendMessage(QBHWND Wnd, Cardinal Msg, NativeUInt WParam, NativeInt LParam) = 0;
  // A frameless, translucent, input-transparent window kept above AOwner
  // (of the window class QBGlowWindowClass).
  virtual QBHWND CreateGlowWindow(QBHWND AOwner) = 0;
  virtual void DestroyWindow(QBHWND Wnd) = 0;
  virtual TQBPoint ClientToScreen(QBHWND Wnd, TQBPoint P) = 0;
  virtual void MoveWindow(QBHWND Wnd, TQBPoint Pos, TQBSize Size) = 0;
  virtual void ShowWindow(QBHWND Wnd, bool Show) = 0;
  // The window's picture: ASize pixels from ABmpPos of the bitmap selected
  // into the device context ABmpDC (premultiplied alpha), at APos (screen).
  virtual void UpdateLayered(QBHWND Wnd, TQBPoint APos, TQBSize ASize, NativeUInt ABmpDC, TQBPoint ABmpPos) = 0;
  // A repeating timer on the user-interface thread; its id (never 0).
  virtual NativeUInt StartTimer(Cardinal IntervalMs, std::function<void()> OnTick) = 0;
  virtual void StopTimer(NativeUInt Id) = 0;
};

// The services the unit uses (not owned; nullptr: none). Set before any hook
// is made and cleared after the last is gone.
void QBSetWindowServices(IQBWindowServices* Services);
IQBWindowServices* QBWindowServices();

// ------------------------------------------------------------ the control
class TQBTransparentControl : public TQBControlDrawLayer {
  FV_CLASS(TQBTransparentControl, TQBControlDrawLayer)
  explicit TQBTransparentControl(TComponent* AOwner) : TQBControlDrawLayer(AOwner) {}

  // The drawing hook: scale 1.0 and ALayer False when the control paints
  // itself; ALayer True when drawn as a layer.
  virtual void PaintToCanvas(TQBCanvas* ACanvas, Single AScaleX, Single AScaleY, bool ALayer, bool ASecond) {}
  virtual void DrawBackGround(fmx::TCanvas* ACanvas) {}
  virtual void NameChanged(const String& AOldName, const String& ANewName) {}
  void AddNameChangeNotify(TQBPersistent* AItem) { FNameChangeNotifyList.push_back(AItem); }
  void RemoveNameChangeNotify(TQBPersistent* AItem);
  void DoRepaint() { Invalidate(); }
  void BackGroundChange() { DoRepaint(); }

  void SetName(const String& NewName) override;
  void DoLayerDraw(TQBCanvas* Canvas, Integer AWidth, Integer AHeight, Single AScaleX, Single AScaleY,
                   bool ASecond) override;

protected:
  // A fresh bitmap of the control's size: background, then PaintToCanvas
  // through a canvas implementation, then the bitmap onto the control.
  void Paint() override;

private:
  std::vector<TQBPersistent*> FNameChangeNotifyList;  // not owned
};

// A property object of such a control: the control (or object) that owns it
// is its persistent owner.
class TQBControlProperty : public TQBPersistent {
  FV_CLASS(TQBControlProperty, TQBPersistent)
  TQBControlProperty(TPersistent* AOwnerProperty, TQBTransparentControl* AOwner)
      : TQBPersistent(AOwnerProperty, AOwner->Lock()), FOwner(AOwner) {}
  TQBControlProperty(TPersistent* AOwnerProperty, TPersistent* AOwner, const Ref<IQBLock>& ALock)
      : TQBPersistent(AOwnerProperty, ALock), FOwner(AOwner) {}
  TPersistent* GetOwner() const override { return FOwner; }

protected:
  TPersistent* FOwner;
};

// ------------------------------------------------------------ window services
class TQBWindowEventHook;
class TQBWindowMessageHook;

using TQBWinNotifyEvent = std::function<void(QBHWND AWindowHandle, Cardinal AEvent)>;
using TQBMessageNotifyEvent = std::function<void(TQBWindowMessage& Message)>;

// One client: events about its monitored window, messages of the windows it hooked.
class TQBMessageHook : public TObject {
public:
  explicit TQBMessageHook(QBHWND AMonitorWnd);
  void BeforeDestruction() override;
  // Hooking a window twice delivers its messages twice until unhooked twice.
  void HookWindow(QBHWND AWnd);
  void UnhookWindow(QBHWND AWnd);
  void DoWinEvent(QBHWND AWnd, Cardinal AEvent);
  void DoMessage(TQBWindowMessage& Message);
  int HookCount(QBHWND AWnd) const;

  TQBWinNotifyEvent OnWinEvent;
  TQBMessageNotifyEvent OnMessage;

private:
  struct Item {
    TQBWindowMessageHook* Hook;
    Integer RefCount;
  };
  TQBWindowEventHook* FHook = nullptr;
  std::vector<Item> FHooks;
};

// Shared subclassing of one window.
class TQBWindowMessageHook : public TObject {
public:
  explicit TQBWindowMessageHook(QBHWND AMonitorWnd) : FMonitorWnd(AMonitorWnd) {}
  void BeforeDestruction() override;
  QBHWND MonitorWnd() const { return FMonitorWnd; }
  void AddReff(TQBMessageHook* AHookSlot) { FWinSlots.push_back(AHookSlot); }
  void RemoveReff(TQBMessageHook* AHookSlot);
  void HookWindow(TQBMessageHook* AHookSlot);
  void UnhookWindow(TQBMessageHook* AHookSlot);
  void ParentWndProc(QBHWND Wnd, TQBWindowMessage& Message);
  bool Subclassed() const { return FSubclassed; }

private:
  QBHWND FMonitorWnd;
  TQBWndProc FPrevParentWndProc;
  bool FSubclassed = false;
  std::vector<TQBMessageHook*> FMessageSlots, FWinSlots;
  // False once freed: a delivery whose clients freed the hook stops.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// Shared event dispatch for one monitored window.
class TQBWindowEventHook : public TObject {
public:
  explicit TQBWindowEventHook(QBHWND AMonitorWnd) : FMonitorWnd(AMonitorWnd) {}
  QBHWND MonitorWnd() const { return FMonitorWnd; }
  void AddReff(TQBMessageHook* AHookSlot) { FWinSlots.push_back(AHookSlot); }
  void RemoveReff(TQBMessageHook* AHookSlot);
  // Passes the listed events of the window itself or of its ancestors on.
  void DoWinEventProc(QBHWND AWnd, Cardinal AEvent);
  int ClientCount() const { return static_cast<int>(FWinSlots.size()); }

private:
  QBHWND FMonitorWnd;
  std::vector<TQBMessageHook*> FWinSlots;
};

// How many shared hooks exist (for tests and diagnostics).
int QBWindowEventHookCount();
int QBWindowMessageHookCount();
bool QBWinEventHookInstalled();

using TQBGlowUpdateNotifyEvent = std::function<void(QBHWND AWndHandle)>;

class TQBGlowWindow : public TObject {
public:
  TQBGlowWindow(QBHWND AOwnerWnd, TQBPoint APos, TQBSize ASize);
  void BeforeDestruction() override;
  void UpdateBounds(TQBPoint APos, TQBSize ASize);
  // Shows ASize pixels from ABmpPos of the bitmap selected into the device
  // context ABmpHandle at APos of the owner's client area.
  void UpdateLayered(TQBPoint APos, TQBPoint ABmpPos, TQBSize ASize, NativeUInt ABmpHandle);
  void SetVisible(bool Value);
  virtual void UpdateShape(QBHWND AWnd);
  void UpdatePos();
  QBHWND Handle() const { return FHWnd; }
  Integer InHook() const { return FInHook; }
  TQBMessageHook* Hook() const { return FHook.get(); }
  bool Visible() const { return FVisible; }

  TQBGlowUpdateNotifyEvent OnGlowUpdate;

private:
  void WinEvent(QBHWND AWnd, Cardinal AEvent);
  void DoMessage(TQBWindowMessage& Message);
  void WndProc(QBHWND Wnd, TQBWindowMessage& Message);
  QBHWND FOwnerHWnd, FHWnd = 0;
  TQBPoint FPos;
  TQBSize FSize;
  bool FVisible = false;
  Integer FInHook = 0;
  std::unique_ptr<TQBMessageHook, TObjectFree> FHook;
  TQBWndProc FPrevWndProc;
};

// One client's request to be called back (every 800 ms) for a window; the
// requests of one window share one timer, restarted by each new request.
class TQBDelayCreateNotify : public TObject {
public:
  TQBDelayCreateNotify(QBHWND AOwnerWnd, TNotifyEvent AOnTimer);
  void BeforeDestruction() override;
  QBHWND MonitorWnd() const { return FMonitorWnd; }
  TNotifyEvent FOnTimer;

private:
  QBHWND FMonitorWnd;
};

int QBDelayCreateNotifyNodeCount();
