/*
 * Keeps a string grid and a Qt table view in step. The grid object holds the texts, the sizes, the
 * fixed counts and the current cell; the model reads the texts straight from it, and the Sync
 * methods push options, sizes and the current cell to the view. A move by the user is first put to
 * SelectCell through Allow, then reaches FCol and FRow by Qt's currentChanged signal; a move by
 * code goes through MoveCurrent, which changes the fields first and the view after. SyncOptions
 * has to run before SyncSizes, since section sizes depend on whether grid lines show.
 */
#include "platform/vcl/Grids.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

#include "platform/vcl/InPlaceEdit.h"
#include "rtl/Scope.h"

// The grid's cells as Qt sees them: texts, and which cells are fixed.
class TGridModel : public QAbstractTableModel {
public:
  TGridModel(TStringGrid* AGrid, QObject* AParent) : QAbstractTableModel(AParent), Grid(AGrid) {}
  // A valid parent means Qt is asking for the children of a cell, and cells in a table have none.
  int rowCount(const QModelIndex& P) const override { return P.isValid() ? 0 : Grid->FRowCount; }
  int columnCount(const QModelIndex& P) const override { return P.isValid() ? 0 : Grid->FColCount; }
  QVariant data(const QModelIndex& I, int Role) const override {
    if (!I.isValid() || (Role != Qt::DisplayRole && Role != Qt::EditRole))
      return {};
    return QString::fromStdString(Grid->FCells[static_cast<std::size_t>(I.row())][static_cast<std::size_t>(I.column())]);
  }
  // Fixed cells stay enabled but can be neither selected nor edited. The answer depends on the
  // fixed counts, so the view must be told when those change (Refresh).
  Qt::ItemFlags flags(const QModelIndex& I) const override {
    if (!I.isValid())
      return Qt::NoItemFlags;
    if (Grid->IsFixed(I.column(), I.row()))
      return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  }
  void CellChanged(int Col, int Row) { emit dataChanged(index(Row, Col), index(Row, Col)); }
  // Counts change between these (the grid's fields already hold the new ones
  // at the end call).
  void RowsGo(int First, int Last) { beginRemoveRows({}, First, Last); }
  void RowsGone() { endRemoveRows(); }
  void RowsCome(int First, int Last) { beginInsertRows({}, First, Last); }
  void RowsCame() { endInsertRows(); }
  void ColsGo(int First, int Last) { beginRemoveColumns({}, First, Last); }
  void ColsGone() { endRemoveColumns(); }
  void ColsCome(int First, int Last) { beginInsertColumns({}, First, Last); }
  void ColsCame() { endInsertColumns(); }
  // Reports the whole grid as changed while its shape stays the same, as after a new fixed count.
  // The test keeps index() from being asked for a cell of an empty grid.
  void Refresh() {
    if (Grid->FRowCount > 0 && Grid->FColCount > 0)
      emit dataChanged(index(0, 0), index(Grid->FRowCount - 1, Grid->FColCount - 1));
  }
  TStringGrid* Grid;
};

namespace {

// The table view of a grid: a move to another cell by mouse or key asks the
// grid first (Allow).
class TGridWidget : public TItemViewWidget<QTableView> {
public:
  using TItemViewWidget::TItemViewWidget;
  // Answers whether the current cell may move to this one; while it is unset, Permit refuses each
  // move.
  std::function<bool(int Col, int Row)> Allow;

protected:
  // Qt works out the target and the grid may veto it. Returning the present index makes the key a
  // move to nowhere: with one fixed column, Left from (1, 1) aims at (0, 1), is refused and stays
  // at (1, 1).
  QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Mods) override {
    const QModelIndex to = QTableView::moveCursor(Action, Mods);
    return to.isValid() && to != currentIndex() && !Permit(to) ? currentIndex() : to;
  }
  // A refused press never reaches Qt's own handling, which would make the cell current. The
  // control is still handed the event, so its mouse handling is not lost with the move.
  void mousePressEvent(QMouseEvent* e) override {
    const QModelIndex at = indexAt(e->position().toPoint());
    if (at.isValid() && at != currentIndex() && !Permit(at)) {
      e->accept();
      if (Control)
        VclWidgetAccess::Mouse(Control, e, 0);
      return;
    }
    TItemViewWidget::mousePressEvent(e);
  }

private:
  // The answer is no until Allow has returned yes, so a handler that throws counts as a refusal.
  bool Permit(const QModelIndex& I) const {
    bool ok = false;
    if (Allow)
      vcl::Guarded([&] { ok = Allow(I.column(), I.row()); });
    return ok;
  }
};

// The cast holds because CreateWidget makes a TGridWidget. The result can be null, which the Sync
// methods test for.
TGridWidget* View(const TStringGrid* G) { return static_cast<TGridWidget*>(G->Widget()); }

constexpr int kFrame = 2;  // a sunken border two pixels wide
// Qt's sections hold at most 2^20 - 1 pixels (it ignores a larger size),
// the grid line included.
constexpr Integer kMostCellSize = (1 << 20) - 2;

// Negative sizes become 0 and the top is 1048574, so that the pixel SyncSizes may add for the grid
// line still gives a section Qt accepts (1048575).
Integer CellSize(Integer Value) { return std::clamp<Integer>(Value, 0, kMostCellSize); }

}  // namespace

// Sets up the rule the rest relies on: FCells has FRowCount rows of FColCount texts, FColWidths
// has FColCount entries and FRowHeights has FRowCount. Whoever changes a count must resize these
// with it.
TStringGrid::TStringGrid(TComponent* AOwner)
    : TCustomControl(AOwner), FCanvas(Create<TCanvas>()), FTarget(std::make_unique<TPaintingTarget>()) {
  FWidth = 320;
  FHeight = 120;
  FParentColor = false;
  FColor = clWindow;
  // The canvas reaches a painter through FTarget, whose Current is set by PaintCell just for the
  // time a cell is drawn.
  FCanvas->SetTarget(FTarget.get());
  FCells.assign(static_cast<std::size_t>(FRowCount), std::vector<String>(static_cast<std::size_t>(FColCount)));
  FColWidths.assign(static_cast<std::size_t>(FColCount), FDefaultColWidth);
  FRowHeights.assign(static_cast<std::size_t>(FRowCount), FDefaultRowHeight);
}

// Defined here because deleting FTarget needs the full TPaintingTarget, which the header only
// declares.
TStringGrid::~TStringGrid() = default;

QWidget* TStringGrid::CreateWidget(QWidget* AParent) {
  auto* w = new TGridWidget(this, AParent);
  // The widget is the model's parent and deletes it, so FModel must not be used once the widget is
  // gone.
  FModel = new TGridModel(this, w);
  w->setModel(FModel);
  for (QHeaderView* h : {w->horizontalHeader(), w->verticalHeader()}) {
    h->hide();
    // Without this Qt would hold sections to its own minimum, and a column width of 0 could not
    // hide a column.
    h->setMinimumSectionSize(0);
    h->setSectionResizeMode(QHeaderView::Fixed);
  }
  w->setSelectionMode(QAbstractItemView::SingleSelection);
  w->setWordWrap(false);
  w->setFrameShape(QFrame::Panel);
  w->setFrameShadow(QFrame::Sunken);
  w->setLineWidth(kFrame);
  // The fixed test comes first, so OnSelectCell is not asked about fixed cells.
  w->Allow = [this](int c, int r) { return !IsFixed(c, r) && SelectCell(c, r); };
  TInPlaceDelegate* d = w->Delegate;
  // Only the current cell may be edited. Its text is saved before the editor opens, because each
  // change while typing already overwrites the cell and Reverted needs the old text.
  d->CanEdit = [this](const QModelIndex& i) {
    if (i.column() != FCol || i.row() != FRow || !CanEditShow())
      return false;
    FEditStart = Cells(FCol, FRow);
    return true;
  };
  d->Key = [this](QKeyEvent* e) { return VclWidgetAccess::Key(this, e); };
  d->Changed = [this](const QModelIndex& i, const QString& t) { SetEditText(i.column(), i.row(), t.toStdString()); };
  // Ending an edit takes the same path as typing, so SetEditText runs again with the final text.
  d->Commit = d->Changed;
  // The grid may have shrunk while the editor was open, and SetCells would throw for a cell that
  // is gone. The old text goes back without OnSetEditText.
  d->Reverted = [this](const QModelIndex& i) {
    if (i.column() < FColCount && i.row() < FRowCount)
      SetCells(i.column(), i.row(), FEditStart);
  };
  d->Paint = [this](QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) {
    PaintCell(p, &o, i.column(), i.row());
  };
  // Takes over moves that began in the view. Changes made by SyncCurrent are skipped, as the
  // fields already hold them. SelectCell is not asked here; key and mouse moves have passed Allow
  // by now.
  QObject::connect(w->selectionModel(), &QItemSelectionModel::currentChanged, w, [this](const QModelIndex& now) {
    if (FSyncing || !now.isValid())
      return;
    // If Qt makes a fixed cell current by another way, the view is put back to the grid's own cell
    // and the fields stay as they were.
    if (IsFixed(now.column(), now.row())) {
      SyncCurrent();
      return;
    }
    FCol = now.column();
    FRow = now.row();
  });
  return w;
}

void TStringGrid::AfterConstruction() {
  TCustomControl::AfterConstruction();
  SyncOptions();
  SyncSizes();
  SyncCurrent();
}

// The delegate's callbacks capture this grid, so it is detached before the base class does its
// part.
void TStringGrid::BeforeDestruction() {
  if (FWidget)
    View(this)->Delegate->Detach();
  TCustomControl::BeforeDestruction();
}

// Valid indices run from 0 to count - 1: in a grid of 5 by 5, (4, 4) passes and (5, 0) throws.
void TStringGrid::CheckCell(Integer ACol, Integer ARow) const {
  if (ACol < 0 || ARow < 0 || ACol >= FColCount || ARow >= FRowCount)
    throw EListError("Grid index out of range (" + std::to_string(ACol) + ", " + std::to_string(ARow) + ")");
}

String TStringGrid::Cells(Integer ACol, Integer ARow) const {
  CheckCell(ACol, ARow);
  return FCells[static_cast<std::size_t>(ARow)][static_cast<std::size_t>(ACol)];
}

// An equal text returns early, so the view is not told of a change. OnSetEditText is not raised
// here; that is left to SetEditText.
void TStringGrid::SetCells(Integer ACol, Integer ARow, const String& Value) {
  CheckMainThread("change a grid");
  CheckCell(ACol, ARow);
  String& cell = FCells[static_cast<std::size_t>(ARow)][static_cast<std::size_t>(ACol)];
  if (cell == Value)
    return;
  cell = Value;
  if (FModel)
    FModel->CellChanged(ACol, ARow);
}

// Counts below 1 are taken as 1. The model's begin call must come before the fields change and its
// end call after, since Qt reads the old count at the first and the new one at the second.
void TStringGrid::SetColCount(Integer Value) {
  CheckMainThread("change a grid");
  Value = std::max<Integer>(Value, 1);
  if (Value == FColCount)
    return;
  // The fixed count must stay below the column count, so it is lowered while the old count still
  // stands. Going from 5 columns with 3 fixed to 2 columns first leaves 1 fixed, then removes
  // columns 2 to 4. This also moves the current cell to the first one that is not fixed.
  if (Value <= FFixedCols)
    SetFixedCols(Value - 1);
  const Integer old = FColCount;
  if (FModel)
    Value < old ? FModel->ColsGo(Value, old - 1) : FModel->ColsCome(old, Value - 1);
  FColCount = Value;
  for (auto& row : FCells)
    row.resize(static_cast<std::size_t>(Value));
  // Columns that stay keep their own widths; only added ones get the default.
  FColWidths.resize(static_cast<std::size_t>(Value), FDefaultColWidth);
  if (FModel)
    Value < old ? FModel->ColsGone() : FModel->ColsCame();
  Resized(old, FRowCount);
}

// Works as SetColCount does, with the same order of fixed count, begin call, fields and end call.
void TStringGrid::SetRowCount(Integer Value) {
  CheckMainThread("change a grid");
  Value = std::max<Integer>(Value, 1);
  if (Value == FRowCount)
    return;
  if (Value <= FFixedRows)
    SetFixedRows(Value - 1);
  const Integer old = FRowCount;
  if (FModel)
    Value < old ? FModel->RowsGo(Value, old - 1) : FModel->RowsCome(old, Value - 1);
  FRowCount = Value;
  // Added rows come with FColCount empty texts each, so that every row stays as long as the grid
  // is wide.
  FCells.resize(static_cast<std::size_t>(Value), std::vector<String>(static_cast<std::size_t>(FColCount)));
  FRowHeights.resize(static_cast<std::size_t>(Value), FDefaultRowHeight);
  if (FModel)
    Value < old ? FModel->RowsGone() : FModel->RowsCame();
  Resized(FColCount, old);
}

// Takes the counts from before the change. The fixed-count setters pass the present ones, which
// skips SyncSizes because no row or column was added.
void TStringGrid::Resized(Integer OldCols, Integer OldRows) {
  // The current cell stays inside the grid and out of the fixed part.
  FCol = std::clamp(FCol, std::min(FFixedCols, FColCount - 1), FColCount - 1);
  // With 5 rows cut to 3, a current row of 4 becomes 2. The inner min keeps the lower bound from
  // passing the upper one, which std::clamp does not allow.
  FRow = std::clamp(FRow, std::min(FFixedRows, FRowCount - 1), FRowCount - 1);
  if (OldCols != FColCount || OldRows != FRowCount)
    SyncSizes();
  SyncCurrent();
}

// Accepts 0 to FColCount - 1. The current cell is reset without asking SelectCell, even when the
// number is the same as before.
void TStringGrid::SetFixedCols(Integer Value) {
  CheckMainThread("change a grid");
  if (Value < 0 || Value >= FColCount)
    throw EInvalidOperation("Fixed column count must be less than column count");
  FFixedCols = Value;
  // The current cell starts again at the first cell outside the fixed ones.
  FCol = FFixedCols;
  FRow = FFixedRows;
  // The shape is unchanged, but flags and colours of cells now differ, so all of them are
  // reported.
  if (FModel)
    FModel->Refresh();
  Resized(FColCount, FRowCount);
}

void TStringGrid::SetFixedRows(Integer Value) {
  CheckMainThread("change a grid");
  if (Value < 0 || Value >= FRowCount)
    throw EInvalidOperation("Fixed row count must be less than row count");
  FFixedRows = Value;
  // The current cell starts again at the first cell outside the fixed ones.
  FCol = FFixedCols;
  FRow = FFixedRows;
  if (FModel)
    FModel->Refresh();
  Resized(FColCount, FRowCount);
}

// An index outside the grid throws, while a fixed or refused cell is passed over silently: with
// one fixed column, SetCol(0) changes nothing.
void TStringGrid::SetCol(Integer Value) {
  CheckMainThread("change a grid");
  CheckCell(Value, FRow);
  MoveCurrent(Value, FRow);
}

void TStringGrid::SetRow(Integer Value) {
  CheckMainThread("change a grid");
  CheckCell(FCol, Value);
  MoveCurrent(FCol, Value);
}

// Staying on the same cell succeeds without asking SelectCell. A fixed target is refused before
// SelectCell is reached.
bool TStringGrid::MoveCurrent(Integer ACol, Integer ARow) {
  if (ACol == FCol && ARow == FRow)
    return true;
  if (IsFixed(ACol, ARow) || !SelectCell(ACol, ARow))
    return false;
  // The editor closes while FCol and FRow still name its cell, so handlers that run on closing see
  // the cell that was edited.
  if (EditorMode())
    SetEditorMode(false);
  FCol = ACol;
  FRow = ARow;
  SyncCurrent();
  return true;
}

void TStringGrid::SyncCurrent() {
  if (!FModel || FCol < 0 || FRow < 0)
    return;
  // Setting the current index emits currentChanged at once; the flag makes the grid's handler
  // ignore its own change.
  rtl::ValueSetter syncing(FSyncing, true);
  QItemSelectionModel::SelectionFlags how = QItemSelectionModel::ClearAndSelect;
  if (FOptions.Contains(goRowSelect))
    how |= QItemSelectionModel::Rows;
  View(this)->selectionModel()->setCurrentIndex(FModel->index(FRow, FCol), how);
}

// With no handler the move is allowed; a handler refuses by clearing the flag it gets by
// reference.
bool TStringGrid::SelectCell(Integer ACol, Integer ARow) {
  bool can = true;
  if (OnSelectCell)
    OnSelectCell(this, ACol, ARow, can);
  return can;
}

bool TStringGrid::CanEditShow() {
  return FOptions.Contains(goEditing) && !FOptions.Contains(goRowSelect) && !IsFixed(FCol, FRow);
}

// The cell is stored first, so a handler that reads Cells sees the new text. The event is raised
// even if the text did not change.
void TStringGrid::SetEditText(Integer ACol, Integer ARow, const String& Value) {
  SetCells(ACol, ARow, Value);
  if (OnSetEditText)
    OnSetEditText(this, ACol, ARow, Value);
}

bool TStringGrid::EditorMode() const {
  CheckMainThread("read a grid");
  return FWidget && View(this)->Delegate->Editing();
}

void TStringGrid::SetEditorMode(bool Value) {
  CheckMainThread("change a grid");
  // Asking for the present state does nothing, so closing an editor that is already closed stores
  // no text and raises no event.
  if (Value == EditorMode())
    return;
  TGridWidget* w = View(this);
  if (Value)
    w->edit(FModel->index(FRow, FCol));
  else
    w->Delegate->EndEdit(true);
}

// The base class goes first, so a handler that changes Key can keep Enter from opening the editor.
// Clearing Key afterwards marks it as used. While the editor is open, Enter is left alone here.
void TStringGrid::KeyPress(char& Key) {
  TCustomControl::KeyPress(Key);
  if (Key == '\r' && !EditorMode() && FOptions.Contains(goEditing)) {
    SetEditorMode(true);
    Key = 0;
  }
}

// The order matters: SyncSizes reads the grid-line setting made by SyncOptions, and SyncCurrent
// selects anew because goRowSelect may have changed.
void TStringGrid::SetOptions(TGridOptions Value) {
  CheckMainThread("change a grid");
  FOptions = Value;
  SyncOptions();
  SyncSizes();
  SyncCurrent();
}

void TStringGrid::SyncOptions() {
  TGridWidget* w = View(this);
  if (!w)
    return;
  // Qt has one switch for both directions, so either option alone shows all the lines.
  w->setShowGrid(FOptions.Contains(goVertLine) || FOptions.Contains(goHorzLine));
  w->setEditTriggers(FOptions.Contains(goEditing) ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                        QAbstractItemView::AnyKeyPressed
                                                  : QAbstractItemView::NoEditTriggers);
  w->setSelectionBehavior(FOptions.Contains(goRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  // Without goTabs, Tab leaves the grid for the next control instead of moving between cells.
  w->setTabKeyNavigation(FOptions.Contains(goTabs));
}

// Overwrites the width of each column, including those set one by one through SetColWidths.
void TStringGrid::SetDefaultColWidth(Integer Value) {
  CheckMainThread("change a grid");
  FDefaultColWidth = CellSize(Value);
  FColWidths.assign(static_cast<std::size_t>(FColCount), FDefaultColWidth);
  SyncSizes();
}

void TStringGrid::SetDefaultRowHeight(Integer Value) {
  CheckMainThread("change a grid");
  FDefaultRowHeight = CellSize(Value);
  FRowHeights.assign(static_cast<std::size_t>(FRowCount), FDefaultRowHeight);
  SyncSizes();
}

// Row 0 always exists, as the row count is at least 1, so this tests the column index alone.
Integer TStringGrid::ColWidths(Integer Index) const {
  CheckCell(Index, 0);
  return FColWidths[static_cast<std::size_t>(Index)];
}

void TStringGrid::SetColWidths(Integer Index, Integer Value) {
  CheckMainThread("change a grid");
  CheckCell(Index, 0);
  FColWidths[static_cast<std::size_t>(Index)] = CellSize(Value);
  SyncSizes();
}

Integer TStringGrid::RowHeights(Integer Index) const {
  CheckCell(0, Index);
  return FRowHeights[static_cast<std::size_t>(Index)];
}

void TStringGrid::SetRowHeights(Integer Index, Integer Value) {
  CheckMainThread("change a grid");
  CheckCell(0, Index);
  FRowHeights[static_cast<std::size_t>(Index)] = CellSize(Value);
  SyncSizes();
}

// With grid lines shown, a column of 64 becomes a section of 65, otherwise one of 64. All sections
// are set again on each call.
void TStringGrid::SyncSizes() {
  TGridWidget* w = View(this);
  if (!w)
    return;
  // Qt counts the grid line into a section; the grid's sizes leave it out.
  const int line = w->showGrid() ? 1 : 0;
  for (Integer c = 0; c < FColCount; ++c)
    w->setColumnWidth(c, FColWidths[static_cast<std::size_t>(c)] + line);
  for (Integer r = 0; r < FRowCount; ++r)
    w->setRowHeight(r, FRowHeights[static_cast<std::size_t>(r)] + line);
}

TRect TStringGrid::CellRect(Integer ACol, Integer ARow) const {
  CheckMainThread("read a grid");
  CheckCell(ACol, ARow);
  const QRect r = View(this)->visualRect(FModel->index(ARow, ACol));
  // Right and Bottom lie one past the last pixel, unlike QRect::right(): a cell at 65 with width
  // 64 gives 129, not 128. A cell partly in view is returned whole, not cut to the client area.
  const TRect cell{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  // Qt places a cell out of view (scrolled away, or past the last row or
  // column that shows) outside the client area; such a cell has none.
  if (cell.Right <= 0 || cell.Bottom <= 0 || cell.Left >= ClientWidth() || cell.Top >= ClientHeight())
    return TRect{};
  return cell;
}

// Fixed cells count as hits too, so a caller looking for a cell to make current must test for
// them.
bool TStringGrid::MouseToCell(Integer X, Integer Y, Integer& ACol, Integer& ARow) const {
  CheckMainThread("read a grid");
  const QModelIndex i = View(this)->indexAt(QPoint(X, Y));
  ACol = i.isValid() ? i.column() : -1;
  ARow = i.isValid() ? i.row() : -1;
  return i.isValid();
}

// The vertical bar takes from the width. At 320 wide the border leaves 316, and a visible bar of
// 16 pixels leaves 300. Before there is a widget, only the border comes off.
Integer TStringGrid::ClientWidth() const {
  const QScrollBar* bar = FWidget ? View(this)->verticalScrollBar() : nullptr;
  return std::max<Integer>(0, FWidth - 2 * kFrame - (bar && bar->isVisible() ? bar->width() : 0));
}

Integer TStringGrid::ClientHeight() const {
  const QScrollBar* bar = FWidget ? View(this)->horizontalScrollBar() : nullptr;
  return std::max<Integer>(0, FHeight - 2 * kFrame - (bar && bar->isVisible() ? bar->height() : 0));
}

// Keeps text measured through Canvas in line with the font the grid draws with.
void TStringGrid::FontChanged() {
  TCustomControl::FontChanged();
  FCanvas->Font()->Assign(const_cast<TFont*>(EffectiveFont()));
}

// Painter and Option must be the QPainter and QStyleOptionViewItem that the delegate's Paint
// callback passes on. Draws the default look first and lets DrawCell paint over it.
void TStringGrid::PaintCell(void* Painter, const void* Option, Integer ACol, Integer ARow) {
  auto* p = static_cast<QPainter*>(Painter);
  const auto& o = *static_cast<const QStyleOptionViewItem*>(Option);
  const QRect q = o.rect;
  const TRect rect{q.left(), q.top(), q.left() + q.width(), q.top() + q.height()};
  TGridDrawState state;
  const bool current = ACol == FCol && ARow == FRow;
  if (IsFixed(ACol, ARow))
    state.Include(gdFixed);
  else {
    // With goRowSelect the whole current row outside the fixed columns is selected, but only the
    // current cell can have the focus.
    if (current || (FOptions.Contains(goRowSelect) && ARow == FRow))
      state.Include(gdSelected);
    if (current && FWidget->hasFocus())
      state.Include(gdFocused);
  }
  if (DefaultDrawing) {
    // With the initial options, the current cell keeps its normal colours and gets a dotted frame
    // while the grid has the focus, and is highlighted when it has not. Either option named here
    // highlights it in both cases.
    const bool marked = state.Contains(gdSelected) &&
                        (!state.Contains(gdFocused) || FOptions.Contains(goDrawFocusSelected) ||
                         FOptions.Contains(goRowSelect));
    const QPalette& pal = FWidget->palette();
    QColor back = vcl::ToQColor(state.Contains(gdFixed) ? clBtnFace : EffectiveColor());
    QColor text = vcl::ToQColor(EffectiveFont()->Color());
    if (marked) {
      back = pal.color(QPalette::Active, QPalette::Highlight);
      text = pal.color(QPalette::Active, QPalette::HighlightedText);
    }
    p->save();
    p->fillRect(q, back);
    p->setClipRect(q);
    p->setFont(FWidget->font());
    p->setPen(text);
    p->drawText(q.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                QString::fromStdString(FCells[static_cast<std::size_t>(ARow)][static_cast<std::size_t>(ACol)]));
    if (state.Contains(gdFocused)) {
      p->setPen(QPen(text, 1, Qt::DotLine));
      // A one pixel pen draws its right and bottom edges just outside the rectangle, so it is made
      // one smaller to stay within the cell.
      p->drawRect(q.adjusted(0, 0, -1, -1));
    }
    p->restore();
  }
  FTarget->Current = p;
  // Runs even if DrawCell throws, so the canvas never keeps a painter that Qt has finished with.
  rtl::ScopeExit done([this] { FTarget->Current = nullptr; });
  // Saves the painter's state, so a pen, font or clip set while drawing this cell does not carry
  // over to the next.
  p->save();
  DrawCell(ACol, ARow, rect, state);
  p->restore();
}

// Called whatever DefaultDrawing says; when that is off, this is all that paints the cell.
void TStringGrid::DrawCell(Integer ACol, Integer ARow, TRect ARect, TGridDrawState AState) {
  if (OnDrawCell)
    OnDrawCell(this, ACol, ARow, ARect, AState);
}

// The defaults repeat the initial values of the fields in the header, so the two must be changed
// together.
FV_PUBLISHED(TStringGrid,
  .Prop("ColCount", &TStringGrid::ColCount, &TStringGrid::SetColCount).Default(5)
  .Prop("DefaultColWidth", &TStringGrid::DefaultColWidth, &TStringGrid::SetDefaultColWidth).Default(64)
  .Prop("DefaultDrawing", &TStringGrid::DefaultDrawing).Default(true)
  .Prop("DefaultRowHeight", &TStringGrid::DefaultRowHeight, &TStringGrid::SetDefaultRowHeight).Default(24)
  // Each count before its fixed count, which must stay below it.
  .Prop("RowCount", &TStringGrid::RowCount, &TStringGrid::SetRowCount).Default(5)
  .Prop("FixedCols", &TStringGrid::FixedCols, &TStringGrid::SetFixedCols).Default(1)
  .Prop("FixedRows", &TStringGrid::FixedRows, &TStringGrid::SetFixedRows).Default(1)
  .Prop("Options", &TStringGrid::Options, &TStringGrid::SetOptions)
  .Prop("OnDrawCell", &TStringGrid::OnDrawCell)
  .Prop("OnSelectCell", &TStringGrid::OnSelectCell)
  .Prop("OnSetEditText", &TStringGrid::OnSetEditText))
