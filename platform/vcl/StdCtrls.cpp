/*
 * Implements labels, buttons, list boxes, check boxes, edits and combo boxes as controls that each
 * drive one Qt widget. CreateWidget builds the widget and connects its signals, while setters and
 * hooks such as TextChanged and Resync carry the control's own fields over to it. Signals come
 * back through vcl::Guarded, so an exception from a handler does not travel through Qt, and
 * FSyncing marks changes made by code where they must not pass for the user's. List and combo
 * boxes hold their entries in a string list whose OnChange calls Resync, and draw through a canvas
 * that has a painter only while OnDrawItem runs.
 */
#include "platform/vcl/StdCtrls.h"

#include <limits>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QStyledItemDelegate>

#include "platform/vcl/Forms.h"
#include "platform/vcl/VclQt.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"

namespace {
// One horizontal and one vertical flag are combined: taCenter with tlBottom gives AlignHCenter |
// AlignBottom. Values not tested for fall back to left and top.
Qt::Alignment ToQt(TAlignment a, TTextLayout l) {
  Qt::Alignment r = a == taCenter ? Qt::AlignHCenter : a == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
  r |= l == tlCenter ? Qt::AlignVCenter : l == tlBottom ? Qt::AlignBottom : Qt::AlignTop;
  return r;
}

// The form a control stands on, or nullptr.
TCustomForm* FormOf(TControl* c) {
  // The search starts with the control itself, so a form is its own answer, and a null control
  // gives nullptr.
  for (; c; c = c->Parent())
    if (auto* f = dynamic_cast<TCustomForm*>(c))
      return f;
  return nullptr;
}
}  // namespace

// ------------------------------------------------------------------ TLabel
TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  FWidth = 65;
  FHeight = 17;
}

QWidget* TLabel::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QLabel>(this, AParent);
  w->setAlignment(ToQt(FAlignment, FLayout));
  // No margins and no indent, because AdjustSize makes the label exactly as wide as its text and
  // an inset would cut the text off.
  w->setContentsMargins(0, 0, 0, 0);
  w->setIndent(0);
  if (FFocusControl)
    w->setBuddy(FFocusControl->Widget());
  return w;
}

void TLabel::ApplyBuddy() {
  // Does nothing before the widget exists; CreateWidget then sets the buddy from the same field.
  if (auto* w = static_cast<QLabel*>(FWidget))
    w->setBuddy(FFocusControl ? FFocusControl->Widget() : nullptr);
}

void TLabel::SetFocusControl(TWinControl* Value) {
  if (Value == FFocusControl)
    return;
  // The old control must stop reporting to this label before the pointer to it is overwritten, as
  // afterwards nothing here knows it any more.
  if (FFocusControl)
    FFocusControl->RemoveFreeNotification(this);
  FFocusControl = Value;
  if (Value)
    Value->FreeNotification(this);
  ApplyBuddy();
}

void TLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FFocusControl) {
    // Cleared before ApplyBuddy, which then sets no buddy instead of asking a control that is
    // going away for its widget.
    FFocusControl = nullptr;
    ApplyBuddy();
  }
}

void TLabel::TextChanged() {
  if (auto* w = static_cast<QLabel*>(FWidget))
    w->setText(QString::fromStdString(FCaption));
  AdjustSize();
}

void TLabel::FontChanged() {
  // The base class goes first, since AdjustSize measures with the font the widget has by then.
  TGraphicControl::FontChanged();
  AdjustSize();
}

// Read at run time, an auto-sized label fits its text in the font it is
// drawn with. Read into a designer, it keeps the size its file gives it, so
// a form saved unchanged gives its text back: the looks put off while reading
// are applied now, which changes neither its text nor its font; it is
// measured again when those or AutoSize change.
void TLabel::Loaded() {
  if (!ComponentState().Contains(csDesigning)) {
    TGraphicControl::Loaded();
    AdjustSize();
    return;
  }
  // With FAutoSize off, calls of AdjustSize made during the inherited Loaded return at once. The
  // guard puts the value back even when that call throws.
  const bool autoSize = std::exchange(FAutoSize, false);
  rtl::ScopeExit restore([&] { FAutoSize = autoSize; });
  TGraphicControl::Loaded();
}

void TLabel::AdjustSize() {
  // A wrapped label needs its width to break the lines, so it is not fitted. While loading, the
  // size from the form file stands until Loaded decides.
  if (!FAutoSize || FWordWrap || !FWidget || ComponentState().Contains(csLoading))
    return;
  const QFontMetrics fm(FWidget->font());
  const QString text = QString::fromStdString(FCaption);
  // An empty caption keeps the width, so a new label stays 65 wide rather than shrinking to
  // nothing. The height is that of one line in either case.
  SetBounds(FLeft, FTop, text.isEmpty() ? FWidth : fm.horizontalAdvance(text), fm.height());
}

void TLabel::ApplyAlignment() {
  if (auto* w = static_cast<QLabel*>(FWidget))
    w->setAlignment(ToQt(FAlignment, FLayout));
}

void TLabel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  ApplyAlignment();
}
void TLabel::SetLayout(TTextLayout Value) {
  FLayout = Value;
  ApplyAlignment();
}
void TLabel::SetWordWrap(bool Value) {
  FWordWrap = Value;
  if (auto* w = static_cast<QLabel*>(FWidget))
    w->setWordWrap(Value);
}
void TLabel::SetTransparent(bool Value) {
  FTransparent = Value;
  FWidgetTransparent = Value;
  ColorChanged();
}
void TLabel::SetAutoSize(bool Value) {
  FAutoSize = Value;
  AdjustSize();
}

FV_PUBLISHED(TLabel,
  .Prop("Alignment", &TLabel::Alignment, &TLabel::SetAlignment).Default(taLeftJustify)
  .Prop("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize).Default(true)
  .Prop("FocusControl", &TLabel::FocusControl, &TLabel::SetFocusControl)
  .Prop("Layout", &TLabel::Layout, &TLabel::SetLayout).Default(tlTop)
  .Prop("Transparent", &TLabel::Transparent, &TLabel::SetTransparent).Default(false)
  .Prop("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap).Default(false))

// ----------------------------------------------------------------- TButton
TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 75;
  FHeight = 25;
  FParentColor = false;
  FColor = clBtnFace;
}

QWidget* TButton::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QPushButton>(this, AParent);
  // Qt turns this on for push buttons inside a QDialog, where Enter would then press whichever of
  // them has the focus.
  w->setAutoDefault(false);
  QObject::connect(w, &QPushButton::clicked, [this] { vcl::Guarded([this] { Click(); }); });
  return w;
}

void TButton::TextChanged() {
  if (auto* w = static_cast<QPushButton*>(FWidget))
    w->setText(QString::fromStdString(FCaption).replace(QStringLiteral("&&"), QStringLiteral("\x01"))
                   .replace(QChar('&'), QString())
                   .replace(QChar(0x01), QChar('&')));
}

void TButton::Click() {
  CheckMainThread("press a button");
  // The form gets its result before the action or the click handler runs, so a handler that sets
  // another result has the last word. A button with mrNone leaves the form's result alone.
  if (ModalResult != mrNone)
    if (TCustomForm* f = FormOf(this))
      f->SetModalResult(ModalResult);
  // A linked action takes the place of the inherited Click, which runs only when there is none.
  if (auto* a = dynamic_cast<TAction*>(FAction))
    a->UpdateAndExecute();
  else if (FAction)
    FAction->Execute();
  else
    TWinControl::Click();
}

void TButton::SetAction(TBasicAction* Value) {
  LinkAction(this, FAction, Value, [this] { ActionChanged(); });
}

void TButton::ActionChanged() {
  // Unlinking, or linking an action that is not a TAction, copies nothing: the button keeps its
  // present caption and state.
  if (auto* a = dynamic_cast<TAction*>(FAction)) {
    SetCaption(a->Caption());
    SetEnabled(a->Enabled());
    SetVisible(a->Visible());
    SetHint(a->Hint());
  }
}

void TButton::BeforeDestruction() {
  SetAction(nullptr);
  TWinControl::BeforeDestruction();
}

void TButton::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FAction)
    FAction = nullptr;
}

FV_PUBLISHED(TButton,
  .Prop("Action", &TButton::Action, &TButton::SetAction)
  .Prop("Cancel", &TButton::Cancel).Default(false)
  .Prop("Default", &TButton::Default).Default(false)
  .Prop("ModalResult", &TButton::ModalResult).Type(TypeInfo_TModalResult()).Default(0))


namespace {
// "Items.Strings = ( 'a' 'b' )": the item list of a list or combo box.
void DefineItems(TFiler* Filer, TStringList* Items) {
  Filer->DefineProperty(
      "Items.Strings",
      [Items](TReader* r) {
        // Groups the Clear and the Adds into one update, so the widget need not be refilled for
        // each line read. The guard ends the update also when reading throws.
        Items->BeginUpdate();
        rtl::ScopeExit end([Items] { Items->EndUpdate(); });
        Items->Clear();
        r->ReadListBegin();
        while (!r->EndOfList())
          Items->Add(r->ReadString());
        r->ReadListEnd();
      },
      [Items](TWriter* w) {
        w->WriteListBegin();
        for (Integer i = 0; i < Items->Count(); ++i)
          w->WriteString(Items->Strings(i));
        w->WriteListEnd();
      },
      Items->Count() > 0);
}
}  // namespace

// ---------------------------------------------------------------- TListBox
// Owner drawing of a list box's entries through OnDrawItem.
struct TListBoxDrawing : QStyledItemDelegate {
  // Not owned, and possibly dangling once the link's Control is null; call OwnerDrawn before
  // reading through it.
  TListBox* Box;
  TListBoxDrawing(TListBox* ABox, QObject* AParent) : QStyledItemDelegate(AParent), Box(ABox) {}
  // Not once the box is gone (its widget may outlive it for a moment).
  bool OwnerDrawn() const {
    // The parent is the list widget, which knows whether its control still exists. Control is
    // tested before Box is read, and the order of the && keeps a dead box from being touched.
    auto* link = dynamic_cast<TVclControlLink*>(parent());
    return link && link->Control && Box->Style != lbStandard && Box->OnDrawItem;
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    if (!OwnerDrawn()) {
      QStyledItemDelegate::paint(p, o, i);
      return;
    }
    // An earlier OnDrawItem of this paint may have dropped the entry: Qt
    // still paints the rows it had, and repaints the new ones after.
    if (i.row() >= Box->Count())
      return;
    const bool selected = (o.state & QStyle::State_Selected) != 0;
    TOwnerDrawState state;
    if (selected)
      state.Include(odSelected);
    if (o.state & QStyle::State_HasFocus)
      state.Include(odFocused);
    TCanvas* c = Box->FCanvas.get();
    // Set up anew for every entry, because the handler draws with this same canvas and may have
    // left its own font or brush on it. The font colour follows Assign, which would overwrite it.
    c->Font()->Assign(const_cast<TFont*>(Box->EffectiveFont()));
    c->Brush()->Color = selected ? clHighlight : Box->Color();
    c->Brush()->Style = bsSolid;
    c->Font()->SetColor(selected ? clHighlightText : Box->EffectiveFont()->Color());
    p->save();
    // The handler may free the box; the target it paints through stays.
    const std::shared_ptr<TPaintingTarget> target = Box->FTarget;
    target->Current = p;
    // Runs after the handler, also when the handler freed the box. The target loses its painter,
    // which is valid only during this paint, and restore undoes the handler's changes to the
    // painter.
    rtl::ScopeExit done([&target, p] {
      target->Current = nullptr;
      p->restore();
    });
    const QRect r = o.rect;
    // Right and bottom lie one past the last pixel. QRect::right() would be one less: for left 0
    // and width 121 it gives 120, while the handler gets 121.
    const TRect rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    vcl::Guarded([&] { Box->OnDrawItem(Box, i.row(), rect, state); });
  }
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    QSize s = QStyledItemDelegate::sizeHint(o, i);
    // ItemHeight counts only for owner-drawn boxes; otherwise Qt's own height for the text stays.
    if (OwnerDrawn())
      s.setHeight(Box->ItemHeight);
    return s;
  }
};

TListBox::TListBox(TComponent* AOwner)
    : TWinControl(AOwner),
      FItems(Create<TStringList>()),
      FCanvas(Create<TCanvas>()),
      FTarget(std::make_shared<TPaintingTarget>()) {
  // The canvas holds a plain pointer to the target, while the box shares ownership, so that a
  // running paint can keep the target after the box is freed.
  FCanvas->SetTarget(FTarget.get());
  FWidth = 121;
  FHeight = 97;
  FParentColor = false;
  FColor = clWindow;
  FItems->OnChange = [this](TObject*) { Resync(); };
}

void TListBox::DefineProperties(TFiler* Filer) {
  TWinControl::DefineProperties(Filer);
  DefineItems(Filer, FItems);
}

void TListBox::BeforeDestruction() {
  // Unhooked first, so a late change of the strings does not call Resync on a box that is being
  // taken down. The list itself is freed after the inherited step.
  FItems->OnChange = nullptr;
  TWinControl::BeforeDestruction();
  FreeAndNil(FItems);
}

QWidget* TListBox::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QListWidget>(this, AParent);
  w->setSelectionMode(QAbstractItemView::SingleSelection);
  // Lets Qt take the size of one row for all of them, so rows of different heights are not
  // possible in this list.
  w->setUniformItemSizes(true);
  w->setFrameShape(QFrame::Box);
  w->setLineWidth(1);
  w->setItemDelegate(new TListBoxDrawing(this, w));
  // A click that changes the selection is the list box's click.
  QObject::connect(w, &QListWidget::itemClicked, [this] { vcl::Guarded([this] { Click(); }); });
  return w;
}

void TListBox::Resync() {
  auto* w = static_cast<QListWidget*>(FWidget);
  if (!w)
    return;
  CheckMainThread("change a list box");
  // Items added at the end (the common case) are appended; any other change
  // rebuilds the list, keeping the selected index where it still exists.
  const int shown = w->count();
  // With a, b shown and a, b, c in the list, both rows match and only c is added. With a, x the
  // second row differs and everything is rebuilt. A list shorter than what is shown fails at once.
  bool prefix = shown <= FItems->Count();
  for (int i = 0; prefix && i < shown; ++i)
    prefix = w->item(i)->text().toStdString() == FItems->Strings(i);
  if (prefix) {
    for (Integer i = shown; i < FItems->Count(); ++i)
      w->addItem(QString::fromStdString(FItems->Strings(i)));
    return;
  }
  // Both are read before clear, which loses them. The index is kept, not the text: with row 2
  // selected, deleting entry 0 selects the entry that moved up into row 2.
  const int keep = w->currentRow();
  const bool selected = !w->selectedItems().isEmpty();
  w->clear();
  for (Integer i = 0; i < FItems->Count(); ++i)
    w->addItem(QString::fromStdString(FItems->Strings(i)));
  if (selected && keep >= 0 && keep < w->count())
    w->setCurrentRow(keep);
}

Integer TListBox::ItemIndex() const {
  CheckMainThread("read a list box");
  auto* w = static_cast<QListWidget*>(FWidget);
  if (!w)
    return -1;
  const QList<QListWidgetItem*> sel = w->selectedItems();
  // Qt can have a current row that is not selected, and a single-selection box reports that as -1.
  // With multiple selection the current row is returned whether or not it is selected.
  if (!FMultiSelect && sel.isEmpty())
    return -1;
  return w->currentRow();
}

void TListBox::SetItemIndex(Integer Value) {
  CheckMainThread("change a list box");
  auto* w = static_cast<QListWidget*>(FWidget);
  // An index out of range clears the selection instead of raising, unlike Selected and
  // SetSelected.
  if (Value < 0 || Value >= w->count()) {
    w->clearSelection();
    w->setCurrentRow(-1);
    return;
  }
  w->setCurrentRow(Value);
  w->scrollToItem(w->item(Value));
}

void TListBox::SetMultiSelect(bool Value) {
  FMultiSelect = Value;
  if (auto* w = static_cast<QListWidget*>(FWidget))
    w->setSelectionMode(Value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

bool TListBox::Selected(Integer Index) const {
  CheckMainThread("read a list box");
  auto* w = static_cast<QListWidget*>(FWidget);
  if (Index < 0 || Index >= w->count())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return w->item(Index)->isSelected();
}

void TListBox::SetSelected(Integer Index, bool Value) {
  CheckMainThread("change a list box");
  auto* w = static_cast<QListWidget*>(FWidget);
  if (Index < 0 || Index >= w->count())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  w->item(Index)->setSelected(Value);
}

Integer TListBox::ItemAtPos(TPoint P, bool Existing) const {
  CheckMainThread("read a list box");
  auto* w = static_cast<QListWidget*>(FWidget);
  // P counts from the corner of the whole widget, frame included, while indexAt expects viewport
  // coordinates.
  const QPoint vp = w->viewport()->mapFrom(w, QPoint(P.X, P.Y));
  const QModelIndex i = w->indexAt(vp);
  if (i.isValid())
    return i.row();
  // Below the last of three entries this gives -1 when Existing is true and otherwise 3, the place
  // where a new entry would go.
  return Existing ? -1 : w->count();
}

TRect TListBox::ItemRect(Integer Index) const {
  CheckMainThread("read a list box");
  auto* w = static_cast<QListWidget*>(FWidget);
  if (Index < 0 || Index >= w->count())
    return TRect{};
  QRect r = w->visualItemRect(w->item(Index));
  // Maps back from the viewport to the widget, so the result is in the coordinates that ItemAtPos
  // takes.
  r.translate(w->viewport()->mapTo(w, QPoint(0, 0)));
  return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

FV_PUBLISHED(TListBox,
  .Prop("ItemHeight", &TListBox::ItemHeight)
  .Prop("MultiSelect", &TListBox::MultiSelect, &TListBox::SetMultiSelect).Default(false)
  .Prop("Sorted", &TListBox::Sorted, &TListBox::SetSorted).Default(false)
  .Prop("Style", &TListBox::Style).Default(lbStandard)
  .Prop("OnDrawItem", &TListBox::OnDrawItem))

// ----------------------------------------------------------- TCheckListBox
QWidget* TCheckListBox::CreateWidget(QWidget* AParent) {
  QWidget* widget = TListBox::CreateWidget(AParent);
  auto* w = static_cast<QListWidget*>(widget);
  QObject::connect(w, &QListWidget::itemChanged, [this, w](QListWidgetItem* item) {
    const int row = w->row(item);
    // Ignores changes made by code, and rows that Resync has added but FChecked does not cover
    // yet.
    if (FSyncing || row < 0 || static_cast<std::size_t>(row) >= FChecked.size())
      return;
    const bool now = item->checkState() == Qt::Checked;
    // Qt reports every kind of change to an item here, such as new text or flags; only a check
    // state that differs from FChecked is a click on the box.
    if (now == FChecked[static_cast<std::size_t>(row)])
      return;
    // Stored before OnClickCheck runs, so the handler reads the new state through Checked.
    FChecked[static_cast<std::size_t>(row)] = now;
    w->setCurrentRow(row);
    if (OnClickCheck)
      vcl::Guarded([this] { OnClickCheck(this); });
  });
  return widget;
}

void TCheckListBox::Resync() {
  // The inherited step brings the rows up to date first; the loop below then gives each of them
  // its check box.
  TListBox::Resync();
  auto* w = static_cast<QListWidget*>(FWidget);
  if (!w)
    return;
  // setFlags and setCheckState send itemChanged, which must not be taken for the user's click.
  rtl::ValueSetter syncing(FSyncing, true);
  // Marks already there stay at their index, and added rows start unchecked.
  FChecked.resize(static_cast<std::size_t>(Count()), false);
  for (int i = 0; i < w->count(); ++i) {
    QListWidgetItem* item = w->item(i);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(FChecked[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked);
  }
}

void TCheckListBox::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

bool TCheckListBox::Checked(Integer Index) const {
  CheckMainThread("read a list box");
  CheckIndex(Index);
  // Without a widget Resync returns before it resizes FChecked, which may then be shorter than the
  // list. An index beyond its end counts as unchecked.
  return static_cast<std::size_t>(Index) < FChecked.size() && FChecked[static_cast<std::size_t>(Index)];
}

void TCheckListBox::SetChecked(Integer Index, bool Value) {
  CheckMainThread("change a list box");
  CheckIndex(Index);
  // Grown here too, for the same case of a list filled before its widget existed.
  FChecked.resize(static_cast<std::size_t>(Count()), false);
  FChecked[static_cast<std::size_t>(Index)] = Value;
  rtl::ValueSetter syncing(FSyncing, true);
  if (auto* w = static_cast<QListWidget*>(FWidget); w && Index < w->count())
    w->item(Index)->setCheckState(Value ? Qt::Checked : Qt::Unchecked);
}

FV_PUBLISHED(TCheckListBox, .Prop("OnClickCheck", &TCheckListBox::OnClickCheck))

// --------------------------------------------------------------- TCheckBox
TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 97;
  FHeight = 17;
}

QWidget* TCheckBox::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QCheckBox>(this, AParent);
  // Fires for the user and for setChecked alike. A user's click enters SetChecked, which finds the
  // widget already in that state; a call from code sets the widget under FSyncing and is turned
  // back here. Either way Click runs once.
  QObject::connect(w, &QCheckBox::toggled, [this](bool on) {
    if (FSyncing)
      return;
    vcl::Guarded([&] { SetChecked(on); });
  });
  return w;
}

void TCheckBox::TextChanged() {
  if (auto* w = static_cast<QCheckBox*>(FWidget))
    w->setText(QString::fromStdString(FCaption).remove(QChar('&')));
}

void TCheckBox::SetChecked(bool Value) {
  CheckMainThread("change a check box");
  // An unchanged value ends here, so it causes no click.
  if (Value == FChecked)
    return;
  FChecked = Value;
  if (auto* w = static_cast<QCheckBox*>(FWidget)) {
    rtl::ValueSetter syncing(FSyncing, true);
    w->setChecked(Value);
  }
  // Click comes last, when field and widget agree. A value read from a form file is not a click.
  if (!ComponentState().Contains(csLoading))
    Click();
}

FV_PUBLISHED(TCheckBox, .Prop("Checked", &TCheckBox::Checked, &TCheckBox::SetChecked).Default(false))

// ------------------------------------------------------------------- TEdit
namespace {
// No MaxLength is no limit: Qt's line edit would cut text at its own
// default of 32767 characters.
int QtMaxLengthOf(Integer MaxLength) { return MaxLength > 0 ? MaxLength : std::numeric_limits<int>::max(); }

// MaxLength limits typing only: Qt's line edit would cut a longer text
// that code sets, or that was there before the limit, so its own limit
// never drops below the length of the text it holds (Text) or is given.
void LimitLineEdit(QLineEdit* W, Integer MaxLength, qsizetype Text) {
  // With MaxLength 5 and a text of 8 characters the limit is 8, so nothing is cut and nothing can
  // be added. Once the text is down to 4, the limit is 5 again. MaxLength 0 gives the largest int.
  const int limit = static_cast<int>(std::max<qsizetype>(QtMaxLengthOf(MaxLength), Text));
  if (W->maxLength() == limit)
    return;
  // setMaxLength moves the cursor, which would disturb someone typing, so it is put back.
  const int cursor = W->cursorPosition();
  W->setMaxLength(limit);
  W->setCursorPosition(cursor);
}
}  // namespace

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 121;
  FHeight = 21;
  FParentColor = false;
  FColor = clWindow;
}

QWidget* TEdit::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QLineEdit>(this, AParent);
  w->setMaxLength(QtMaxLengthOf(FMaxLength));
  QObject::connect(w, &QLineEdit::textChanged, [this, w](const QString& t) {
    vcl::Guarded([&] {
      // Runs on every change, typed or set, so a limit raised for a long text shrinks along with
      // it.
      LimitLineEdit(w, FMaxLength, t.size());
      FCaption = t.toStdString();
      if (OnChange)
        OnChange(this);
    });
  });
  return w;
}

void TEdit::TextChanged() {
  auto* w = static_cast<QLineEdit*>(FWidget);
  // Text that came from the widget is already in FCaption, and setting it again would move the
  // cursor. When it differs, setText sends textChanged, and so OnChange runs for text set by code
  // as well.
  if (w && w->text().toStdString() != FCaption) {
    const QString text = QString::fromStdString(FCaption);
    // The limit must be raised before setText, or Qt would cut the new text to the old one.
    LimitLineEdit(w, FMaxLength, text.size());
    w->setText(text);
  }
}

void TEdit::SetReadOnly(bool Value) {
  FReadOnly = Value;
  static_cast<QLineEdit*>(Widget())->setReadOnly(Value);
}

void TEdit::SetMaxLength(Integer Value) {
  // A negative value becomes 0, which means no limit.
  FMaxLength = std::max(0, Value);
  auto* w = static_cast<QLineEdit*>(Widget());
  LimitLineEdit(w, FMaxLength, w->text().size());
}

FV_PUBLISHED(TEdit,
  .Prop("MaxLength", &TEdit::MaxLength, &TEdit::SetMaxLength).Default(0)
  .Prop("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly).Default(false)
  .Prop("Text", &TEdit::Text, &TEdit::SetText)
  .Prop("OnChange", &TEdit::OnChange))

// --------------------------------------------------------------- TComboBox
// Owner drawing of a combo box's entries through OnDrawItem: the drop-down
// list's rows, and the chosen entry in the closed box.
struct TComboBoxDrawing : QStyledItemDelegate {
  TComboBox* Box;
  TComboBoxDrawing(TComboBox* ABox, QObject* AParent) : QStyledItemDelegate(AParent), Box(ABox) {}
  // Not once the box is gone (its widget may outlive it for a moment).
  bool OwnerDrawn() const {
    auto* link = dynamic_cast<TVclControlLink*>(parent());
    return link && link->Control && Box->OwnerDrawn();
  }
  // Draws entry Index in R through OnDrawItem on P.
  static void Draw(TComboBox* Box, QPainter* P, int Index, const QRect& R, TOwnerDrawState State) {
    // The colours follow State alone, as this also draws the closed field, which has no row in a
    // list.
    const bool selected = State.Contains(odSelected);
    TCanvas* c = Box->FCanvas.get();
    c->Font()->Assign(const_cast<TFont*>(Box->EffectiveFont()));
    c->Brush()->Color = selected ? clHighlight : Box->Color();
    c->Brush()->Style = bsSolid;
    c->Font()->SetColor(selected ? clHighlightText : Box->EffectiveFont()->Color());
    P->save();
    // The handler may free the box; the target it paints through stays.
    const std::shared_ptr<TPaintingTarget> target = Box->FTarget;
    target->Current = P;
    rtl::ScopeExit done([&target, P] {
      target->Current = nullptr;
      P->restore();
    });
    const TRect rect{R.left(), R.top(), R.left() + R.width(), R.top() + R.height()};
    vcl::Guarded([&] { Box->OnDrawItem(Box, Index, rect, State); });
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    if (!OwnerDrawn()) {
      QStyledItemDelegate::paint(p, o, i);
      return;
    }
    TOwnerDrawState state;
    if (o.state & QStyle::State_Selected)
      state.Include(odSelected);
    if (o.state & QStyle::State_HasFocus)
      state.Include(odFocused);
    Draw(Box, p, i.row(), o.rect, state);
  }
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    QSize s = QStyledItemDelegate::sizeHint(o, i);
    if (OwnerDrawn()) {
      // The handler receives h by reference, starting from ItemHeight, and may leave it as it is.
      // A result of 0 or less becomes 1, so no row vanishes.
      Integer h = Box->ItemHeight;
      if (Box->Style() == csOwnerDrawVariable && Box->OnMeasureItem)
        vcl::Guarded([&] { Box->OnMeasureItem(Box, i.row(), h); });
      s.setHeight(std::max<Integer>(h, 1));
    }
    return s;
  }
};

namespace {
// A combo box whose closed field an owner-drawn box paints itself.
class TVclComboWidget : public TVclWidget<QComboBox> {
public:
  TVclComboWidget(TComboBox* ABox, QWidget* AParent) : TVclWidget<QComboBox>(ABox, AParent), Box(ABox) {}
  TComboBox* Box;

protected:
  void paintEvent(QPaintEvent* e) override {
    const THeld held(this);
    if (!Control || !Box->OwnerDrawn()) {
      TVclWidget<QComboBox>::paintEvent(e);
      return;
    }
    QPainter p(this);
    QStyleOptionComboBox o;
    initStyleOption(&o);
    // Without text and icon the style draws just the frame and the arrow; the entry itself is left
    // to OnDrawItem.
    o.currentText.clear();
    o.currentIcon = QIcon();
    style()->drawComplexControl(QStyle::CC_ComboBox, &o, &p, this);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, this);
    // With nothing chosen the field stays empty, and the handler never sees an index of -1.
    if (currentIndex() < 0 || field.isEmpty())
      return;
    TOwnerDrawState state;
    // Lets the handler tell the closed field from a row of the drop-down list. A focused field
    // also counts as selected and gets the highlight colours.
    state.Include(odComboBoxEdit);
    if (hasFocus()) {
      state.Include(odFocused);
      state.Include(odSelected);
    }
    TComboBoxDrawing::Draw(Box, &p, currentIndex(), field, state);
  }
};
}  // namespace

TComboBox::TComboBox(TComponent* AOwner)
    : TWinControl(AOwner),
      FItems(Create<TStringList>()),
      FCanvas(Create<TCanvas>()),
      FTarget(std::make_shared<TPaintingTarget>()) {
  FCanvas->SetTarget(FTarget.get());
  FWidth = 145;
  FHeight = 21;
  FParentColor = false;
  FColor = clWindow;
  FItems->OnChange = [this](TObject*) { Resync(); };
}

void TComboBox::DefineProperties(TFiler* Filer) {
  TWinControl::DefineProperties(Filer);
  DefineItems(Filer, FItems);
}

void TComboBox::BeforeDestruction() {
  FItems->OnChange = nullptr;
  TWinControl::BeforeDestruction();
  FreeAndNil(FItems);
}

QWidget* TComboBox::CreateWidget(QWidget* AParent) {
  auto* w = new TVclComboWidget(this, AParent);
  w->setEditable(FStyle == csDropDown || FStyle == csSimple);
  w->setItemDelegate(new TComboBoxDrawing(this, w));
  // Qt sends activated only when the user picks an entry, even the one already chosen, so
  // SetItemIndex does not run OnSelect.
  QObject::connect(w, &QComboBox::activated, [this](int) {
    vcl::Guarded([this] {
      if (OnSelect)
        OnSelect(this);
    });
  });
  // Unlike activated, this also follows changes made by code, so SetItemIndex runs OnChange unless
  // FSyncing is set.
  QObject::connect(w, &QComboBox::currentTextChanged, [this](const QString& t) {
    if (FSyncing)
      return;
    vcl::Guarded([&] {
      FCaption = t.toStdString();
      if (OnChange)
        OnChange(this);
    });
  });
  return w;
}

void TComboBox::Resync() {
  auto* w = static_cast<QComboBox*>(FWidget);
  if (!w)
    return;
  CheckMainThread("change a combo box");
  // clear and addItem change the current text on the way, and OnChange must not run for these
  // passing states.
  rtl::ValueSetter syncing(FSyncing, true);
  const int keep = w->currentIndex();
  w->clear();
  for (Integer i = 0; i < FItems->Count(); ++i)
    w->addItem(QString::fromStdString(FItems->Strings(i)));
  // Qt makes the first entry added to an empty box current, so the index is set even when it is
  // -1. A kept index of 4 with three entries left becomes -1.
  w->setCurrentIndex(keep < w->count() ? keep : -1);
}

Integer TComboBox::ItemIndex() const {
  CheckMainThread("read a combo box");
  return static_cast<QComboBox*>(FWidget)->currentIndex();
}

void TComboBox::SetItemIndex(Integer Value) {
  CheckMainThread("change a combo box");
  if (ComponentState().Contains(csLoading)) {
    // A form file gives the index before the items: chosen once loading ends.
    FLoadedItemIndex = Value;
    return;
  }
  auto* w = static_cast<QComboBox*>(FWidget);
  w->setCurrentIndex(Value >= 0 && Value < w->count() ? Value : -1);
  // Set here as well, because the signal handler that normally does it is silent while Loaded has
  // FSyncing set.
  FCaption = w->currentText().toStdString();
}

void TComboBox::Loaded() {
  // Must come first: as long as csLoading is set, SetItemIndex would only store the index again.
  TWinControl::Loaded();
  // exchange resets the stored index, so it is applied once. The default of -1 needs no call.
  if (const Integer index = std::exchange(FLoadedItemIndex, -1); index >= 0) {
    rtl::ValueSetter syncing(FSyncing, true);  // read, not chosen: no OnChange
    SetItemIndex(index);
  }
}

void TComboBox::SetStyle(TComboBoxStyle Value) {
  FStyle = Value;
  static_cast<QComboBox*>(Widget())->setEditable(Value == csDropDown || Value == csSimple);
}

void TComboBox::TextChanged() {
  auto* w = static_cast<QComboBox*>(FWidget);
  // Only an editable box takes free text; in the other styles the text is that of the chosen
  // entry.
  if (w && w->isEditable())
    w->setEditText(QString::fromStdString(FCaption));
}

FV_PUBLISHED(TComboBox,
  .Prop("DropDownCount", &TComboBox::DropDownCount).Default(8)
  .Prop("ItemHeight", &TComboBox::ItemHeight).Default(16)
  .Prop("ItemIndex", &TComboBox::ItemIndex, &TComboBox::SetItemIndex).Default(-1)
  .Prop("Style", &TComboBox::Style, &TComboBox::SetStyle).Default(csDropDown)
  .Prop("Text", &TComboBox::Text, &TComboBox::SetText)
  .Prop("OnChange", &TComboBox::OnChange)
  .Prop("OnDrawItem", &TComboBox::OnDrawItem)
  .Prop("OnMeasureItem", &TComboBox::OnMeasureItem)
  .Prop("OnSelect", &TComboBox::OnSelect))
