// The "Select Filter" dialog: the run time's filter categories, each with its
// registered filters, sorted by name; below them the chosen filter's pins
// (with their media types and interfaces) and the filter's own interfaces.
//
// The caller makes the form with CreateEx (preselecting the filter whose
// moniker display name is ADriverName), shows it with ShowModal and, on OK,
// reads GetSlected; then it frees the form. OK is enabled only while a
// filter (a node below a category) is selected; double-clicking a filter
// chooses it.
//
// Ownership: every filter node carries a TDSItemData (its moniker) that the
// node's deletion frees. Failures of the filters' COM calls, and exceptions
// they raise, only shorten what the lower views show.
// Threads: main thread only; the filters are bound and queried there.
#pragma once

#include "directshow/DSBaseClass.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "rtl/UnitInit.h"

// The filter behind one node of the dialog's tree.
class TDSItemData : public TObject {
public:
  Ref<IMoniker> Moniker;
};

class TDSFilterSelectForm : public TForm {
  FV_CLASS(TDSFilterSelectForm, TForm)
  explicit TDSFilterSelectForm(TComponent* AOwner) : TForm(AOwner) {}
  void AfterConstruction() override;
  static TDSFilterSelectForm* CreateEx(TComponent* AOwner, const String& ADriverName);

  // The selected filter's text; "" when no filter is selected.
  String GetSlected() const;
  // Fills the lower views from the selected filter.
  void UpdateInfo();

  void TreeViewChange(TObject* Sender, TTreeNode* Node);
  void TreeViewDblClick(TObject* Sender);
  void TreeViewDeletion(TObject* Sender, TTreeNode* Node);

  TTreeView* TreeView = nullptr;
  TSplitter* Splitter1 = nullptr;
  TPageControl* PageControl1 = nullptr;
  TTabSheet* TabSheet1 = nullptr;
  TTreeView* PinTreeView = nullptr;
  TTabSheet* TabSheet2 = nullptr;
  TTreeView* InfoTreeView = nullptr;
  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TBitBtn* OKButton = nullptr;
  TBitBtn* CancelButton = nullptr;
  TImageList* ImageList1 = nullptr;
  TImageList* PinImageList = nullptr;

private:
  void Fill(const String& ADriverName);
};

// Shows the dialog preselecting ADriverName; true and the chosen filter's
// name on OK. Main thread only (EInvalidOperation otherwise).
bool DSExecuteFilterSelectDialog(const String& ADriverName, String& ASelected);

extern const rtl::Unit DSFilterSelectFormUnit;
