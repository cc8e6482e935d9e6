// The design host's window: palette, form view, inspector, handler list.
#include "design/host/DesignHost.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "design/CVDesignTypes.h"
#include "pins/CVPins.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignResources.h"
#include "platform/designer/PropertyGridPainter.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/WinApi.h"
#include "rtl/Filer.h"
#include "rtl/Messages.h"
#include "rtl/Palette.h"
#include "rtl/Streams.h"
#include "rtl/SysUtils.h"

namespace {

// Where the form's client area starts in the form view, and the size of a
// non-visual component's tile.
constexpr int kHostFormMargin = 8;
constexpr int kHostTileSize = 28;
// The size a dropped control without one of its own is given.
constexpr int kHostDroppedControlWidth = 120, kHostDroppedControlHeight = 80;

// ColorToRGB comes first because a TColor may name a system colour. Its result has red in the low
// byte: 0xFF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor HostColor(TColor c) {
  const Cardinal bgr = ColorToRGB(c);
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The decoded pixels lie packed, Width to a row, and are copied a row at a time into the image's
// own lines. An exception from DecodeDib goes to the caller; ClassBitmap turns it into a null
// image.
QImage HostDibImage(const unsigned char* data, std::size_t size) {
  const designer::TDibImage dib = designer::DecodeDib(data, size);
  QImage img(dib.Width, dib.Height, QImage::Format_ARGB32);
  for (int y = 0; y < dib.Height; ++y)
    std::copy_n(dib.Pixels.data() + static_cast<std::size_t>(y) * dib.Width, dib.Width,
                reinterpret_cast<Cardinal*>(img.scanLine(y)));
  return img;
}

// An image with a zero side would be null in Qt, so each side is at least 1 and an empty bitmap
// comes out white. The rows are read as 32-bit pixels, and the RGB32 format ignores their top
// byte, so whatever alpha the drawing left there does not matter.
QImage HostBitmapImage(TBitmap* bmp) {
  const int w = bmp->Width(), h = bmp->Height();
  QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
  img.fill(Qt::white);
  for (int y = 0; y < h; ++y)
    std::copy_n(static_cast<const Cardinal*>(bmp->ScanLine(y)), w, reinterpret_cast<Cardinal*>(img.scanLine(y)));
  return img;
}

// The control's place in the root's client area.
QRect HostControlRect(TControl* c, TComponent* root) {
  // Adds up the offsets of the parents below the root: a control at 10 in a panel at 50 gives 60.
  // The root's own position is left out, as the result counts from its client area. With a null
  // root the walk goes on to the topmost parent.
  int x = c->Left(), y = c->Top();
  for (TWinControl* p = c->Parent(); p && p != root; p = p->Parent()) {
    x += p->Left();
    y += p->Top();
  }
  return QRect(x, y, c->Width(), c->Height());
}

// A form class reads its own form file when it is made; the designer's root
// comes from the file the host opens instead, so a form is made with
// CreateNew (nothing read) and any other root with its class's constructor.
TComponent* HostMakeRoot(const TClassInfo& cls) {
  if (cls.InheritsFrom(&TCustomForm::StaticClassInfo()))
    return TCustomForm::CreateNew(cls, nullptr);
  return cls.CreateComponent(nullptr);
}

// A control without a parent does not count as shown, so it gets a tile like a non-visual
// component. Painting, picking and ComponentRect all ask here, which keeps what is drawn and what
// is hit the same.
bool HostIsShownControl(TComponent* c) {
  auto* ctl = dynamic_cast<TControl*>(c);
  return ctl && ctl->Parent();
}

}  // namespace

// ------------------------------------------------------------ helpers
namespace designhost {

// The first object in the text is the root, so the search ends there. Text that cannot be read and
// text without an object both give null; OpenForm parses once more to tell bad text from a class
// that is not found.
const TClassInfo* RootClassOfText(const String& Text) {
  // Read by the form reader's own parser: what it takes, this takes.
  try {
    for (const rtl::TFormToken& t : rtl::ParseFormText(Text))
      if (t.Kind == rtl::TFormToken::Object)
        return GetClass(t.ClassName);
  } catch (const EReadError&) {
  }
  return nullptr;
}

// Reads the published object properties and keeps those whose value is a pin, in the order of the
// property list. An unset property gives null, which the cast passes on, so it drops out as well.
std::vector<TCVBasicPin*> ComponentPins(TComponent* Component) {
  std::vector<TCVBasicPin*> pins;
  for (const TPropInfo* p : GetPropList(Component->ClassInfo()))
    if (p->Kind == tkClass && p->GetObj)
      if (auto* pin = dynamic_cast<TCVBasicPin*>(GetObjectProp(Component, p)))
        pins.push_back(pin);
  return pins;
}

QFont CaptionFont(TControl* Control) {
  QFont f("DejaVu Sans");
  const Integer h = Control->Font()->Height();
  // A negative font height is the character height in pixels, so -13 gives 13 and -60 is held to
  // 48. Zero or a positive height falls back to 11.
  f.setPixelSize(std::clamp(h < 0 ? -h : 11, 6, 48));
  return f;
}

// Looks for the class name in upper case, with Suffix added as it is given. The first module that
// has the bitmap decides: if its data cannot be decoded the result is a null image, and later
// modules are not tried.
QImage ClassBitmap(const TClassInfo& Class, const char* Suffix) {
  const String name = UpperCase(Class.Name) + Suffix;
  for (const String& module : designer::ResourceModules()) {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    if (designer::FindBitmapResource(module, name, data, size)) {
      try {
        return HostDibImage(data, size);
      } catch (const Exception&) {
        return QImage();
      }
    }
  }
  return QImage();
}

}  // namespace designhost

// ------------------------------------------------------------ form view
class TDsnHostFormView : public QWidget {
public:
  explicit TDsnHostFormView(TDesignHost* Host) : FHost(Host) { setAutoFillBackground(false); }

  QSize sizeHint() const override { return FormSize() + QSize(2 * kHostFormMargin, 2 * kHostFormMargin); }
  QSize minimumSizeHint() const override { return sizeHint(); }

  // The root's client size, never under 40 a side, so that a form with no size can still be seen
  // and clicked. A root that is no control, or no designer at all, gives 320 x 240.
  QSize FormSize() const {
    TFormDesigner* d = FHost->Designer();
    if (auto* ctl = d ? dynamic_cast<TControl*>(d->GetRoot()) : nullptr)
      return QSize(std::max(ctl->ClientWidth(), 40), std::max(ctl->ClientHeight(), 40));
    return QSize(320, 240);
  }

  // The component under a form point: tiles before controls, the top one first.
  TComponent* ComponentAt(const QPoint& p) {
    TFormDesigner* d = FHost->Designer();
    if (!d)
      return nullptr;
    TComponent* root = d->GetRoot();
    // Goes from the last component down, because paintEvent draws upwards and later ones cover
    // earlier ones. Tiles are searched first for the same reason: they are painted after the
    // controls.
    for (int i = root->ComponentCount() - 1; i >= 0; --i)
      if (!HostIsShownControl(root->Components(i)) && FHost->ComponentRect(root->Components(i)).contains(p))
        return root->Components(i);
    for (int i = root->ComponentCount() - 1; i >= 0; --i)
      if (HostIsShownControl(root->Components(i)) && FHost->ComponentRect(root->Components(i)).contains(p))
        return root->Components(i);
    return nullptr;
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    TFormDesigner* d = FHost->Designer();
    if (!d)
      return;
    TComponent* root = d->GetRoot();
    // From here on the painter works in form coordinates, the ones ComponentRect and Links return.
    // The mouse handlers take off the same margin, so the two must change together.
    p.translate(kHostFormMargin, kHostFormMargin);
    const QSize fs = FormSize();
    auto* rootCtl = dynamic_cast<TControl*>(root);
    p.fillRect(QRect(QPoint(0, 0), fs), rootCtl ? HostColor(rootCtl->Color()) : QColor(0xF0, 0xF0, 0xF0));
    // Set after the translation, so the clip is the form's client area; parts of components lying
    // outside it are not drawn over the grey surround.
    p.setClipRect(QRect(QPoint(0, 0), fs));
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    p.setFont(font);
    // The selection is fetched once for the whole paint and then searched for each component.
    Ref<IDesignerSelections> sel = CreateSelectionList();
    d->GetSelections(sel);
    auto selected = [&](TComponent* c) {
      for (int i = 0; i < sel->GetCount(); ++i)
        if (sel->Get(i) == c)
          return true;
      return false;
    };
    // Visual components: an outline with the caption.
    for (int i = 0; i < root->ComponentCount(); ++i) {
      TComponent* c = root->Components(i);
      if (!HostIsShownControl(c))
        continue;
      // The plain cast is allowed because HostIsShownControl has just found this to be a TControl.
      auto* ctl = static_cast<TControl*>(c);
      const QRect r = FHost->ComponentRect(c);
      p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      // A rectangle drawn with a 1-pixel pen covers one pixel more than its width and height, so
      // both are reduced by 1 to stay inside r.
      p.drawRect(r.adjusted(0, 0, -1, -1));
      p.setPen(HostColor(ctl->Font()->Color()));
      p.setFont(designhost::CaptionFont(ctl));
      p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(ctl->Caption()));
      p.setFont(font);
    }
    // Pin links, in their stream type's colour and width.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Links are drawn after the outlines and before the tiles, so a tile covers a line that
    // crosses it. Rgb has red in its high byte, the reverse of a TColor.
    for (const designhost::TLinkLine& l : FHost->Links()) {
      QPen pen(QColor((l.Rgb >> 16) & 0xFF, (l.Rgb >> 8) & 0xFF, l.Rgb & 0xFF), l.Width);
      // A flat cap ends the line at its end point; a square one would push a wide line into the
      // tile beside it.
      pen.setCapStyle(Qt::FlatCap);
      p.setPen(pen);
      p.drawLine(l.From, l.To);
    }
    // Non-visual components: their palette bitmap on a tile.
    for (int i = 0; i < root->ComponentCount(); ++i) {
      TComponent* c = root->Components(i);
      if (HostIsShownControl(c))
        continue;
      const QRect r = FHost->ComponentRect(c);
      p.fillRect(r, QColor(0xF0, 0xF0, 0xF0));
      p.setPen(QColor(0x40, 0x40, 0x40));
      p.setBrush(Qt::NoBrush);
      p.drawRect(r.adjusted(0, 0, -1, -1));
      // Looked up and decoded again at each paint. A class without a bitmap shows as an empty tile
      // that can still be selected.
      const QImage icon = designhost::ClassBitmap(*c->ClassInfo());
      if (!icon.isNull())
        p.drawImage(r.topLeft() + QPoint((r.width() - icon.width()) / 2, (r.height() - icon.height()) / 2), icon);
    }
    // The selection's handles.
    for (int i = 0; i < root->ComponentCount(); ++i) {
      // The handles come last so that nothing covers them. The root is not in its own component
      // list, so a selected form shows no handles.
      TComponent* c = root->Components(i);
      if (!selected(c))
        continue;
      const QRect r = FHost->ComponentRect(c);
      // Each handle is a 5 x 5 square centred on the corner, reaching 2 pixels to either side.
      for (const QPoint& corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        p.fillRect(QRect(corner - QPoint(2, 2), QSize(5, 5)), Qt::black);
    }
  }

  void mousePressEvent(QMouseEvent* e) override {
    const QPoint at = e->position().toPoint() - QPoint(kHostFormMargin, kHostFormMargin);
    TFormDesigner* d = FHost->Designer();
    if (!d)
      return;
    // While a class is armed a left click places it, even over an existing component, and selects
    // nothing else. DropArmed disarms, so the next click selects again.
    if (e->button() == Qt::LeftButton && FHost->FArmed) {
      FHost->Guard([&] { FHost->DropArmed(at); });
      return;
    }
    TComponent* c = ComponentAt(at);
    // A click on empty form area selects the root, so the inspector then shows the form itself.
    FHost->Guard([&] { d->SelectComponent(c ? c : d->GetRoot()); });
    FHost->Refresh();
    if (e->button() == Qt::RightButton && c)
      FHost->ShowVerbs(c, e->globalPosition().toPoint());
  }

  void mouseDoubleClickEvent(QMouseEvent* e) override {
    const QPoint at = e->position().toPoint() - QPoint(kHostFormMargin, kHostFormMargin);
    TFormDesigner* d = FHost->Designer();
    TComponent* c = d ? ComponentAt(at) : nullptr;
    if (!c)
      return;
    FHost->Guard([&] {
      // The editor belongs to this block and is released when the block ends.
      TComponentEditorPtr ed = GetComponentEditor(c, Ref<IDesigner>(d));
      ed->Edit();
    });
    FHost->Refresh();
  }

private:
  TDesignHost* FHost;
};

// ------------------------------------------------------------ value lists
// A row's dropped-down value list: the entries as the painter draws them (the
// editor's own list drawing where it has one), at most DsnHostListHeight
// pixels high with a scroll bar below that. A click sets the row to the entry
// under it and closes the list; Escape or a click outside closes it.
constexpr int DsnHostListHeight = 300;

class TDsnHostValueList : public QScrollArea {
public:
  // Paints the entries once into a bitmap and shows that in a label. The measured bottom edges are
  // kept, so that eventFilter can tell which entry was clicked.
  TDsnHostValueList(TDesignHost* Host, int Row, const TInspectorPaintOptions& Options)
      : QScrollArea(nullptr), FHost(Host), FRow(Row) {
    setWindowFlags(Qt::Popup);
    // The list deletes itself on closing, so a pointer to it, such as the one DropValueList
    // returns, must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TObjectInspectorModel* m = Host->Inspector();
    std::unique_ptr<TBitmap, TObjectFree> bmp(Create<TBitmap>());
    // If an editor raises halfway, FBottoms can end up shorter than FValues. A click is looked up
    // in FBottoms, so an entry that was not measured cannot be chosen.
    Host->Guard([&] {
      FValues = m->RowValues(Row);
      PaintValueList(*m, Row, bmp.get(), -1, Options);
      // The entries' heights, measured as the painter measures them.
      Ref<ICustomPropertyListDrawing> ld;
      Supports<ICustomPropertyListDrawing>(m->RowEditor(Row).get(), ld);
      for (const String& v : FValues) {
        // The measuring call may change h, so it starts at the normal row height, which also
        // serves editors without a drawing of their own.
        int h = Options.RowHeight;
        if (ld)
          m->RunAsOneCall([&] { ld->ListMeasureHeight(v, bmp->Canvas(), h); });
        // A running sum: heights 16, 16 and 20 are stored as 16, 32 and 52. The minimum of 1 keeps
        // the values rising, as the binary search in eventFilter needs.
        FBottoms.push_back((FBottoms.empty() ? 0 : FBottoms.back()) + std::max(h, 1));
      }
    });
    auto* picture = new QLabel;
    picture->setPixmap(QPixmap::fromImage(HostBitmapImage(bmp.get())));
    picture->setFixedSize(bmp->Width(), bmp->Height());
    // The label lies over the scroll area and gets the clicks first, so they are caught there.
    picture->installEventFilter(this);
    setWidget(picture);
    const int frame = 2 * frameWidth();
    // Width for the bar is added only when the picture is too high, since the bar would otherwise
    // cover part of the entries. A picture 400 high is shown 300 high plus the frame.
    const bool scrolls = bmp->Height() > DsnHostListHeight;
    resize(bmp->Width() + frame + (scrolls ? verticalScrollBar()->sizeHint().width() : 0),
           std::min(bmp->Height(), DsnHostListHeight) + frame);
  }

protected:
  // A scroll area passes presses on itself by and ignores Escape, so the
  // popup's own closing is done here: otherwise the list stays up and keeps
  // the mouse.
  bool event(QEvent* e) override {
    // A popup holds the mouse, so presses elsewhere arrive here too, with a position outside
    // rect().
    if (e->type() == QEvent::MouseButtonPress &&
        !rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint())) {
      close();
      return true;
    }
    return QScrollArea::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    // QWidget's own handler closes a popup on Escape, so the call goes past QScrollArea to reach
    // it.
    if (e->matches(QKeySequence::Cancel))
      QWidget::keyPressEvent(e);
    else
      QScrollArea::keyPressEvent(e);
  }

  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonRelease)
      return QScrollArea::eventFilter(o, e);
    // The position counts from the label's top, not from the visible part, so a scrolled list
    // needs no correction.
    const int y = static_cast<QMouseEvent*>(e)->position().toPoint().y();
    // Finds the first bottom edge greater than y. With edges 16, 32 and 52, y = 15 gives entry 0
    // and y = 16 gives entry 1. A y of 52 or more finds none, and the list closes without setting
    // anything.
    const auto at = std::upper_bound(FBottoms.begin(), FBottoms.end(), y);
    if (at != FBottoms.end()) {
      // The value is copied out first, so setting the row does not depend on the list's own
      // storage.
      const String v = FValues[static_cast<std::size_t>(at - FBottoms.begin())];
      FHost->Guard([&] { FHost->Inspector()->SetRowValue(FRow, v); });
      FHost->Refresh();
    }
    close();
    return true;
  }

private:
  TDesignHost* FHost;
  int FRow;
  std::vector<String> FValues;
  std::vector<int> FBottoms;  // each entry's bottom edge
};

// ------------------------------------------------------------ inspector view
class TDsnHostInspectorView : public QWidget {
public:
  explicit TDsnHostInspectorView(TDesignHost* Host) : FHost(Host) {}

  // Paints the model into an image that paintEvent merely shows, so a change in the model stays
  // invisible until this runs. Without a model the image is dropped and the view turns white.
  void Redraw() {
    TObjectInspectorModel* m = FHost->Inspector();
    if (!m) {
      FImage = QImage();
    } else {
      FOptions.Width = std::max(width(), 200);
      // Rows may have gone since the click, for instance by collapsing. With 10 rows left, a
      // selection of 12 is painted as -1, none, while FSelected keeps its value in case the rows
      // return.
      FOptions.SelectedRow = FSelected < m->RowCount() ? FSelected : -1;
      std::unique_ptr<TBitmap, TObjectFree> bmp(Create<TBitmap>());
      PaintInspector(*m, bmp.get(), FOptions);
      FImage = HostBitmapImage(bmp.get());
    }
    // The surrounding scroll area resizes this view to its own size; the minimum height is what
    // makes it scroll when there are more rows than fit.
    setMinimumHeight(FImage.height());
    update();
  }
  int Selected() const { return FSelected; }
  const TInspectorPaintOptions& Options() const { return FOptions; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!FImage.isNull())
      p.drawImage(0, 0, FImage);
  }
  void resizeEvent(QResizeEvent*) override {
    // Only a new width needs a new picture. Comparing with the same floor of 200 that Redraw uses
    // keeps a narrower view from painting again at each resize, and the height change Redraw
    // itself causes ends here.
    if (FImage.isNull() || FImage.width() != std::max(width(), 200))
      Redraw();
  }

  void mousePressEvent(QMouseEvent* e) override {
    TObjectInspectorModel* m = FHost->Inspector();
    if (!m)
      return;
    const QPoint at = e->position().toPoint();
    // Uses the row height the picture was painted with, and so relies on the rows being equally
    // high: at a height of 16, y = 35 is row 2.
    const int row = at.y() / FOptions.RowHeight;
    if (row < 0 || row >= m->RowCount())
      return;
    FSelected = row;
    // The expander moves right with the level, so its click area widens: with an indent of 12 it
    // ends at 12 on level 0 and at 24 on level 1.
    const int expanderEnd = (m->RowLevel(row) + 1) * FOptions.Indent;
    // Whether a row expands is its editor's to say, and the editor may raise.
    bool expandable = false;
    if (at.x() < expanderEnd)
      FHost->Guard([&] { expandable = m->RowExpandable(row); });
    if (expandable) {
      // The state is asked at the time of the click, and the same spot opens or closes the row.
      // Either way the rows below get new indexes, which the Refresh at the end makes visible.
      FHost->Guard([&] { m->RowExpanded(row) ? m->Collapse(row) : m->Expand(row); });
    } else if (at.x() >= FOptions.NameWidth) {
      EditValue(row, e->globalPosition().toPoint());
    }
    FHost->Refresh();
  }

  void mouseDoubleClickEvent(QMouseEvent* e) override {
    TObjectInspectorModel* m = FHost->Inspector();
    const int row = static_cast<int>(e->position().y()) / FOptions.RowHeight;
    if (!m || row < 0 || row >= m->RowCount())
      return;
    FHost->Guard([&] { m->EditRow(row); });
    FHost->Refresh();
  }

private:
  // A click in the value cell: the pins a pin row can link to, a value
  // list's entries, the editor's dialog, or a typed value.
  void EditValue(int row, const QPoint& screenPos) {
    // The order of the cases matters. Pin rows come first, since their choice is a link and not a
    // text. A value list goes before a dialog, and typing is left for rows that have neither and
    // are not read-only or made up of sub-properties.
    TObjectInspectorModel* m = FHost->Inspector();
    if (TCVBasicPin* pin = FHost->RowPin(row)) {
      QMenu menu;
      // The menu data is an index into pins, with -1 for no link, so pins must stay unchanged
      // until the choice has been read.
      menu.addAction("(none)")->setData(-1);
      const std::vector<TCVBasicPin*> pins = FHost->CompatiblePins(pin);
      for (std::size_t i = 0; i < pins.size(); ++i)
        menu.addAction(QString::fromStdString(pins[i]->GetFullName(false)))->setData(static_cast<int>(i));
      // Null when the menu is dismissed, which leaves the link as it is; choosing "(none)" is what
      // removes it.
      if (QAction* a = menu.exec(screenPos)) {
        const int i = a->data().toInt();
        FHost->LinkRowPin(row, i < 0 ? nullptr : pins[static_cast<std::size_t>(i)]);
      }
      return;
    }
    TPropertyAttributes attrs;
    FHost->Guard([&] { attrs = m->RowAttributes(row); });
    if (attrs.Contains(paValueList) && IsEventRow(row)) {
      // An event's list holds the form's handlers of its signature; without
      // any, the cell acts as the name does (a double click makes one).
      std::vector<String> handlers;
      FHost->Guard([&] { handlers = m->RowValues(row); });
      if (!handlers.empty())
        FHost->DropValueList(row, screenPos);
    } else if (attrs.Contains(paValueList)) {
      FHost->DropValueList(row, screenPos);
    } else if (attrs.Contains(paDialog)) {
      FHost->Guard([&] { m->EditRow(row); });
    } else if (!attrs.Contains(paReadOnly) && !attrs.Contains(paSubProperties)) {
      String current, name;
      bool named = false;
      // If reading the value raises, current stays empty and the input box still opens, so that a
      // new value can be typed.
      FHost->Guard([&] { current = m->RowValue(row); });
      // The name is the editor's too, and the editor may raise.
      FHost->Guard([&] {
        name = m->RowName(row);
        named = true;
      });
      if (!named)
        return;
      // Tells Cancel from an empty text, which is passed to the editor like any other value.
      bool ok = false;
      const QString text = QInputDialog::getText(this, QString::fromStdString(name), QString(),
                                                 QLineEdit::Normal, QString::fromStdString(current), &ok);
      if (ok)
        FHost->Guard([&] { m->SetRowValue(row, text.toStdString()); });
    }
  }

  // Event properties are those of kind tkMethod. The model must exist here; EditValue is called
  // after the mouse handler has checked it.
  bool IsEventRow(int row) {
    auto* ed = dynamic_cast<TPropertyEditor*>(FHost->Inspector()->RowEditor(row).get());
    return ed && ed->GetPropInfo() && ed->GetPropInfo()->Kind == tkMethod;
  }

  TDesignHost* FHost;
  TInspectorPaintOptions FOptions;
  QImage FImage;
  int FSelected = -1;
};

// ------------------------------------------------------------ the window
TDesignHost::TDesignHost() {
  setWindowTitle("Design host");
  // A handle that answers 0 to each message. It stands for this Qt window in the win layer's
  // registry, where UpdateRegistry keeps its place and order current.
  FHandle = AllocateHWnd([](TMessage& m) { m.Result = 0; });
  win::RegisterWindow(FHandle, 0, rtl::MainThreadId(), true);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  FPalette = new QTabWidget(central);
  FPalette->setFixedHeight(64);
  layout->addWidget(FPalette);

  auto* split = new QSplitter(central);
  // One inspector view serves both pages (properties, events).
  auto* left = new QWidget(split);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  FInspectorPages = new QTabBar(left);
  FInspectorPages->addTab("Properties");
  FInspectorPages->addTab("Events");
  leftLayout->addWidget(FInspectorPages);
  auto* inspectorScroll = new QScrollArea(left);
  FInspectorView = new TDsnHostInspectorView(this);
  inspectorScroll->setWidget(FInspectorView);
  inspectorScroll->setWidgetResizable(true);
  leftLayout->addWidget(inspectorScroll, 1);
  // Connected after both tabs are in: adding the first tab emits currentChanged, and Refresh uses
  // FFormView and FHandlers, which are made further down.
  connect(FInspectorPages, &QTabBar::currentChanged, this, [this](int page) {
    if (FInspector)
      Guard([&] { FInspector->SetKinds(page == 1 ? tkMethods : tkProperties); });
    Refresh();
  });
  left->setMinimumWidth(330);

  auto* formScroll = new QScrollArea(split);
  FFormView = new TDsnHostFormView(this);
  formScroll->setWidget(FFormView);
  formScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  FHandlers = new QListWidget(split);
  FHandlers->setMinimumWidth(160);
  split->addWidget(left);
  split->addWidget(formScroll);
  split->addWidget(FHandlers);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);
  // Held to its least size by a window manager, the window can still be made
  // smaller without one (or by a window manager that ignores the hints): the
  // panes then scroll rather than being pressed over each other.
  auto* whole = new QScrollArea(this);
  whole->setFrameShape(QFrame::NoFrame);
  whole->setWidgetResizable(true);
  whole->setWidget(central);
  setCentralWidget(whole);

  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("&Open ...", QKeySequence::Open, this, [this] {
    // Asks about unsaved changes before the file dialog, so a Cancel there ends the whole command.
    if (!MayReplaceForm())
      return;
    const QString f = QFileDialog::getOpenFileName(this, "Open form", QString(), "Forms (*.form)");
    if (!f.isEmpty())
      Guard([&] { OpenForm(f.toStdString()); });
  });
  file->addAction("&Save", QKeySequence::Save, this, [this] { Guard([&] { SaveForm(); }); });
  file->addAction("Save &as ...", QKeySequence::SaveAs, this, [this] {
    const QString f = QFileDialog::getSaveFileName(this, "Save form", QString(), "Forms (*.form)");
    if (!f.isEmpty())
      Guard([&] { SaveForm(f.toStdString()); });
  });
  file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });

  // Editors change the form behind the views' backs (dialogs, modeless
  // editors): the views follow the designer's change count.
  FWatch = new QTimer(this);
  // Checks five times a second. Refresh stores the count it has seen, so an unchanged form costs
  // one comparison and no repaint.
  connect(FWatch, &QTimer::timeout, this, [this] {
    if (FDesigner && FDesigner->ModifiedCount() != FSeenModified)
      Refresh();
  });
  FWatch->start(200);

  BuildPalette();
  // The panes sit in a scroll area, which by itself would allow a far smaller window, so the least
  // size is taken from the panes plus the menu bar. The palette is filled before this is measured.
  setMinimumSize(central->minimumSizeHint() + QSize(0, menuBar()->sizeHint().height()));
  resize(1000, 560);
}

// The inspector goes before the designer it was built on. The handle is taken out of the registry
// while it is still valid and freed last.
TDesignHost::~TDesignHost() {
  FInspector.reset();
  CloseDesigner();
  win::UnregisterWindow(FHandle);
  DeallocateHWnd(std::exchange(FHandle, 0));
}

void TDesignHost::UpdateRegistry() {
  const QRect r = frameGeometry();
  // A RECT's right and bottom lie just past the window, while QRect::right() is the last pixel
  // inside. Left 100 and width 50 must give 150, where r.right() would give 149, so left plus
  // width is used.
  win::SetWindowRect(FHandle, RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
  if (isVisible())
    win::BringWindowToFront(FHandle);
}

void TDesignHost::moveEvent(QMoveEvent* Event) {
  QMainWindow::moveEvent(Event);
  UpdateRegistry();
}

void TDesignHost::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  UpdateRegistry();
}

void TDesignHost::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  UpdateRegistry();
}

void TDesignHost::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  // The event comes on losing activation as well; the second test lets only gaining it through, so
  // a window going to the back is not moved to the front.
  if (Event->type() == QEvent::ActivationChange && isActiveWindow())
    UpdateRegistry();
}

void TDesignHost::CloseDesigner() {
  // A modeless editor may still hold the designer: the form goes now all
  // the same, and the editor, watching its components, closes.
  if (FDesigner)
    CatchAll([this] { FDesigner->CloseForm(); });
  // Gives up the host's reference. The designer object itself lives on for as long as another
  // holder keeps one.
  FDesigner = nullptr;
}

bool TDesignHost::MayReplaceForm() {
  // The form counts as changed when its change count differs from the one stored at the last open
  // or save. Without a form there is nothing to ask about.
  if (!FDesigner || FDesigner->ModifiedCount() == FSavedModified)
    return true;
  const auto answer = QMessageBox::question(
      this, "Design host", QString::fromStdString("Save the changes to \"" + FFileName + "\"?"),
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
  // Guard returns normally even when SaveForm raised, so the flag, set after the save, is what
  // tells success. A failed save then counts as a refusal and the form stays open.
  bool saved = false;
  if (answer == QMessageBox::Save)
    Guard([&] {
      SaveForm();
      saved = true;
    });
  return answer == QMessageBox::Discard || (answer == QMessageBox::Save && saved);
}

void TDesignHost::closeEvent(QCloseEvent* Event) {
  if (!MayReplaceForm()) {
    Event->ignore();
    return;
  }
  QMainWindow::closeEvent(Event);
  // Quits outright, so other windows still open, such as a modeless editor, do not keep the
  // program running.
  if (Event->isAccepted())
    QCoreApplication::quit();
}

QWidget* TDesignHost::FormView() const { return FFormView; }
QWidget* TDesignHost::InspectorView() const { return FInspectorView; }

// Runs Body and shows its exception in a message box, so that it does not travel on through Qt's
// event handling. It returns the same way after a failure, so a caller that needs to know sets a
// flag inside Body. Results assigned in Body keep their earlier values when it raises. An
// exception of neither type below is not caught.
void TDesignHost::Guard(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const Exception& e) {
    QMessageBox::critical(this, "Error", QString::fromStdString(e.Message));
  } catch (const std::exception& e) {
    QMessageBox::critical(this, "Error", QString::fromUtf8(e.what()));
  }
}

void TDesignHost::BuildPalette() {
  FPalette->clear();
  FPaletteButtons.clear();
  String page;
  QWidget* tab = nullptr;
  QHBoxLayout* row = nullptr;
  for (const TPaletteEntry& e : PaletteEntries()) {
    // A tab starts whenever the page name differs, letter case aside, from that of the entry
    // before. Entries of one page must therefore follow each other: pages A, A, B give two tabs,
    // while A, B, A would give three.
    if (!tab || !SameText(page, e.Page)) {
      page = e.Page;
      tab = new QWidget(FPalette);
      row = new QHBoxLayout(tab);
      row->setContentsMargins(2, 2, 2, 2);
      row->setSpacing(2);
      row->addStretch(1);
      FPalette->addTab(tab, QString::fromStdString(page));
    }
    auto* button = new QToolButton(tab);
    const QImage icon = designhost::ClassBitmap(*e.Class);
    if (!icon.isNull())
      button->setIcon(QIcon(QPixmap::fromImage(icon)));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(QString::fromStdString(e.Class->Name));
    button->setObjectName(QString::fromStdString(e.Class->Name));
    button->setCheckable(true);
    const TClassInfo* cls = e.Class;
    // At most one button stays down. Clicking the pressed button again gives on = false and
    // disarms. setChecked does not emit clicked, so releasing the others does not call this again.
    connect(button, &QToolButton::clicked, this, [this, cls, button](bool on) {
      for (QToolButton* b : FPalette->findChildren<QToolButton*>())
        if (b != button)
          b->setChecked(false);
      ArmClass(on ? cls : nullptr);
    });
    // The stretch has to stay the last item, so each button goes in just before it; that keeps the
    // buttons at the left in the order of the entries.
    row->insertWidget(row->count() - 1, button);
    FPaletteButtons.emplace_back(button, cls);
  }
  UpdatePaletteForRoot();
}

// With a form open, a class is offered only if it belongs to the same class group as the root's
// class; without a form all are enabled. It has to run again after each change of root, as
// ReplaceDesigner does.
void TDesignHost::UpdatePaletteForRoot() {
  const TComponent* root = FDesigner ? FDesigner->GetRoot() : nullptr;
  const TClassInfo* group = root ? ClassGroupOf(*root->ClassInfo()) : nullptr;
  for (const auto& [button, cls] : FPaletteButtons) {
    const bool offered = !root || ClassGroupOf(*cls) == group;
    button->setEnabled(offered);
    // A class armed for the form before stays armed only if it is offered.
    if (!offered && FArmed == cls) {
      button->setChecked(false);
      FArmed = nullptr;
    }
  }
}

void TDesignHost::ReplaceDesigner(Ref<TFormDesigner> Designer) {
  // The old inspector is built on the old designer, so it goes first, then the form, and only then
  // does the new pair take their place.
  FInspector.reset();
  CloseDesigner();
  FDesigner = std::move(Designer);
  FInspector = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(FDesigner.get()), FDesigner.get());
  // Selecting the root gives the new inspector something to show at once.
  FDesigner->SelectComponent(FDesigner->GetRoot());
  UpdatePaletteForRoot();
  // The designed form registers as a new window in front: the host stays
  // the window dialogs lie over.
  UpdateRegistry();
  Refresh();
}

void TDesignHost::OpenForm(const String& FileName) {
  // Binary mode hands the bytes to the parser as they are in the file. Whatever can fail, from
  // opening to loading, happens before ReplaceDesigner, so a file that cannot be read leaves the
  // present form open.
  std::ifstream in(FileName, std::ios::binary);
  if (!in)
    throw EFOpenError("Cannot open file \"" + FileName + "\"");
  std::ostringstream text;
  text << in.rdbuf();
  const TClassInfo* cls = designhost::RootClassOfText(text.str());
  if (!cls) {
    rtl::ParseFormText(text.str());  // a text the reader refuses raises its own error
    throw EReadError(FileName + ": the form's class is not registered");
  }
  // Loaded in a local reference first; if loading raises, this new designer is dropped and the
  // host's own is untouched.
  auto designer = Make<TFormDesigner>(*cls, HostMakeRoot);
  designer->LoadFromText(text.str());
  ReplaceDesigner(designer);
  // Taken after the root has been selected and the views refreshed, so nothing done while opening
  // counts as a change by the user.
  FSavedModified = FDesigner->ModifiedCount();
  FFileName = FileName;
  setWindowTitle(QString::fromStdString("Design host - " + FileName));
}

void TDesignHost::SaveForm(const String& FileName) {
  if (!FDesigner)
    return;
  // An empty FileName means the file the form was opened from or last saved in.
  const String name = FileName.empty() ? FFileName : FileName;
  if (name.empty())
    throw EFCreateError("No file to save the form in");
  // The whole text is made before the file is touched, so an exception while writing out the form
  // cannot harm the file.
  const String text = FDesigner->SaveToText();
  // A save that fails leaves the file as it was.
  if (!WriteFileReplacing(name, text.data(), text.size()))
    throw EFCreateError("Cannot write file \"" + name + "\". " + std::strerror(errno));
  // Reached only after a successful write. After a failed "Save as" the old name stays, and the
  // form still counts as changed.
  FFileName = name;
  FSavedModified = FDesigner->ModifiedCount();
  setWindowTitle(QString::fromStdString("Design host - " + name));
}

// Brings the views in line with the designer. The count is noted before the drawing, so a change
// an editor makes during it still differs from FSeenModified, and the timer refreshes again.
void TDesignHost::Refresh() {
  if (FDesigner)
    FSeenModified = FDesigner->ModifiedCount();
  // The scroll area does not resize the form view, so a changed form size has to be applied by
  // hand.
  FFormView->resize(FFormView->sizeHint());
  FFormView->update();
  FInspectorView->Redraw();
  FHandlers->clear();
  if (FDesigner)
    for (const TFormDesigner::THandler& h : FDesigner->Handlers())
      FHandlers->addItem(QString::fromStdString(h.Name));
}

// The place in form coordinates used for painting, picking and link ends. A shown control gives
// its own bounds; anything else is a tile of fixed size at its design position.
QRect TDesignHost::ComponentRect(TComponent* Component) {
  if (HostIsShownControl(Component)) {
    auto* ctl = static_cast<TControl*>(Component);
    QRect r = HostControlRect(ctl, FDesigner ? FDesigner->GetRoot() : nullptr);
    // A label read into the designer keeps the size its file gives (so the
    // file is written back unchanged); at run time an auto-sized one fits
    // its text, and the view shows it so.
    auto* label = dynamic_cast<TLabel*>(ctl);
    if (label && label->AutoSize() && !label->WordWrap() && !label->Caption().empty()) {
      const QFontMetrics fm(designhost::CaptionFont(label));
      // The 4 extra pixels match the inset of 2 on each side with which paintEvent draws the
      // caption. The same font is used there, so the text fits.
      r.setSize(QSize(fm.horizontalAdvance(QString::fromStdString(label->Caption())) + 4, std::max(fm.height(), 1)));
    }
    return r;
  }
  return QRect(Component->DesignLeft, Component->DesignTop, kHostTileSize, kHostTileSize);
}

// Worked out afresh from the pins at each call, so a link needs no bookkeeping here when pins
// connect or components move.
std::vector<designhost::TLinkLine> TDesignHost::Links() {
  std::vector<designhost::TLinkLine> out;
  if (!FDesigner)
    return out;
  TComponent* root = FDesigner->GetRoot();
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* c = root->Components(i);
    for (TCVBasicPin* pin : designhost::ComponentPins(c)) {
      // Following links from the source side only lists each one once and not again from its sink.
      if (pin->GetPinType() != ptSource)
        continue;
      for (Integer k = 0; k < pin->GetConnectedPinCount(); ++k) {
        TCVBasicPin* sink = pin->GetConnectedPin(k);
        TComponent* to = sink ? sink->GetOwnerComponent() : nullptr;
        // A sink whose component is missing or belongs to another owner has no place in this view.
        if (!to || to->Owner() != root)
          continue;
        designhost::TLinkLine l;
        l.Source = pin;
        l.Sink = sink;
        const QRect a = ComponentRect(c), b = ComponentRect(to);
        // The line runs from just past the source's right edge to the sink's left edge, at
        // mid-height. A 28-wide tile at x = 10 has right() 37, so the line starts at 38.
        l.From = QPoint(a.right() + 1, a.center().y());
        l.To = QPoint(b.left(), b.center().y());
        // The sink begins left of the source's right edge, so the opposite edges are used and the
        // line does not cross both components.
        if (l.To.x() < l.From.x()) {
          l.From = QPoint(a.left(), a.center().y());
          l.To = QPoint(b.right() + 1, b.center().y());
        }
        TColor color = clBlack;
        Single width = 1;
        // A stream type without a registered colour leaves Rgb and Width at what TLinkLine starts
        // with.
        if (CVGetStreamColorThickness(pin->GetConnectionID(sink), color, width)) {
          const Cardinal bgr = ColorToRGB(color);
          // Swaps red and blue and keeps green: the TColor 0xFF0000, which is blue, becomes
          // 0x0000FF.
          l.Rgb = ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
          // Rounds to whole pixels and never below 1, so a width of 0.4 is still drawn.
          l.Width = std::max(1, static_cast<int>(std::lround(width)));
        }
        out.push_back(l);
      }
    }
  }
  return out;
}

// Lists the pins the given one may be linked to. Pins of its own component and pins of its own
// type are left out; of the rest, those the source accepts as a sink stay.
std::vector<TCVBasicPin*> TDesignHost::CompatiblePins(TCVBasicPin* Pin) {
  std::vector<TCVBasicPin*> out;
  if (!FDesigner || !Pin)
    return out;
  TComponent* root = FDesigner->GetRoot();
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* c = root->Components(i);
    if (c == Pin->GetOwnerComponent())
      continue;
    for (TCVBasicPin* other : designhost::ComponentPins(c)) {
      if (other->GetPinType() == Pin->GetPinType())
        continue;
      // The question is put to the source whichever side Pin is on, and the list takes the other
      // pin in both cases.
      TCVBasicPin* source = Pin->GetPinType() == ptSource ? Pin : other;
      TCVBasicPin* sink = source == Pin ? other : Pin;
      if (source->CanConnectTo(sink))
        out.push_back(other);
    }
  }
  return out;
}

// Null means that the row is not a pin row, and EditValue then goes on to its other cases. An
// invalid row number gives null too.
TCVBasicPin* TDesignHost::RowPin(int Row) {
  if (!FInspector || Row < 0 || Row >= FInspector->RowCount())
    return nullptr;
  auto* ed = dynamic_cast<TPropertyEditor*>(FInspector->RowEditor(Row).get());
  // With more than one component selected a row stands for several pins, and a link can be made
  // for one only.
  if (!ed || !ed->GetPropInfo() || ed->GetPropInfo()->Kind != tkClass || ed->PropCount() != 1)
    return nullptr;
  TObject* obj = nullptr;
  // This is just a test of the row, so an editor that raises is taken as having no pin and no
  // message appears.
  try {
    obj = ed->GetObjectValue();
  } catch (const Exception&) {
    return nullptr;
  }
  return dynamic_cast<TCVBasicPin*>(obj);
}

void TDesignHost::LinkRowPin(int Row, TCVBasicPin* Target) {
  TCVBasicPin* pin = RowPin(Row);
  if (!pin)
    return;
  Guard([&] {
    if (!Target) {
      pin->Disconnect();
    } else {
      TCVBasicPin* source = pin->GetPinType() == ptSource ? pin : Target;
      // Connect is called on the source, so the two pins are put in order first; the row may hold
      // either end.
      TCVBasicPin* sink = source == pin ? Target : pin;
      // A refusal comes back as false. Raising makes Guard show it and skips Modified, so a form
      // whose link failed is not marked as changed.
      if (!source->Connect(sink))
        throw EDesignPropertyError("Cannot link " + source->GetFullName(false) + " to " + sink->GetFullName(false));
    }
    FDesigner->Modified();
  });
  Refresh();
}

TComponent* TDesignHost::DropArmed(const QPoint& At) {
  // Disarms before anything can fail, so one click places at most one component, and an exception
  // below leaves no class armed.
  const TClassInfo* cls = std::exchange(FArmed, nullptr);
  for (QToolButton* b : FPalette->findChildren<QToolButton*>())
    b->setChecked(false);
  if (!cls || !FDesigner)
    return nullptr;
  TComponent* c = FDesigner->CreateComponent(cls, FDesigner->GetRoot(), At.x(), At.y(), 0, 0);
  // A control that has no size of its own gets one it can be seen and
  // picked at.
  auto* ctl = dynamic_cast<TControl*>(c);
  // Each side is filled in by itself: a control 50 wide without a height becomes 50 x 80. One
  // without a parent is shown as a tile and needs no size.
  if (ctl && ctl->Parent() && (ctl->Width() <= 0 || ctl->Height() <= 0))
    ctl->SetBounds(ctl->Left(), ctl->Top(), ctl->Width() > 0 ? ctl->Width() : kHostDroppedControlWidth,
                   ctl->Height() > 0 ? ctl->Height() : kHostDroppedControlHeight);
  FDesigner->SelectComponent(c);
  Refresh();
  return c;
}

// Returns without waiting for a choice; the list applies it by itself and is deleted on closing.
// The row number is kept in the list, so it must still mean the same row when an entry is clicked.
QWidget* TDesignHost::DropValueList(int Row, const QPoint& ScreenPos) {
  if (!FInspector || Row < 0 || Row >= FInspector->RowCount())
    return nullptr;
  auto* list = new TDsnHostValueList(this, Row, FInspectorView->Options());
  list->move(ScreenPos);
  list->show();
  return list;
}

std::unique_ptr<QMenu> TDesignHost::VerbMenu(TComponent* Component) {
  if (!FDesigner)
    return nullptr;
  TComponentEditorPtr found;
  Guard([&] { found = GetComponentEditor(Component, Ref<IDesigner>(FDesigner.get())); });
  if (!found)
    return nullptr;
  // The actions share the editor: it lives as long as the menu.
  std::shared_ptr<TComponentEditor> ed(std::move(found));
  auto menu = std::make_unique<QMenu>();
  int count = 0;
  // If the editor raises here, count stays 0 and the menu offers Delete alone.
  Guard([&] { count = ed->GetVerbCount(); });
  for (int i = 0; i < count; ++i) {
    String verb;
    // A verb whose text cannot be read still gets an action with an empty text, and i goes on
    // naming the right verb for the others.
    Guard([&] { verb = ed->GetVerb(i); });
    // "&" marks the accelerator in Qt's menus too.
    QAction* a = menu->addAction(QString::fromStdString(verb));
    connect(a, &QAction::triggered, this, [this, ed, i] {
      Guard([&] { ed->ExecuteVerb(i); });
      Refresh();
    });
  }
  if (count)
    menu->addSeparator();
  QAction* del = menu->addAction("Delete");
  // Component is held as a plain pointer, so it must outlive the menu until Delete is chosen.
  connect(del, &QAction::triggered, this, [this, ed, Component] {
    Guard([&] {
      FDesigner->DeleteComponent(Component);
      // The inspector shows the form when nothing else stays selected.
      Ref<IDesignerSelections> sel = CreateSelectionList();
      FDesigner->GetSelections(sel);
      if (sel->GetCount() == 0)
        FDesigner->SelectComponent(FDesigner->GetRoot());
    });
    Refresh();
  });
  return menu;
}

// exec waits until the menu closes, and the menu, with the editor its actions share, is destroyed
// after that. Without a designer or an editor VerbMenu gives null and nothing is shown.
void TDesignHost::ShowVerbs(TComponent* Component, const QPoint& ScreenPos) {
  // The chosen action runs while the menu closes.
  if (std::unique_ptr<QMenu> menu = VerbMenu(Component))
    menu->exec(ScreenPos);
}
