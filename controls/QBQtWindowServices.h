// The window services on this process's own Qt windows, a thin layer over
// platform/win's window calls: a window is a handle of rtl's window table
// (a class-library control's own handle, or one made here for any other
// widget, such as an FMX form) whose procedure lives in a slot platform/win
// manages, so subclassing goes through GWLP_WNDPROC and the control's own
// WindowProc still handles its messages below the subclass. The widget's Qt
// events reach its window as messages (moves as WM_MOVE, sizes as WM_SIZE,
// showing and hiding as WM_SHOWWINDOW, the client position and size in
// LParam) and as window events for the event hook (location, show, hide,
// state, stacking and activation). A glow window is made by platform/win's
// CreateWindowEx (class "QBGlowOnTopWnd", WS_EX_LAYERED | WS_EX_TRANSPARENT,
// WS_POPUPWINDOW, owned by its owner: a frameless, translucent,
// input-transparent tool window transient for it), given its picture by
// UpdateLayeredWindow and ended by DestroyWindow. X11 reports no
// start or end of a move or a resize: those events come only from a window
// system that has them.
//
// Threads: the main thread (the one running Qt's loop and rtl's queue).
// Ownership: the services own the glow windows they make, the handles they
// made for widgets, the procedures they made for subclassing, and their
// timers; widgets and controls are registered by the program and stay the
// program's (a widget that goes takes its handle along).
#pragma once

#include <memory>

#include "controls/FMX.QBTransparentControl.h"

class QWidget;
class TWinControl;

class TQBQtWindowServices : public IQBWindowServices {
public:
  TQBQtWindowServices();
  ~TQBQtWindowServices() override;
  // The handle of a window (made on first use; the same widget keeps it).
  QBHWND Register(QWidget* Widget);
  // A class-library control's own handle; its WindowProc is the window's
  // procedure (subclasses go above it).
  QBHWND Register(TWinControl* Control);
  QWidget* WidgetOf(QBHWND Wnd) const;

  NativeUInt SetWinEventHook(std::function<void(QBHWND, Cardinal)> Callback) override;
  void UnhookWinEvent(NativeUInt Hook) override;
  bool IsChild(QBHWND AParent, QBHWND AChild) override;
  TQBWndProc GetWindowProc(QBHWND Wnd) override;
  void SetWindowProc(QBHWND Wnd, TQBWndProc Proc) override;
  NativeInt SendMessage(QBHWND Wnd, Cardinal Msg, NativeUInt WParam, NativeInt LParam) override;
  QBHWND CreateGlowWindow(QBHWND AOwner) override;
  void DestroyWindow(QBHWND Wnd) override;
  TQBPoint ClientToScreen(QBHWND Wnd, TQBPoint P) override;
  void MoveWindow(QBHWND Wnd, TQBPoint Pos, TQBSize Size) override;
  void ShowWindow(QBHWND Wnd, bool Show) override;
  void UpdateLayered(QBHWND Wnd, TQBPoint APos, TQBSize ASize, NativeUInt ABmpDC, TQBPoint ABmpPos) override;
  NativeUInt StartTimer(Cardinal IntervalMs, std::function<void()> OnTick) override;
  void StopTimer(NativeUInt Id) override;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

// An FMX bitmap's pixels as a glow's picture: a 32-bit DIB section with a
// copy of them (premultiplied, as both keep them), selected into a memory
// device context for UpdateLayered. Empty (DC() 0) for an empty bitmap.
class TQBLayeredPicture {
public:
  explicit TQBLayeredPicture(const fmx::TBitmap* ABitmap);
  ~TQBLayeredPicture();
  TQBLayeredPicture(const TQBLayeredPicture&) = delete;
  TQBLayeredPicture& operator=(const TQBLayeredPicture&) = delete;
  NativeUInt DC() const { return FDC; }

private:
  NativeUInt FDC = 0, FBitmap = 0, FStock = 0;
};
