/*
 * Implements the base of all visual controls on top of Qt widgets. The control's fields hold
 * position, text and looks, and setters push them to the widget once it exists. A size change runs
 * through SetBounds or WidgetResized into AlignControls, which calls SetBounds on the children,
 * and FAligning keeps that from looping back. Fonts and colours travel down the parent chain, with
 * FLooksPending holding them back while a form loads. Event handlers may free controls midway, so
 * the longer paths test a QPointer before touching members again.
 */
#include "platform/vcl/Controls.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/vcl/Menus.h"
#include "platform/vcl/VclQt.h"
#include "platform/win/WinApi.h"
#include "rtl/Scope.h"

// What completes the message, so pass a verb phrase such as "move a control". Callers put this
// before their first change, so a refused call leaves the control as it was.
void CheckMainThread(const char* What) {
  if (!rtl::IsMainThread())
    throw EInvalidOperation(String("Cannot ") + What + " outside the main thread");
}

namespace {
const TTypeInfo* MakeModalResultType() {
  // Static because callers receive its address and the constant names are registered against that
  // same address.
  static TTypeInfo ti = MakeIntegerTypeInfo("TModalResult");
  RegisterIntegerConsts(&ti, {{"mrNone", mrNone}, {"mrOk", mrOk}, {"mrCancel", mrCancel},
                              {"mrAbort", mrAbort}, {"mrRetry", mrRetry}, {"mrIgnore", mrIgnore},
                              {"mrYes", mrYes}, {"mrNo", mrNo}, {"mrAll", mrAll},
                              {"mrNoToAll", mrNoToAll}, {"mrYesToAll", mrYesToAll}, {"mrClose", mrClose}});
  return &ti;
}
}  // namespace

const TTypeInfo* TypeInfo_TModalResult() {
  // The static local runs the registration once, however often the type is asked for.
  static const TTypeInfo* ti = MakeModalResultType();
  return ti;
}

// -------------------------------------------------------- TSizeConstraints
void TSizeConstraints::Assign(TPersistent* Source) {
  // The cast gives null for a null source as well as for one of another class, and both go on to
  // the base class. OnChange is not copied, so the target keeps its own listener.
  if (auto* s = dynamic_cast<TSizeConstraints*>(Source)) {
    MinWidth = s->MinWidth;
    MinHeight = s->MinHeight;
    MaxWidth = s->MaxWidth;
    MaxHeight = s->MaxHeight;
    // Called once after all four fields are set, so the listener never applies a half-copied set
    // of bounds.
    if (OnChange)
      OnChange();
    return;
  }
  TPersistent::Assign(Source);
}

void TSizeConstraints::Apply(Integer& W, Integer& H) const {
  // The minimum is applied last and wins a conflict: with MaxWidth 50 and MinWidth 100, a width of
  // 70 becomes 50 and then 100. The minimum needs no test for 0, since SetBounds has already
  // raised negative sizes to 0.
  if (MaxWidth > 0)
    W = std::min(W, MaxWidth);
  if (MaxHeight > 0)
    H = std::min(H, MaxHeight);
  W = std::max(W, MinWidth);
  H = std::max(H, MinHeight);
}

namespace {
// The member pointer is a template argument, so each property gets a plain setter of its own from
// one body. Writing a field directly skips both the check and the notification.
template <Integer TSizeConstraints::*Field>
void SetConstraint(TSizeConstraints& c, Integer v) {
  // Tested before the store, so a refused value leaves the old bound in force.
  if (v < 0)
    throw EInvalidOperation("A size constraint cannot be negative");
  c.*Field = v;
  if (c.OnChange)
    c.OnChange();
}
}  // namespace

FV_PUBLISHED(TSizeConstraints,
  .Prop("MaxHeight", &TSizeConstraints::MaxHeight, &SetConstraint<&TSizeConstraints::MaxHeight>).Default(0)
  .Prop("MaxWidth", &TSizeConstraints::MaxWidth, &SetConstraint<&TSizeConstraints::MaxWidth>).Default(0)
  .Prop("MinHeight", &TSizeConstraints::MinHeight, &SetConstraint<&TSizeConstraints::MinHeight>).Default(0)
  .Prop("MinWidth", &TSizeConstraints::MinWidth, &SetConstraint<&TSizeConstraints::MinWidth>).Default(0))

// ---------------------------------------------------------------- TControl
TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  CheckMainThread("create a control");
  // Only the helper objects are made here. CreateWidget is virtual, and a call from this
  // constructor would not reach a derived class's version, so the widget waits for
  // AfterConstruction.
  FFont = Create<TFont>();
  FConstraints = Create<TSizeConstraints>();
}

TControl::~TControl() {
  delete FWidget;  // only when construction failed half-way
  TObject::Free(FFont);
  TObject::Free(FConstraints);
}

void TControl::AfterConstruction() {
  TComponent::AfterConstruction();
  // Qt needs its application object before the first widget is made.
  vcl::EnsureQtApp();
  // Made by a form's reader (its owner is loading), in the owner's window:
  // the reader gives it a parent at once, and taking its place there stays
  // inside one window. Otherwise in the parking widget.
  auto* owner = dynamic_cast<TControl*>(Owner());
  const bool reading = owner && owner->FWidget && owner->ComponentState().Contains(csLoading);
  FWidget = CreateWidget(reading ? owner->FWidget : vcl::ParkingWidget());
  // The widget stays hidden until SetParent gives it a place and applies FVisible.
  FWidget->hide();
  // Editing the font object directly counts as choosing a font of its own, so the control stops
  // following its parent. The handler is attached only here, so font changes made in constructors
  // leave FParentFont alone.
  FFont->OnChange = [this] {
    FParentFont = false;
    FontChanged();
  };
  // Sending the current bounds through SetBounds applies new limits at once: a control 200 wide
  // whose MaxWidth becomes 150 shrinks to 150.
  FConstraints->OnChange = [this] { SetBounds(FLeft, FTop, FWidth, FHeight); };
  UpdateWidgetGeometry();
  // Shown once it is read.
  if (!FWidget->isWindow() && Owner() && Owner()->ComponentState().Contains(csLoading)) {
    // Loaded clears this flag and applies font and colours, or SetParent does when the control
    // itself is not loading.
    FLooksPending = true;
    return;
  }
  FontChanged();
  ColorChanged();
}

void TControl::BeforeDestruction() {
  CheckMainThread("free a control");
  TComponent::BeforeDestruction();  // owned components first, while the widget is whole
  // SetParent(nullptr) takes each child out of FControls, which is what ends the loop. Children
  // that are still here belong to another owner and live on without a parent.
  if (auto* wc = dynamic_cast<TWinControl*>(this))
    while (!wc->FControls.empty())
      wc->FControls.back()->SetParent(nullptr);
  if (FParent)
    FParent->RemoveControl(this);
  FParent = nullptr;
  // The field is cleared before the widget goes, so code reached during the deletion finds a
  // control without a widget.
  QWidget* w = std::exchange(FWidget, nullptr);
  if (auto* link = dynamic_cast<TVclControlLink*>(w); link && link->InEvent > 0) {
    // Freed from the widget's own paint, resize, move or close handling (or
    // from a signal Qt sends while it handles a mouse or key event): Qt (and
    // an open painter) still use the widget, so it goes from the loop once
    // the last of those events ends (TVclHeld), and neither it nor its parts
    // signal anything to the control any more.
    link->Control = nullptr;
    w->blockSignals(true);
    for (QObject* part : w->findChildren<QObject*>())
      part->blockSignals(true);
    w->hide();
    link->Orphaned = true;
    return;
  }
  // No event of the widget is running, so it can go at once. Qt deletes its child widgets with it,
  // which is why the child controls had to leave first.
  delete w;
}

void TControl::SetPopupMenu(TPopupMenu* Value) {
  if (Value == FPopupMenu)
    return;
  // The registration moves from the old menu to the new one. The early return above keeps setting
  // the same menu twice from registering twice.
  if (FPopupMenu)
    FPopupMenu->RemoveFreeNotification(this);
  FPopupMenu = Value;
  if (FPopupMenu)
    FPopupMenu->FreeNotification(this);
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FPopupMenu)
    FPopupMenu = nullptr;
}

void TControl::SetParentComponent(TComponent* Value) {
  // A null value or a parent that is not a windowed control is ignored, so this call cannot take a
  // control out of its parent.
  if (auto* p = dynamic_cast<TWinControl*>(Value))
    SetParent(p);
}

QWidget* TControl::Widget() const {
  CheckMainThread("use a control");
  return FWidget;
}

QWidget* TControl::CreateWidget(QWidget* AParent) { return new TVclWidget<QWidget>(this, AParent); }

void TControl::SetParent(TWinControl* AParent) {
  CheckMainThread("change a control's parent");
  if (AParent == FParent)
    return;
  // Walks up from the new parent before anything changes. A cycle would make every walk along
  // FParent, such as Showing or EffectiveColor, run forever.
  for (TControl* p = AParent; p; p = p->FParent)
    if (p == this)
      throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent) {
    // Realigning the old parent may run a sibling's OnResize that frees the
    // parent, and with it this control when the parent owns it.
    const QPointer<QWidget> self(FWidget);
    // A QPointer that was null from the start looks the same as one whose widget was deleted, so
    // the test below is made only if there was a widget.
    const bool watched = FWidget != nullptr;
    FParent->RemoveControl(this);
    if (watched && !vcl::StillLinked(self, this))
      return;
  }
  FParent = AParent;
  if (FParent) {
    FParent->InsertControl(this);
    if (FWidget && FParent->FWidget) {
      // On top of its siblings, as a new child is.
      if (FWidget->parentWidget() != FParent->FWidget)
        FWidget->setParent(FParent->FWidget);
      else
        FWidget->raise();
      // Qt's setParent hides the widget and moves it to the origin of its new parent, so place and
      // visibility are pushed again.
      UpdateWidgetGeometry();
      FWidget->setVisible(FVisible);
    }
    // Distances measured in the old parent mean nothing here. The value -1 makes AlignControls
    // skip the anchors until a SetBounds outside alignment measures them anew.
    FAnchorParentW = -1;
    // Looks held back since loading are applied in full. Otherwise only what is inherited can have
    // changed with the parent, so the two calls below do nothing for a control with its own font
    // and colour.
    if (FLooksPending && !ComponentState().Contains(csLoading)) {
      FLooksPending = false;
      FontChanged();
      ColorChanged();
    } else {
      ParentFontChanged();
      ParentColorChanged();
    }
    FParent->AlignControls();
  } else if (FWidget) {
    // A null Qt parent would turn the widget into a top-level window, so it goes to the parking
    // widget instead.
    FWidget->hide();
    FWidget->setParent(vcl::ParkingWidget());
  }
  // The registry records the parent's handle, which has just changed.
  if (auto* wc = dynamic_cast<TWinControl*>(this))
    wc->UpdateRegistry();
}

void TControl::SetBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight) {
  CheckMainThread("move a control");
  // Negative sizes become 0 before the constraints see them: a width of -5 with MinWidth 20 ends
  // as 20.
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  FConstraints->Apply(AWidth, AHeight);
  const bool resized = AWidth != FWidth || AHeight != FHeight;
  const bool moved = ALeft != FLeft || ATop != FTop;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  // Skipped while the parent aligns, because those placements are computed from the distances and
  // must not overwrite them. In a client area 300 wide, Left 200 and Width 80 give FAnchorRight =
  // 300 - 280 = 20.
  if (FParent && !FParent->FAligning) {
    // Right and bottom anchors keep the distances of this placement.
    FAnchorRight = FParent->ClientWidth() - (FLeft + FWidth);
    FAnchorBottom = FParent->ClientHeight() - (FTop + FHeight);
    FAnchorParentW = FParent->ClientWidth();
    FAnchorParentH = FParent->ClientHeight();
  }
  // Comes after the anchor distances, so a call that repeats the current bounds still measures
  // them again.
  if (!moved && !resized)
    return;
  UpdateWidgetGeometry();
  if (resized) {
    const QPointer<QWidget> w(FWidget);
    // Children are placed before the control's own OnResize, so that handler sees them in their
    // new positions.
    if (auto* wc = dynamic_cast<TWinControl*>(this); wc && FWidget) {
      wc->AlignControls();
      if (!vcl::StillLinked(w, this))
        return;  // a child's OnResize freed this control
    }
    if (!ComponentState().Contains(csLoading)) {
      Resize();
      if (!vcl::StillLinked(w, this))
        return;  // OnResize freed the control
    }
  }
  // An aligned control that changes its own bounds shifts the room left to its siblings. When the
  // parent itself made the placement, its pass is still running and takes the new size into
  // account.
  if (FParent && FAlign != alNone && !FParent->FAligning)
    FParent->AlignControls();
}

void TControl::UpdateWidgetGeometry() {
  if (FWidget)
    FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::WidgetResized(Integer W, Integer H) {
  // A size the fields already hold, such as the one SetBounds has just pushed, stops here and does
  // not fire OnResize a second time.
  if (W == FWidth && H == FHeight)
    return;
  // The widget already has this size, so only the fields follow and no geometry is sent back.
  FWidth = W;
  FHeight = H;
  if (auto* wc = dynamic_cast<TWinControl*>(this)) {
    const QPointer<QWidget> w(FWidget);
    wc->AlignControls();
    if (!vcl::StillLinked(w, this))
      return;  // a child's OnResize freed this control
  }
  Resize();
}

void TControl::Resize() {
  if (OnResize)
    OnResize(this);
}

// The difference between outer and client width is kept: at Width 210 and client width 200, asking
// for 300 sets Width to 310.
void TControl::SetClientWidth(Integer V) { SetWidth(FWidth - ClientWidth() + V); }
void TControl::SetClientHeight(Integer V) { SetHeight(FHeight - ClientHeight() + V); }

TPoint TControl::ClientToScreen(TPoint P) const {
  CheckMainThread("use a control");
  // Without a widget there is no screen position, and the point comes back unchanged.
  if (!FWidget)
    return P;
  QPoint q = FWidget->mapToGlobal(QPoint(P.X, P.Y));
  return TPoint{q.x(), q.y()};
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign)
    return;
  FAlign = Value;
  // Runs for a change to alNone too, since the siblings then take over the room this control held.
  RequestAlign();
}

// Only stored. The parent's next AlignControls uses the new anchors with the distances measured at
// the last placement.
void TControl::SetAnchors(TAnchors Value) { FAnchors = Value; }

void TControl::RequestAlign() {
  if (FParent)
    FParent->AlignControls();
}

void TControl::SetVisible(bool Value) {
  CheckMainThread("show or hide a control");
  if (Value == FVisible)
    return;
  FVisible = Value;
  // Without a parent only the field changes, and SetParent applies it later.
  if (FWidget && FParent)
    FWidget->setVisible(Value);
  // Hidden controls take no room in AlignControls, so the aligned siblings have to be placed
  // again.
  if (FAlign != alNone)
    RequestAlign();
}

bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FVisible)
      return false;
  // The flags alone are not enough: a control without a parent may have FVisible set while its
  // widget sits hidden in the parking widget.
  return FWidget && FWidget->isVisible();
}

void TControl::SetEnabled(bool Value) {
  CheckMainThread("enable a control");
  FEnabled = Value;
  // Qt disables the child widgets along with this one, but the children's FEnabled stays as it
  // was, so CanFocus has to look at every parent.
  if (FWidget)
    FWidget->setEnabled(Value);
}

void TControl::SetCaption(const String& Value) {
  CheckMainThread("change a control's text");
  // Unchanged text stops here, so TextChanged runs only for a real change.
  if (Value == FCaption)
    return;
  FCaption = Value;
  TextChanged();
}

void TControl::TextChanged() {}

void TControl::SetHint(const String& Value) {
  CheckMainThread("change a control's hint");
  FHint = Value;
  if (FWidget)
    FWidget->setToolTip(QString::fromStdString(Value));
}

void TControl::SetColor(TColor Value) {
  CheckMainThread("change a control's colour");
  // Choosing a colour ends the inheritance. It must come before ColorChanged, which would
  // otherwise still find the parent's colour.
  FParentColor = false;
  FColor = Value;
  ColorChanged();
}

void TControl::SetParentColor(bool Value) {
  // FColor is kept while the parent's colour is in use, so turning ParentColor off brings the
  // control's own colour back.
  FParentColor = Value;
  ColorChanged();
}

void TControl::SetParentFont(bool Value) {
  FParentFont = Value;
  FontChanged();
}

// Climbs to the nearest control that has its own colour, or to the topmost one. A control without
// a parent uses FColor even when FParentColor is set.
TColor TControl::EffectiveColor() const {
  if (FParentColor && FParent)
    return FParent->EffectiveColor();
  return FColor;
}

const TFont* TControl::EffectiveFont() const {
  if (FParentFont && FParent)
    return FParent->EffectiveFont();
  return FFont;
}

// Needs a widget, so callers test FWidget first. The effective colour fills the background role,
// and the colour of the effective font goes to the three text roles.
void TControl::ApplyPalette() {
  // Only a real change reaches Qt: a new palette re-polishes the widget.
  const QColor bg = vcl::ToQColor(EffectiveColor());
  const QColor fg = vcl::ToQColor(EffectiveFont()->Color());
  const QPalette& cur = FWidget->palette();
  if (cur.color(QPalette::Window) != bg || cur.color(QPalette::WindowText) != fg ||
      cur.color(QPalette::ButtonText) != fg || cur.color(QPalette::Text) != fg) {
    QPalette pal = cur;
    pal.setColor(QPalette::Window, bg);
    pal.setColor(QPalette::WindowText, fg);
    pal.setColor(QPalette::ButtonText, fg);
    pal.setColor(QPalette::Text, fg);
    FWidget->setPalette(pal);
  }
  // The two flags must be opposites, so equal values mean the fill is wrong: an opaque control
  // that does not fill has false on both sides and is switched to true.
  if (FWidget->autoFillBackground() == FWidgetTransparent)
    FWidget->setAutoFillBackground(!FWidgetTransparent);
}

void TControl::ColorChanged() {
  if (!FWidget)
    return;
  // A control's looks wait for the end of loading; a window's are read
  // before its controls and cost least now.
  if (ComponentState().Contains(csLoading) && !FWidget->isWindow()) {
    FLooksPending = true;
    return;
  }
  ApplyPalette();
  // The change goes down the tree until it meets children with a colour of their own.
  if (auto* wc = dynamic_cast<TWinControl*>(this))
    for (TControl* c : wc->FControls)
      c->ParentColorChanged();
}

void TControl::FontChanged() {
  if (!FWidget)
    return;
  // A control's looks wait for the end of loading; a window's are read
  // before its controls and cost least now.
  if (ComponentState().Contains(csLoading) && !FWidget->isWindow()) {
    FLooksPending = true;
    return;
  }
  const QFont font = vcl::ToQFont(*EffectiveFont());
  if (FWidget->font() != font)
    FWidget->setFont(font);
  // The text colour belongs to the font, so a font change can alter the palette too.
  ApplyPalette();
  auto* wc = dynamic_cast<TWinControl*>(this);
  if (!wc)
    return;
  // A child the font resizes (an auto-sized label) runs OnResize, which may
  // free a child or this control: one that left is not touched again.
  const QPointer<QWidget> self(FWidget);
  // A copy, because handlers run by the loop may change FControls. Its pointers may go stale, so
  // each is only compared with the live list before it is used.
  const std::vector<TControl*> children = wc->FControls;
  for (TControl* c : children) {
    if (!vcl::StillLinked(self, this))
      return;
    if (std::find(wc->FControls.begin(), wc->FControls.end(), c) != wc->FControls.end())
      c->ParentFontChanged();
  }
}

void TControl::Loaded() {
  // Must come first: as long as csLoading is set, FontChanged and ColorChanged would only raise
  // the pending flag again.
  TComponent::Loaded();
  if (std::exchange(FLooksPending, false)) {
    FontChanged();
    ColorChanged();
  }
}

void TControl::ParentFontChanged() {
  // A control with its own font ends the descent, since nothing below it looks further up for a
  // font.
  if (FParentFont)
    FontChanged();
}

void TControl::ParentColorChanged() {
  if (FParentColor)
    ColorChanged();
}

void TControl::Click() {
  if (OnClick)
    OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick)
    OnDblClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, Integer X, Integer Y) {
  if (OnMouseDown)
    OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, Integer X, Integer Y) {
  if (OnMouseUp)
    OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, Integer X, Integer Y) {
  if (OnMouseMove)
    OnMouseMove(this, Shift, X, Y);
}

void TControl::Invalidate() {
  CheckMainThread("paint a control");
  // Qt only schedules this paint and merges several requests into one, while Repaint paints before
  // it returns.
  if (FWidget)
    FWidget->update();
}

void TControl::Repaint() {
  CheckMainThread("paint a control");
  if (FWidget)
    FWidget->repaint();
}

// Paints at once, unlike Qt's method of the same name; Invalidate is the deferred one.
void TControl::Update() { Repaint(); }

void TControl::BringToFront() {
  CheckMainThread("order controls");
  if (FWidget)
    FWidget->raise();
  if (FParent) {
    // FControls runs from back to front, so the end of the list is the top. The erase needs a
    // match: a control whose FParent is set must be in that parent's list.
    auto& v = FParent->FControls;
    v.erase(std::find(v.begin(), v.end(), this));
    v.push_back(this);
  }
}

void TControl::SendToBack() {
  CheckMainThread("order controls");
  if (FWidget)
    FWidget->lower();
  if (FParent) {
    auto& v = FParent->FControls;
    v.erase(std::find(v.begin(), v.end(), this));
    // The start of the list is the back of the z-order, matching lower() on the widget.
    v.insert(v.begin(), this);
  }
}

std::vector<Cardinal> TControl::GrabPixels(Integer& W, Integer& H) {
  CheckMainThread("paint a control");
  QImage img = FWidget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // The size is taken from the image and not from Width and Height, because a grab on a scaled
  // screen can hold more pixels than the control has units.
  W = img.width();
  H = img.height();
  // Rows are packed without gaps, four bytes a pixel: at W = 100, row 2 starts at element 200 and
  // copies 400 bytes. The casts make the products in size_t, not in Integer.
  std::vector<Cardinal> px(static_cast<std::size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    std::memcpy(px.data() + static_cast<std::size_t>(y) * W, img.constScanLine(y), static_cast<std::size_t>(W) * 4);
  return px;
}

// Color and Font are stored only when they are the control's own. Reading a colour back goes
// through SetColor, which turns ParentColor off, so storing an inherited one would cut the control
// off from its parent.
FV_PUBLISHED(TControl,
  .Prop("Left", &TControl::Left, &TControl::SetLeft)
  .Prop("Top", &TControl::Top, &TControl::SetTop)
  .Prop("Width", &TControl::Width, &TControl::SetWidth)
  .Prop("Height", &TControl::Height, &TControl::SetHeight)
  .Prop("Align", &TControl::Align, &TControl::SetAlign).Default(alNone)
  .Prop("Anchors", &TControl::Anchors, &TControl::SetAnchors).Default(TAnchors{akLeft, akTop})
  .Prop("Caption", &TControl::Caption, &TControl::SetCaption)
  .Prop("Color", &TControl::Color, &TControl::SetColor).Type(TypeInfo_TColor()).Stored([](const TControl& c) { return !c.ParentColor(); })
  .Prop("Constraints", [](const TControl& c) { return c.Constraints(); })
  .Prop("Enabled", &TControl::Enabled, &TControl::SetEnabled).Default(true)
  .Prop("Font", [](const TControl& c) { return c.Font(); }).Stored([](const TControl& c) { return !c.ParentFont(); })
  .Prop("Hint", &TControl::Hint, &TControl::SetHint)
  .Prop("ParentColor", &TControl::ParentColor, &TControl::SetParentColor).Default(true)
  .Prop("ParentFont", &TControl::ParentFont, &TControl::SetParentFont).Default(true)
  .Prop("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu)
  .Prop("ShowHint", &TControl::ShowHint).Default(false)
  .Prop("Visible", &TControl::Visible, &TControl::SetVisible).Default(true)
  .Prop("OnClick", &TControl::OnClick)
  .Prop("OnDblClick", &TControl::OnDblClick)
  .Prop("OnMouseDown", &TControl::OnMouseDown)
  .Prop("OnMouseMove", &TControl::OnMouseMove)
  .Prop("OnMouseUp", &TControl::OnMouseUp)
  .Prop("OnResize", &TControl::OnResize))

// --------------------------------------------------------- TGraphicControl
TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) { FWidgetTransparent = true; }
FV_PUBLISHED(TGraphicControl)

// ------------------------------------------------------------- TWinControl
TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {
  // The virtual WndProc is looked up when a message arrives, so a derived override is reached even
  // though this is set in the base constructor.
  WindowProc = [this](TMessage& m) { WndProc(m); };
}

void TWinControl::AfterConstruction() {
  TControl::AfterConstruction();
  // WindowProc is read again for each message, so a replacement takes effect at once, and an
  // emptied one falls back to DefaultHandler.
  FHandle = AllocateHWnd([this](TMessage& m) {
    if (WindowProc)
      WindowProc(m);
    else
      DefaultHandler(m);
  });
  // UpdateRegistry does nothing while FHandle is 0, so the first registration has to follow the
  // allocation.
  UpdateRegistry();
}

void TWinControl::BeforeDestruction() {
  CheckMainThread("free a control");
  // The handle goes before the teardown, so messages no longer reach a control that is being taken
  // apart. UpdateRegistry calls made after this find no handle and do nothing.
  ReleaseHandle();
  TControl::BeforeDestruction();
}

void TWinControl::ReleaseHandle() {
  if (FHandle) {
    // Unregistered first, while the handle still exists. FHandle is then zeroed, so a second call
    // does nothing.
    win::UnregisterWindow(FHandle);
    DeallocateHWnd(std::exchange(FHandle, 0));
  }
}

void TWinControl::WndProc(TMessage& Message) { DefaultHandler(Message); }

void TWinControl::DefaultHandler(TMessage& Message) {
  Message.Result = DefWindowProc(FHandle, Message.Msg, Message.WParam, Message.LParam);
}

// Calls the window procedure directly and returns its result, so the message has been handled by
// the time this returns.
LRESULT TWinControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
  TMessage m{Msg, WParam, LParam, 0};
  if (WindowProc)
    WindowProc(m);
  else
    DefaultHandler(m);
  return m.Result;
}

HWND TWinControl::RegistryParent() const { return FParent ? FParent->Handle() : 0; }

void TWinControl::UpdateRegistry() {
  if (FHandle)
    win::RegisterWindow(FHandle, RegistryParent(), rtl::MainThreadId(), RegistryTopLevel());
}

TControl* TWinControl::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount())
    throw EListError("Control index out of bounds (" + std::to_string(Index) + ")");
  return FControls[static_cast<std::size_t>(Index)];
}

// The end of the list is the front of the z-order, so a new child starts on top.
void TWinControl::InsertControl(TControl* C) { FControls.push_back(C); }

void TWinControl::RemoveControl(TControl* C) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), C), FControls.end());
  // Only an aligned child leaves a gap that its siblings have to fill.
  if (C->FAlign != alNone) {
    // A sibling's OnResize may free this control as it realigns: Qt would
    // delete the widget of the one leaving with it.
    if (C->FWidget && FWidget && C->FWidget->parentWidget() == FWidget) {
      C->FWidget->hide();
      C->FWidget->setParent(vcl::ParkingWidget());
    }
    AlignControls();
  }
}

// Only stored; Loaded builds Qt's focus chain from it.
void TWinControl::SetTabOrder(Integer Value) { FTabOrder = Value; }

void TWinControl::GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) {
  if (Root == this) {
    vcl::GetRootChildren(this, Proc);
    return;
  }
  // A copy, so Proc may change FControls. Children with another owner than Root are passed over.
  const std::vector<TControl*> children = FControls;
  for (TControl* c : children)
    if (c->Owner() == Root)
      Proc(c);
}

namespace vcl {
void GetRootChildren(TComponent* Root, const std::function<void(TComponent*)>& Proc) {
  // A component another owned one writes as its child is left to it.
  std::vector<TComponent*> owned, nested;
  for (int i = 0; i < Root->ComponentCount(); ++i)
    if (!Root->Components(i)->ComponentStyle().Contains(csSubComponent))
      owned.push_back(Root->Components(i));
  // Asks each owned component what it would write inside itself. If a form owns a panel and a
  // button placed on that panel, the panel reports the button, nested holds the button, and Proc
  // gets only the panel.
  for (TComponent* c : owned)
    c->GetChildren([&](TComponent* child) { nested.push_back(child); }, Root);
  for (TComponent* c : owned)
    if (std::find(nested.begin(), nested.end(), c) == nested.end())
      Proc(c);
}
}  // namespace vcl

void TWinControl::SetFocus() {
  CheckMainThread("focus a control");
  if (!CanFocus())
    throw EInvalidOperation("Cannot focus a disabled or invisible window");
  FWidget->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
  CheckMainThread("use a control");
  return FWidget && FWidget->hasFocus();
}

// Looks at the flags of the whole parent chain, because a hidden or disabled parent does not
// change those of its children. The final test also covers SetFocus, which uses the widget without
// checking it.
bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled())
      return false;
  return FWidget != nullptr;
}

void TWinControl::EnableAlign() {
  // Calls nest, and only the one that brings the level back to 0 aligns: two DisableAlign and two
  // EnableAlign give a single pass. A surplus call at level 0 is ignored.
  if (FAlignLevel > 0 && --FAlignLevel == 0)
    AlignControls();
}

void TWinControl::AlignControls() {
  // FAligning turns away the calls that children make from their own SetBounds during a pass. What
  // is skipped while loading is made up for in Loaded.
  if (!FWidget || FAligning || FAlignLevel > 0 || ComponentState().Contains(csLoading))
    return;
  // A handler run by a placement (OnResize) may free a child: one that left
  // the list is never touched again and takes no room. It may free this
  // control too: nothing of it is touched then.
  const QPointer<QWidget> self(FWidget);
  auto alive = [&] { return vcl::StillLinked(self, this); };
  FAligning = true;
  // Resets the flag on every way out, an exception from a handler included, since a flag left set
  // would block all later passes.
  rtl::ScopeExit aligned([&] {
    if (alive())
      FAligning = false;
  });
  // The room still free; each placed child cuts its strip off this rectangle.
  TRect r = AlignRect();
  auto present = [&](const TControl* c) {
    return alive() && std::find(FControls.begin(), FControls.end(), c) != FControls.end();
  };
  auto placeAll = [&](TAlign kind) {
    if (!alive())
      return;
    std::vector<TControl*> list;
    for (TControl* c : FControls)
      if (c->Visible() && c->Align() == kind)
        list.push_back(c);
    // Several controls of one alignment keep the order of their positions.
    std::stable_sort(list.begin(), list.end(), [kind](TControl* a, TControl* b) {
      // Top and left start with the smallest coordinate, bottom and right with the outermost edge,
      // because the room shrinks from that side. Equal positions keep their z-order.
      switch (kind) {
        case alTop: return a->Top() < b->Top();
        case alBottom: return a->Top() + a->Height() > b->Top() + b->Height();
        case alLeft: return a->Left() < b->Left();
        case alRight: return a->Left() + a->Width() > b->Left() + b->Width();
        default: return false;
      }
    });
    for (TControl* c : list) {
      if (!present(c))
        continue;
      switch (kind) {
        case alTop:
          c->SetBounds(r.Left, r.Top, r.Width(), c->Height());
          // The size is read again after SetBounds, because constraints may have changed it and
          // the strip must match what was really used.
          if (present(c))
            r.Top += c->Height();
          break;
        case alBottom:
          c->SetBounds(r.Left, r.Bottom - c->Height(), r.Width(), c->Height());
          if (present(c))
            r.Bottom -= c->Height();
          break;
        case alLeft:
          c->SetBounds(r.Left, r.Top, c->Width(), r.Height());
          if (present(c))
            r.Left += c->Width();
          break;
        case alRight:
          c->SetBounds(r.Right - c->Width(), r.Top, c->Width(), r.Height());
          if (present(c))
            r.Right -= c->Width();
          break;
        case alClient:
          // Does not reduce the free room, so several alClient children cover the same area. Room
          // that has gone negative counts as 0.
          c->SetBounds(r.Left, r.Top, std::max(0, r.Width()), std::max(0, r.Height()));
          break;
        default:
          break;
      }
    }
  };
  // The order decides who gets the corners: top and bottom take the full width, left and right the
  // height between them. In 300 by 200, a top of 30, a bottom of 20 and a left of 50 leave 250 by
  // 150 for alClient.
  for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient})
    placeAll(kind);
  // Right and bottom anchors of the controls that are not aligned.
  if (!alive())
    return;
  const std::vector<TControl*> anchored = FControls;
  for (TControl* c : anchored) {
    if (!present(c) || c->Align() != alNone || c->FAnchorParentW < 0)
      continue;
    const TAnchors a = c->Anchors();
    Integer l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
    // With FAnchorRight 20, Left 200 and Width 80, a parent grown from 300 to 400 gives width 400
    // - 20 - 200 = 180 if akLeft is set too, else left 400 - 20 - 80 = 300. A negative width
    // becomes 0 in SetBounds, and since the distance is kept, the control regains its width when
    // the parent grows back.
    if (a.Contains(akRight)) {
      if (a.Contains(akLeft))
        w = ClientWidth() - c->FAnchorRight - l;
      else
        l = ClientWidth() - c->FAnchorRight - w;
    }
    if (a.Contains(akBottom)) {
      if (a.Contains(akTop))
        h = ClientHeight() - c->FAnchorBottom - t;
      else
        t = ClientHeight() - c->FAnchorBottom - h;
    }
    c->SetBounds(l, t, w, h);
  }
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // Qt's focus chain follows the tab order of the children.
  std::vector<TWinControl*> order;
  for (TControl* c : FControls)
    if (auto* wc = dynamic_cast<TWinControl*>(c))
      order.push_back(wc);
  // Stable, so children with equal TabOrder, such as the default -1, keep their order in
  // FControls.
  std::stable_sort(order.begin(), order.end(),
                   [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
  // Qt links one pair at a time, so the pairs have to be set from first to last to form a single
  // chain.
  for (std::size_t i = 1; i < order.size(); ++i)
    if (order[i - 1]->FWidget && order[i]->FWidget)
      QWidget::setTabOrder(order[i - 1]->FWidget, order[i]->FWidget);
  AlignControls();
}

bool TWinControl::KeyDown(Word& Key, TShiftState Shift) {
  if (OnKeyDown) {
    OnKeyDown(this, Key, Shift);
    // Key is passed by reference, and a handler sets it to 0 to mark the key as used up.
    if (Key == 0)
      return true;
  }
  return false;
}

void TWinControl::KeyPress(char& Key) {
  if (OnKeyPress)
    OnKeyPress(this, Key);
}

FV_PUBLISHED(TWinControl,
  .Prop("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder).Default(-1)
  .Prop("TabStop", &TWinControl::TabStop).Default(true)
  .Prop("OnEnter", &TWinControl::OnEnter)
  .Prop("OnExit", &TWinControl::OnExit)
  .Prop("OnKeyDown", &TWinControl::OnKeyDown)
  .Prop("OnKeyPress", &TWinControl::OnKeyPress)
  .Prop("OnKeyUp", &TWinControl::OnKeyUp))

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}
FV_PUBLISHED(TCustomControl)

// ------------------------------------------------------ widget event entry
void VclWidgetAccess::Mouse(TControl* C, QMouseEvent* E, int Kind) {
  vcl::Guarded([&] {
    const QPointF p = E->position();
    const auto x = static_cast<Integer>(p.x()), y = static_cast<Integer>(p.y());
    TShiftState shift = vcl::ShiftOf(E->modifiers(), E->buttons());
    // Whatever is neither right nor middle counts as left, including a move, which carries no
    // button.
    TMouseButton b = E->button() == Qt::RightButton ? mbRight : E->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
    // A handler may free the control (its widget goes with it).
    const QPointer<QWidget> alive(C->Widget());
    switch (Kind) {
      case 0: C->MouseDown(b, shift, x, y); break;
      case 1:
        C->MouseUp(b, shift, x, y);
        if (!alive)
          break;
        // Qt sends the release to the widget that was pressed, even when the pointer has left it,
        // so the position decides whether this is a click. OnMouseUp comes before OnClick.
        if (b == mbLeft && C->ClickOnMouseUp() && x >= 0 && y >= 0 && x < C->Width() && y < C->Height())
          C->Click();
        break;
      case 2: C->MouseMove(shift, x, y); break;
      default:
        C->DblClick();
        break;
    }
  });
}

bool VclWidgetAccess::Key(TControl* C, QKeyEvent* E, bool EndKeys) {
  auto* wc = dynamic_cast<TWinControl*>(C);
  // Only windowed controls take keys.
  if (!wc)
    return false;
  bool consumed = false;
  vcl::Guarded([&] {
    Word key = vcl::VirtualKeyOf(E->key());
    // Keys without a virtual code skip OnKeyDown but can still arrive below as characters. A key
    // used up here produces no KeyPress.
    if (key && wc->KeyDown(key, vcl::ShiftOf(E->modifiers(), Qt::NoButton))) {
      consumed = true;
      return;
    }
    // Characters as typed, with Backspace, Enter and Escape among them.
    const QString text = E->text();
    // Text that is not exactly one unit long becomes 0 and fails the test below. Only codes under
    // 0x80 pass, as KeyPress takes a single char, and with EndKeys set Enter and Escape are left
    // out.
    const char16_t u = text.size() == 1 ? text[0].unicode() : 0;
    const bool ends = u == 0x0D || u == 0x1B;
    if (u < 0x80 && (u >= 0x20 || u == 0x08 || (ends && !EndKeys))) {
      char ch = static_cast<char>(u);
      wc->KeyPress(ch);
      // A handler swallows the character by setting it to 0.
      consumed = ch == 0;
    }
  });
  return consumed;
}

namespace vcl {

// Merges keyboard modifiers and held buttons into one set; ssDouble is not produced here.
TShiftState ShiftOf(Qt::KeyboardModifiers Mods, Qt::MouseButtons Buttons) {
  TShiftState s;
  if (Mods & Qt::ShiftModifier)
    s.Include(ssShift);
  if (Mods & Qt::AltModifier)
    s.Include(ssAlt);
  if (Mods & Qt::ControlModifier)
    s.Include(ssCtrl);
  if (Buttons & Qt::LeftButton)
    s.Include(ssLeft);
  if (Buttons & Qt::RightButton)
    s.Include(ssRight);
  if (Buttons & Qt::MiddleButton)
    s.Include(ssMiddle);
  return s;
}

Word VirtualKeyOf(int QtKey) {
  switch (QtKey) {
    case Qt::Key_Return:
    // The main and the keypad Enter key share one code.
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    default: break;
  }
  // Qt numbers these ranges without gaps, so an offset is enough: Key_3 becomes '3', and Key_F5
  // becomes 0x70 + 4 = 0x74.
  if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9)
    return static_cast<Word>('0' + (QtKey - Qt::Key_0));
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24)
    return static_cast<Word>(VK_F1 + (QtKey - Qt::Key_F1));
  // Qt reports the same key for a letter with or without Shift, so both give the capital's code.
  if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z)
    return static_cast<Word>('A' + (QtKey - Qt::Key_A));
  // Zero stands for no virtual code, which makes VclWidgetAccess::Key skip OnKeyDown.
  return 0;
}

}  // namespace vcl
