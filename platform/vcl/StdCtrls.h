// Standard controls: labels, push buttons, list boxes, edits and combo boxes
// over Qt's widgets. Ownership and threads as in Controls.h; the item lists
// (TListBox::Items, TComboBox::Items) are owned by their control and valid
// until it is freed.
#pragma once

#include "platform/vcl/ActnList.h"
#include "platform/vcl/Controls.h"
#include "rtl/Lists.h"

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
FV_ENUM_INFO(TAlignment, taLeftJustify, taRightJustify, taCenter)
enum TTextLayout { tlTop, tlCenter, tlBottom };
FV_ENUM_INFO(TTextLayout, tlTop, tlCenter, tlBottom)

class TLabel : public TGraphicControl {
  FV_CLASS(TLabel, TGraphicControl)
  explicit TLabel(TComponent* AOwner);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  // Resizes the label to its text when set (the default).
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  // The control the caption's accelerator ("&A" in the caption: Alt+A)
  // focuses; nullptr for none. Cleared when that control is freed.
  TWinControl* FocusControl() const { return FFocusControl; }
  void SetFocusControl(TWinControl* Value);
  void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
  QWidget* CreateWidget(QWidget* AParent) override;
  void TextChanged() override;
  void FontChanged() override;
  void Loaded() override;
  void ApplyAlignment();
  void AdjustSize();
  void ApplyBuddy();

private:
  TWinControl* FFocusControl = nullptr;
  TAlignment FAlignment = taLeftJustify;
  TTextLayout FLayout = tlTop;
  bool FWordWrap = false;
  bool FTransparent = false;
  bool FAutoSize = true;
};

class TButton : public TWinControl {
  FV_CLASS(TButton, TWinControl)
  explicit TButton(TComponent* AOwner);
  // Enter anywhere in the form presses the Default button, Escape the Cancel one.
  bool Default = false;
  bool Cancel = false;
  // Set on the form when the button is pressed (mrNone: nothing).
  TModalResult ModalResult = mrNone;
  // Runs the action (when linked) or OnClick, then hands ModalResult to the form.
  void Click() override;
  // Linking copies the action's caption, enabled state, visibility and hint
  // now and after each change.
  TBasicAction* Action() const { return FAction; }
  void SetAction(TBasicAction* Value);
  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;
  void TextChanged() override;

private:
  void ActionChanged();
  TBasicAction* FAction = nullptr;
};

enum TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable, lbVirtual, lbVirtualOwnerDraw };
FV_ENUM_INFO(TListBoxStyle, lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable, lbVirtual, lbVirtualOwnerDraw)
// The state of an entry an owner-drawn list draws.
// odComboBoxEdit: the entry shown in a closed combo box's edit field.
enum TOwnerDrawStateItem {
  odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault, odHotLight, odInactive, odNoAccel,
  odNoFocusRect, odReserved1, odReserved2, odComboBoxEdit
};
FV_ENUM_INFO(TOwnerDrawStateItem, odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault, odHotLight,
             odInactive, odNoAccel, odNoFocusRect, odReserved1, odReserved2, odComboBoxEdit)
using TOwnerDrawState = TSet<TOwnerDrawStateItem>;
using TDrawItemEvent =
    TEventHandler<void(TWinControl* Control, Integer Index, const TRect& Rect, TOwnerDrawState State)>;
// The height of an entry of a variable owner-drawn list (Height comes in as
// ItemHeight).
using TMeasureItemEvent = TEventHandler<void(TWinControl* Control, Integer Index, Integer& Height)>;
struct TPaintingTarget;

class TListBox : public TWinControl {
  FV_CLASS(TListBox, TWinControl)
  explicit TListBox(TComponent* AOwner);
  void BeforeDestruction() override;
  // Reads and writes the items as "Items.Strings".
  void DefineProperties(TFiler* Filer) override;

  // The items; every change shows at once. The selection is kept where the
  // list still has that index.
  TStringList* Items() const { return FItems; }
  // The selected index, -1 for none. Out-of-range values select nothing.
  Integer ItemIndex() const;
  void SetItemIndex(Integer Value);
  Integer Count() const { return FItems->Count(); }
  Integer ItemHeight = 13;
  bool Sorted() const { return FItems->Sorted(); }
  void SetSorted(bool Value) { FItems->SetSorted(Value); }
  TListBoxStyle Style = lbStandard;
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool Value);
  bool Selected(Integer Index) const;
  void SetSelected(Integer Index, bool Value);
  void Clear() { FItems->Clear(); }
  // The item at a client point, -1 for none.
  Integer ItemAtPos(TPoint P, bool Existing) const;
  TRect ItemRect(Integer Index) const;
  // Owner drawing: with a Style other than lbStandard and OnDrawItem set,
  // every entry (rows ItemHeight high) is drawn by OnDrawItem on Canvas,
  // whose brush and font colours come set for the entry's state. The canvas
  // draws only during OnDrawItem.
  TCanvas* Canvas() const { return FCanvas.get(); }
  TDrawItemEvent OnDrawItem;

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;
  // Shows the items after a change of the list.
  virtual void Resync();

private:
  friend struct TListBoxDrawing;
  TStringList* FItems;  // owned
  bool FMultiSelect = false;
  std::unique_ptr<TCanvas, TObjectFree> FCanvas;
  std::shared_ptr<TPaintingTarget> FTarget;
};

// A list box whose items carry a check mark the user toggles (a click on the
// mark, or Space): OnClickCheck follows, and a click also runs OnClick.
// Check marks stay with their index when the items change.
class TCheckListBox : public TListBox {
  FV_CLASS(TCheckListBox, TListBox)
  explicit TCheckListBox(TComponent* AOwner) : TListBox(AOwner) {}
  // EListError outside 0..Count-1.
  bool Checked(Integer Index) const;
  void SetChecked(Integer Index, bool Value);
  TNotifyEvent OnClickCheck;

protected:
  QWidget* CreateWidget(QWidget* AParent) override;
  void Resync() override;

private:
  void CheckIndex(Integer Index) const;
  std::vector<bool> FChecked;
  bool FSyncing = false;
};

// A check box: changing Checked (by the user or here) runs OnClick.
class TCheckBox : public TWinControl {
  FV_CLASS(TCheckBox, TWinControl)
  explicit TCheckBox(TComponent* AOwner);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;
  void TextChanged() override;

private:
  bool FChecked = false;
  bool FSyncing = false;
};

class TEdit : public TWinControl {
  FV_CLASS(TEdit, TWinControl)
  explicit TEdit(TComponent* AOwner);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  Integer MaxLength() const { return FMaxLength; }
  void SetMaxLength(Integer Value);
  TNotifyEvent OnChange;

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;
  void TextChanged() override;

private:
  bool FReadOnly = false;
  Integer FMaxLength = 0;
  bool FFromWidget = false;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };
FV_ENUM_INFO(TComboBoxStyle, csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable)

class TComboBox : public TWinControl {
  FV_CLASS(TComboBox, TWinControl)
  explicit TComboBox(TComponent* AOwner);
  void BeforeDestruction() override;
  // Reads and writes the items as "Items.Strings".
  void DefineProperties(TFiler* Filer) override;
  TStringList* Items() const { return FItems; }
  Integer ItemIndex() const;
  void SetItemIndex(Integer Value);
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle Value);
  Integer DropDownCount = 8;
  TNotifyEvent OnChange, OnSelect;
  // Owner drawing: with csOwnerDrawFixed or csOwnerDrawVariable and
  // OnDrawItem set, OnDrawItem draws every entry of the drop-down list (rows
  // ItemHeight high; csOwnerDrawVariable asks OnMeasureItem for each) and the
  // chosen entry in the closed box's field (state odComboBoxEdit), on Canvas
  // with its brush and font colours set for the entry's state. The canvas
  // draws only during OnDrawItem. Both styles take no typed text.
  Integer ItemHeight = 16;
  TCanvas* Canvas() const { return FCanvas.get(); }
  TDrawItemEvent OnDrawItem;
  TMeasureItemEvent OnMeasureItem;
  bool OwnerDrawn() const { return (FStyle == csOwnerDrawFixed || FStyle == csOwnerDrawVariable) && OnDrawItem; }

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;
  void TextChanged() override;
  void Loaded() override;
  void Resync();

private:
  friend struct TComboBoxDrawing;
  TStringList* FItems;  // owned
  TComboBoxStyle FStyle = csDropDown;
  Integer FLoadedItemIndex = -1;  // ItemIndex read before the items
  bool FSyncing = false;
  std::unique_ptr<TCanvas, TObjectFree> FCanvas;
  std::shared_ptr<TPaintingTarget> FTarget;
};
