/*
 * Presents Qt's slider, tree widget and tab bar as a track bar, a tree view, a flat list view and
 * a page control. Vectors of nodes, items and pages hold the order here, and changes are mirrored
 * into the Qt objects, whose items lead back to their owner through a pointer under Qt::UserRole.
 * Qt signals return as events, while flags such as FSyncing and FQuiet hold back those caused by
 * the controls' own writes. Handlers may free an item or a whole control, so deletion and page
 * placing check vcl::StillLinked before going on. Both views empty themselves in
 * BeforeDestruction, while their widget still exists.
 */
#include "platform/vcl/ComCtrls.h"

#include <QHeaderView>
#include <QSlider>
#include <QTabBar>
#include <QTreeWidget>

#include <algorithm>

#include "platform/vcl/ImgList.h"
#include "platform/vcl/InPlaceEdit.h"
#include "platform/vcl/VclQt.h"
#include "rtl/Scope.h"

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 150;
  FHeight = 45;
}

QWidget* TTrackBar::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QSlider>(this, Qt::Horizontal, AParent);
  w->setRange(FMin, FMax);
  w->setTickPosition(QSlider::TicksBelow);
  QObject::connect(w, &QSlider::valueChanged, [this](int v) {
    // Sync's setRange and setValue emit valueChanged too; only a move that does not come from Sync
    // may reach SetPosition.
    if (FSyncing)
      return;
    vcl::Guarded([&] { SetPosition(v); });
  });
  return w;
}

void TTrackBar::Sync() {
  auto* w = static_cast<QSlider*>(FWidget);
  if (!w)
    return;
  rtl::ValueSetter syncing(FSyncing, true);
  // The range goes first because QSlider clamps its value to it: position 50 written under an old
  // range of 0 to 10 would end up as 10.
  w->setRange(FMin, FMax);
  w->setValue(FPosition);
  w->setOrientation(FOrientation == trHorizontal ? Qt::Horizontal : Qt::Vertical);
  // A Frequency of zero or less counts as 1.
  w->setTickInterval(std::max(1, Frequency));
}

void TTrackBar::SetMin(Integer Value) {
  CheckMainThread("change a track bar");
  FMin = Value;
  // A minimum above the maximum pulls the maximum up, which keeps FMin <= FMax as std::clamp in
  // SetPosition requires. SetMin(20) on 0..10 gives 20..20 and moves the position to 20.
  FMax = std::max(FMax, FMin);
  SetPosition(FPosition);
  // SetPosition returns early when the position still fits, so the new range needs its own Sync.
  Sync();
}

void TTrackBar::SetMax(Integer Value) {
  CheckMainThread("change a track bar");
  FMax = Value;
  // The mirror of SetMin: SetMax(-5) on 0..10 gives -5..-5 and the position follows to -5.
  FMin = std::min(FMin, FMax);
  SetPosition(FPosition);
  Sync();
}

// Both the program and the slider's signal come through here. The value is clamped, an unchanged
// one raises no event, and the field and the widget agree before OnChange runs. While the
// component loads, OnChange stays silent.
void TTrackBar::SetPosition(Integer Value) {
  CheckMainThread("change a track bar");
  Value = std::clamp(Value, FMin, FMax);
  if (Value == FPosition)
    return;
  FPosition = Value;
  Sync();
  if (OnChange && !ComponentState().Contains(csLoading))
    OnChange(this);
}

void TTrackBar::SetOrientation(TTrackBarOrientation Value) {
  FOrientation = Value;
  Sync();
}

// Position stands after Max and Min so that, set in this order, it is clamped against the final
// range; 50 set under the default 0..10 would become 10.
FV_PUBLISHED(TTrackBar,
  .Prop("Frequency", &TTrackBar::Frequency).Default(1)
  .Prop("Max", &TTrackBar::Max, &TTrackBar::SetMax).Default(10)
  .Prop("Min", &TTrackBar::Min, &TTrackBar::SetMin).Default(0)
  .Prop("Orientation", &TTrackBar::Orientation, &TTrackBar::SetOrientation).Default(trHorizontal)
  .Prop("Position", &TTrackBar::Position, &TTrackBar::SetPosition).Default(0)
  .Prop("OnChange", &TTrackBar::OnChange))

// ---------------------------------------------------------------- tree view
namespace {

QTreeWidget* TreeWidget(const TTreeView* Tree) { return static_cast<QTreeWidget*>(Tree->Widget()); }

// Reads back the pointer that AddChildObject stored in column 0; no item gives no node, so callers
// can pass Qt's null results straight on.
TTreeNode* NodeOf(QTreeWidgetItem* Item) {
  return Item ? reinterpret_cast<TTreeNode*>(Item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// No list, or an index outside it such as -1, gives a null icon, which shows no picture.
QIcon IconOf(const TImageList* List, Integer Index) {
  if (!List || Index < 0 || Index >= List->Count())
    return QIcon();
  const std::vector<Cardinal>& px = List->Pixels(Index);
  QImage image(List->Width(), List->Height(), QImage::Format_ARGB32);
  // The source rows lie end to end, so row y starts at y * width (row 2 of a 16 pixel wide image
  // at 32). Each is copied to its own scanLine, where Qt places the row.
  for (int y = 0; y < image.height(); ++y)
    std::copy_n(px.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()), image.width(),
                reinterpret_cast<Cardinal*>(image.scanLine(y)));
  return QIcon(QPixmap::fromImage(image));
}

// Keep: the selection keeps its active colours while another widget has
// the focus.
void MarkSelectionWithoutFocus(QWidget* W, bool Keep) {
  QPalette p = W->palette();
  const QPalette base = QApplication::palette(W);
  // Only the Inactive group is rewritten, and its colours come from the application's palette, not
  // the widget's changed one, so switching Keep off brings the usual inactive colours back.
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
    p.setColor(QPalette::Inactive, role, base.color(Keep ? QPalette::Active : QPalette::Inactive, role));
  W->setPalette(p);
}

}  // namespace

void TTreeNode::SetText(const String& Value) {
  CheckMainThread("change a tree node");
  FText = Value;
  FItem->setText(0, QString::fromStdString(Value));
}

void TTreeNode::SetStateIndex(Integer Value) {
  CheckMainThread("change a tree node");
  FStateIndex = Value;
  FOwner->Owner()->ShowStateImage(this);
}

TTreeNode* TTreeNode::Item(Integer Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError("Tree node index out of bounds (" + std::to_string(Index) + ")");
  return FChildren[static_cast<std::size_t>(Index)];
}

// Searched for at each call, so the result follows insertions, deletions and sorting; the cost
// grows with the number of siblings.
Integer TTreeNode::Index() const {
  const auto& siblings = FOwner->SiblingsOf(FParent);
  return static_cast<Integer>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

// Counts the ancestors: 0 for a root node, 1 for its children.
Integer TTreeNode::Level() const {
  Integer n = 0;
  for (const TTreeNode* p = FParent; p; p = p->FParent)
    ++n;
  return n;
}

bool TTreeNode::Selected() const { return FOwner->Owner()->Selected() == this; }

// Passing false to a node that is not selected leaves another node's selection alone.
void TTreeNode::SetSelected(bool Value) {
  if (Value)
    FOwner->Owner()->SetSelected(this);
  else if (Selected())
    FOwner->Owner()->SetSelected(nullptr);
}

bool TTreeNode::Expanded() const {
  CheckMainThread("read a tree node");
  return FItem->isExpanded();
}

void TTreeNode::SetExpanded(bool Value) {
  CheckMainThread("change a tree node");
  FItem->setExpanded(Value);
}

void TTreeNode::Expand(bool Recurse) {
  SetExpanded(true);
  if (Recurse)
    for (TTreeNode* c : FChildren)
      c->Expand(true);
}

// Opens the ancestors but not the node itself, then scrolls to it.
void TTreeNode::MakeVisible() {
  for (TTreeNode* p = FParent; p; p = p->FParent)
    p->SetExpanded(true);
  TreeWidget(FOwner->Owner())->scrollToItem(FItem);
}

void TTreeNode::Delete() { FOwner->Delete(this); }

// Sibling only tells which parent to use: the new node goes to the end of that level, not next to
// Sibling. A null Sibling adds a root node.
TTreeNode* TTreeNodes::AddObject(TTreeNode* Sibling, const String& S, void* Ptr) {
  return AddChildObject(Sibling ? Sibling->FParent : nullptr, S, Ptr);
}

TTreeNode* TTreeNodes::Add(TTreeNode* Sibling, const String& S) { return AddObject(Sibling, S, nullptr); }

TTreeNode* TTreeNodes::AddChild(TTreeNode* Parent, const String& S) { return AddChildObject(Parent, S, nullptr); }

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* Parent, const String& S, void* Ptr) {
  CheckMainThread("add a tree node");
  // Checked before anything is created, so a throw leaves neither a node nor a Qt item behind.
  if (Parent && Parent->FOwner != this)
    throw EInvalidOperation("The parent node belongs to another tree");
  QTreeWidget* w = TreeWidget(FOwner);
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(S)});
  TTreeNode* node = Create<TTreeNode>();
  node->FOwner = this;
  node->FParent = Parent;
  node->FItem = item;
  node->FText = S;
  node->Data = Ptr;
  // Stored before the item joins the widget, so that NodeOf finds a node for whatever item Qt
  // reports.
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
  // Our list and Qt's both append, which keeps the two orders equal.
  SiblingsOf(Parent).push_back(node);
  ++FCount;
  if (Parent)
    Parent->FItem->addChild(item);
  else
    w->addTopLevelItem(item);
  return node;
}

// Works from the bottom up: the nodes below go first, then OnDeletion, then the links, the Qt item
// and last the node. For A with a child B the handler sees B, then A. A null node, one of another
// tree or one already being deleted is ignored, so a handler may call Delete on the same node
// again.
void TTreeNodes::Delete(TTreeNode* Node) {
  CheckMainThread("delete a tree node");
  if (!Node || Node->FOwner != this || Node->FDeleting)
    return;
  Node->FDeleting = true;
  // A handler may free the tree: then the node is all that is left to free
  // (its Qt item went with the widget).
  TTreeView* view = FOwner;
  const QPointer<QWidget> self(view->Widget());
  if (!DeleteBelow(Node)) {
    Node->Free();
    return;
  }
  // The handler sees the node whole, before it leaves the tree.
  if (FOwner->OnDeletion)
    vcl::Guarded([&] { FOwner->OnDeletion(FOwner, Node); });
  // The handler may have freed the view and with it this TTreeNodes, so no member may be read
  // before this check.
  if (!vcl::StillLinked(self, view)) {
    Node->Free();
    return;
  }
  // A child whose own deletion still runs (its handler deleted this node)
  // is finished by that call: its item moves to the top level, where the
  // widget still owns it, out of the item deleted here.
  for (TTreeNode* c : Node->FChildren) {
    if (!c->FDeleting)
      continue;
    Node->FItem->removeChild(c->FItem);
    TreeWidget(FOwner)->addTopLevelItem(c->FItem);
    // The child's own Delete will now look among the roots, find no entry there and erase nothing;
    // the child was counted until then and is taken off FCount by that call.
    c->FParent = nullptr;
  }
  Node->FChildren.clear();
  // Looked up only after the handlers have run: if one of them deleted the parent, FParent has
  // become null in the meantime.
  auto& siblings = SiblingsOf(Node->FParent);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), Node), siblings.end());
  --FCount;
  delete Node->FItem;  // Qt takes it out of its parent
  Node->Free();
}

// Deletes what is below Parent, or the whole tree for null, and returns false once a handler has
// freed the view. After false the caller must not touch this object again.
bool TTreeNodes::DeleteBelow(TTreeNode* Parent) {
  TTreeView* view = FOwner;
  const QPointer<QWidget> self(view->Widget());
  auto& nodes = SiblingsOf(Parent);
  // Nodes whose deletion runs already are left to that call (deleting them
  // again does nothing), but what is below them goes.
  for (;;) {
    // Searches afresh from the end in each round, since a handler may add or delete nodes and
    // invalidate any iterator kept. Siblings A, B, C go in the order C, B, A.
    const auto it = std::find_if(nodes.rbegin(), nodes.rend(), [](const TTreeNode* n) { return !n->FDeleting; });
    if (it == nodes.rend())
      break;
    Delete(*it);
    if (!vcl::StillLinked(self, view))
      return false;
  }
  // Goes over a copy, because handlers run further down may still change the list itself.
  for (const std::vector<TTreeNode*> rest = nodes; TTreeNode* n : rest)
    if (!DeleteBelow(n))
      return false;
  return true;
}

void TTreeNodes::Clear() {
  BeginUpdate();
  if (DeleteBelow(nullptr))  // else the tree is freed
    EndUpdate();
}

// Counts through the whole tree depth first, collapsed branches included: with roots A and B and a
// child A1 of A, Item(1) is A1 and Item(2) is B. Each call walks from the start, so going through
// all nodes by index takes quadratic time.
TTreeNode* TTreeNodes::Item(Integer Index) const {
  if (Index >= 0)
    for (QTreeWidgetItemIterator it(TreeWidget(FOwner)); *it; ++it)
      if (Index-- == 0)
        return NodeOf(*it);
  throw EListError("Tree node index out of bounds");
}

TTreeNode* TTreeNodes::Root(Integer Index) const {
  if (Index < 0 || Index >= RootCount())
    throw EListError("Tree node index out of bounds (" + std::to_string(Index) + ")");
  return FRoots[static_cast<std::size_t>(Index)];
}

void TTreeNodes::BeginUpdate() {
  // Calls nest: only the first BeginUpdate stops painting and only the EndUpdate that matches it
  // starts it again.
  if (FUpdating++ == 0)
    TreeWidget(FOwner)->setUpdatesEnabled(false);
}

void TTreeNodes::EndUpdate() {
  // An EndUpdate without a BeginUpdate is ignored and cannot make the count negative.
  if (FUpdating > 0 && --FUpdating == 0)
    TreeWidget(FOwner)->setUpdatesEnabled(true);
}

TTreeView::TTreeView(TComponent* AOwner) : TWinControl(AOwner), FItems(Create<TTreeNodes>(this)) {
  FWidth = 121;
  FHeight = 97;
  FParentColor = false;
  FColor = clWindow;
}

QWidget* TTreeView::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QTreeWidget>(this, AParent);
  w->setColumnCount(1);
  w->header()->hide();
  w->setSelectionMode(QAbstractItemView::SingleSelection);
  w->setFrameShape(QFrame::Box);
  w->setLineWidth(1);
  w->setExpandsOnDoubleClick(true);
  // Qt's current item stands for the selected node here. The handler gets a null node when no item
  // is current; sorting and destruction are not reported.
  QObject::connect(w, &QTreeWidget::currentItemChanged, [this](QTreeWidgetItem* now, QTreeWidgetItem*) {
    if (OnChange && !FQuiet && !ComponentState().Contains(csDestroying))
      vcl::Guarded([&] { OnChange(this, NodeOf(now)); });
  });
  QObject::connect(w, &QTreeWidget::itemClicked, [this] { vcl::Guarded([this] { Click(); }); });
  return w;
}

void TTreeView::BeforeDestruction() {
  // The nodes go first, each through OnDeletion, while the form is whole;
  // the current node moving as they go is no change to report.
  Destroying();
  if (FWidget)
    FItems->Clear();
  // Also ends the free notification, so that an image list which outlives this view does not call
  // back into it.
  SetStateImages(nullptr);
  TWinControl::BeforeDestruction();
  FreeAndNil(FItems);
}

void TTreeView::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FStateImages) {
    // The field is cleared directly, not through SetStateImages, which would still call the list
    // that is going away.
    FStateImages = nullptr;
    // FItems is null after BeforeDestruction has freed it.
    if (FWidget && FItems)
      ShowStateImages(FItems->FRoots);
  }
}

TTreeNode* TTreeView::Selected() const {
  CheckMainThread("read a tree view");
  QTreeWidget* w = TreeWidget(this);
  QTreeWidgetItem* item = w->currentItem();
  // Qt keeps the current item and the selection apart: an item can stay current after its
  // selection was cleared, and then no node counts as selected.
  return item && item->isSelected() ? NodeOf(item) : nullptr;
}

void TTreeView::SetSelected(TTreeNode* Node) {
  CheckMainThread("change a tree view");
  QTreeWidget* w = TreeWidget(this);
  if (Node && Node->FOwner != FItems)
    throw EInvalidOperation("The node belongs to another tree");
  if (!Node) {
    // Both are cleared: the selection for Selected, and the current item so that selecting the
    // same node again is a change for Qt.
    w->clearSelection();
    w->setCurrentItem(nullptr);
    return;
  }
  w->setCurrentItem(Node->FItem);
}

TTreeNode* TTreeView::GetNodeAt(Integer X, Integer Y) const {
  CheckMainThread("read a tree view");
  QTreeWidget* w = TreeWidget(this);
  // X and Y are relative to the control, but itemAt counts from the viewport inside the frame.
  return NodeOf(w->itemAt(w->viewport()->mapFrom(w, QPoint(X, Y))));
}

void TTreeView::AlphaSort(bool Recurse) {
  CheckMainThread("sort a tree view");
  // Taking items out moves Qt's current item about; without this flag OnChange would report each
  // such step.
  rtl::ValueSetter quiet(FQuiet, true);
  auto less = [](const TTreeNode* a, const TTreeNode* b) {
    return QString::fromStdString(a->Text()).compare(QString::fromStdString(b->Text()), Qt::CaseInsensitive) < 0;
  };
  // Taken out and put back, an item forgets which of the items below it
  // were expanded: every node's state is put back once sorting is done.
  std::vector<std::pair<TTreeNode*, bool>> states;
  // Records the whole tree even when only the top level is sorted, because items taken out bring
  // everything below them along.
  std::function<void(const std::vector<TTreeNode*>&)> keep = [&](const std::vector<TTreeNode*>& nodes) {
    for (TTreeNode* n : nodes) {
      states.emplace_back(n, n->FItem->isExpanded());
      keep(n->FChildren);
    }
  };
  keep(FItems->FRoots);
  // Sorts one level in our list, then rebuilds the Qt level to match; null stands for the roots,
  // which Qt keeps under its invisible root item.
  std::function<void(TTreeNode*)> sortLevel = [&](TTreeNode* parent) {
    auto& nodes = FItems->SiblingsOf(parent);
    // Stable, so texts that differ only in case keep their order: b, A, a becomes A, a, b.
    std::stable_sort(nodes.begin(), nodes.end(), less);
    QTreeWidgetItem* holder = parent ? parent->FItem : TreeWidget(this)->invisibleRootItem();
    // Kept because takeChildren makes Qt drop the current item if it lies in this level or below;
    // it is set again once the items are back.
    QTreeWidgetItem* current = TreeWidget(this)->currentItem();
    holder->takeChildren();
    for (TTreeNode* n : nodes)
      holder->addChild(n->FItem);
    if (current)
      TreeWidget(this)->setCurrentItem(current);
    if (Recurse)
      for (TTreeNode* n : nodes)
        sortLevel(n);
  };
  sortLevel(nullptr);
  for (const auto& [node, expanded] : states)
    node->FItem->setExpanded(expanded);
}

void TTreeView::FullExpand() {
  for (TTreeNode* n : FItems->FRoots)
    n->Expand(true);
}

void TTreeView::SetStateImages(TImageList* Value) {
  if (Value == FStateImages)
    return;
  if (FStateImages)
    FStateImages->RemoveFreeNotification(this);
  FStateImages = Value;
  if (FStateImages)
    FStateImages->FreeNotification(this);
  if (FWidget && FItems) {
    // Without a list the old icon size stays, and ShowStateImages clears the icons.
    if (FStateImages)
      TreeWidget(this)->setIconSize(QSize(FStateImages->Width(), FStateImages->Height()));
    ShowStateImages(FItems->FRoots);
  }
}

void TTreeView::ShowStateImage(TTreeNode* Node) { Node->FItem->setIcon(0, IconOf(FStateImages, Node->FStateIndex)); }

void TTreeView::ShowStateImages(const std::vector<TTreeNode*>& Nodes) {
  for (TTreeNode* n : Nodes) {
    ShowStateImage(n);
    ShowStateImages(n->FChildren);
  }
}

void TTreeView::SetHideSelection(bool Value) {
  CheckMainThread("change a tree view");
  FHideSelection = Value;
  MarkSelectionWithoutFocus(FWidget, !Value);
}

FV_PUBLISHED(TTreeView,
  .Prop("HideSelection", &TTreeView::HideSelection, &TTreeView::SetHideSelection).Default(true)
  .Prop("ReadOnly", &TTreeView::ReadOnly).Default(false)
  .Prop("StateImages", &TTreeView::StateImages, &TTreeView::SetStateImages)
  .Prop("OnChange", &TTreeView::OnChange)
  .Prop("OnDeletion", &TTreeView::OnDeletion))

// ---------------------------------------------------------------- list view
void TListColumn::SetCaption(const String& Value) {
  FCaption = Value;
  Changed(false);
}

void TListColumn::SetWidth(Integer Value) {
  // A negative width counts as 0.
  FWidth = std::max<Integer>(Value, 0);
  Changed(false);
}

void TListColumn::SetAutoSize(bool Value) {
  FAutoSize = Value;
  Changed(false);
}

FV_PUBLISHED(TListColumn,
  .Prop("AutoSize", &TListColumn::AutoSize, &TListColumn::SetAutoSize).Default(false)
  .Prop("Caption", &TListColumn::Caption, &TListColumn::SetCaption)
  .Prop("Width", &TListColumn::Width, &TListColumn::SetWidth).Default(50))

TListColumns::TListColumns(TListView* AOwner) : TCollection(TListColumn::StaticClassInfo(), AOwner), FView(AOwner) {}

// Whichever column changed, the header and all cells are brought up to date from the full set.
void TListColumns::Update(TCollectionItem*) { FView->SyncColumns(); }

FV_PUBLISHED(TListColumns)

namespace {

using TListWidget = TItemViewWidget<QTreeWidget>;
TListWidget* ListWidget(const TListView* L) { return static_cast<TListWidget*>(L->Widget()); }

}  // namespace

TListView* TListItem::ListView() const { return FOwner->Owner(); }

void TListItem::BeforeDestruction() {
  TObject::BeforeDestruction();
  FreeAndNil(FSubItems);
}

void TListItem::SetCaption(const String& Value) {
  CheckMainThread("change a list item");
  // Setting the same caption raises no event. Otherwise OnChange comes last, when the field and
  // the Qt item already agree.
  if (Value == FCaption)
    return;
  FCaption = Value;
  FItem->setText(0, QString::fromStdString(Value));
  if (TListView* v = ListView(); v->OnChange)
    v->OnChange(v, this, ctText);
}

void TListItem::SetImageIndex(Integer Value) {
  CheckMainThread("change a list item");
  if (Value == FImageIndex)
    return;
  FImageIndex = Value;
  ListView()->ShowImages(this);
  if (TListView* v = ListView(); v->OnChange)
    v->OnChange(v, this, ctImage);
}

// Unlike SetImageIndex, this reports no OnChange.
void TListItem::SetStateIndex(Integer Value) {
  CheckMainThread("change a list item");
  FStateIndex = Value;
  ListView()->ShowImages(this);
}

bool TListItem::Selected() const {
  CheckMainThread("read a list item");
  return FItem->isSelected();
}

void TListItem::SetSelected(bool Value) {
  CheckMainThread("change a list item");
  FItem->setSelected(Value);
}

bool TListItem::Focused() const { return ListView()->ItemFocused() == this; }

void TListItem::SetFocused(bool Value) {
  if (Value)
    ListView()->SetItemFocused(this);
  else if (Focused())
    ListView()->SetItemFocused(nullptr);
}

Integer TListItem::Index() const { return FOwner->IndexOf(this); }

void TListItem::MakeVisible(bool) {
  CheckMainThread("scroll a list view");
  ListWidget(ListView())->scrollToItem(FItem);
}

// Qt asks the delegate's CanEdit hook first, and OnEditing may refuse there, so the result tells
// whether an editor really opened.
bool TListItem::EditCaption() {
  CheckMainThread("edit a list item");
  TListView* v = ListView();
  if (v->ReadOnly)
    return false;
  ListWidget(v)->editItem(FItem, 0);
  return v->IsEditing();
}

void TListItem::Delete() { FOwner->Delete(Index()); }

TListItem* TListItems::Add() { return Insert(Count()); }

TListItem* TListItems::Insert(Integer Index) {
  CheckMainThread("add a list item");
  // Index may equal Count, which appends; Add relies on that.
  if (Index < 0 || Index > Count())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  TListItem* item = Create<TListItem>();
  item->FOwner = this;
  item->FSubItems = Create<TStringList>();
  // A change to the sub-items rewrites the row's cells, so code that edits the list needs no
  // further call.
  item->FSubItems->OnChange = [this, item](TObject*) { FOwner->SyncTexts(item); };
  auto* q = new QTreeWidgetItem();
  // Qt's tree items are not editable by default; the flag only admits editing, and CanEdit decides
  // for the column and the item.
  q->setFlags(q->flags() | Qt::ItemIsEditable);
  q->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
  item->FItem = q;
  // Inserted at the same index here and in Qt, so a row number means the same item in both.
  FItems.insert(FItems.begin() + Index, item);
  ListWidget(FOwner)->insertTopLevelItem(Index, q);
  FOwner->ShowImages(item);
  return item;
}

// An index out of range throws in Item before anything changes. An item whose deletion already
// runs is left alone, so its OnDeletion handler may call Delete again.
void TListItems::Delete(Integer Index) {
  TListItem* item = Item(Index);
  CheckMainThread("delete a list item");
  if (item->FDeleting)
    return;
  item->FDeleting = true;
  TListView* view = FOwner;
  const QPointer<QWidget> self(view->Widget());
  // The handler sees the item whole, before it leaves the list.
  if (FOwner->OnDeletion)
    vcl::Guarded([&] { FOwner->OnDeletion(FOwner, item); });
  if (!vcl::StillLinked(self, view)) {
    item->Free();  // the handler freed the view; the Qt item went with it
    return;
  }
  // Searched again because the handler may have moved the item by adding or deleting others. It
  // leaves FItems before its Qt item is deleted, since that may signal a selection change and
  // SelectionChanged reads the Qt item of each entry in FItems.
  FItems.erase(std::find(FItems.begin(), FItems.end(), item));
  delete item->FItem;  // Qt takes it out of the list
  item->Free();
}

void TListItems::Clear() {
  TListView* view = FOwner;
  const QPointer<QWidget> self(view->Widget());
  auto alive = [&] { return vcl::StillLinked(self, view); };
  BeginUpdate();
  // Runs on every way out, exceptions included, but must not touch this object once a handler has
  // freed the view.
  rtl::ScopeExit end([&] {
    if (alive())
      EndUpdate();
  });
  // Items whose deletion runs already are left to that call.
  for (;;) {
    const auto it = std::find_if(FItems.rbegin(), FItems.rend(), [](const TListItem* i) { return !i->FDeleting; });
    if (it == FItems.rend())
      return;
    // Turns the reverse iterator into an index: for the last of three items rend - it is 3, giving
    // 2.
    Delete(static_cast<Integer>(FItems.rend() - it) - 1);
    if (!alive())
      return;
  }
}

TListItem* TListItems::Item(Integer Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<std::size_t>(Index)];
}

// Compares pointers without reading the item, so SelectionChanged can ask about one that may have
// been freed. -1 means not in the list.
Integer TListItems::IndexOf(const TListItem* Item) const {
  const auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<Integer>(it - FItems.begin());
}

void TListItems::BeginUpdate() {
  if (FUpdating++ == 0)
    ListWidget(FOwner)->setUpdatesEnabled(false);
}

void TListItems::EndUpdate() {
  if (FUpdating > 0 && --FUpdating == 0)
    ListWidget(FOwner)->setUpdatesEnabled(true);
}

TListView::TListView(TComponent* AOwner)
    : TWinControl(AOwner), FItems(Create<TListItems>(this)), FColumns(Create<TListColumns>(this)) {
  FWidth = 250;
  FHeight = 150;
  FParentColor = false;
  FColor = clWindow;
}

void TListView::AfterConstruction() {
  TWinControl::AfterConstruction();
  // Lays out the first header now that both the items and the columns exist.
  SyncColumns();
}

QWidget* TListView::CreateWidget(QWidget* AParent) {
  auto* w = new TListWidget(this, AParent);
  // These settings make a flat list of the tree widget: no branch marks and nothing to expand.
  w->setRootIsDecorated(false);
  w->setItemsExpandable(false);
  w->setUniformRowHeights(true);
  w->setSelectionBehavior(QAbstractItemView::SelectRows);
  w->setSelectionMode(QAbstractItemView::SingleSelection);
  w->setFrameShape(QFrame::Box);
  w->setLineWidth(1);
  w->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  w->header()->setStretchLastSection(false);
  TInPlaceDelegate* d = w->Delegate;
  // Asked before an editor opens. Only the caption in column 0 can be edited; ReadOnly is read at
  // each attempt, and OnEditing can refuse by clearing allow.
  d->CanEdit = [this](const QModelIndex& i) {
    TListItem* item = ItemOf(i);
    if (ReadOnly || i.column() != 0 || !item)
      return false;
    bool allow = true;
    if (OnEditing)
      OnEditing(this, item, allow);
    return allow;
  };
  d->Key = [this](QKeyEvent* e) { return VclWidgetAccess::Key(this, e, true); };
  d->Commit = [this](const QModelIndex& i, const QString& t) {
    TListItem* item = ItemOf(i);
    if (!item)
      return;
    String s = t.toStdString();
    // OnEdited may replace the text before it becomes the caption; SetCaption then raises OnChange
    // if the caption really differs.
    if (OnEdited)
      OnEdited(this, item, s);
    item->SetCaption(s);
  };
  d->Paint = [this, d](QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) {
    // The qualified call runs Qt's own painting without virtual dispatch, so it cannot come back
    // to an override of paint. The grid goes on top of it.
    d->QStyledItemDelegate::paint(p, o, i);
    if (FGridLines) {
      p->save();
      p->setPen(QColor(0xE0, 0xE0, 0xE0));
      // Each cell draws its bottom and right edges only; the cells above and to the left supply
      // the other two.
      p->drawLine(o.rect.bottomLeft(), o.rect.bottomRight());
      p->drawLine(o.rect.topRight(), o.rect.bottomRight());
      p->restore();
    }
  };
  QObject::connect(w, &QTreeWidget::itemSelectionChanged, w, [this] { vcl::Guarded([this] { SelectionChanged(); }); });
  return w;
}

// The pointer is stored in column 0 only, so a cell of another column goes there first. An invalid
// index yields null.
TListItem* TListView::ItemOf(const QModelIndex& Index) const {
  return reinterpret_cast<TListItem*>(Index.siblingAtColumn(0).data(Qt::UserRole).value<quintptr>());
}

void TListView::BeforeDestruction() {
  // The items go first, each through OnDeletion, while the form is whole;
  // the selection changing as they go is no change to report.
  Destroying();
  if (FWidget) {
    // The delegate's hooks use this view and its items, so it is detached before the items are
    // freed.
    ListWidget(this)->Delegate->Detach();
    FItems->Clear();
  }
  SetSmallImages(nullptr);
  SetStateImages(nullptr);
  TWinControl::BeforeDestruction();
  FreeAndNil(FItems);
  FreeAndNil(FColumns);
}

void TListView::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation != opRemove)
    return;
  if (AComponent == FSmallImages)
    FSmallImages = nullptr;
  else if (AComponent == FStateImages)
    FStateImages = nullptr;
  else
    return;
  ShowAllImages();
}

void TListView::SelectionChanged() {
  // FItems is null once BeforeDestruction has freed it.
  if (FQuiet || !FItems || ComponentState().Contains(csDestroying))
    return;
  // Deselections first, then selections, each reported once.
  std::vector<TListItem*> changed;
  // Qt's signal does not say which items are meant here, so each item's present state is compared
  // with the one last reported in FWasSelected.
  for (TListItem* item : FItems->FItems)
    if (item->FItem->isSelected() != item->FWasSelected)
      changed.push_back(item);
  // Moving the selection from row 2 to row 0 collects rows 0 and 2; this puts row 2, the
  // deselected one, in front.
  std::stable_partition(changed.begin(), changed.end(), [](TListItem* i) { return i->FWasSelected; });
  // A handler may delete items or free the view; deleting an item may report
  // the changes left at once (Qt signals again). Only an item still in the
  // list whose change is still unreported is reported.
  const QPointer<QWidget> self(FWidget);
  auto present = [this](const TListItem* i) { return FItems->IndexOf(i) >= 0; };
  for (TListItem* item : changed) {
    if (!vcl::StillLinked(self, this))
      return;
    // The test for presence must come first, because an item no longer in the list may already be
    // freed.
    if (!present(item) || item->FItem->isSelected() == item->FWasSelected)
      continue;
    // Recorded before the handlers run, so that a signal nested in one of them does not report the
    // same change again.
    item->FWasSelected = !item->FWasSelected;
    if (OnChange)
      OnChange(this, item, ctState);
    if (!vcl::StillLinked(self, this))
      return;
    if (OnSelectItem && present(item))
      OnSelectItem(this, item, item->FWasSelected);
  }
}

void TListView::SyncColumns() {
  auto* w = static_cast<QTreeWidget*>(FWidget);
  if (!w || !FColumns)
    return;
  const bool report = FViewStyle == vsReport;
  // Qt needs column 0 for the captions even when no columns are defined.
  const int n = std::max(1, FColumns->Count());
  w->setColumnCount(n);
  QStringList labels;
  for (int i = 0; i < FColumns->Count(); ++i)
    labels << QString::fromStdString(FColumns->Items(i)->Caption());
  w->setHeaderLabels(labels);
  w->header()->setVisible(report && FShowColumnHeaders && FColumns->Count() > 0);
  for (int i = 0; i < n; ++i) {
    const TListColumn* c = i < FColumns->Count() ? FColumns->Items(i) : nullptr;
    // Outside vsReport only column 0 is visible and fills the width; in a report a column
    // stretches when AutoSize is set, and the others take their own width.
    const bool stretch = !report || !c || c->AutoSize();
    w->setColumnHidden(i, !report && i > 0);
    w->header()->setSectionResizeMode(i, stretch ? QHeaderView::Stretch : QHeaderView::Interactive);
    if (!stretch)
      w->setColumnWidth(i, c->Width());
  }
  // The number of columns decides which sub-items have a cell, so all rows are filled again.
  for (TListItem* item : FItems->FItems)
    SyncTexts(item);
}

void TListView::SyncTexts(TListItem* Item) {
  auto* w = static_cast<QTreeWidget*>(FWidget);
  Item->FItem->setText(0, QString::fromStdString(Item->FCaption));
  // Column c shows sub-item c - 1. With three columns and one sub-item, column 1 shows Strings(0)
  // and column 2 is blanked; strings beyond the last column are not shown.
  for (int c = 1; c < w->columnCount(); ++c)
    Item->FItem->setText(c, c - 1 < Item->FSubItems->Count() ? QString::fromStdString(Item->FSubItems->Strings(c - 1))
                                                              : QString());
}

namespace {
QSize SlotSize(const TImageList* List) { return List ? QSize(List->Width(), List->Height()) : QSize(0, 0); }
}  // namespace

void TListView::ShowImages(TListItem* Item) {
  // One picture: the state image's slot (when there are state images), then
  // the small image's.
  const QSize st = SlotSize(FStateImages), sm = SlotSize(FSmallImages);
  // State images of 16 by 16 and small images of 32 by 32 give a picture 48 wide and 32 high, with
  // the small image at x = 16. An item without a state image keeps that slot empty, so captions
  // line up.
  const int w = st.width() + sm.width(), h = std::max(st.height(), sm.height());
  if (w == 0 || h == 0) {
    Item->FItem->setIcon(0, QIcon());
    return;
  }
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is used for the icon.
    QPainter p(&pm);
    const QIcon a = IconOf(FStateImages, Item->FStateIndex), b = IconOf(FSmallImages, Item->FImageIndex);
    if (!a.isNull())
      p.drawPixmap(0, 0, a.pixmap(st));
    if (!b.isNull())
      p.drawPixmap(st.width(), 0, b.pixmap(sm));
  }
  // The icon size belongs to the whole widget; Qt would scale the combined picture down to a
  // smaller one.
  ListWidget(this)->setIconSize(QSize(w, h));
  Item->FItem->setIcon(0, QIcon(pm));
}

void TListView::ShowAllImages() {
  if (FWidget && FItems)
    for (TListItem* item : FItems->FItems)
      ShowImages(item);
}

void TListView::SetSmallImages(TImageList* Value) {
  if (Value == FSmallImages)
    return;
  // The view asks for word of the list's end while it uses it, and gives that up when it changes
  // to another, so Notification can drop a freed list.
  if (FSmallImages)
    FSmallImages->RemoveFreeNotification(this);
  FSmallImages = Value;
  if (FSmallImages)
    FSmallImages->FreeNotification(this);
  ShowAllImages();
}

void TListView::SetStateImages(TImageList* Value) {
  if (Value == FStateImages)
    return;
  if (FStateImages)
    FStateImages->RemoveFreeNotification(this);
  FStateImages = Value;
  if (FStateImages)
    FStateImages->FreeNotification(this);
  ShowAllImages();
}

void TListView::SetViewStyle(TViewStyle Value) {
  FViewStyle = Value;
  SyncColumns();
}

void TListView::SetShowColumnHeaders(bool Value) {
  FShowColumnHeaders = Value;
  SyncColumns();
}

void TListView::SetGridLines(bool Value) {
  FGridLines = Value;
  if (FWidget)
    FWidget->update();
}

void TListView::SetMultiSelect(bool Value) {
  CheckMainThread("change a list view");
  FMultiSelect = Value;
  ListWidget(this)->setSelectionMode(Value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TListView::SetHideSelection(bool Value) {
  CheckMainThread("change a list view");
  FHideSelection = Value;
  MarkSelectionWithoutFocus(FWidget, !Value);
}

TListItem* TListView::Selected() const {
  CheckMainThread("read a list view");
  // With several items selected this is the first in list order.
  for (TListItem* item : FItems->FItems)
    if (item->FItem->isSelected())
      return item;
  return nullptr;
}

void TListView::SetSelected(TListItem* Item) {
  CheckMainThread("change a list view");
  if (Item && Item->FOwner != FItems)
    throw EInvalidOperation("The item belongs to another list view");
  TListWidget* w = ListWidget(this);
  const QPointer<QWidget> self(w);
  // With multiple selection the item is added to those already selected; null clears the selection
  // in both modes.
  if (!Item || !FMultiSelect)
    w->clearSelection();
  // OnChange for what the clearing dropped may have freed the view, and Item with it.
  if (Item && vcl::StillLinked(self, this))
    Item->FItem->setSelected(true);
}

Integer TListView::SelCount() const {
  CheckMainThread("read a list view");
  return static_cast<Integer>(std::count_if(FItems->FItems.begin(), FItems->FItems.end(),
                                            [](TListItem* i) { return i->FItem->isSelected(); }));
}

TListItem* TListView::ItemFocused() const {
  CheckMainThread("read a list view");
  return ItemOf(ListWidget(this)->currentIndex());
}

void TListView::SetItemFocused(TListItem* Item) {
  CheckMainThread("change a list view");
  if (Item && Item->FOwner != FItems)
    throw EInvalidOperation("The item belongs to another list view");
  TListWidget* w = ListWidget(this);
  // NoUpdate moves the focus alone; without it setting the current item would change the selection
  // too.
  if (Item)
    w->setCurrentItem(Item->FItem, 0, QItemSelectionModel::NoUpdate);
  else
    w->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

bool TListView::IsEditing() const {
  CheckMainThread("read a list view");
  return FWidget && ListWidget(this)->Delegate->Editing();
}

TListItem* TListView::GetItemAt(Integer X, Integer Y) const {
  CheckMainThread("read a list view");
  return ItemOf(ListWidget(this)->indexAt(QPoint(X, Y)));
}

THitTests TListView::GetHitTestInfoAt(Integer X, Integer Y) const {
  CheckMainThread("read a list view");
  TListWidget* w = ListWidget(this);
  const QSize area = w->viewport()->size();
  // Outside the viewport the directions combine: a point left of and above it gives htToLeft and
  // htAbove together, and no item is looked up.
  THitTests r;
  if (X < 0)
    r.Include(htToLeft);
  if (X >= area.width())
    r.Include(htToRight);
  if (Y < 0)
    r.Include(htAbove);
  if (Y >= area.height())
    r.Include(htBelow);
  if (!r.Empty())
    return r;
  if (!GetItemAt(X, Y))
    return THitTests{htNowhere};
  r.Include(htOnItem);
  // Column 0 holds the state picture, the small picture, then the caption.
  const QHeaderView* h = w->header();
  // The section's position follows horizontal scrolling; the style's margin plus one pixel comes
  // before the first picture.
  const int left = h->sectionViewportPosition(0) + w->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
  const int st = SlotSize(FStateImages).width(), sm = SlotSize(FSmallImages).width();
  // With left at 4 and both slots 16 wide, X = 3 is indent, 4 to 19 the state icon, 20 to 35 the
  // small icon and 36 onwards the label, up to the end of column 0. In later columns htOnItem
  // stands alone.
  if (X < left)
    r.Include(htOnIndent);
  else if (X < left + st)
    r.Include(htOnStateIcon);
  else if (X < left + st + sm)
    r.Include(htOnIcon);
  else if (X < h->sectionViewportPosition(0) + h->sectionSize(0))
    r.Include(htOnLabel);
  return r;
}

FV_PUBLISHED(TListView,
  .Prop("ColumnClick", &TListView::ColumnClick).Default(true)
  .Prop("Columns", [](const TListView& v) -> TCollection* { return v.Columns(); })
  .Prop("GridLines", &TListView::GridLines, &TListView::SetGridLines).Default(false)
  .Prop("HideSelection", &TListView::HideSelection, &TListView::SetHideSelection).Default(true)
  .Prop("MultiSelect", &TListView::MultiSelect, &TListView::SetMultiSelect).Default(false)
  .Prop("ReadOnly", &TListView::ReadOnly).Default(false)
  .Prop("RowSelect", &TListView::RowSelect).Default(false)
  .Prop("ShowColumnHeaders", &TListView::ShowColumnHeaders, &TListView::SetShowColumnHeaders).Default(true)
  .Prop("SmallImages", &TListView::SmallImages, &TListView::SetSmallImages)
  .Prop("StateImages", &TListView::StateImages, &TListView::SetStateImages)
  .Prop("ViewStyle", &TListView::ViewStyle, &TListView::SetViewStyle).Default(vsIcon)
  .Prop("OnChange", &TListView::OnChange)
  .Prop("OnDeletion", &TListView::OnDeletion)
  .Prop("OnEdited", &TListView::OnEdited)
  .Prop("OnEditing", &TListView::OnEditing)
  .Prop("OnSelectItem", &TListView::OnSelectItem))

// ---------------------------------------------------------- page control
TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
  FParentColor = true;
}

void TTabSheet::SetParent(TWinControl* AParent) {
  if (AParent == FParent)
    return;
  TWinControl::SetParent(AParent);
  // The link is cleared before the old control drops the page, so PageIndex already answers -1
  // while that runs.
  if (FPageControl)
    std::exchange(FPageControl, nullptr)->RemovePage(this);
  // Any other kind of parent, or none, leaves the sheet without a page control.
  if (auto* pc = dynamic_cast<TPageControl*>(AParent)) {
    FPageControl = pc;
    pc->InsertPage(this);
  }
}

void TTabSheet::SetPageControl(TPageControl* Value) { SetParent(Value); }

Integer TTabSheet::PageIndex() const {
  if (!FPageControl)
    return -1;
  const auto& pages = FPageControl->FPages;
  return static_cast<Integer>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

void TTabSheet::TextChanged() {
  if (FPageControl)
    FPageControl->SyncTabs();
}

FV_PUBLISHED(TTabSheet)

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 289;
  FHeight = 193;
}

QWidget* TPageControl::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QWidget>(this, AParent);
  FTabBar = new QTabBar(w);
  FTabBar->setDrawBase(true);
  FTabBar->setExpanding(false);
  FTabBar->move(0, 0);
  QObject::connect(FTabBar, &QTabBar::currentChanged, w, [this, w](int index) {
    // Passes over a widget whose control is gone, the changes SyncTabs makes itself, and the -1 Qt
    // sends when no tab is left.
    if (!w->Control || FSyncing || index < 0 || index >= PageCount())
      return;
    // The tab bar goes on with its click or key after OnChange, which may
    // free the control: its widget then stays until the loop deletes it.
    const TVclHeld held(w);
    vcl::Guarded([&] {
      // OnChange is raised here only, after the page has been switched; setting ActivePage from
      // code does not raise it.
      SetActivePage(Pages(index));
      if (OnChange)
        OnChange(this);
    });
  });
  return w;
}

TTabSheet* TPageControl::Pages(Integer Index) const {
  if (Index < 0 || Index >= PageCount())
    throw EListError("Page index out of bounds (" + std::to_string(Index) + ")");
  return FPages[static_cast<std::size_t>(Index)];
}

void TPageControl::InsertPage(TTabSheet* Page) {
  FPages.push_back(Page);
  // A sheet that is freed is then taken out through Notification.
  Page->FreeNotification(this);
  // The first page becomes the active one.
  if (!FActivePage)
    FActivePage = Page;
  SyncTabs();
}

void TPageControl::RemovePage(TTabSheet* Page) {
  const auto it = std::find(FPages.begin(), FPages.end(), Page);
  if (it == FPages.end())
    return;
  const auto at = it - FPages.begin();
  FPages.erase(it);
  // The page that moves into the gap becomes active, or the new last one: from A, B, C removing B
  // activates C, while removing C (at 2) takes min(2, 1) = 1, which is B.
  if (FActivePage == Page)
    FActivePage = FPages.empty() ? nullptr : FPages[static_cast<std::size_t>(std::min<std::ptrdiff_t>(at, PageCount() - 1))];
  SyncTabs();
}

void TPageControl::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove)
    if (auto* page = dynamic_cast<TTabSheet*>(AComponent); page && page->FPageControl == this) {
      page->FPageControl = nullptr;
      RemovePage(page);
    }
}

void TPageControl::SetActivePage(TTabSheet* Value) {
  CheckMainThread("change a page control");
  // Null is accepted and hides all pages.
  if (Value && Value->FPageControl != this)
    throw EInvalidOperation("The sheet is not a page of this control");
  FActivePage = Value;
  SyncTabs();
}

Integer TPageControl::ActivePageIndex() const { return FActivePage ? FActivePage->PageIndex() : -1; }

void TPageControl::SetActivePageIndex(Integer Value) {
  // An index out of range selects no page instead of throwing as Pages does.
  SetActivePage(Value >= 0 && Value < PageCount() ? Pages(Value) : nullptr);
}

TRect TPageControl::PageRect() const {
  const Integer top = FTabBar ? FTabBar->sizeHint().height() : 0;
  // A border of 4 pixels below the tabs: at 289 by 193 with tabs 24 high the rectangle is 4, 28,
  // 285, 189. The lower bounds keep width and height from going negative in a very small control.
  return TRect{4, top + 4, std::max(4, FWidth - 4), std::max(top + 4, FHeight - 4)};
}

void TPageControl::SyncTabs() {
  if (!FTabBar)
    return;
  {
    // FSyncing covers the tab bar changes only. It ends before PlacePages, whose handlers may run
    // while the tab signal must work again.
    rtl::ValueSetter syncing(FSyncing, true);
    // Tabs are matched to pages by position: surplus ones go from the end and the rest are
    // retitled, so it does not matter which page left.
    while (FTabBar->count() > PageCount())
      FTabBar->removeTab(FTabBar->count() - 1);
    for (Integer i = 0; i < PageCount(); ++i) {
      // Every & is dropped, so a caption &General shows as General.
      const QString text = QString::fromStdString(Pages(i)->Caption()).remove(QChar('&'));
      if (i < FTabBar->count())
        FTabBar->setTabText(i, text);
      else
        FTabBar->addTab(text);
    }
    FTabBar->setCurrentIndex(ActivePageIndex());
  }
  PlacePages();
}

void TPageControl::PlacePages() {
  // The tab bar takes the width it asks for, but no more than the control has.
  if (FTabBar)
    FTabBar->resize(std::min(FTabBar->sizeHint().width(), std::max(FWidth, 0)), FTabBar->sizeHint().height());
  const TRect r = PageRect();
  // A sheet's OnResize may free a sheet or this control: one that left is
  // not touched again.
  const QPointer<QWidget> self(FWidget);
  auto gone = [&](const TTabSheet* page) {
    return !vcl::StillLinked(self, this) || std::find(FPages.begin(), FPages.end(), page) == FPages.end();
  };
  // Goes over a copy because a handler may remove pages from FPages meanwhile.
  const std::vector<TTabSheet*> pages = FPages;
  for (TTabSheet* page : pages) {
    if (gone(page))
      continue;
    page->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    if (gone(page))
      continue;
    // A sheet that has no widget yet is only given its bounds.
    if (QWidget* w = page->FWidget)
      w->setVisible(page == FActivePage && page->Visible());
  }
}

void TPageControl::Resize() {
  TWinControl::Resize();
  PlacePages();
}

void TPageControl::Loaded() {
  TWinControl::Loaded();
  // Brings the tabs, the active page and the page bounds in line with what was loaded.
  SyncTabs();
}

FV_PUBLISHED(TPageControl,
  .Prop("ActivePage", &TPageControl::ActivePage, &TPageControl::SetActivePage)
  .Prop("OnChange", &TPageControl::OnChange))
