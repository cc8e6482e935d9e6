// The component collection editor (unit TRComponentCollectionEditorFormUnit
// of TremsaBasicDsn): the inspector row of every TTRComponentItems property
// ("N Items", a dialog button) and the modeless "Components editor" that
// lists the collection's entries and adds, inserts, deletes, reorders,
// renames and enables them. Entries are components of the designed form:
// the editor makes them through the designer, names them through it,
// selects them in it and frees them.
//
// One editor form exists at most (EditorForm()); the application owns it;
// it is freed when the package ends. It watches the collection's owner and
// every entry (free notifications): when the owner goes, or an entry goes
// behind its back, it lets the collection go and closes.
//
// Up and Down exchange an entry with its neighbour; Insert and drops on the
// list move the entry to the place the list shows (the collection's Move),
// so the collection keeps the list's order.
//
// Main thread only.
#pragma once

#include "controls/TRComponentCollection.h"
#include "platform/designer/DesignEditors.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

// The inspector row of a component collection.
class TTRChannelsPropertyEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override;
  String GetValue() override;
  void Activate() override;
  void Edit() override;
};

// The window message that turns dragging back on after a caption edit.
constexpr UINT WM_TRENABLEDRAG = 0x8005;

class TTRComponentCollectionEditorForm : public TForm {
  FV_CLASS(TTRComponentCollectionEditorForm, TForm)
  explicit TTRComponentCollectionEditorForm(TComponent* AOwner);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  void SetItems(const Ref<IDesigner>& ADesigner, TTRComponentItems* AItems);
  void ClearPoint();
  void ClearData();
  void FillData();
  TListItem* AddItem(ITRComponentItem* AItem);
  TListItem* InsertItem(TListItem* Before, ITRComponentItem* AItem);
  void SetItem(TListItem* Item, ITRComponentItem* AItem);
  void UpdateItem(TListItem* Item);
  void Exchange(TListItem* A, TListItem* B);
  void ChangeEnable(TListItem* Item);
  void DeleteSelectedItem();
  void SelectedInDesigner();
  // Looks for the bitmap FResourceName in one module; false stops the search.
  bool EnumModule(const String& Instance);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void WndProc(TMessage& Message) override;
  void HandleEnableDrag(TMessage& Message);

  // The class tree (on showing and from SetItems).
  void FillClasses();

  // Event handlers.
  void ListViewChange(TObject* Sender, TListItem* Item, TItemChange Change);
  void ListViewDeletion(TObject* Sender, TListItem* Item);
  void ListViewEdited(TObject* Sender, TListItem* Item, String& S);
  void ListViewEditing(TObject* Sender, TListItem* Item, bool& AllowEdit);
  void ListViewEnter(TObject* Sender);
  void ListViewKeyPress(TObject* Sender, char& Key);
  void ListViewMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, Integer X, Integer Y);
  void ListViewMouseMove(TObject* Sender, TShiftState Shift, Integer X, Integer Y);
  void ListViewMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, Integer X, Integer Y);
  // Drops: Source is the control the drag started from; X, Y in the target.
  bool ListViewDragOver(TObject* Source, Integer X, Integer Y);
  void ListViewDragDrop(TObject* Source, Integer X, Integer Y);
  bool TreeViewDragOver(TObject* Source, Integer X, Integer Y);
  void TreeViewDragDrop(TObject* Source, Integer X, Integer Y);
  void TreeViewMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, Integer X, Integer Y);
  void TreeViewMouseMove(TObject* Sender, TShiftState Shift, Integer X, Integer Y);
  void TreeViewMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, Integer X, Integer Y);
  void NameEditChange(TObject* Sender);
  void NameEditKeyPress(TObject* Sender, char& Key);
  void AddActionExecute(TObject* Sender);
  void InsertActionExecute(TObject* Sender);
  void DeleteActionExecute(TObject* Sender);
  void UpActionExecute(TObject* Sender);
  void DownActionExecute(TObject* Sender);
  void CloseButtonClick(TObject* Sender);
  void ActionList1Update(TBasicAction* Action, bool& Handled);
  void FormShow(TObject* Sender);

  // The form's components.
  TListView* ListView = nullptr;
  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TPanel* Panel3 = nullptr;
  TPanel* Panel4 = nullptr;
  TPanel* Panel5 = nullptr;
  TButton* AddButton = nullptr;
  TButton* InsertButton = nullptr;
  TButton* DeleteButton = nullptr;
  TButton* UpButton = nullptr;
  TButton* DownButton = nullptr;
  TButton* CloseButton = nullptr;
  TSplitter* Splitter1 = nullptr;
  TTreeView* TreeView = nullptr;
  TLabel* Label1 = nullptr;
  TEdit* NameEdit = nullptr;
  TActionList* ActionList1 = nullptr;
  TAction* AddAction = nullptr;
  TAction* InsertAction = nullptr;
  TAction* DeleteAction = nullptr;
  TAction* UpAction = nullptr;
  TAction* DownAction = nullptr;
  TPopupMenu* ListViewPopupMenu = nullptr;
  TPopupMenu* TreeViewPopupMenu = nullptr;
  TImageList* ClassesImageList = nullptr;
  TImageList* StateImageList = nullptr;

  // State.
  bool EnableDrag = true;
  bool InUpdateEdit = false;
  TComponent* CurrentOwner = nullptr;
  TControl* DragFrom = nullptr;
  bool PrepareForDragFlag = false;
  TPoint MouseDownPoint{};
  bool Updating = false;
  TTRComponentItems* Items = nullptr;
  Ref<IDesigner> Designer;
  String FResourceName;
  Integer FResourceIndex = 0;
  Integer FInAddComponent = 0;

private:
  void BuildControls();
  void WatchCollection(bool On);
  TComponent* AddComponent(bool Insert);
  void MoveSelectedTo(Integer Target);
  void EndDrag();
};

// The one editor form (nullptr when there is none) and its making.
TTRComponentCollectionEditorForm* TRComponentCollectionEditorForm();
TTRComponentCollectionEditorForm* TRNeedComponentCollectionEditorForm();

// The name field's filter: leading characters that are not letters go, then
// every later character that is not a letter or a digit.
String TRCollectionNameFilter(const String& Text);
// The name the editor asks the designer's UniqueName for: a text starting
// with "T" gets one more "T" in front (UniqueName strips one).
String TRCollectionBaseName(const String& Text);

namespace TRComponentCollectionEditorFormUnit {
void Register();
void Finalize();
}  // namespace TRComponentCollectionEditorFormUnit
