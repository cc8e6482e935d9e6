// The component collection editor: the inspector row and the modeless form.
#include "design/TRComponentCollectionEditorFormUnit.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "design/TremsaBasicUnits.h"
#include "platform/designer/DesignResources.h"
#include "platform/vcl/Dialogs.h"
#include "rtl/Messages.h"
#include "rtl/SysUtils.h"

namespace {

// The one collection form, or null. TRNeedComponentCollectionEditorForm makes it;
// BeforeDestruction and Finalize clear it.
TTRComponentCollectionEditorForm* GTRCollectionEditorForm = nullptr;

// How far the pointer moves with the button down before a drag starts.
constexpr Integer kTRCollectionDragThreshold = 5;

// Gives null when the property holds no object or one of another type; GetValue then shows "0
// Items".
TTRComponentItems* TRCollectionOf(TPropertyEditor* Editor) {
  return dynamic_cast<TTRComponentItems*>(Editor->GetObjectValue());
}

// Row data is stored as an ITRComponentItem pointer and must be read back as exactly that type. A
// TComponent pointer to the same object may have another address, and the cast from void* would
// not adjust it.
ITRComponentItem* TRCollectionEntryOf(TListItem* Item) {
  return Item ? static_cast<ITRComponentItem*>(Item->Data) : nullptr;
}

// The cast matters for characters above 127: a negative char passed to isalpha or isalnum is
// undefined behaviour.
bool TRCollectionIsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool TRCollectionIsLetterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A 16 x 16 picture drawn by Paint on a bitmap (the image lists' fixed images).
void TRCollectionAddDrawn(TImageList* List, const std::function<void(TCanvas*)>& Paint) {
  std::unique_ptr<TBitmap, TObjectFree> bmp(Create<TBitmap>());
  bmp->SetSize(16, 16);
  TCanvas* c = bmp->Canvas();
  // Fuchsia is the mask colour, so whatever Paint leaves uncovered becomes transparent.
  c->Brush()->Color = clFuchsia;
  c->FillRect(TRect{0, 0, 16, 16});
  Paint(c);
  List->AddMasked(bmp.get(), clFuchsia);
}

void TRCollectionCheckBox(TCanvas* c, bool Checked, TColor Mark) {
  c->Pen()->Color = clGray;
  c->Brush()->Color = clWhite;
  c->Rectangle(2, 2, 15, 15);
  if (!Checked)
    return;
  c->Pen()->Color = Mark;
  c->Pen()->Width = 2;
  c->MoveTo(4, 8);
  c->LineTo(7, 11);
  c->LineTo(12, 4);
  c->Pen()->Width = 1;
}

}  // namespace

// ------------------------------------------------------------ name field
String TRCollectionNameFilter(const String& Text) {
  // Drops everything before the first letter, then keeps letters and digits: "12ab-c 3" becomes
  // "abc3". A text without letters gives an empty result.
  std::size_t first = 0;
  while (first < Text.size() && !TRCollectionIsLetter(Text[first]))
    ++first;
  String out;
  for (std::size_t i = first; i < Text.size(); ++i)
    if (i == first || TRCollectionIsLetterOrDigit(Text[i]))
      out += Text[i];
  return out;
}

// Doubles a leading capital T, so "Tone" becomes "TTone", while "one" and an empty text pass
// unchanged. AddComponent gives the result to the designer's UniqueName.
String TRCollectionBaseName(const String& Text) {
  return !Text.empty() && Text[0] == 'T' ? "T" + Text : Text;
}

// ------------------------------------------------------------ the row
TPropertyAttributes TTRChannelsPropertyEditor::GetAttributes() {
  // Adds the ellipsis button to whatever attributes the base class reports.
  return TPropertyEditor::GetAttributes() + TPropertyAttributes{paDialog};
}

String TTRChannelsPropertyEditor::GetValue() {
  TTRComponentItems* items = TRCollectionOf(this);
  const String value = IntToStr(items ? items->GetCount() : 0) + " Items";
  // Merely reading the row's value already creates the form; it stays hidden until Edit shows it.
  TRNeedComponentCollectionEditorForm();
  return value;
}

void TTRChannelsPropertyEditor::Activate() {
  TPropertyEditor::Activate();
  TRNeedComponentCollectionEditorForm();
}

void TTRChannelsPropertyEditor::Edit() {
  TTRComponentCollectionEditorForm* form = TRNeedComponentCollectionEditorForm();
  // The collection is loaded before the form is shown. SetItems does nothing if it is the one
  // already loaded, and Show then just brings the form back.
  form->SetItems(Designer(), TRCollectionOf(this));
  form->Show();
}

// ------------------------------------------------------------ the form
TTRComponentCollectionEditorForm* TRComponentCollectionEditorForm() { return GTRCollectionEditorForm; }

// Creates the form on demand with the application as owner. CreateNew reads no form resource, so
// all controls come from BuildControls. Once the form is destroyed the variable is null again and
// the next call makes a new one.
TTRComponentCollectionEditorForm* TRNeedComponentCollectionEditorForm() {
  if (!GTRCollectionEditorForm)
    GTRCollectionEditorForm = TCustomForm::CreateNew<TTRComponentCollectionEditorForm>(Application());
  return GTRCollectionEditorForm;
}

TTRComponentCollectionEditorForm::TTRComponentCollectionEditorForm(TComponent* AOwner) : TForm(AOwner) {}

void TTRComponentCollectionEditorForm::AfterConstruction() {
  TForm::AfterConstruction();
  BuildControls();
}

// Builds the window in dependency order: image lists and actions first, then the menus, buttons
// and views that refer to them. All of these are owned by the form, so the handlers that capture
// this do not outlive it.
void TTRComponentCollectionEditorForm::BuildControls() {
  SetCaption("Components");
  Font()->SetName("MS Sans Serif");
  Font()->SetHeight(-11);
  SetBounds(100, 100, Width(), Height());
  SetClientWidth(463);
  SetClientHeight(258);
  Constraints()->MinWidth = 300;
  Constraints()->MinHeight = 237;
  OnShow.Fn = [this](TObject* S) { FormShow(S); };

  // The order of these two pictures fixes their indexes. FillClasses gives groups index 0 and
  // deletes images from 2 upward, and InsertItem starts each row with 1.
  ClassesImageList = Create<TImageList>(this);
  // 0: a group, 1: an entry whose class has no bitmap.
  TRCollectionAddDrawn(ClassesImageList, [](TCanvas* c) {
    c->Pen()->Color = TColor(0x006080);
    c->Brush()->Color = TColor(0x40C0F0);
    c->Rectangle(1, 4, 15, 14);
    c->Rectangle(1, 2, 7, 5);
  });
  TRCollectionAddDrawn(ClassesImageList, [](TCanvas* c) {
    c->Pen()->Color = clNavy;
    c->Brush()->Color = TColor(0xE0C0A0);
    c->Rectangle(2, 2, 14, 14);
    c->Brush()->Color = clNavy;
    c->FillRect(TRect{5, 5, 11, 11});
  });
  // The indexes are the states UpdateItem sets: 0 is off, 1 is on, 2 is the grey tick of an entry
  // that cannot be disabled. ChangeEnable reacts to 0 and 1.
  StateImageList = Create<TImageList>(this);
  TRCollectionAddDrawn(StateImageList, [](TCanvas* c) { TRCollectionCheckBox(c, false, clBlack); });
  TRCollectionAddDrawn(StateImageList, [](TCanvas* c) { TRCollectionCheckBox(c, true, clBlack); });
  TRCollectionAddDrawn(StateImageList, [](TCanvas* c) { TRCollectionCheckBox(c, true, clGray); });

  ActionList1 = Create<TActionList>(this);
  ActionList1->OnUpdate.Fn = [this](TBasicAction* A, bool& H) { ActionList1Update(A, H); };
  using TRun = void (TTRComponentCollectionEditorForm::*)(TObject*);
  // A key of 0 means no shortcut. The handler keeps its own copy of the member pointer, as the
  // lambda's parameter is gone by the time the action runs.
  auto makeAction = [this](const char* name, const char* caption, TShortCut key, TRun run) {
    TAction* a = Create<TAction>(this);
    a->SetName(name);
    a->SetCaption(caption);
    a->SetActionList(ActionList1);
    if (key)
      a->SetShortCut(key);
    a->OnExecute.Fn = [this, run](TObject* S) { (this->*run)(S); };
    return a;
  };
  AddAction = makeAction("AddAction", "&Add", 0, &TTRComponentCollectionEditorForm::AddActionExecute);
  InsertAction = makeAction("InsertAction", "&Insert", 0, &TTRComponentCollectionEditorForm::InsertActionExecute);
  DeleteAction = makeAction("DeleteAction", "&Delete", 0, &TTRComponentCollectionEditorForm::DeleteActionExecute);
  UpAction = makeAction("UpAction", "&Up", ShortCut(VK_UP, TShiftState{ssCtrl}),
                        &TTRComponentCollectionEditorForm::UpActionExecute);
  DownAction = makeAction("DownAction", "Do&wn", ShortCut(VK_DOWN, TShiftState{ssCtrl}),
                          &TTRComponentCollectionEditorForm::DownActionExecute);

  // A null action in the list stands for a separator line.
  auto makeMenu = [this](const char* name, std::initializer_list<TAction*> actions) {
    TPopupMenu* m = Create<TPopupMenu>(this);
    m->SetName(name);
    for (TAction* a : actions) {
      TMenuItem* item = Create<TMenuItem>(this);
      if (a)
        item->SetAction(a);
      else
        item->Caption = "-";
      m->Items()->Add(item);
    }
    return m;
  };
  ListViewPopupMenu =
      makeMenu("ListViewPopupMenu", {AddAction, InsertAction, DeleteAction, nullptr, DownAction, UpAction});
  TreeViewPopupMenu = makeMenu("TreeViewPopupMenu", {AddAction, InsertAction});

  // The buttons on the right.
  Panel1 = Create<TPanel>(this);
  Panel1->SetName("Panel1");
  Panel1->SetCaption("");
  Panel1->SetBevelOuter(bvNone);
  Panel1->SetParent(this);
  Panel1->SetWidth(79);
  Panel1->SetAlign(alRight);
  // With an action, the button takes its caption, enabled state and click from it. The close
  // button passes null and is set up by hand.
  auto makeButton = [this](const char* name, TAction* action, Integer top, TWinControl* parent) {
    TButton* b = Create<TButton>(this);
    b->SetName(name);
    b->SetParent(parent);
    b->SetBounds(8, top, 65, 25);
    if (action)
      b->SetAction(action);
    return b;
  };
  AddButton = makeButton("AddButton", AddAction, 8, Panel1);
  InsertButton = makeButton("InsertButton", InsertAction, 40, Panel1);
  DeleteButton = makeButton("DeleteButton", DeleteAction, 72, Panel1);
  UpButton = makeButton("UpButton", UpAction, 104, Panel1);
  DownButton = makeButton("DownButton", DownAction, 136, Panel1);
  Panel2 = Create<TPanel>(this);
  Panel2->SetName("Panel2");
  Panel2->SetCaption("");
  Panel2->SetBevelOuter(bvNone);
  Panel2->SetParent(Panel1);
  Panel2->SetHeight(40);
  Panel2->SetAlign(alBottom);
  CloseButton = makeButton("CloseButton", nullptr, 8, Panel2);
  CloseButton->SetCaption("OK");
  // Enter and Escape both press this button. ActionList1Update and ListViewEditing switch that off
  // while a name is being edited, so that the keys reach the in-place editor.
  CloseButton->Default = true;
  CloseButton->Cancel = true;
  CloseButton->OnClick.Fn = [this](TObject* S) { CloseButtonClick(S); };

  // The class tree with the name field under it.
  Panel3 = Create<TPanel>(this);
  Panel3->SetName("Panel3");
  Panel3->SetCaption("");
  Panel3->SetBevelOuter(bvNone);
  Panel3->SetParent(this);
  Panel3->SetWidth(150);
  Panel3->SetAlign(alRight);
  Splitter1 = Create<TSplitter>(this);
  Splitter1->SetName("Splitter1");
  Splitter1->SetParent(this);
  Splitter1->SetAlign(alRight);
  Panel5 = Create<TPanel>(this);
  Panel5->SetName("Panel5");
  Panel5->SetParent(Panel3);
  Panel5->SetCaption("Type");
  Panel5->SetHeight(17);
  Panel5->SetAlign(alTop);
  Panel4 = Create<TPanel>(this);
  Panel4->SetName("Panel4");
  Panel4->SetCaption("");
  Panel4->SetBevelOuter(bvNone);
  Panel4->SetParent(Panel3);
  Panel4->SetHeight(49);
  Panel4->SetAlign(alBottom);
  Label1 = Create<TLabel>(this);
  Label1->SetName("Label1");
  Label1->SetParent(Panel4);
  Label1->SetCaption("&Rename as :");
  Label1->SetBounds(4, 4, 140, 13);
  NameEdit = Create<TEdit>(this);
  NameEdit->SetName("NameEdit");
  NameEdit->SetParent(Panel4);
  NameEdit->SetBounds(4, 20, 142, 21);
  NameEdit->SetAnchors(TAnchors{akLeft, akTop, akRight});
  NameEdit->OnChange.Fn = [this](TObject* S) { NameEditChange(S); };
  NameEdit->OnKeyPress.Fn = [this](TObject* S, char& K) { NameEditKeyPress(S, K); };
  TreeView = Create<TTreeView>(this);
  TreeView->SetName("TreeView");
  TreeView->SetParent(Panel3);
  TreeView->SetAlign(alClient);
  // The tree shows its pictures through state indexes, the list through small images. Both use the
  // same image list, which is why InsertItem can copy a node's state index as a row's image index.
  TreeView->SetStateImages(ClassesImageList);
  TreeView->ReadOnly = true;
  // The chosen class stays visible when the focus moves to the list, where Add and Insert still
  // use it.
  TreeView->SetHideSelection(false);
  TreeView->SetPopupMenu(TreeViewPopupMenu);
  TreeView->OnDblClick.Fn = [this](TObject*) { AddAction->UpdateAndExecute(); };
  // Dragging is done by hand from the mouse events of both views: a press prepares it, a move past
  // the threshold starts it, and the release performs the drop.
  TreeView->OnMouseDown.Fn = [this](TObject* S, TMouseButton B, TShiftState Sh, Integer X, Integer Y) {
    TreeViewMouseDown(S, B, Sh, X, Y);
  };
  TreeView->OnMouseMove.Fn = [this](TObject* S, TShiftState Sh, Integer X, Integer Y) { TreeViewMouseMove(S, Sh, X, Y); };
  TreeView->OnMouseUp.Fn = [this](TObject* S, TMouseButton B, TShiftState Sh, Integer X, Integer Y) {
    TreeViewMouseUp(S, B, Sh, X, Y);
  };

  // The entries.
  ListView = Create<TListView>(this);
  ListView->SetName("ListView");
  ListView->SetParent(this);
  ListView->SetAlign(alClient);
  ListView->SetViewStyle(vsReport);
  TListColumn* name = ListView->Columns()->Add();
  name->SetCaption("Name");
  name->SetAutoSize(true);
  TListColumn* type = ListView->Columns()->Add();
  type->SetCaption("Type");
  type->SetWidth(130);
  ListView->RowSelect = true;
  ListView->ColumnClick = false;
  ListView->SetHideSelection(false);
  ListView->SetSmallImages(ClassesImageList);
  ListView->SetStateImages(StateImageList);
  ListView->SetPopupMenu(ListViewPopupMenu);
  // Passing ctState makes each selection change reach SelectedInDesigner.
  ListView->OnSelectItem.Fn = [this](TObject* S, TListItem* I, bool) { ListViewChange(S, I, ctState); };
  ListView->OnDeletion.Fn = [this](TObject* S, TListItem* I) { ListViewDeletion(S, I); };
  ListView->OnEdited.Fn = [this](TObject* S, TListItem* I, String& T) { ListViewEdited(S, I, T); };
  ListView->OnEditing.Fn = [this](TObject* S, TListItem* I, bool& A) { ListViewEditing(S, I, A); };
  ListView->OnEnter.Fn = [this](TObject* S) { ListViewEnter(S); };
  ListView->OnKeyPress.Fn = [this](TObject* S, char& K) { ListViewKeyPress(S, K); };
  ListView->OnMouseDown.Fn = [this](TObject* S, TMouseButton B, TShiftState Sh, Integer X, Integer Y) {
    ListViewMouseDown(S, B, Sh, X, Y);
  };
  ListView->OnMouseMove.Fn = [this](TObject* S, TShiftState Sh, Integer X, Integer Y) { ListViewMouseMove(S, Sh, X, Y); };
  ListView->OnMouseUp.Fn = [this](TObject* S, TMouseButton B, TShiftState Sh, Integer X, Integer Y) {
    ListViewMouseUp(S, B, Sh, X, Y);
  };
}

void TTRComponentCollectionEditorForm::BeforeDestruction() {
  // FormDestroy: the list goes, and so does the unit's variable.
  if (ListView)
    ClearData();
  // The notifications are withdrawn while Items is still set, because WatchCollection does nothing
  // once it is null.
  if (Items)
    WatchCollection(false);
  Items = nullptr;
  Designer = nullptr;
  // Checked so that destroying another instance would not clear the variable of the shared one.
  if (GTRCollectionEditorForm == this)
    GTRCollectionEditorForm = nullptr;
  TForm::BeforeDestruction();
}

// Rebuilds the tree at each show. SetItems returns early for an unchanged collection, so this is
// what picks up a changed set of classes when the form is reopened.
void TTRComponentCollectionEditorForm::FormShow(TObject*) { FillClasses(); }

// Asks for, or withdraws, word of the freeing of the collection's owner and of each entry's
// component. Call it with false before Items or CurrentOwner change; otherwise the old components
// would keep this form on their notification lists.
void TTRComponentCollectionEditorForm::WatchCollection(bool On) {
  if (!Items)
    return;
  auto watch = [&](TComponent* c) {
    if (!c)
      return;
    if (On)
      c->FreeNotification(this);
    else
      c->RemoveFreeNotification(this);
  };
  watch(CurrentOwner);
  for (Integer i = 0; i < Items->GetCount(); ++i)
    watch(Items->GetItem(i)->GetComponentInstance());
}

void TTRComponentCollectionEditorForm::SetItems(const Ref<IDesigner>& ADesigner, TTRComponentItems* AItems) {
  // While the count is up, the form itself is calling the designer, and a request to switch
  // collections that comes back from there is ignored.
  if (FInAddComponent >= 1 || AItems == Items)
    return;
  if (Items) {
    WatchCollection(false);
    SetCaption("Components editor");
  }
  if (AItems) {
    CurrentOwner = AItems->OwnerComponent();
    // Items and CurrentOwner must both be set before WatchCollection(true), which reads them.
    Items = AItems;
    WatchCollection(true);
    SetCaption("Components editor : " + (CurrentOwner ? CurrentOwner->Name() : String()));
  }
  Items = AItems;
  Designer = ADesigner;
  // The tree comes before the rows, because InsertItem looks up each row's picture among the
  // tree's nodes.
  FillClasses();
  FillData();
}

// Detaches the form from its collection. The watch is withdrawn first, while owner and items are
// still known; if Items is already null that step is skipped and no entry is touched.
void TTRComponentCollectionEditorForm::ClearPoint() {
  WatchCollection(false);
  CurrentOwner = nullptr;
  Items = nullptr;
  ClearData();
  Designer = nullptr;
  SetCaption("Components editor");
}

void TTRComponentCollectionEditorForm::FillData() {
  ListView->Items()->BeginUpdate();
  // SetItem selects each row as it is added, and the flag keeps these selections from reaching the
  // designer. The former value is put back instead of false, so the nested use in InsertItem does
  // not end the outer one early.
  const bool was = std::exchange(Updating, true);
  ListView->Items()->Clear();
  if (Items)
    for (Integer i = 0; i < Items->GetCount(); ++i)
      AddItem(Items->GetItem(i));
  Updating = was;
  ListView->Items()->EndUpdate();
}

void TTRComponentCollectionEditorForm::ClearData() {
  ListView->Items()->BeginUpdate();
  const bool was = std::exchange(Updating, true);
  ListView->Items()->Clear();
  Updating = was;
  ListView->Items()->EndUpdate();
}

void TTRComponentCollectionEditorForm::Notification(TComponent* AComponent, TOperation Operation) {
  // The base class handles the removal first; after that just the freeing of watched components
  // matters, and only while a collection is loaded.
  TForm::Notification(AComponent, Operation);
  if (Operation != opRemove || !Items)
    return;
  if (AComponent == CurrentOwner) {
    // The collection goes with its owner: nothing of it is touched.
    Items = nullptr;
    Designer = nullptr;
    ClearPoint();
    Close();
  } else if (auto* entry = dynamic_cast<ITRComponentItem*>(AComponent);
             entry && entry->GetListOwner() == CurrentOwner) {
    // An entry freed from elsewhere empties and closes the form. DeleteSelectedItem withdraws its
    // notification beforehand, so a deletion made here does not end up in this branch.
    ClearPoint();
    Close();
  }
}

void TTRComponentCollectionEditorForm::WndProc(TMessage& Message) {
  // The message ListViewEdited posts to itself is consumed here and not passed to the base class.
  if (Message.Msg == WM_TRENABLEDRAG) {
    HandleEnableDrag(Message);
    return;
  }
  TForm::WndProc(Message);
}

void TTRComponentCollectionEditorForm::HandleEnableDrag(TMessage&) { EnableDrag = true; }

// ------------------------------------------------------------ class tree
void TTRComponentCollectionEditorForm::FillClasses() {
  TreeView->Items()->BeginUpdate();
  TreeView->Items()->Clear();
  // Removes the class pictures of the last filling, from the end, and keeps the two fixed ones.
  while (ClassesImageList->Count() > 2)
    ClassesImageList->Delete(ClassesImageList->Count() - 1);
  if (Items) {
    const TClassInfo* active = Designer ? Designer->GetActiveClassGroup() : nullptr;
    for (const TTRCollectionComponentClass& e : TRCollectionComponents(*Items->ClassInfo())) {
      TTreeNode* group = nullptr;
      // Groups are root nodes found by their text, so classes with the same group name share one
      // node.
      for (Integer i = 0; i < TreeView->Items()->RootCount(); ++i)
        if (TreeView->Items()->Root(i)->Text() == e.GroupName)
          group = TreeView->Items()->Root(i);
      if (!group) {
        // A group node carries null as its data and a class node its class info. AddComponent,
        // ActionList1Update and TreeViewMouseDown tell the two apart by this.
        group = TreeView->Items()->AddObject(nullptr, e.GroupName, nullptr);
        group->SetStateIndex(0);
      }
      const TClassInfo* classGroup = ClassGroupOf(*e.Class);
      // A class with no class group, or with that of TPersistent, fits any designer. Others must
      // match the active group; without a designer that is null, so they are left out.
      if (classGroup && classGroup != &TPersistent::StaticClassInfo() && classGroup != active)
        continue;
      TTreeNode* node =
          TreeView->Items()->AddChildObject(group, e.Class->Name, const_cast<TClassInfo*>(e.Class));
      // Index 1, the general picture, stands unless EnumModule finds a bitmap. For a class TFoo
      // the resource name is "TFOO16", and the first module with a usable one ends the search.
      FResourceIndex = 1;
      FResourceName = UpperCase(e.Class->Name) + "16";
      for (const String& module : designer::ResourceModules())
        if (!EnumModule(module))
          break;
      node->SetStateIndex(FResourceIndex);
    }
    TreeView->FullExpand();
  }
  TreeView->Items()->EndUpdate();
}

// Returns true to go on with the next module and false once a picture was added. A missing
// resource, one that cannot be decoded and an empty image all count as not found.
bool TTRComponentCollectionEditorForm::EnumModule(const String& Instance) {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!designer::FindBitmapResource(Instance, FResourceName, data, size))
    return true;
  designer::TDibImage dib;
  try {
    dib = designer::DecodeDib(data, size);
  } catch (const EInvalidDib&) {
    return true;
  }
  if (dib.Width <= 0 || dib.Height <= 0)
    return true;
  std::unique_ptr<TBitmap, TObjectFree> bmp(Create<TBitmap>());
  bmp->SetSize(16, 16);
  for (int y = 0; y < 16; ++y) {
    auto* row = static_cast<Cardinal*>(bmp->ScanLine(y));
    // The picture is cropped or padded to 16 x 16 from its top left corner: one of 12 x 12 gets
    // opaque black in columns and rows 12 to 15. The OR sets alpha to full.
    for (int x = 0; x < 16; ++x)
      row[x] = x < dib.Width && y < dib.Height ? dib.Pixels[static_cast<std::size_t>(y) * dib.Width + x] | 0xFF000000u
                                               : 0xFF000000u;
  }
  // The bottom left pixel names the transparent colour. Pixels hold red in the high byte and
  // TColor holds it in the low one, so the two are swapped: 0xFFFF0080 becomes 0x8000FF.
  const Cardinal corner = static_cast<const Cardinal*>(bmp->ScanLine(15))[0];
  const TColor mask = TColor(((corner >> 16) & 0xFF) | (corner & 0xFF00) | ((corner & 0xFF) << 16));
  // The count before the addition is the index the new picture will get, which FillClasses then
  // gives to the node.
  FResourceIndex = ClassesImageList->Count();
  ClassesImageList->AddMasked(bmp.get(), mask);
  return false;
}

// ------------------------------------------------------------ list entries
TListItem* TTRComponentCollectionEditorForm::AddItem(ITRComponentItem* AItem) {
  // With no row to insert before, InsertItem appends.
  return InsertItem(nullptr, AItem);
}

TListItem* TTRComponentCollectionEditorForm::InsertItem(TListItem* Before, ITRComponentItem* AItem) {
  const bool was = std::exchange(Updating, true);
  TListItem* item = Before ? ListView->Items()->Insert(Before->Index()) : ListView->Items()->Add();
  item->SetImageIndex(1);
  const String cls = AItem->GetComponentInstance()->ClassName();
  for (Integer i = 0; i < TreeView->Items()->Count(); ++i) {
    TTreeNode* node = TreeView->Items()->Item(i);
    // Root nodes are passed over, so a group that happens to be named like the class is not taken
    // for it.
    if (node->Parent() && node->Text() == cls) {
      item->SetImageIndex(node->StateIndex());
      break;
    }
  }
  SetItem(item, AItem);
  Updating = was;
  return item;
}

void TTRComponentCollectionEditorForm::SetItem(TListItem* Item, ITRComponentItem* AItem) {
  TComponent* c = AItem->GetComponentInstance();
  Item->SetCaption(c->Name());
  Item->SubItems()->Clear();
  Item->SubItems()->Add(c->ClassName());
  // The data must be in place before UpdateItem, which finds the entry through it and does nothing
  // when it is null.
  Item->Data = AItem;
  UpdateItem(Item);
  // Selecting fires the list's event; InsertItem holds Updating during this call, so the designer
  // is not told.
  ListView->SetSelected(Item);
  Item->SetFocused(true);
  Item->MakeVisible();
}

void TTRComponentCollectionEditorForm::UpdateItem(TListItem* Item) {
  ITRComponentItem* e = TRCollectionEntryOf(Item);
  if (!e)
    return;
  TComponent* c = e->GetComponentInstance();
  // Caption and state are written just when they differ, since ActionList1Update calls this again
  // and again for the selected row.
  if (Item->Caption() != c->Name())
    Item->SetCaption(c->Name());
  // -1 shows no check box, for entries without an enable switch. An entry that cannot be disabled
  // gets 2 whatever its enabled value; the rest get 1 or 0.
  Integer state = -1;
  if (e->GetHasEnable())
    state = !e->GetCanDisable() ? 2 : e->GetIsEnabled() ? 1 : 0;
  if (Item->StateIndex() != state)
    Item->SetStateIndex(state);
}

// Swaps the contents of two rows while the rows themselves stay where they are, then swaps the
// entries in the collection and moves the selection along with its content.
void TTRComponentCollectionEditorForm::Exchange(TListItem* A, TListItem* B) {
  if (!A || !B || A == B)
    return;
  const bool aSelected = A->Selected(), bSelected = B->Selected();
  ListView->Items()->BeginUpdate();
  const bool was = std::exchange(Updating, true);
  struct TCopy {
    String Caption, Type;
    Integer Image, State;
    void* Data;
  };
  auto take = [](TListItem* i) {
    return TCopy{i->Caption(), i->SubItems()->Count() ? i->SubItems()->Strings(0) : String(), i->ImageIndex(),
                 i->StateIndex(), i->Data};
  };
  auto put = [](TListItem* i, const TCopy& c) {
    i->SetCaption(c.Caption);
    i->SubItems()->Clear();
    i->SubItems()->Add(c.Type);
    i->SetImageIndex(c.Image);
    i->SetStateIndex(c.State);
    i->Data = c.Data;
  };
  const TCopy temp = take(A);
  put(A, take(B));
  put(B, temp);
  Updating = was;
  ListView->Items()->EndUpdate();
  // The collection follows: the two entries change places.
  ITRComponentItem* ea = TRCollectionEntryOf(A);
  ITRComponentItem* eb = TRCollectionEntryOf(B);
  if (ea && eb) {
    // Both indexes are read before either is set, because moving one entry can shift the other.
    // After the swap row A holds B's former entry, so ea has B's old index and receives A's
    // neighbouring one: with 1 and 2, each ends at the other's.
    const Integer ia = ea->GetIndex(), ib = eb->GetIndex();
    ea->SetIndex(ib);
    eb->SetIndex(ia);
  }
  // The selection follows the content: what was selected in A now lies in B. Updating is already
  // restored here, so the designer hears of the new selection.
  TListItem* sel = bSelected ? A : aSelected ? B : nullptr;
  if (sel) {
    ListView->SetSelected(sel);
    sel->SetFocused(true);
    sel->MakeVisible();
  }
  if (Designer)
    Designer->Modified();
}

void TTRComponentCollectionEditorForm::ChangeEnable(TListItem* Item) {
  ITRComponentItem* e = TRCollectionEntryOf(Item);
  // Rows without a check box (-1) and with the grey tick (2) do not toggle.
  if (!e || (Item->StateIndex() != 0 && Item->StateIndex() != 1))
    return;
  e->SetIsEnabled(!e->GetIsEnabled());
  if (Designer)
    Designer->Modified();
  UpdateItem(Item);
}

void TTRComponentCollectionEditorForm::DeleteSelectedItem() {
  TListItem* sel = ListView->Selected();
  if (!sel)
    return;
  ITRComponentItem* e = TRCollectionEntryOf(sel);
  TComponent* c = e ? e->GetComponentInstance() : nullptr;
  // Withdrawn before the component is freed; otherwise Notification would take the deletion for
  // one from elsewhere and close the form.
  if (c)
    c->RemoveFreeNotification(this);
  // The designer lets go of its selection before the component disappears.
  if (Designer)
    Designer->ClearSelection();
  sel->Data = nullptr;
  const Integer index = sel->Index(), count = ListView->Items()->Count();
  TListItem* next = nullptr;
  // The row below takes over the selection, or the row above for the last one: of 3 rows, deleting
  // row 0 selects row 1, and deleting row 2 also selects row 1. A single row leaves nothing
  // selected.
  if (count >= 2)
    next = index + 1 < count ? ListView->Items()->Item(index + 1) : ListView->Items()->Item(index - 1);
  // The row goes before its component is freed, so the list at no time shows a freed entry.
  sel->Delete();
  if (next) {
    ListView->SetSelected(next);
    next->SetFocused(true);
    next->MakeVisible();
  }
  if (c) {
    // The entry leaves the collection while it is freed.
    c->Free();
    if (Designer)
      Designer->Modified();
  }
}

void TTRComponentCollectionEditorForm::SelectedInDesigner() {
  if (Updating || !Designer)
    return;
  ITRComponentItem* e = TRCollectionEntryOf(ListView->Selected());
  if (!e)
    return;
  // Selecting in the designer can lead back into SetItems; the raised count makes that call return
  // at once. It is lowered on the failing path as well.
  ++FInAddComponent;
  try {
    Designer->SelectComponent(e->GetComponentInstance());
  } catch (...) {
    --FInAddComponent;
    throw;
  }
  --FInAddComponent;
}

// ------------------------------------------------------------ commands
TComponent* TTRComponentCollectionEditorForm::AddComponent(bool Insert) {
  TTreeNode* node = TreeView->Selected();
  // Needs a class node, not a group, as well as a designer and a collection; otherwise nothing is
  // made and the result is null.
  if (!node || !node->Data || !Designer || !Items)
    return nullptr;
  const auto* cls = static_cast<const TClassInfo*>(node->Data);
  if (!Insert)
    ++FInAddComponent;
  // If the count was raised, the destructor lowers it on every way out, including the exceptions
  // thrown below.
  struct TLeave {
    TTRComponentCollectionEditorForm* F;
    bool On;
    ~TLeave() {
      if (On)
        --F->FInAddComponent;
    }
  } leave{this, !Insert};
  // Read before the component is created, so a selection change during creation does not alter the
  // place of insertion. Without a selected row the entry is appended.
  TListItem* before = Insert ? ListView->Selected() : nullptr;
  TComponent* c = Designer->CreateComponent(cls, nullptr, 0, 0, 0, 0);
  auto* entry = dynamic_cast<ITRComponentItem*>(c);
  if (!entry)
    throw EIntfCastError("Interface not supported");
  // Entries that are visual controls are placed at the top left corner.
  if (auto* ctl = dynamic_cast<TControl*>(c)) {
    ctl->SetLeft(0);
    ctl->SetTop(0);
  }
  // From here on the entry belongs to the collection; the Move below starts from the index it has
  // there.
  entry->SetList(Items);
  // The designer is asked for one more of the class, which goes at once.
  Designer->CreateComponent(cls, nullptr, 0, 0, 0, 0)->Free();
  // An empty name field leaves the component the name it was created with.
  if (!NameEdit->Text().empty())
    c->SetName(Designer->UniqueName(TRCollectionBaseName(NameEdit->Text())));
  const bool was = std::exchange(Updating, true);
  TListItem* item = nullptr;
  if (Insert && before) {
    item = InsertItem(before, entry);
    // The collection takes the list's order: the entry moves there.
    Items->Move(entry->GetIndex(), item->Index());
    CVComponentIndexChanged(c, item->Index());
  } else {
    item = AddItem(entry);
  }
  // Still under Updating, so selecting the new row sends no selection back to the designer.
  ListView->SetSelected(item);
  item->SetFocused(true);
  Updating = was;
  // Gives the new entry the same watch that WatchCollection sets on those present at loading.
  c->FreeNotification(this);
  return c;
}

void TTRComponentCollectionEditorForm::AddActionExecute(TObject*) { AddComponent(false); }
void TTRComponentCollectionEditorForm::InsertActionExecute(TObject*) { AddComponent(true); }
void TTRComponentCollectionEditorForm::DeleteActionExecute(TObject*) { DeleteSelectedItem(); }

void TTRComponentCollectionEditorForm::UpActionExecute(TObject*) {
  TListItem* sel = ListView->Selected();
  // The top row has nothing above it to change places with; DownActionExecute checks the last row
  // in the same way.
  if (sel && sel->Index() > 0)
    Exchange(sel, ListView->Items()->Item(sel->Index() - 1));
}

void TTRComponentCollectionEditorForm::DownActionExecute(TObject*) {
  TListItem* sel = ListView->Selected();
  if (sel && sel->Index() + 1 < ListView->Items()->Count())
    Exchange(sel, ListView->Items()->Item(sel->Index() + 1));
}

// The form is hidden, not destroyed, and keeps its collection until SetItems loads another or
// ClearPoint runs.
void TTRComponentCollectionEditorForm::CloseButtonClick(TObject*) { Hide(); }

void TTRComponentCollectionEditorForm::ActionList1Update(TBasicAction*, bool& Handled) {
  TTreeNode* node = TreeView->Selected();
  TListItem* sel = ListView->Selected();
  const Integer count = ListView->Items()->Count();
  // A selected group has null data and so does not enable Add or Insert.
  const bool classChosen = node && node->Data;
  AddAction->SetEnabled(classChosen);
  InsertAction->SetEnabled(classChosen && sel);
  DeleteAction->SetEnabled(sel != nullptr);
  UpAction->SetEnabled(count > 1 && sel && sel->Index() > 0);
  DownAction->SetEnabled(count > 1 && sel && sel->Index() < count - 1);
  const bool editing = ListView->IsEditing();
  CloseButton->Default = !editing;
  CloseButton->Cancel = !editing;
  // Picks up a name or enabled state that was changed outside this form.
  if (sel)
    UpdateItem(sel);
  Handled = true;
}

// ------------------------------------------------------------ list events
void TTRComponentCollectionEditorForm::ListViewChange(TObject*, TListItem*, TItemChange Change) {
  if (Change == ctState)
    SelectedInDesigner();
}

// The row merely refers to its entry, so the pointer is dropped and nothing is freed.
void TTRComponentCollectionEditorForm::ListViewDeletion(TObject*, TListItem* Item) { Item->Data = nullptr; }

void TTRComponentCollectionEditorForm::ListViewEditing(TObject*, TListItem*, bool&) {
  // Stops mouse presses from starting a drag during the edit; ListViewEdited arranges for this to
  // be lifted again.
  EnableDrag = false;
  PrepareForDragFlag = false;
  CloseButton->Default = false;
  CloseButton->Cancel = false;
}

void TTRComponentCollectionEditorForm::ListViewEdited(TObject*, TListItem* Item, String& S) {
  ITRComponentItem* e = TRCollectionEntryOf(Item);
  if (e) {
    TComponent* c = e->GetComponentInstance();
    // Kept as typed for the error message, since S is replaced below.
    const String typed = S;
    try {
      // The designer's rules for names: no blank name (the form's text could
      // not refer to the entry), not the root's (a reference would read back
      // as one to the root).
      const String name = Trim(typed);
      if (!IsValidIdent(name))
        throw EComponentError("not an identifier");
      if (Designer && NameClashesWithRoot(Designer->GetRoot(), c, name))
        throw EComponentError("the root's name");
      // SetName can raise as well, for example for a name its owner already has, and then ends in
      // the same message as the two checks above.
      c->SetName(name);
      if (Designer)
        Designer->Modified();
    } catch (const Exception&) {
      PrepareForDragFlag = false;
      EndDrag();
      MessageDlg(String(SInvalidName) + typed, mtError, TMsgDlgButtons{mbOK}, 0);
    }
    // The row shows the name the component really has: the new, trimmed one after success, the old
    // one after a refusal.
    S = c->Name();
  }
  CloseButton->Default = true;
  CloseButton->Cancel = true;
  // Posted instead of set directly, so dragging comes back after the messages already waiting have
  // been handled.
  PostMessage(Handle(), WM_TRENABLEDRAG, 0, 0);
}

void TTRComponentCollectionEditorForm::ListViewEnter(TObject*) { SelectedInDesigner(); }

void TTRComponentCollectionEditorForm::ListViewKeyPress(TObject*, char& Key) {
  // A space typed into a name being edited belongs to the text and must not toggle the entry.
  if (Key == ' ' && !ListView->IsEditing())
    if (TListItem* sel = ListView->Selected())
      ChangeEnable(sel);
}

// ------------------------------------------------------------ dragging
void TTRComponentCollectionEditorForm::EndDrag() { DragFrom = nullptr; }

void TTRComponentCollectionEditorForm::ListViewMouseDown(TObject*, TMouseButton Button, TShiftState, Integer X,
                                                         Integer Y) {
  if (Button != mbLeft)
    return;
  // The first press after an edit just switches dragging back on and does nothing else.
  if (!EnableDrag) {
    EnableDrag = true;
    return;
  }
  TListItem* item = ListView->GetItemAt(X, Y);
  const THitTests hit = ListView->GetHitTestInfoAt(X, Y);
  // A press on the check box toggles the entry and does not prepare a drag.
  if (item && hit.Contains(htOnStateIcon)) {
    ChangeEnable(item);
  } else if (item && (hit.Contains(htOnItem) || hit.Contains(htOnIcon) || hit.Contains(htOnLabel))) {
    PrepareForDragFlag = true;
    MouseDownPoint = TPoint{X, Y};
  }
}

void TTRComponentCollectionEditorForm::TreeViewMouseDown(TObject*, TMouseButton Button, TShiftState, Integer X,
                                                         Integer Y) {
  if (Button != mbLeft)
    return;
  if (!EnableDrag) {
    EnableDrag = true;
    return;
  }
  TTreeNode* node = TreeView->GetNodeAt(X, Y);
  // Group nodes cannot be dragged, as they name no class to create.
  if (node && node->Data) {
    PrepareForDragFlag = true;
    MouseDownPoint = TPoint{X, Y};
  }
}

void TTRComponentCollectionEditorForm::ListViewMouseMove(TObject*, TShiftState, Integer X, Integer Y) {
  // The movement must exceed 5 pixels in one direction: from 10, 10 a move to 15, 10 is still a
  // click, one to 16, 10 starts the drag.
  if (PrepareForDragFlag && (std::abs(X - MouseDownPoint.X) > kTRCollectionDragThreshold ||
                             std::abs(Y - MouseDownPoint.Y) > kTRCollectionDragThreshold)) {
    PrepareForDragFlag = false;
    DragFrom = ListView;
  }
}

void TTRComponentCollectionEditorForm::TreeViewMouseMove(TObject*, TShiftState, Integer X, Integer Y) {
  if (PrepareForDragFlag && (std::abs(X - MouseDownPoint.X) > kTRCollectionDragThreshold ||
                             std::abs(Y - MouseDownPoint.Y) > kTRCollectionDragThreshold)) {
    PrepareForDragFlag = false;
    // Recording the source is what makes it a drag; the release does nothing while DragFrom is
    // null.
    DragFrom = TreeView;
  }
}

namespace {

// Where a point of one control lies in another (client coordinates).
TPoint TRCollectionMapPoint(TControl* From, TControl* To, Integer X, Integer Y) {
  // Goes by way of screen coordinates: with origins at 100, 50 and 300, 50, the point 210, 20 of
  // the first control is 310, 70 on screen and 10, 20 in the second.
  const TPoint s = From->ClientToScreen(TPoint{X, Y});
  const TPoint o = To->ClientToScreen(TPoint{0, 0});
  return TPoint{s.X - o.X, s.Y - o.Y};
}

// The right and bottom edges lie outside: a control 100 wide covers 0 to 99.
bool TRCollectionInside(TControl* C, const TPoint& P) {
  return P.X >= 0 && P.Y >= 0 && P.X < C->Width() && P.Y < C->Height();
}

}  // namespace

// A drag ends where the button comes up: the control under the pointer
// takes the drop when it accepts it.
void TTRComponentCollectionEditorForm::ListViewMouseUp(TObject*, TMouseButton, TShiftState, Integer X, Integer Y) {
  PrepareForDragFlag = false;
  TControl* from = DragFrom;
  if (!from)
    return;
  // X and Y are relative to the control where the drag began, so they are converted for each
  // possible target. The list is asked first, then the tree.
  const TPoint onList = TRCollectionMapPoint(from, ListView, X, Y);
  const TPoint onTree = TRCollectionMapPoint(from, TreeView, X, Y);
  if (TRCollectionInside(ListView, onList) && ListViewDragOver(from, onList.X, onList.Y))
    ListViewDragDrop(from, onList.X, onList.Y);
  else if (TRCollectionInside(TreeView, onTree) && TreeViewDragOver(from, onTree.X, onTree.Y))
    TreeViewDragDrop(from, onTree.X, onTree.Y);
  EndDrag();
}

void TTRComponentCollectionEditorForm::TreeViewMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift,
                                                       Integer X, Integer Y) {
  // One handler serves both views, because it takes the source from DragFrom and not from Sender.
  ListViewMouseUp(Sender, Button, Shift, X, Y);
}

// The list takes both kinds of drag: a class from the tree is added, a row of its own is moved.
bool TTRComponentCollectionEditorForm::ListViewDragOver(TObject*, Integer, Integer) { return true; }

void TTRComponentCollectionEditorForm::ListViewDragDrop(TObject* Source, Integer X, Integer Y) {
  PrepareForDragFlag = false;
  // A dropped class is first appended and selected, then moved to the drop position below like any
  // dragged row.
  if (Source == TreeView)
    AddActionExecute(this);
  DragFrom = nullptr;
  TListItem* sel = ListView->Selected();
  if (!sel)
    return;
  TListItem* target = ListView->GetItemAt(X, Y);
  if (target == sel)
    return;
  const THitTests hit = ListView->GetHitTestInfoAt(X, Y);
  if (!target) {
    // A drop on the empty area moves the row to the end.
    if (hit.Contains(htNowhere) || hit.Contains(htBelow))
      MoveSelectedTo(ListView->Items()->Count());
  } else if (hit.Contains(htOnItem) || hit.Contains(htOnIcon) || hit.Contains(htOnLabel) ||
             hit.Contains(htOnIndent) || hit.Contains(htOnStateIcon)) {
    MoveSelectedTo(target->Index());
  }
}

// Moves the selected row by inserting a copy at Target and deleting the original, then makes the
// collection follow. Target counts rows as they are before the move and may equal the row count.
void TTRComponentCollectionEditorForm::MoveSelectedTo(Integer Target) {
  TListItem* sel = ListView->Selected();
  if (!sel)
    return;
  const bool was = std::exchange(Updating, true);
  TListItem* moved = ListView->Items()->Insert(Target);
  moved->SetCaption(sel->Caption());
  moved->SubItems()->Assign(*sel->SubItems());
  moved->SetImageIndex(sel->ImageIndex());
  moved->SetStateIndex(sel->StateIndex());
  moved->Data = sel->Data;
  // The copy now refers to the entry, so the old row gives up its pointer before it is deleted.
  sel->Data = nullptr;
  sel->Delete();
  ListView->SetSelected(moved);
  moved->SetFocused(true);
  Updating = was;
  if (ITRComponentItem* e = TRCollectionEntryOf(moved)) {
    // The entry moves to the list's position (the others shift).
    const Integer to = moved->Index();
    Items->Move(e->GetIndex(), to);
    CVComponentIndexChanged(e->GetComponentInstance(), to);
    if (Designer)
      Designer->Modified();
  }
  moved->MakeVisible();
}

bool TTRComponentCollectionEditorForm::TreeViewDragOver(TObject* Source, Integer, Integer) {
  // Only rows of the list may be dropped on the tree, and such a drop deletes the selected one.
  return Source == ListView && ListView->Selected();
}

void TTRComponentCollectionEditorForm::TreeViewDragDrop(TObject*, Integer, Integer) { DeleteSelectedItem(); }

// ------------------------------------------------------------ name field
void TTRComponentCollectionEditorForm::NameEditKeyPress(TObject*, char& Key) {
  // Control characters below 32, such as Backspace, pass; setting Key to 0 swallows the rest. A
  // leading digit gets through here and is removed by NameEditChange.
  if (static_cast<unsigned char>(Key) >= 32 && !TRCollectionIsLetterOrDigit(Key))
    Key = 0;
}

void TTRComponentCollectionEditorForm::NameEditChange(TObject*) {
  // SetText below fires this event again; the flag ends that inner call at once.
  if (InUpdateEdit)
    return;
  InUpdateEdit = true;
  const String filtered = TRCollectionNameFilter(NameEdit->Text());
  // Catches what the key filter does not see, such as pasted text. The field is written just when
  // something was removed.
  if (filtered != NameEdit->Text())
    NameEdit->SetText(filtered);
  InUpdateEdit = false;
}

// The list is empty because the controls and handlers are connected in BuildControls and not
// looked up by name.
FV_PUBLISHED(TTRComponentCollectionEditorForm, )

// ------------------------------------------------------------ the unit
namespace TRComponentCollectionEditorFormUnit {

void Register() {
  // Ties the row editor to the type TTRComponentItems; the null component class sets no limit to
  // one kind of component.
  RegisterPropertyEditor(&TTRComponentItems::StaticClassInfo().TypeInfo, nullptr, String(),
                         PropertyEditorClass<TTRChannelsPropertyEditor>());
}

void Finalize() {
  // If the application has already destroyed the form, BeforeDestruction has cleared the variable
  // and there is nothing left to free.
  if (GTRCollectionEditorForm)
    GTRCollectionEditorForm->Free();
  GTRCollectionEditorForm = nullptr;
}

}  // namespace TRComponentCollectionEditorFormUnit

// Its initialiser passes Register and Finalize on during static initialisation; the value itself
// is not read here.
static const bool TRComponentCollectionEditorFormUnitJoined =
    TremsaJoinUnit(&TRComponentCollectionEditorFormUnit::Register, &TRComponentCollectionEditorFormUnit::Finalize);
