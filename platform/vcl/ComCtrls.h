// Common controls: the track bar, the tree view and the page control with
// its tab sheets. Ownership and threads as in Controls.h.
//
// Tree nodes belong to their tree's node list (TTreeView::Items): they are
// made by its Add... calls and freed by Delete, Clear or the tree's end, each
// after OnDeletion saw it (children first), so a handler can free what the
// node's Data points to. A TTreeNode* stays valid until then.
//
// List items belong to their list view's item list (TListView::Items) the
// same way: made by Add or Insert, freed by Delete, Clear or the list view's
// end, each after OnDeletion saw it. Columns are a collection read from form
// files ("Columns = < item ... end >").
//
// Tab sheets are the page control's children: a sheet whose parent is a
// page control is one of its pages (tab order = page order) and fills the
// area below the tabs; only the active page shows.
#pragma once

#include <vector>

#include "platform/vcl/Controls.h"
#include "rtl/Lists.h"

class TImageList;
class QModelIndex;
class QTabBar;
class QTreeWidgetItem;

enum TTrackBarOrientation { trHorizontal, trVertical };
FV_ENUM_INFO(TTrackBarOrientation, trHorizontal, trVertical)

class TTrackBar : public TWinControl {
  FV_CLASS(TTrackBar, TWinControl)
  explicit TTrackBar(TComponent* AOwner);
  Integer Min() const { return FMin; }
  void SetMin(Integer Value);
  Integer Max() const { return FMax; }
  void SetMax(Integer Value);
  // Held within Min..Max; a change (by the user or here) runs OnChange.
  Integer Position() const { return FPosition; }
  void SetPosition(Integer Value);
  TTrackBarOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TTrackBarOrientation Value);
  Integer Frequency = 1;
  TNotifyEvent OnChange;

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;
  void Sync();

private:
  Integer FMin = 0, FMax = 10, FPosition = 0;
  TTrackBarOrientation FOrientation = trHorizontal;
  bool FSyncing = false;
};

// ---------------------------------------------------------------- tree view
class TTreeView;
class TTreeNodes;

class TTreeNode : public TObject {
public:
  TTreeNodes* Owner() const { return FOwner; }
  const String& Text() const { return FText; }
  void SetText(const String& Value);
  // The caller's pointer; the tree never reads it.
  void* Data = nullptr;
  // The index of the picture in the tree's StateImages; -1: none.
  Integer StateIndex() const { return FStateIndex; }
  void SetStateIndex(Integer Value);

  TTreeNode* Parent() const { return FParent; }
  Integer Count() const { return static_cast<Integer>(FChildren.size()); }
  bool HasChildren() const { return !FChildren.empty(); }
  // EListError outside 0..Count-1.
  TTreeNode* Item(Integer Index) const;
  TTreeNode* GetFirstChild() const { return FChildren.empty() ? nullptr : FChildren.front(); }
  // The position among its siblings; the depth (0 for a root).
  Integer Index() const;
  Integer Level() const;
  bool Selected() const;
  void SetSelected(bool Value);
  bool Expanded() const;
  void SetExpanded(bool Value);
  void Expand(bool Recurse);
  // Expands the parents and scrolls the node into view.
  void MakeVisible();
  // Frees the node and its children (OnDeletion for each, children first).
  void Delete();

private:
  friend class TTreeNodes;
  friend class TTreeView;
  TTreeNodes* FOwner = nullptr;
  TTreeNode* FParent = nullptr;
  std::vector<TTreeNode*> FChildren;
  QTreeWidgetItem* FItem = nullptr;  // owned by the tree's widget
  String FText;
  Integer FStateIndex = -1;
  bool FDeleting = false;  // its OnDeletion runs: deleting it again is a no-op
};

class TTreeNodes : public TObject {
public:
  explicit TTreeNodes(TTreeView* AOwner) : FOwner(AOwner) {}
  TTreeView* Owner() const { return FOwner; }
  // A node after the last sibling of Sibling (a root for nullptr).
  TTreeNode* Add(TTreeNode* Sibling, const String& S);
  TTreeNode* AddObject(TTreeNode* Sibling, const String& S, void* Ptr);
  // A last child of Parent (a root for nullptr).
  TTreeNode* AddChild(TTreeNode* Parent, const String& S);
  TTreeNode* AddChildObject(TTreeNode* Parent, const String& S, void* Ptr);
  void Delete(TTreeNode* Node);
  void Clear();
  // All nodes, roots and children.
  Integer Count() const { return FCount; }
  // The node at Index in display order (parents before their children).
  TTreeNode* Item(Integer Index) const;
  TTreeNode* GetFirstNode() const { return FRoots.empty() ? nullptr : FRoots.front(); }
  Integer RootCount() const { return static_cast<Integer>(FRoots.size()); }
  TTreeNode* Root(Integer Index) const;
  // Nested updates: the widget repaints once at the last EndUpdate.
  void BeginUpdate();
  void EndUpdate();

private:
  friend class TTreeNode;
  friend class TTreeView;
  std::vector<TTreeNode*>& SiblingsOf(TTreeNode* Parent) { return Parent ? Parent->FChildren : FRoots; }
  // Deletes the nodes below Parent (the roots for nullptr); false once the
  // tree is freed.
  bool DeleteBelow(TTreeNode* Parent);
  TTreeView* FOwner;
  std::vector<TTreeNode*> FRoots;
  Integer FCount = 0;
  int FUpdating = 0;
};

using TTVChangedEvent = TEventHandler<void(TObject* Sender, TTreeNode* Node)>;

class TTreeView : public TWinControl {
  FV_CLASS(TTreeView, TWinControl)
  explicit TTreeView(TComponent* AOwner);
  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TTreeNodes* Items() const { return FItems; }
  // The selected node, nullptr for none; selecting runs OnChange.
  TTreeNode* Selected() const;
  void SetSelected(TTreeNode* Node);
  // The node under a client point, nullptr for none.
  TTreeNode* GetNodeAt(Integer X, Integer Y) const;
  // Sorts siblings by text (case-insensitive); children too when Recurse.
  void AlphaSort(bool Recurse = true);
  void FullExpand();

  TImageList* StateImages() const { return FStateImages; }
  void SetStateImages(TImageList* Value);
  // False: the selection stays marked while another control has the focus.
  bool HideSelection() const { return FHideSelection; }
  void SetHideSelection(bool Value);
  bool ReadOnly = false;
  TTVChangedEvent OnChange, OnDeletion;

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;

private:
  friend class TTreeNode;
  friend class TTreeNodes;
  void ShowStateImage(TTreeNode* Node);
  void ShowStateImages(const std::vector<TTreeNode*>& Nodes);
  TTreeNodes* FItems;  // owned
  TImageList* FStateImages = nullptr;
  bool FHideSelection = true;
  bool FQuiet = false;  // sorting: the selection only seems to change
};

// ---------------------------------------------------------------- list view
class TListView;
class TListItems;

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
FV_ENUM_INFO(TViewStyle, vsIcon, vsSmallIcon, vsList, vsReport)
enum TItemChange { ctText, ctImage, ctState };
FV_ENUM_INFO(TItemChange, ctText, ctImage, ctState)
enum THitTest {
  htAbove, htBelow, htNowhere, htOnItem, htOnButton, htOnIcon, htOnIndent, htOnLabel, htOnRight,
  htOnStateIcon, htToLeft, htToRight
};
FV_ENUM_INFO(THitTest, htAbove, htBelow, htNowhere, htOnItem, htOnButton, htOnIcon, htOnIndent, htOnLabel,
             htOnRight, htOnStateIcon, htToLeft, htToRight)
using THitTests = TSet<THitTest>;

class TListColumn : public TCollectionItem {
  FV_CLASS(TListColumn, TCollectionItem)
  using TCollectionItem::TCollectionItem;
  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  Integer Width() const { return FWidth; }
  void SetWidth(Integer Value);
  // Takes the width the other columns leave.
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  String GetDisplayName() const override { return FCaption.empty() ? TCollectionItem::GetDisplayName() : FCaption; }

private:
  String FCaption;
  Integer FWidth = 50;
  bool FAutoSize = false;
};

class TListColumns : public TCollection {
  FV_CLASS(TListColumns, TCollection)
  explicit TListColumns(TListView* AOwner);
  TListColumn* Add() { return static_cast<TListColumn*>(TCollection::Add()); }
  TListColumn* Items(int Index) const { return static_cast<TListColumn*>(TCollection::Items(Index)); }

protected:
  void Update(TCollectionItem* Item) override;

private:
  TListView* FView;
};

class TListItem : public TObject {
public:
  TListItems* Owner() const { return FOwner; }
  TListView* ListView() const;
  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  // The texts of the columns after the first; changes show at once.
  TStringList* SubItems() const { return FSubItems; }
  // The caller's pointer; the list never reads it.
  void* Data = nullptr;
  // Pictures of the list's SmallImages and StateImages; -1: none.
  Integer ImageIndex() const { return FImageIndex; }
  void SetImageIndex(Integer Value);
  Integer StateIndex() const { return FStateIndex; }
  void SetStateIndex(Integer Value);
  bool Selected() const;
  void SetSelected(bool Value);
  // The item with the focus mark (what keys act on).
  bool Focused() const;
  void SetFocused(bool Value);
  Integer Index() const;
  void MakeVisible(bool PartialOK = false);
  // Opens the caption's in-place editor (OnEditing may refuse); false when
  // it did not open.
  bool EditCaption();
  void Delete();
  void BeforeDestruction() override;

private:
  friend class TListItems;
  friend class TListView;
  TListItems* FOwner = nullptr;
  QTreeWidgetItem* FItem = nullptr;  // owned by the list's widget
  String FCaption;
  TStringList* FSubItems = nullptr;  // owned
  Integer FImageIndex = -1, FStateIndex = -1;
  bool FWasSelected = false;  // as last reported by OnSelectItem
  bool FDeleting = false;     // its OnDeletion runs: deleting it again is a no-op
};

class TListItems : public TObject {
public:
  explicit TListItems(TListView* AOwner) : FOwner(AOwner) {}
  TListView* Owner() const { return FOwner; }
  TListItem* Add();
  // A new item at Index (0..Count), moving the later ones down.
  TListItem* Insert(Integer Index);
  // EListError outside 0..Count-1.
  void Delete(Integer Index);
  void Clear();
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  TListItem* Item(Integer Index) const;
  Integer IndexOf(const TListItem* Item) const;
  // Nested updates: the widget repaints once at the last EndUpdate.
  void BeginUpdate();
  void EndUpdate();

private:
  friend class TListItem;
  friend class TListView;
  TListView* FOwner;
  std::vector<TListItem*> FItems;
  int FUpdating = 0;
};

using TLVChangeEvent = TEventHandler<void(TObject* Sender, TListItem* Item, TItemChange Change)>;
using TLVSelectItemEvent = TEventHandler<void(TObject* Sender, TListItem* Item, bool Selected)>;
using TLVDeletedEvent = TEventHandler<void(TObject* Sender, TListItem* Item)>;
using TLVEditingEvent = TEventHandler<void(TObject* Sender, TListItem* Item, bool& AllowEdit)>;
using TLVEditedEvent = TEventHandler<void(TObject* Sender, TListItem* Item, String& S)>;

// Items in rows (vsReport: one column per entry of Columns, headers when
// ShowColumnHeaders; other styles show the captions only). Selecting marks
// whole rows. A caption is edited in place (EditCaption, F2, or a click on
// the selected item) unless ReadOnly: OnEditing may refuse, OnEdited may
// change the text the item then takes; Escape keeps the old caption. While
// the editor is open, its keys reach OnKeyDown and OnKeyPress first (Enter
// and Escape end the edit whatever OnKeyPress does).
class TListView : public TWinControl {
  FV_CLASS(TListView, TWinControl)
  explicit TListView(TComponent* AOwner);
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TListItems* Items() const { return FItems; }
  TListColumns* Columns() const { return FColumns; }
  TViewStyle ViewStyle() const { return FViewStyle; }
  void SetViewStyle(TViewStyle Value);
  bool ShowColumnHeaders() const { return FShowColumnHeaders; }
  void SetShowColumnHeaders(bool Value);
  bool GridLines() const { return FGridLines; }
  void SetGridLines(bool Value);
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool Value);
  // False: the selection stays marked while another control has the focus.
  bool HideSelection() const { return FHideSelection; }
  void SetHideSelection(bool Value);
  bool ReadOnly = false;
  bool RowSelect = false;    // rows are always marked whole here
  bool ColumnClick = true;   // headers take no clicks here
  TImageList* SmallImages() const { return FSmallImages; }
  void SetSmallImages(TImageList* Value);
  TImageList* StateImages() const { return FStateImages; }
  void SetStateImages(TImageList* Value);

  // The first selected item (nullptr: none); setting selects it (nullptr
  // clears the selection).
  TListItem* Selected() const;
  void SetSelected(TListItem* Item);
  Integer SelCount() const;
  TListItem* ItemFocused() const;
  void SetItemFocused(TListItem* Item);
  bool IsEditing() const;
  // The item under a point (as mouse events give it), nullptr for none;
  // what part of it.
  TListItem* GetItemAt(Integer X, Integer Y) const;
  THitTests GetHitTestInfoAt(Integer X, Integer Y) const;

  TLVChangeEvent OnChange;
  TLVSelectItemEvent OnSelectItem;
  TLVDeletedEvent OnDeletion;
  TLVEditingEvent OnEditing;
  TLVEditedEvent OnEdited;

protected:
  QWidget* CreateWidget(QWidget* AParent) override;

private:
  friend class TListItem;
  friend class TListItems;
  friend class TListColumns;
  void SyncColumns();
  void SyncTexts(TListItem* Item);
  void ShowImages(TListItem* Item);
  void ShowAllImages();
  void SelectionChanged();
  TListItem* ItemOf(const QModelIndex& Index) const;
  TListItems* FItems;      // owned
  TListColumns* FColumns;  // owned
  TViewStyle FViewStyle = vsIcon;
  bool FShowColumnHeaders = true;
  bool FGridLines = false;
  bool FMultiSelect = false;
  bool FHideSelection = true;
  TImageList* FSmallImages = nullptr;
  TImageList* FStateImages = nullptr;
  bool FQuiet = false;  // the widget changes under code that reports itself
};

// ---------------------------------------------------------- page control
class TPageControl;

class TTabSheet : public TWinControl {
  FV_CLASS(TTabSheet, TWinControl)
  explicit TTabSheet(TComponent* AOwner);
  void SetParent(TWinControl* AParent) override;
  // The page control this sheet is a page of (its parent), or nullptr.
  TPageControl* PageControl() const { return FPageControl; }
  void SetPageControl(TPageControl* Value);
  // The position among the pages, -1 outside a page control.
  Integer PageIndex() const;

protected:
  void TextChanged() override;

private:
  friend class TPageControl;
  TPageControl* FPageControl = nullptr;
};

class TPageControl : public TWinControl {
  FV_CLASS(TPageControl, TWinControl)
  explicit TPageControl(TComponent* AOwner);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;

  Integer PageCount() const { return static_cast<Integer>(FPages.size()); }
  // EListError outside 0..PageCount-1.
  TTabSheet* Pages(Integer Index) const;
  // The page shown (nullptr for none); only a page of this control can be.
  TTabSheet* ActivePage() const { return FActivePage; }
  void SetActivePage(TTabSheet* Value);
  Integer ActivePageIndex() const;
  void SetActivePageIndex(Integer Value);
  // The area of a page, in the control's client coordinates.
  TRect PageRect() const;
  // After the user chose another tab.
  TNotifyEvent OnChange;

protected:
  QWidget* CreateWidget(QWidget* AParent) override;
  void Resize() override;

private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* Page);
  void RemovePage(TTabSheet* Page);
  void SyncTabs();
  void PlacePages();
  std::vector<TTabSheet*> FPages;
  TTabSheet* FActivePage = nullptr;
  QTabBar* FTabBar = nullptr;  // a child of the widget
  bool FSyncing = false;
};
