/*
 * Two button controls over Qt widgets: a push button with a glyph and caption, and a tool button
 * that can stay down within a group. The first turns its glyph strip into a QIcon when the bitmap
 * or the image count is set, but reads layout, margin and spacing at every paint. The second keeps
 * its down state in FDown, and Sync writes that to the widget even after a refused change, because
 * Qt toggles a checkable button by itself on a click. Qt's clicked signal enters both through
 * Click, inside vcl::Guarded.
 */
#include "platform/vcl/Buttons.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>

#include "platform/vcl/Forms.h"
#include "platform/vcl/VclQt.h"

namespace {

// Top-left corners of a bitmap button's glyph and caption box.
struct TBitBtnPlacement {
  Integer GlyphX = 0, GlyphY = 0, TextX = 0, TextY = 0;
};

// Works along one axis, width for left/right layouts and height for top/bottom, and turns negative
// margin or spacing into real gaps there. Width 75, glyph 16, text 30, Spacing 4, Margin -1 give a
// margin of (75 - 50) / 2 = 12, so blGlyphLeft puts the glyph at 12 and the text at 32.
TBitBtnPlacement BitBtnPlace(TButtonLayout Layout, Integer Margin, Integer Spacing, Integer Width, Integer Height,
                             Integer GlyphWidth, Integer GlyphHeight, Integer TextWidth, Integer TextHeight) {
  const bool glyph = GlyphWidth > 0 && GlyphHeight > 0, text = TextWidth > 0 && TextHeight > 0;
  // The painter passes QSize() for a missing glyph or caption, which is -1 by -1; zeroing keeps
  // those values out of the sums below.
  if (!glyph)
    GlyphWidth = GlyphHeight = 0;
  if (!text)
    TextWidth = TextHeight = 0;
  // Nothing between a glyph and no text (or no glyph and a text).
  if (!glyph || !text)
    Spacing = 0;
  const bool across = Layout == blGlyphLeft || Layout == blGlyphRight;
  const Integer room = across ? Width : Height;
  const Integer g = across ? GlyphWidth : GlyphHeight, t = across ? TextWidth : TextHeight;
  if (Margin < 0) {
    if (Spacing < 0) {
      // Margin, glyph, spacing, text and the same margin: three equal gaps.
      Margin = (room - g - t) / 3;
      // With width 75, glyph 16 and text 30 each gap is 29 / 3 = 9: glyph at 9, text at 34, and
      // the remainder falls after the text.
      Spacing = Margin;
    } else {
      Margin = (room - (g + Spacing + t)) / 2;
    }
  } else if (Spacing < 0) {
    // The text centred in what the margin and the glyph leave.
    Spacing = (room - (Margin + g) - t) / 2;
  }
  TBitBtnPlacement r;
  // Across the layout's axis both are centred.
  if (across) {
    // The + 1 rounds an odd remainder up: a 16 pixel glyph in a height of 25 starts at 5, not 4.
    r.GlyphY = (Height - GlyphHeight + 1) / 2;
    r.TextY = (Height - TextHeight + 1) / 2;
  } else {
    r.GlyphX = (Width - GlyphWidth + 1) / 2;
    r.TextX = (Width - TextWidth + 1) / 2;
  }
  switch (Layout) {
    case blGlyphLeft:
      r.GlyphX = Margin;
      r.TextX = Margin + GlyphWidth + Spacing;
      break;
    case blGlyphRight:
      // Right and bottom layouts count back from the far edge: width 75, margin 12, glyph 16,
      // spacing 4 and text 30 put the glyph at 47 and the text at 13.
      r.GlyphX = Width - Margin - GlyphWidth;
      r.TextX = r.GlyphX - Spacing - TextWidth;
      break;
    case blGlyphTop:
      r.GlyphY = Margin;
      r.TextY = Margin + GlyphHeight + Spacing;
      break;
    case blGlyphBottom:
      r.GlyphY = Height - Margin - GlyphHeight;
      r.TextY = r.GlyphY - Spacing - TextHeight;
      break;
  }
  return r;
}

// A push button that draws its glyph and caption where the button's Layout,
// Margin and Spacing put them (the frame and focus as the style draws them).
class TBitBtnPushButton : public QPushButton {
public:
  TBitBtnPushButton(TBitBtn* AButton, QWidget* AParent) : QPushButton(AParent), Button(AButton) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString caption = opt.text;
    // With text and icon emptied the style draws only the frame and focus; the caption was saved
    // above and is drawn below at the computed place.
    opt.text.clear();
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, opt);
    const QSize glyph = icon().isNull() ? QSize() : iconSize();
    const QFontMetrics fm = fontMetrics();
    const QSize text = caption.isEmpty() ? QSize() : QSize(fm.horizontalAdvance(caption), fm.height());
    const TBitBtnPlacement at = BitBtnPlace(Button->Layout, Button->Margin, Button->Spacing, width(), height(),
                                            glyph.width(), glyph.height(), text.width(), text.height());
    // A pressed button's contents move by a pixel down and right.
    const int shift = isDown() || isChecked() ? 1 : 0;
    if (!glyph.isEmpty())
      p.drawPixmap(at.GlyphX + shift, at.GlyphY + shift,
                   icon().pixmap(glyph, 1.0, isEnabled() ? QIcon::Normal : QIcon::Disabled));
    if (!text.isEmpty()) {
      p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
      p.drawText(QRect(at.TextX + shift, at.TextY + shift, text.width(), text.height()),
                 Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
    }
  }

private:
  TBitBtn* Button;
};

}  // namespace

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner), FGlyph(Create<TBitmap>()) {}

QWidget* TBitBtn::CreateWidget(QWidget* AParent) {
  // The first argument ties the widget to this control; the second goes on to TBitBtnPushButton,
  // whose paintEvent reads Layout, Margin and Spacing through it.
  auto* w = new TVclWidget<TBitBtnPushButton>(this, this, AParent);
  w->setAutoDefault(false);
  QObject::connect(w, &QPushButton::clicked, [this] { vcl::Guarded([this] { Click(); }); });
  // GlyphChanged does nothing while there is no widget, so a glyph set before now is first shown
  // here.
  ShowGlyph(w);
  return w;
}

void TBitBtn::SetGlyph(const TBitmap* Value) {
  CheckMainThread("change a button's glyph");
  if (Value && !Value->Empty())
    FGlyph->Assign(const_cast<TBitmap*>(Value));
  else
    FGlyph->SetSize(0, 0);
  GlyphChanged();
}

void TBitBtn::SetNumGlyphs(Integer Value) {
  // Checked before the field is written, so a throw leaves the old count; the lower bound also
  // keeps ShowGlyph from dividing by zero.
  if (Value < 1 || Value > 4)
    throw EInvalidOperation("NumGlyphs must lie between 1 and 4, not " + std::to_string(Value));
  FNumGlyphs = Value;
  GlyphChanged();
}

void TBitBtn::GlyphChanged() {
  if (FWidget)
    ShowGlyph(static_cast<QPushButton*>(FWidget));
}

void TBitBtn::ShowGlyph(QPushButton* w) {
  if (FGlyph->Empty()) {
    w->setIcon(QIcon());
    return;
  }
  // Each image is a cell of the strip; the bottom-left pixel's colour
  // shows what lies below.
  const QImage strip = vcl::ToQImage(*FGlyph).convertToFormat(QImage::Format_ARGB32);
  // Forcing the alpha bits on makes the comparison below depend on red, green and blue alone. The
  // colour comes from the whole strip, so each cell is cleared by the same one.
  const QRgb clear = strip.pixel(0, strip.height() - 1) | 0xFF000000u;
  // A 32 by 16 strip with two glyphs gives cells of 16: image 0 covers columns 0 to 15, image 1
  // columns 16 to 31.
  const int cell = std::max(1, strip.width() / static_cast<int>(FNumGlyphs));
  auto image = [&](int i) {
    QImage img = strip.copy(i * cell, 0, cell, strip.height());
    for (int y = 0; y < img.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x)
        if ((row[x] | 0xFF000000u) == clear)
          row[x] = 0;
    }
    return QPixmap::fromImage(img);
  };
  QIcon icon;
  icon.addPixmap(image(0), QIcon::Normal);
  // With a single image no disabled picture is added, and Qt derives a greyed one from the normal
  // image.
  if (FNumGlyphs >= 2)
    icon.addPixmap(image(1), QIcon::Disabled);
  w->setIcon(icon);
  w->setIconSize(QSize(cell, strip.height()));
}

void TBitBtn::SetKind(TBitBtnKind Value) {
  FKind = Value;
  struct KindInfo {
    const char* caption;
    TModalResult result;
  };
  // Indexed by the enumerator's value, so the rows must stay in the order of TBitBtnKind, one for
  // each kind.
  static constexpr KindInfo kinds[] = {{"", mrNone},        {"OK", mrOk},       {"Cancel", mrCancel},
                                       {"&Help", mrNone},   {"&Yes", mrYes},    {"&No", mrNo},
                                       {"&Close", mrNone},  {"Abort", mrAbort}, {"&Retry", mrRetry},
                                       {"&Ignore", mrIgnore}, {"&All", mrAll}};
  // bkCustom leaves the caption, result and roles of the earlier kind as they are.
  if (Value == bkCustom)
    return;
  const KindInfo& k = kinds[Value];
  SetCaption(k.caption);
  ModalResult = k.result;
  // Both roles are assigned, not just switched on: going from bkOK to bkHelp clears Default again.
  Default = Value == bkOK || Value == bkYes;
  Cancel = Value == bkCancel || Value == bkNo;
}

void TBitBtn::Click() {
  if (FKind == bkClose) {
    TButton::Click();
    // Starts at the button and climbs to the nearest form; without one among the parents nothing
    // is closed.
    for (TControl* c = this; c; c = c->Parent())
      if (auto* f = dynamic_cast<TCustomForm*>(c)) {
        f->Close();
        break;
      }
    return;
  }
  TButton::Click();
}

FV_PUBLISHED(TBitBtn,
  .Prop("Kind", &TBitBtn::Kind, &TBitBtn::SetKind).Default(bkCustom)
  .Prop("Layout", &TBitBtn::Layout).Default(blGlyphLeft)
  .Prop("Margin", &TBitBtn::Margin).Default(-1)
  .Prop("NumGlyphs", &TBitBtn::NumGlyphs, &TBitBtn::SetNumGlyphs).Default(1)
  .Prop("Spacing", &TBitBtn::Spacing).Default(4))

// ------------------------------------------------------------- TSpeedButton
TSpeedButton::TSpeedButton(TComponent* AOwner) : TGraphicControl(AOwner) {
  FWidth = 23;
  FHeight = 22;
}

QWidget* TSpeedButton::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QToolButton>(this, AParent);
  // A click leaves the keyboard focus in the control that had it.
  w->setFocusPolicy(Qt::NoFocus);
  QObject::connect(w, &QToolButton::clicked, [this] { vcl::Guarded([this] { Click(); }); });
  return w;
}

void TSpeedButton::TextChanged() {
  if (auto* w = static_cast<QToolButton*>(FWidget))
    w->setText(QString::fromStdString(FCaption));
}

void TSpeedButton::Sync() {
  if (auto* w = static_cast<QToolButton*>(FWidget)) {
    // Checkable must come before checked, since Qt ignores setChecked on a button that is not
    // checkable. Neither call emits clicked, so Sync does not lead back into Click.
    w->setCheckable(GroupIndex != 0);
    w->setChecked(FDown);
    w->setAutoRaise(Flat);
  }
}

void TSpeedButton::SetDown(bool Value) {
  CheckMainThread("change a speed button");
  if (GroupIndex == 0)
    Value = false;
  // Sync runs even without a change: clicking the down button of a group makes Qt uncheck it, and
  // this checks it again.
  if (Value == FDown) {
    Sync();
    return;
  }
  if (!Value && !AllowAllUp) {
    // The down button of a group stays down unless another goes down.
    bool other = false;
    if (FParent)
      for (int i = 0; i < FParent->ControlCount(); ++i)
        if (auto* b = dynamic_cast<TSpeedButton*>(FParent->Controls(i)); b && b != this && b->GroupIndex == GroupIndex && b->FDown)
          other = true;
    if (!other) {
      Sync();
      return;
    }
  }
  FDown = Value;
  if (Value && FParent)
    for (int i = 0; i < FParent->ControlCount(); ++i)
      if (auto* b = dynamic_cast<TSpeedButton*>(FParent->Controls(i)); b && b != this && b->GroupIndex == GroupIndex) {
        // The siblings are written directly, without SetDown and its group check, as this button
        // is already down.
        b->FDown = false;
        b->Sync();
      }
  Sync();
}

void TSpeedButton::Click() {
  // An up button goes down; a down one comes up only with AllowAllUp, otherwise it asks for true
  // again and stays. This is settled before the inherited Click runs.
  if (GroupIndex != 0)
    SetDown(!FDown || !AllowAllUp);
  TGraphicControl::Click();
}

FV_PUBLISHED(TSpeedButton,
  .Prop("AllowAllUp", &TSpeedButton::AllowAllUp).Default(false)
  // The group before Down: a button outside a group cannot go down.
  .Prop("GroupIndex", &TSpeedButton::GroupIndex).Default(0)
  .Prop("Down", &TSpeedButton::Down, &TSpeedButton::SetDown).Default(false)
  .Prop("Flat", &TSpeedButton::Flat).Default(false))
