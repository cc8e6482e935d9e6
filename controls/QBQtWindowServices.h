// The window services on this process's own Qt windows: the event hook
// reports the location, show, hide, state, stacking and activation changes of
// the registered windows (from Qt's window events), subclassing wraps a
// registered window's message procedure (moves reach it as WM_MOVE), and
// glow windows are frameless, translucent, input-transparent tool windows
// transient for their owner. X11 reports no start or end of a move or a
// resize: those events come only from a window system that has them.
//
// Threads: the main thread (the one running Qt's loop). Ownership: the
// services own the glow windows they make and their timers; windows are
// registered by the program and stay the program's.
#pragma once

#include <memory>

#include "controls/FMX.QBTransparentControl.h"

class QWidget;

class TQBQtWindowServices : public IQBWindowServices {
public:
  TQBQtWindowServices();
  ~TQBQtWindowServices() override;
  // The handle of a window (made on first use; the same widget keeps it).
  QBHWND Register(QWidget* Widget);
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
  void UpdateLayered(QBHWND Wnd, TQBPoint APos, TQBSize ASize, const fmx::TBitmap* ABitmap, TQBPoint ABmpPos) override;
  NativeUInt StartTimer(Cardinal IntervalMs, std::function<void()> OnTick) override;
  void StopTimer(NativeUInt Id) override;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};
