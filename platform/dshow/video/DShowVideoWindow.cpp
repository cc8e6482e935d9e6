// The video window: a control that paints the frame store, inside a
// top-level form of its own or inside the owner window IVideoWindow names.
// Mouse and key input goes to the message drain as window messages.
#include "platform/dshow/video/DShowVideoWindow.h"

#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "platform/vcl/Forms.h"
#include "rtl/Messages.h"

namespace dshow {

namespace {

// Turns the shared window state into widgets, and the input those widgets receive into posted
// window messages. ApplyNow, on the main thread, copies the state under its lock and then builds,
// places or frees the pane and its form from that copy. The pane paints straight from the shared
// pixels, so a new frame needs only a repaint. Sizes and positions that change on the widgets flow
// back into the same state. Requests to apply from other threads and requests to repaint are
// queued, with a flag each that folds repeated ones into one.
constexpr UINT WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201,
               WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
               WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208;
constexpr WPARAM MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10;

// The bits add up: the left button held with Ctrl gives 0x01 | 0x08 = 0x09. A shift state without
// a bit here is dropped.
WPARAM KeysOf(TShiftState Shift) {
  WPARAM k = 0;
  if (Shift.Contains(ssLeft))
    k |= MK_LBUTTON;
  if (Shift.Contains(ssRight))
    k |= MK_RBUTTON;
  if (Shift.Contains(ssMiddle))
    k |= MK_MBUTTON;
  if (Shift.Contains(ssShift))
    k |= MK_SHIFT;
  if (Shift.Contains(ssCtrl))
    k |= MK_CONTROL;
  return k;
}

// X fills the low word and Y the high word: (3, 4) gives 0x00040003. The masks keep the sign bits
// of a negative X out of Y's half, so (-1, 4) gives 0x0004FFFF.
LPARAM PointParam(Integer X, Integer Y) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(Y & 0xFFFF) << 16) | static_cast<std::uint32_t>(X & 0xFFFF));
}

// The windowed control with this handle among the screen's forms and their
// children; nullptr when none has it.
TWinControl* FindWinControl(TWinControl* Root, HWND Handle) {
  if (Root->Handle() == Handle)
    return Root;
  for (int i = 0; i < Root->ControlCount(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(Root->Controls(i)))
      if (TWinControl* found = FindWinControl(w, Handle))
        return found;
  return nullptr;
}

TWinControl* FindWinControl(HWND Handle) {
  TScreen* screen = Screen();
  // Zero means no window, so it is turned away before it can be compared with any control.
  if (!screen || Handle == 0)
    return nullptr;
  for (int i = 0; i < screen->FormCount(); ++i)
    if (TWinControl* found = FindWinControl(screen->Forms(i), Handle))
      return found;
  return nullptr;
}

}  // namespace

// Paints the frame store over its whole client area (the border colour while
// there is no frame) and hands its input to the message drain.
class TVideoPane final : public TCustomControl {
  FV_CLASS(TVideoPane, TCustomControl)
  explicit TVideoPane(TComponent* AOwner) : TCustomControl(AOwner) {}
  VideoShared* Shared = nullptr;

protected:
  bool PaintsOver() const override { return true; }
  void PaintOver(void* Painter) override {
    auto* p = static_cast<QPainter*>(Painter);
    const QRect target(0, 0, Width(), Height());
    std::lock_guard g(Shared->lock);
    if (Shared->pixels.empty()) {
      // Red is the low byte: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
      const auto c = static_cast<std::uint32_t>(Shared->state.borderColor);  // a COLORREF: 0x00BBGGRR
      p->fillRect(target, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
      return;
    }
    // The image wraps the stored pixels without copying them, so the lock must stay held until
    // drawImage returns; a vector resized meanwhile would leave it pointing at freed memory.
    const QImage frame(reinterpret_cast<const uchar*>(Shared->pixels.data()), Shared->width, Shared->height,
                       Shared->width * 4, QImage::Format_RGB32);
    // The frame is stretched to the target without keeping its proportions.
    p->drawImage(target, frame);
  }
  void MouseDown(TMouseButton Button, TShiftState Shift, Integer X, Integer Y) override {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    const UINT msg = Button == mbLeft ? WM_LBUTTONDOWN : Button == mbRight ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
    // Kept for DblClick, which is given no coordinates of its own.
    FLastPoint = PointParam(X, Y);
    Drain(msg, KeysOf(Shift), FLastPoint);
  }
  void DblClick() override {
    TCustomControl::DblClick();
    Drain(WM_LBUTTONDBLCLK, MK_LBUTTON, FLastPoint);
  }
  void MouseUp(TMouseButton Button, TShiftState Shift, Integer X, Integer Y) override {
    TCustomControl::MouseUp(Button, Shift, X, Y);
    const UINT msg = Button == mbLeft ? WM_LBUTTONUP : Button == mbRight ? WM_RBUTTONUP : WM_MBUTTONUP;
    Drain(msg, KeysOf(Shift), PointParam(X, Y));
  }
  void MouseMove(TShiftState Shift, Integer X, Integer Y) override {
    TCustomControl::MouseMove(Shift, X, Y);
    Drain(WM_MOUSEMOVE, KeysOf(Shift), PointParam(X, Y));
  }
  bool KeyDown(Word& Key, TShiftState Shift) override {
    const bool consumed = TCustomControl::KeyDown(Key, Shift);
    // Drain stands first so that the key is posted even when the base class has consumed it; the
    // other order would skip the call.
    return Drain(WM_KEYDOWN, Key, 1) || consumed;
  }
  void WidgetResized(Integer W, Integer H) override {
    TCustomControl::WidgetResized(W, H);
    if (Parent() && Parent() == Shared->form)
      return;  // the form's size is the window's (see FormResized)
    std::lock_guard g(Shared->lock);
    Shared->state.width = W;
    Shared->state.height = H;
  }

private:
  LPARAM FLastPoint = 0;
  // Posts an input message to the drain; false without one.
  bool Drain(UINT Msg, WPARAM WParam, LPARAM LParam) {
    OAHWND drain;
    {
      // The handle is copied so that the lock is free again before PostMessage runs.
      std::lock_guard g(Shared->lock);
      drain = Shared->state.drain;
    }
    return drain != 0 && PostMessage(static_cast<HWND>(drain), Msg, WParam, LParam);
  }
};

// The top-level frame of a video window without an owner. Its client area is
// the window's rectangle; a user moving or sizing it changes the stored state.
class TVideoForm final : public TForm {
  FV_CLASS(TVideoForm, TForm)
  explicit TVideoForm(TComponent* AOwner) : TForm(AOwner) {}
  VideoShared* Shared = nullptr;
  // True while ApplyNow places the form. Without it, a move reported before the new size is set
  // would store the old size over the requested one.
  bool Applying = false;

protected:
  void WidgetResized(Integer W, Integer H) override {
    TForm::WidgetResized(W, H);
    Store();
  }
  void WidgetMoved(Integer X, Integer Y) override {
    TForm::WidgetMoved(X, Y);
    Store();
  }

private:
  void Store() {
    if (Applying || !Shared)
      return;
    std::lock_guard g(Shared->lock);
    // Under an owner the form is hidden and the stored rectangle is the pane's.
    if (Shared->state.owner != 0)
      return;
    Shared->state.left = Left();
    Shared->state.top = Top();
    Shared->state.width = Width();
    Shared->state.height = Height();
  }
};

FV_PUBLISHED(TVideoPane, )
FV_PUBLISHED(TVideoForm, )

namespace {

// The pane goes before the form that may be its parent. Clearing both pointers makes a second call
// harmless and lets ApplyNow build the window anew.
void FreeWindow(VideoShared& sh) {
  if (sh.pane) {
    sh.pane->Free();
    sh.pane = nullptr;
  }
  if (sh.form) {
    sh.form->Free();
    sh.form = nullptr;
  }
}

void ApplyNow(VideoShared& sh) {
  VideoWindowState st;
  {
    std::lock_guard g(sh.lock);
    // Cleared in the same locked section that copies the state, so a change made after the copy
    // queues another call and is not lost.
    sh.applyQueued = false;
    if (sh.ended)
      return;
    // The widget calls below come back into WidgetResized, which takes this non-recursive mutex;
    // working from a copy avoids a deadlock.
    st = sh.state;
  }
  if (!st.connected) {
    FreeWindow(sh);
    return;
  }
  if (!sh.form) {
    auto* form = TCustomForm::CreateNew<TVideoForm>(nullptr);
    form->Shared = &sh;
    sh.form = form;
    sh.pane = Create<TVideoPane>(nullptr);
    sh.pane->Shared = &sh;
  }
  auto* form = static_cast<TVideoForm*>(sh.form);
  form->Applying = true;
  form->SetCaption(st.caption);
  // Only this program's own forms and their children are searched. A handle not found there leaves
  // the window top-level.
  TWinControl* owner = st.owner != 0 ? FindWinControl(static_cast<HWND>(st.owner)) : nullptr;
  const bool shown = st.visible && st.windowState != 0;  // SW_HIDE
  if (owner && owner != form) {
    form->Hide();
    // Alignment is dropped before the new parent is set, or alClient would spread the pane over
    // the whole owner.
    sh.pane->SetAlign(alNone);
    sh.pane->SetParent(owner);
    sh.pane->SetBounds(st.left, st.top, st.width, st.height);
    sh.pane->SetVisible(shown);
  } else {
    sh.pane->SetParent(form);
    sh.pane->SetAlign(alClient);
    // The pane may have been hidden under an owner; from here on the form's visibility decides.
    sh.pane->SetVisible(true);
    form->SetBounds(st.left, st.top, st.width, st.height);
    form->SetVisible(shown);
  }
  form->Applying = false;
  if (QWidget* w = sh.pane->Widget())
    w->setCursor(st.cursorHidden ? QCursor(Qt::BlankCursor) : QCursor());
  sh.pane->Invalidate();
}

}  // namespace

void VideoWindowApply(const std::shared_ptr<VideoShared>& shared) {
  if (rtl::IsMainThread()) {
    ApplyNow(*shared);
    return;
  }
  {
    std::lock_guard g(shared->lock);
    if (shared->applyQueued)
      return;
    shared->applyQueued = true;
  }
  rtl::Queue([shared] { ApplyNow(*shared); });
}

void VideoWindowRepaint(const std::shared_ptr<VideoShared>& shared) {
  {
    std::lock_guard g(shared->lock);
    // Three calls before the queue runs give one Invalidate, which paints the newest frame.
    if (shared->repaintQueued)
      return;
    shared->repaintQueued = true;
  }
  rtl::Queue([shared] {
    {
      std::lock_guard g(shared->lock);
      shared->repaintQueued = false;
    }
    if (shared->pane)
      shared->pane->Invalidate();
  });
}

void VideoWindowEnd(const std::shared_ptr<VideoShared>& shared) {
  {
    std::lock_guard g(shared->lock);
    // Set at once, ahead of the queued release, so an ApplyNow that runs in between returns
    // without making a window.
    shared->ended = true;
  }
  rtl::Queue([shared] { FreeWindow(*shared); });
}

TWinControl* VideoWindowPane(VideoShared& shared) { return shared.pane; }

}  // namespace dshow
