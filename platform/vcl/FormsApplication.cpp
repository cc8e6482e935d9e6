// Forms, frames, data modules, the application object and the screen's
// Qt-side members.
#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QScreen>

#include <algorithm>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/VclQt.h"
#include "platform/win/WinApi.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

// Armed by TCreateNewScope and taken by the next form's AfterConstruction on the same thread. It
// is per thread, so arming it here cannot affect a form made elsewhere.
thread_local bool tl_createNew = false;

TScreen* g_ownScreen = nullptr;
// Null until Application() is first called. TCustomForm::BeforeDestruction tests this variable
// directly, so freeing a form does not make an application as a side effect.
TApplication* g_application = nullptr;

// A screen installed earlier with SetScreen is kept; otherwise one without an owner is made and
// installed. Forms call this too, so they can be made before Initialize.
TScreen* EnsureScreen() {
  if (!Screen()) {
    g_ownScreen = Create<TScreen>(nullptr);
    SetScreen(g_ownScreen);
  }
  return Screen();
}

// Compares exact classes, not descent: a plain TForm has no form file to read, while a class
// derived from it does and must get past this test.
bool IsBaseRootClass(const TClassInfo* ci) {
  return ci == &TForm::StaticClassInfo() || ci == &TCustomForm::StaticClassInfo() ||
         ci == &TFrame::StaticClassInfo() || ci == &TDataModule::StaticClassInfo();
}

}  // namespace

// ------------------------------------------------------------------ screen
Integer TScreen::Width() const {
  CheckMainThread("use the screen");
  vcl::EnsureQtApp();
  return QGuiApplication::primaryScreen()->geometry().width();
}

Integer TScreen::Height() const {
  CheckMainThread("use the screen");
  vcl::EnsureQtApp();
  return QGuiApplication::primaryScreen()->geometry().height();
}

// Looks at the resource text first to settle the root's name, then has the reader fill Instance.
// The name has to be chosen before reading, because it is passed in through the options.
bool InitInheritedComponent(TComponent* Instance) {
  const TClassInfo* ci = Instance->ClassInfo();
  if (IsBaseRootClass(ci))
    return false;
  std::string_view text = vcl::LoadResource(ci->Name);
  // A second instance under one owner gets a name of its own: Name_1, Name_2...
  TReadOptions options;
  if (TComponent* owner = Instance->Owner()) {
    // For "object Form1: TForm1", at is 0 and colon is 12, so the name is the 5 characters from
    // position 7: "Form1". The 7 is the length of "object " with its space.
    const std::size_t at = text.find("object ");
    const std::size_t colon = text.find(':', at);
    if (at != std::string_view::npos && colon != std::string_view::npos) {
      const String name = Trim(text.substr(at + 7, colon - at - 7));
      String unique = name;
      // If the owner already holds Form1 and Form1_1, the loop tries Form1, Form1_1 and stops at
      // Form1_2. Finding Instance itself under the name is not a clash.
      for (int n = 1; owner->FindComponent(unique) && owner->FindComponent(unique) != Instance; ++n)
        unique = name + "_" + std::to_string(n);
      if (unique != name)
        options.RootName = unique;
    }
  }
  ReadComponentFromTokens(vcl::LoadFormResource(ci->Name), Instance, options);
  return true;
}

// ------------------------------------------------------------- TCustomForm
namespace {
// The Qt window flags of a window style.
Qt::WindowFlags FlagsOf(const TCreateParams& p, TFormStyle style) {
  // CustomizeWindowHint switches off Qt's default title bar hints, so the caption and buttons
  // depend on the bits tested below.
  Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a
  // simple test would take a border alone for a caption. The caption is tested before WS_POPUP
  // because bsDialog sets both and must keep its title bar.
  if ((p.Style & WS_CAPTION) == WS_CAPTION)
    f |= Qt::WindowTitleHint;
  else if (p.Style & WS_POPUP)
    f |= Qt::FramelessWindowHint;
  // The close button goes with the system menu: a form without biSystemMenu gets neither.
  if (p.Style & WS_SYSMENU)
    f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (p.Style & WS_MINIMIZEBOX)
    f |= Qt::WindowMinimizeButtonHint;
  if (p.Style & WS_MAXIMIZEBOX)
    f |= Qt::WindowMaximizeButtonHint;
  // Stay-on-top comes from the form's FormStyle, not from the style bits, so an override of
  // CreateParams does not influence it.
  if (style == fsStayOnTop)
    f |= Qt::WindowStaysOnTopHint;
  return f;
}
}  // namespace

void TCustomForm::SetCreateNew(bool Value) { tl_createNew = Value; }

// The class is checked before anything is made: it must descend from TCustomForm and have a
// factory function. The dynamic_cast afterwards checks the object itself, and one that is not a
// form is freed before the exception leaves.
TCustomForm* TCustomForm::CreateNew(const TClassInfo& FormClass, TComponent* AOwner, Integer) {
  if (!FormClass.InheritsFrom(&TCustomForm::StaticClassInfo()) || !FormClass.CreateComponent)
    throw EInvalidCast("Cannot make a " + FormClass.Name + " with CreateNew: it is not a form class");
  TCreateNewScope scope;
  TComponent* made = FormClass.CreateComponent(AOwner);
  auto* form = dynamic_cast<TCustomForm*>(made);
  if (!form) {
    made->Free();
    throw EInvalidCast("Cannot make a " + FormClass.Name + " with CreateNew: it is not a form class");
  }
  return form;
}

// The fields are set directly, without the setters and their side effects. Visible, ParentColor
// and ParentFont must agree with the Default(false) entries published below.
TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner), FIcon(Create<TIcon>()) {
  FVisible = false;
  FParentColor = false;
  FParentFont = false;
  FColor = clBtnFace;
  FWidth = 320;
  FHeight = 240;
}

QWidget* TCustomForm::CreateWidget(QWidget*) {
  // A window of its own, whatever parent a control gets; the flags of the
  // default style (sizeable, every border icon).
  TCreateParams p;
  // These are the bits CreateParams gives an unchanged form, so ApplyParams finds equal flags for
  // it and does not re-create the window.
  p.Style = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  auto* w = new TVclWidget<QWidget>(this, nullptr, FlagsOf(p, fsNormal));
  // Closing the window must not delete the widget: the form goes on using FWidget while hidden and
  // can be shown again.
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  return w;
}

void TCustomForm::AfterConstruction() {
  // Taken and cleared before any other work, so that forms made later, for example in OnCreate,
  // read their own resources as usual.
  const bool createNew = std::exchange(tl_createNew, false);
  TWinControl::AfterConstruction();
  // Assigned before the form file is read, so that an icon loaded from the file also reaches the
  // window.
  FIcon->OnChange = [this] {
    // The last icon made (main thread) serves the next form with the same one.
    static std::vector<Cardinal> lastPixels;
    static Integer lastWidth = 0;
    static QIcon lastIcon;
    QIcon icon;
    if (!FIcon->Empty()) {
      const std::vector<Cardinal>& px = FIcon->Pixels();
      // The width is compared too, because equal pixel data can have different shapes: 16 x 16 and
      // 32 x 8 both hold 256 pixels.
      if (px != lastPixels || FIcon->Width() != lastWidth) {
        // This QImage only borrows the icon's buffer, with 4 bytes per pixel in a row (64 bytes
        // for a width of 16). The copy made below gives the pixmap data that does not depend on
        // that buffer.
        const QImage img(reinterpret_cast<const uchar*>(px.data()), FIcon->Width(), FIcon->Height(),
                         FIcon->Width() * 4, QImage::Format_ARGB32);
        lastIcon = QIcon(QPixmap::fromImage(img.copy()));
        lastPixels = px;
        lastWidth = FIcon->Width();
      }
      icon = lastIcon;
    }
    FWidget->setWindowIcon(icon);
  };
  // A failed read ends the form through BeforeDestruction (Create does), which
  // takes it off the screen and gives back its handle.
  EnsureScreen()->FForms.push_back(this);
  if (!createNew)
    InitInheritedComponent(this);
  // SetBorderStyle applies nothing while the form is loading, so the values read from the file
  // take effect here. OnCreate comes last and sees the window with its final style.
  ApplyParams();
  if (OnCreate)
    OnCreate(this);
}

// The order matters: OnDestroy runs while the screen still lists the form, then a waiting
// ShowModal gets its answer, then the screen and the application drop their pointers, and the base
// class comes last.
void TCustomForm::BeforeDestruction() {
  CheckMainThread("free a form");
  if (OnDestroy)
    vcl::Guarded([&] { OnDestroy(this); });
  // FModalExit points at a local variable of the running ShowModal. Without a chosen result
  // nothing is written, and ShowModal returns the mrCancel it started with.
  if (FModalExit && FModalResult != mrNone)
    *std::exchange(FModalExit, nullptr) = FModalResult;
  if (TScreen* s = Screen()) {
    auto& v = s->FForms;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (s->FActiveForm == this)
      s->FActiveForm = nullptr;
  }
  // Sent whoever owns the form, so that MainForm is cleared even when the application is not the
  // owner.
  if (g_application)
    g_application->Notification(this, opRemove);
  TWinControl::BeforeDestruction();
}

// Fills the parameters from the form's current fields. An override normally calls this first and
// then adjusts the style; ApplyParams uses the final result.
void TCustomForm::CreateParams(TCreateParams& Params) {
  Params.Caption = FCaption;
  Params.X = FLeft;
  Params.Y = FTop;
  Params.Width = FWidth;
  Params.Height = FHeight;
  Params.WndParent = RegistryParent();
  Params.Style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  // WS_THICKFRAME marks the sizable styles; ApplyParams fixes the window's size when it is
  // missing. The tool window styles give the same bits as bsSingle and bsSizeable.
  switch (FBorderStyle) {
    case bsNone: Params.Style |= WS_POPUP; break;
    case bsSingle:
    case bsToolWindow: Params.Style |= WS_CAPTION | WS_BORDER; break;
    case bsDialog: Params.Style |= WS_POPUP | WS_CAPTION | WS_DLGFRAME; break;
    case bsSizeable:
    case bsSizeToolWin: Params.Style |= WS_CAPTION | WS_THICKFRAME; break;
  }
  // Border icons need a title bar, so bsNone gets none of them, and a dialog gets no minimize or
  // maximize box whatever BorderIcons says.
  if (FBorderStyle != bsNone) {
    if (BorderIcons.Contains(biSystemMenu))
      Params.Style |= WS_SYSMENU;
    if (BorderIcons.Contains(biMinimize) && FBorderStyle != bsDialog)
      Params.Style |= WS_MINIMIZEBOX;
    if (BorderIcons.Contains(biMaximize) && FBorderStyle != bsDialog)
      Params.Style |= WS_MAXIMIZEBOX;
  }
}

// Brings the Qt window in line with CreateParams. Style and Caption are applied to the window; the
// other fields are only kept in FParams for WindowParams.
void TCustomForm::ApplyParams() {
  TCreateParams p;
  CreateParams(p);
  FParams = p;
  const Qt::WindowFlags f = FlagsOf(p, FormStyle);
  // Changing the flags re-creates the window: only when they differ.
  if (FWidget->windowFlags() != f) {
    // setWindowFlags hides a visible window, so its state is noted first and the window shown
    // again afterwards.
    const bool shown = FWidget->isVisible();
    FWidget->setWindowFlags(f);
    if (shown)
      FWidget->show();
  }
  // Judged from the style bits after any override: bsSingle has no WS_THICKFRAME and becomes
  // fixed, while a borderless window stays free to be resized by other means.
  FFixedSize = !(p.Style & WS_THICKFRAME) && FBorderStyle != bsNone;
  if (FFixedSize) {
    FWidget->setFixedSize(FWidth, FHeight);
  } else {
    // setFixedSize sets both the minimum and the maximum, so both must be lifted when a form
    // changes from a fixed to a sizable border.
    FWidget->setMinimumSize(0, 0);
    FWidget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  FWidget->setWindowTitle(QString::fromStdString(p.Caption));
}

void TCustomForm::SetBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight) {
  if (!FFixedSize || !FWidget) {
    TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    return;
  }
  // The user cannot size such a window, but code can: Qt would hold the
  // window at its fixed size while the form took the new one.
  const QPointer<QWidget> w(FWidget);
  FWidget->setMinimumSize(0, 0);
  FWidget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  if (vcl::StillLinked(w, this))  // else OnResize freed the form
    FWidget->setFixedSize(FWidth, FHeight);
}

// While the form file is being read only the value is stored; AfterConstruction applies it once
// the other properties are known.
void TCustomForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  if (FWidget && !ComponentState().Contains(csLoading))
    ApplyParams();
}

void TCustomForm::TextChanged() {
  if (FWidget)
    FWidget->setWindowTitle(QString::fromStdString(FCaption));
}

HWND TCustomForm::RegistryParent() const {
  // The owner form (or the main form) is the window's owner.
  if (auto* f = dynamic_cast<TCustomForm*>(Owner()))
    return f->Handle();
  return 0;
}

void TCustomForm::UpdateWindowRect() {
  if (!FWidget || !FHandle)
    return;
  // The registry gets the outer rectangle including the frame, unlike Left and Top. The right edge
  // is computed because QRect::right() is one less: for left 100 and width 300 it gives 399, where
  // RECT needs 400.
  const QRect r = FWidget->frameGeometry();
  win::SetWindowRect(FHandle, RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
}

void TCustomForm::WidgetMoved(Integer, Integer) {
  // geometry() leaves out the window frame, which keeps FLeft and FTop in client area terms.
  const QRect g = FWidget->geometry();
  FLeft = g.x();
  FTop = g.y();
  UpdateWindowRect();
}

void TCustomForm::WidgetResized(Integer W, Integer H) {
  const QPointer<QWidget> w(FWidget);
  TWinControl::WidgetResized(W, H);
  if (!vcl::StillLinked(w, this))
    return;  // OnResize freed the form
  UpdateWindowRect();
}

void TCustomForm::PlaceOnShow() {
  // Position counts for the first showing only; a form shown again stays where the user or the
  // code left it.
  if (FPlaced)
    return;
  FPlaced = true;
  const TCustomForm* center = nullptr;
  // An owner form places its dialogs even while hidden: a caller may make a
  // hidden form over another window just to centre a dialog on it.
  bool hiddenCenter = false;
  switch (Position) {
    case poMainFormCenter:
      center = Application()->MainForm();
      break;
    // Centres on the owner form when there is one, else on the main form. Only the owner may be
    // hidden; a hidden main form leads to the screen's centre below.
    case poOwnerFormCenter:
      center = dynamic_cast<TCustomForm*>(Owner());
      hiddenCenter = center != nullptr;
      if (!center)
        center = Application()->MainForm();
      break;
    case poScreenCenter:
    case poDesktopCenter:
      // On a 1920 x 1080 screen a 320 x 240 form goes to (1920 - 320) / 2 = 800 and (1080 - 240) /
      // 2 = 420.
      SetBounds((Screen()->Width() - FWidth) / 2, (Screen()->Height() - FHeight) / 2, FWidth, FHeight);
      return;
    // The remaining positions keep the bounds the form already has.
    default:
      return;
  }
  // A main form that asks to be centred on itself has nothing to be placed against, so it is
  // centred on the screen as well.
  if (center == this || !center || !(center->Visible() || hiddenCenter)) {
    SetBounds((Screen()->Width() - FWidth) / 2, (Screen()->Height() - FHeight) / 2, FWidth, FHeight);
    return;
  }
  // Over a form at Left 100 and 800 wide, a 320 wide form gets 100 + (800 - 320) / 2 = 340. A form
  // larger than the other one sticks out equally on both sides.
  SetBounds(center->Left() + (center->Width() - FWidth) / 2, center->Top() + (center->Height() - FHeight) / 2,
            FWidth, FHeight);
}

void TCustomForm::SetVisible(bool Value) {
  CheckMainThread("show or hide a form");
  if (Value == FVisible)
    return;
  // Stored before any handler runs, so handlers see the new state and a nested call with the same
  // value returns at once.
  FVisible = Value;
  // During loading the value is only recorded: no window appears and no event runs.
  if (ComponentState().Contains(csLoading))
    return;
  if (Value) {
    // Placing and aligning may run a child's OnResize that frees the form.
    const QPointer<QWidget> self(FWidget);
    PlaceOnShow();
    if (!vcl::StillLinked(self, this))
      return;
    AlignControls();
    if (!vcl::StillLinked(self, this))
      return;
    FWidget->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
      FWidget->raise();
    FWidget->activateWindow();
    // Called directly instead of waiting for Qt's activation event, so the screen's active form is
    // set and OnActivate has run before OnShow.
    Activated();
    UpdateWindowRect();
    if (OnShow)
      OnShow(this);
  } else {
    FWidget->hide();
    if (OnHide)
      OnHide(this);
    if (TScreen* s = Screen(); s && s->FActiveForm == this) {
      s->FActiveForm = nullptr;
      // There is no break, so the last visible form in the list wins: with A, B and C made in that
      // order and C hidden, B becomes active. With no visible form left it stays null.
      for (TCustomForm* f : s->FForms)
        if (f != this && f->Visible())
          s->FActiveForm = f;
    }
  }
}

// Reached both from SetVisible and from Qt's activation through VclWidgetAccess.
void TCustomForm::Activated() {
  if (FHandle)
    win::BringWindowToFront(FHandle);
  if (TScreen* s = Screen())
    s->FActiveForm = this;
  if (OnActivate)
    OnActivate(this);
}

namespace {
// Tab-stop controls in tab order, depth first.
void CollectTabOrder(TWinControl* parent, std::vector<TWinControl*>& out) {
  std::vector<TWinControl*> kids;
  for (int i = 0; i < parent->ControlCount(); ++i)
    if (auto* wc = dynamic_cast<TWinControl*>(parent->Controls(i)))
      kids.push_back(wc);
  // The sort is stable, so controls with equal TabOrder keep the order in which their parent lists
  // them.
  std::stable_sort(kids.begin(), kids.end(), [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
  for (TWinControl* k : kids) {
    // Skips the whole branch: children of a hidden or disabled control cannot take the focus
    // either.
    if (!k->Visible() || !k->Enabled())
      continue;
    // A container that is no tab stop is left out itself, but its children are still collected. A
    // control that qualifies comes before its children.
    if (k->TabStop && k->Widget()->focusPolicy() != Qt::NoFocus)
      out.push_back(k);
    CollectTabOrder(k, out);
  }
}
}  // namespace

void TCustomForm::SelectFirst() {
  CheckMainThread("focus a control");
  // A usable ActiveControl takes precedence over the tab order; one that cannot take the focus is
  // passed over.
  if (ActiveControl && ActiveControl->CanFocus()) {
    ActiveControl->SetFocus();
    return;
  }
  std::vector<TWinControl*> order;
  CollectTabOrder(this, order);
  if (!order.empty())
    order.front()->SetFocus();
}

// Shows the form and handles messages in a loop of its own until a result is set and accepted.
// After each step that may run handlers, gone() must be asked before the form is touched again.
TModalResult TCustomForm::ShowModal() {
  CheckMainThread("show a modal form");
  if (FVisible || FModalLevel > 0)
    throw EInvalidOperation("Cannot make a visible window modal");
  // Cleared so that the result of an earlier showing does not end this one at once.
  FModalResult = mrNone;
  ++FModalLevel;
  // Qt applies a changed modality when the window is next shown, so it is set before SetVisible.
  FWidget->setWindowModality(Qt::ApplicationModal);
  // Handlers, timers and posted messages (Release) may free the form while
  // it is modal: its destruction leaves the answer here, and nothing of the
  // form is touched after.
  TModalResult answer = mrCancel;
  FModalExit = &answer;
  const QPointer<QWidget> w(FWidget);
  const auto gone = [&] { return !vcl::StillLinked(w, this); };
  // Also runs when a handler's exception leaves the loop, so the form does not stay modal. If the
  // form is gone, its destruction has already dealt with FModalExit.
  rtl::ScopeExit end([&] {
    if (gone())
      return;
    FModalExit = nullptr;
    --FModalLevel;
    if (FWidget) {
      // SetVisible returns early when nothing changes. Setting the field first makes the hiding
      // steps run even if a handler has already hidden the form.
      FVisible = true;
      SetVisible(false);
      FWidget->setWindowModality(Qt::NonModal);
    }
  });
  SetVisible(true);
  if (gone())
    return answer;
  SelectFirst();
  for (;;) {
    if (gone())
      return answer;
    // Terminating the application cancels open modal forms, so that nested loops unwind and Run
    // can end.
    if (FModalResult == mrNone && ::Terminated())
      FModalResult = mrCancel;
    // A result is only a request to close. One set in OnShow is seen here on the first pass,
    // before the loop waits for any message.
    if (FModalResult != mrNone) {
      // The form may refuse (OnCloseQuery) or keep itself open (caNone).
      bool can = CloseQuery();
      if (gone())
        return answer;
      TCloseAction action = caHide;
      if (can && OnClose)
        OnClose(this, action);
      if (gone())
        return answer;
      if (can && action != caNone)
        break;
      // A refusal discards the result, otherwise the next pass would ask again without a new
      // request.
      FModalResult = mrNone;
    }
    rtl::WaitForWork(INFINITE);
    rtl::DispatchPending();
  }
  // The value is taken before the scope exit hides the form, so a change made in OnHide does not
  // alter the answer.
  return FModalResult;
}

// Without a handler the answer is yes. Both Close and the modal loop ask here, so an override can
// veto either.
bool TCustomForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery)
    OnCloseQuery(this, can);
  return can;
}

void TCustomForm::Close() {
  CheckMainThread("close a form");
  // A modal form only gets its result here; ShowModal's loop then asks CloseQuery and OnClose, so
  // they are not asked twice. A result already chosen, such as mrOk, is kept.
  if (FModalLevel > 0) {
    if (FModalResult == mrNone)
      FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery())
    return;
  TCloseAction action = caHide;
  if (OnClose) {
    const QPointer<QWidget> w(FWidget);
    OnClose(this, action);
    if (!vcl::StillLinked(w, this))
      return;  // OnClose freed the form
  }
  if (action == caNone)
    return;
  // The main form is hidden even when OnClose asks for caFree; it stays in existence while Run
  // winds down.
  if (Application()->MainForm() == this) {
    Application()->Terminate();
    SetVisible(false);
    return;
  }
  // Freeing is posted, because Close may have been called from a handler of this very form or of
  // one of its controls.
  if (action == caFree)
    Release();
  else
    SetVisible(false);
}

void TCustomForm::Release() {
  CheckMainThread("release a form");
  // Goes to the application's window, not the form's own, so the message does not depend on the
  // form's handle still existing when it arrives.
  PostMessage(Application()->Handle(), CM_RELEASE, 0, reinterpret_cast<LPARAM>(this));
}

void TCustomForm::WndProc(TMessage& Message) {
  // A posted WM_CLOSE takes the same path as the window's close box and does not reach the base
  // class.
  if (Message.Msg == WM_CLOSE) {
    Close();
    return;
  }
  TWinControl::WndProc(Message);
}

bool TCustomForm::KeyDown(Word& Key, TShiftState Shift) {
  // The inherited handling has the first say; a key it consumes presses no button.
  if (TWinControl::KeyDown(Key, Shift))
    return true;
  if (Key != VK_RETURN && Key != VK_ESCAPE)
    return false;
  // Enter presses the default button, Escape the cancel button.
  std::vector<TControl*> stack(FControls.begin(), FControls.end());
  while (!stack.empty()) {
    TControl* c = stack.back();
    stack.pop_back();
    if (auto* b = dynamic_cast<TButton*>(c)) {
      if (b->Visible() && b->Enabled() && ((Key == VK_RETURN && b->Default) || (Key == VK_ESCAPE && b->Cancel))) {
        // The click may free the form, so nothing of it is used after this call.
        b->Click();
        return true;
      }
    }
    if (auto* wc = dynamic_cast<TWinControl*>(c))
      for (int i = 0; i < wc->ControlCount(); ++i)
        stack.push_back(wc->Controls(i));
  }
  return false;
}

// Ignoring the event keeps Qt from hiding the window itself, which would bypass OnCloseQuery and
// OnClose. Widgets that do not belong to a form just close.
void VclWidgetAccess::Close(TControl* C, QCloseEvent* E) {
  auto* f = dynamic_cast<TCustomForm*>(C);
  if (!f) {
    E->accept();
    return;
  }
  // The window's close box: the form decides (it hides or ends the modal loop).
  E->ignore();
  vcl::Guarded([&] { f->Close(); });
}

void VclWidgetAccess::Activated(TControl* C) {
  if (auto* f = dynamic_cast<TCustomForm*>(C))
    vcl::Guarded([&] { f->Activated(); });
}

namespace {
Integer FormClientWidth(const TCustomForm& f) { return f.ClientWidth(); }
Integer FormClientHeight(const TCustomForm& f) { return f.ClientHeight(); }
}  // namespace

// A form is a window of its own: it is hidden until shown, and its colour
// and font are its own, so those are the defaults it is written against.
// PixelsPerInch and TextHeight come last, after the events.
FV_PUBLISHED(TCustomForm,
  .Prop("ParentColor", &TCustomForm::ParentColor, &TCustomForm::SetParentColor).Default(false)
  .Prop("ParentFont", &TCustomForm::ParentFont, &TCustomForm::SetParentFont).Default(false)
  .Prop("Visible", &TCustomForm::Visible, &TCustomForm::SetVisible).Default(false)
  .Prop("ActiveControl", &TCustomForm::ActiveControl, &TCustomForm::ActiveControl)
  .Prop("AutoScroll", &TCustomForm::AutoScroll).Default(false)
  .Prop("BorderIcons", &TCustomForm::BorderIcons).Default(TBorderIcons{biSystemMenu, biMinimize, biMaximize})
  .Prop("BorderStyle", &TCustomForm::BorderStyle, &TCustomForm::SetBorderStyle).Default(bsSizeable)
  .Prop("ClientHeight", &FormClientHeight, &TCustomForm::SetClientHeight).Stored(false)
  .Prop("ClientWidth", &FormClientWidth, &TCustomForm::SetClientWidth).Stored(false)
  .Prop("FormStyle", &TCustomForm::FormStyle).Default(fsNormal)
  .Prop("Icon", [](const TCustomForm& f) { return f.Icon(); })
  .Prop("KeyPreview", &TCustomForm::KeyPreview).Default(false)
  .Prop("OldCreateOrder", &TCustomForm::OldCreateOrder)
  .Prop("Position", &TCustomForm::Position).Default(poDesigned)
  .Prop("Scaled", &TCustomForm::Scaled).Default(true)
  .Prop("WindowState", &TCustomForm::WindowState).Default(wsNormal)
  .Prop("OnActivate", &TCustomForm::OnActivate)
  .Prop("OnClose", &TCustomForm::OnClose)
  .Prop("OnCloseQuery", &TCustomForm::OnCloseQuery)
  .Prop("OnCreate", &TCustomForm::OnCreate)
  .Prop("OnDeactivate", &TCustomForm::OnDeactivate)
  .Prop("OnDestroy", &TCustomForm::OnDestroy)
  .Prop("OnHide", &TCustomForm::OnHide)
  .Prop("OnShow", &TCustomForm::OnShow)
  .Prop("PixelsPerInch", &TCustomForm::PixelsPerInch)
  .Prop("TextHeight", &TCustomForm::TextHeight))
FV_PUBLISHED(TForm)

// ------------------------------------------------------------ frames, modules
TFrame::TFrame(TComponent* AOwner) : TCustomControl(AOwner) { FWidth = 320; FHeight = 240; }

// Does not look at the CreateNew flag, which is for forms; a plain TFrame still reads nothing,
// being one of the base classes.
void TFrame::AfterConstruction() {
  TCustomControl::AfterConstruction();
  InitInheritedComponent(this);
}
FV_PUBLISHED(TFrame)

void TDataModule::AfterConstruction() {
  TComponent::AfterConstruction();
  InitInheritedComponent(this);
  // The handler itself usually comes from the form file, so it can only be called after the
  // reading.
  if (OnCreate)
    OnCreate(this);
}

void TDataModule::GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) {
  // Reports children only when the module is the root being streamed; under another root it
  // reports none.
  if (Root == this)
    vcl::GetRootChildren(this, Proc);
}

void TDataModule::BeforeDestruction() {
  if (OnDestroy)
    vcl::Guarded([&] { OnDestroy(this); });
  TComponent::BeforeDestruction();
}
FV_PUBLISHED(TDataModule,
  .Prop("OnCreate", &TDataModule::OnCreate)
  .Prop("OnDestroy", &TDataModule::OnDestroy))

// -------------------------------------------------------------- TApplication
TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) { CheckMainThread("make the application"); }

void TApplication::AfterConstruction() {
  TComponent::AfterConstruction();
  // The callback captures this, so the window must be given back before the object ends;
  // BeforeDestruction does that.
  FHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
}

void TApplication::BeforeDestruction() {
  TComponent::BeforeDestruction();
  if (FHandle)
    DeallocateHWnd(std::exchange(FHandle, 0));
}

void TApplication::Initialize() {
  vcl::EnsureQtApp();
  EnsureScreen();
}

void TApplication::Run() {
  CheckMainThread("run the application");
  // Repeated here so that Run also works when Initialize was not called.
  vcl::EnsureQtApp();
  if (FMainForm && !FMainForm->Visible())
    FMainForm->Show();
  ::Run();
}

// The leading :: selects the global function; without it the method would call itself forever.
void TApplication::Terminate() { ::Terminate(); }
bool TApplication::Terminated() const { return ::Terminated(); }
void TApplication::ProcessMessages() {
  CheckMainThread("process messages");
  ::ProcessMessages();
}

void TApplication::WndProc(TMessage& Message) {
  if (Message.Msg == CM_RELEASE) {
    // The address is only looked up in the screen's list until it is found there. After two
    // Release calls the first message frees the form, which leaves the list, and the second finds
    // nothing.
    auto* form = reinterpret_cast<TCustomForm*>(Message.LParam);
    // Only a form that still exists.
    if (TScreen* s = Screen(); s && std::find(s->FForms.begin(), s->FForms.end(), form) != s->FForms.end())
      form->Free();
    return;
  }
  Message.Result = DefWindowProc(FHandle, Message.Msg, Message.WParam, Message.LParam);
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Reached from TCustomForm::BeforeDestruction as well. Once cleared, the next form made with
  // CreateForm becomes the main form.
  if (Operation == opRemove && AComponent == FMainForm)
    FMainForm = nullptr;
}

// The inner try sorts the exception by type. The outer one catches what OnException or the message
// box throws in turn, and also values that are not derived from std::exception.
void TApplication::HandleException(TObject* Sender, const std::exception_ptr& E) {
  try {
    try {
      std::rethrow_exception(E);
    } catch (EAbort&) {
    } catch (Exception& e) {
      if (OnException)
        OnException(Sender ? Sender : this, e);
      else
        ShowException(e);
    } catch (std::exception& e) {
      // OnException takes an Exception, so standard library errors are wrapped with their text. As
      // above, a null Sender is replaced by the application.
      Exception wrapped(e.what());
      if (OnException)
        OnException(Sender ? Sender : this, wrapped);
      else
        ShowException(wrapped);
    }
  } catch (...) {
    std::fputs("unhandled exception in the exception handler\n", stderr);
  }
}

void TApplication::ShowException(const Exception& E) {
  String msg = E.Message;
  // Ends the text with a full stop, so "File not found" becomes "File not found."; an empty
  // message stays empty.
  if (!msg.empty() && msg.back() != '.')
    msg += '.';
  MessageDlg(msg, mtError, {mbOK}, 0);
}

FV_PUBLISHED(TApplication)

TApplication* Application() {
  if (!g_application)
    g_application = Create<TApplication>(nullptr);  // lives for the process
  return g_application;
}

void DoneApplication() {
  CheckMainThread("end the application");
  // Frees what the application owns but keeps the object and its window, so the forms being
  // destroyed can still notify it.
  Application()->DestroyComponents();
}
