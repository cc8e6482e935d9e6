/*
 * Fills a tree with filter categories and their filters, and shows the pins, media types and
 * interfaces of the selected one. CreateEx builds the form and calls Fill, which hangs a
 * TDSItemData with the moniker on each filter node. A selection change leads to UpdateInfo, which
 * binds that moniker to a live filter and queries it. A node with a parent is a filter and a node
 * without one is a category, and the OK button, the double click and the result depend on this
 * test. The dialog function reads the result before its guard frees the form.
 */
#include "directshow/ui/DSFilterSelectFormUnit.h"

#include "directshow/DSBaseClassDevices.h"
#include "directshow/DSBaseClassNames.h"
#include "rtl/Scope.h"

namespace {

// Sixteen-pixel pictures: a coloured disc (kind of filter, media type) or an
// arrow (pin direction) on a transparent ground.
void AddPicture(TImageList* List, TColor Color, int Shape) {
  TBitmap* b = Create<TBitmap>();
  rtl::ScopeExit freeBitmap([b] { b->Free(); });
  b->SetSize(16, 16);
  TCanvas* c = b->Canvas();
  // The ground has the same colour that AddMasked gets as its mask, so whatever the shape leaves
  // uncovered turns transparent. A picture drawn in clFuchsia itself would vanish.
  c->Brush()->Color = clFuchsia;
  c->FillRect(Rect(0, 0, 16, 16));
  c->Brush()->Color = Color;
  c->Pen()->Color = clBlack;
  switch (Shape) {
    case 0: c->Ellipse(2, 2, 14, 14); break;
    // The crossbar at x 8 to 11 sits right of the middle for an input; the default case has it at
    // 5 to 8, left of the middle, for an output.
    case 1: c->Rectangle(2, 5, 14, 11); c->Rectangle(8, 2, 11, 14); break;  // into the filter
    default: c->Rectangle(2, 5, 14, 11); c->Rectangle(5, 2, 8, 14); break;  // out of it
  }
  List->AddMasked(b, clFuchsia);
}

// The pin list's picture of a media type: audio 3, video 4, MIDI 5, text 6,
// any other 0.
Integer MediaPicture(const AM_MEDIA_TYPE& mt) {
  switch (DSGetMediaStreamDataType(mt)) {
    case 1: return 3;
    case 2: return 4;
    case 3: return 5;
    case 4: return 6;
    default: return 0;
  }
}

String PinName(const PIN_INFO& info) {
  std::size_t n = 0;
  // Stops at the array's end when the name has no terminating null.
  while (n < MAX_PIN_NAME && info.achName[n])
    ++n;
  return com::FromWide(info.achName, n);
}

void AddNames(TTreeNodes* Nodes, TTreeNode* Parent, TStringList* Names) {
  for (Integer i = 0; i < Names->Count(); ++i)
    Nodes->AddChild(Parent, Names->Strings(i));
}

}  // namespace

void TDSFilterSelectForm::AfterConstruction() {
  // The base step comes first: both image lists start as null in the class and are used below
  // without a check, so they must be set by the time this call returns.
  TForm::AfterConstruction();
  // Filter kinds 1..4 (index 0 stays unused), then the pin list's seven.
  for (TColor c : {clGray, clTeal, clNavy, clPurple, clOlive})
    AddPicture(ImageList1, c, 0);
  // The order of these calls fixes the indexes used elsewhere: 0 silver disc, 1 input arrow, 2
  // output arrow, then blue 3, yellow 4, aqua 5 and white 6 as MediaPicture returns them.
  AddPicture(PinImageList, clSilver, 0);
  AddPicture(PinImageList, clLime, 1);
  AddPicture(PinImageList, clRed, 2);
  for (TColor c : {clBlue, clYellow, clAqua, clWhite})
    AddPicture(PinImageList, c, 0);
}

TDSFilterSelectForm* TDSFilterSelectForm::CreateEx(TComponent* AOwner, const String& ADriverName) {
  TDSFilterSelectForm* form = Create<TDSFilterSelectForm>(AOwner);
  try {
    form->Fill(ADriverName);
  } catch (...) {
    // The caller never receives the form when filling fails, so it has to be freed here before the
    // exception goes on.
    form->Free();
    throw;
  }
  return form;
}

void TDSFilterSelectForm::Fill(const String& ADriverName) {
  TTreeNodes* nodes = TreeView->Items();
  nodes->BeginUpdate();
  {
    // Ends the update even if an enumeration throws, and before the sorting below.
    rtl::ScopeExit endUpdate([nodes] { nodes->EndUpdate(); });
    TGZDSCapDeviceList categories, filters;
    categories.EnumFilters(CLSID_ActiveMovieCategories);
    for (Integer i = 0; i < categories.Count(); ++i) {
      const TPXDSCapDeviceInfo* category = categories.GetItem(i);
      TTreeNode* root = nodes->Add(nullptr, category->DisplayName);
      // One list object is refilled for each category, so nothing may keep a pointer to its
      // entries; a node takes only the texts, the kind and a moniker reference.
      filters.EnumFilters(category->CategoryClassID);
      for (Integer j = 0; j < filters.Count(); ++j) {
        const TPXDSCapDeviceInfo* filter = filters.GetItem(j);
        TTreeNode* node = nodes->AddChild(root, filter->DisplayName);
        auto* data = Create<TDSItemData>();
        data->Moniker = filter->Moniker;
        // Data must be set before the node can be selected below, because the selection change
        // makes UpdateInfo read it.
        node->Data = data;
        // The kind is used directly as the picture index, and -1 leaves an unknown kind without a
        // picture.
        node->SetStateIndex(filter->FilterType == ftUnknown ? -1 : static_cast<Integer>(filter->FilterType));
        // An empty driver name preselects nothing. If several entries carry the same name, the
        // last one found stays selected.
        if (!ADriverName.empty() && ADriverName == filter->DeviceName)
          TreeView->SetSelected(node);
      }
    }
  }
  TreeView->AlphaSort(true);
  TTreeNode* selected = TreeView->Selected();
  if (selected)
    selected->MakeVisible();
  // Set here as well as in TreeViewChange, because no change is reported when nothing was
  // preselected.
  OKButton->SetEnabled(selected && selected->Parent());
}

String TDSFilterSelectForm::GetSlected() const {
  TTreeNode* node = TreeView->Selected();
  return node && node->Parent() ? node->Text() : String();
}

void TDSFilterSelectForm::TreeViewChange(TObject*, TTreeNode* Node) {
  OKButton->SetEnabled(Node && Node->Parent());
  UpdateInfo();
}

void TDSFilterSelectForm::TreeViewDblClick(TObject*) {
  TTreeNode* node = TreeView->Selected();
  // A double click on a category must not close the dialog, since there would be no filter to
  // return.
  if (node && node->Parent())
    SetModalResult(mrOk);
}

void TDSFilterSelectForm::TreeViewDeletion(TObject*, TTreeNode* Node) {
  // Category nodes have no data, so there is nothing to free for them.
  if (auto* data = static_cast<TDSItemData*>(Node->Data))
    data->Free();
  Node->Data = nullptr;
}

void TDSFilterSelectForm::UpdateInfo() {
  TTreeNodes* pins = PinTreeView->Items();
  TTreeNodes* info = InfoTreeView->Items();
  // Both views are emptied before the early return, so selecting a category leaves them blank
  // instead of showing the previous filter.
  pins->Clear();
  info->Clear();
  TTreeNode* node = TreeView->Selected();
  const auto* data = node ? static_cast<const TDSItemData*>(node->Data) : nullptr;
  if (!data || !data->Moniker)
    return;
  pins->BeginUpdate();
  info->BeginUpdate();
  TStringList* names = Create<TStringList>();
  // One guard serves every return below and the caught exceptions: the list is freed, both updates
  // end, and then the first interface heading is opened.
  rtl::ScopeExit done([&] {
    names->Free();
    pins->EndUpdate();
    info->EndUpdate();
    if (TTreeNode* first = info->GetFirstNode())
      first->Expand(false);
  });
  // A foreign filter may raise anywhere: what was gathered so far stays.
  try {
    Ref<IBaseFilter> filter;
    // Binding creates a live instance of the filter. The smart pointer releases it when this block
    // ends, so it exists only while it is being listed.
    if (data->Moniker->BindToObject(nullptr, nullptr, IBaseFilter::IID, reinterpret_cast<void**>(filter.out())) != S_OK ||
        !filter)
      return;
    Ref<IEnumPins> pinList;
    if (filter->EnumPins(reinterpret_cast<IEnumPins**>(pinList.out())) != S_OK || !pinList)
      return;
    DSGetInterfaceNames(filter.get(), names);
    if (names->Count() > 0)
      AddNames(info, info->Add(nullptr, "Known Interfaces"), names);
    pinList->Reset();
    for (;;) {
      Ref<IPin> pin;
      try {
        // An end, a failure or an exception here stops the pin loop but keeps the pins already
        // added.
        if (pinList->Next(1, reinterpret_cast<IPin**>(pin.out()), nullptr) != S_OK || !pin)
          break;
      } catch (...) {
        break;
      }
      PIN_INFO pi{};
      // A pin that gives no information is skipped, and the pins after it are still listed.
      if (pin->QueryPinInfo(&pi) != S_OK)
        continue;
      // QueryPinInfo adds a reference to the filter it reports. Without this release each pin
      // would keep the filter alive.
      if (pi.pFilter)
        pi.pFilter->_Release();
      TTreeNode* pinNode = pins->Add(nullptr, PinName(pi));
      pinNode->SetStateIndex(pi.dir == PINDIR_INPUT ? 1 : 2);
      Ref<IEnumMediaTypes> types;
      if (pin->EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(types.out())) == S_OK && types) {
        TTreeNode* typesNode = nullptr;
        for (;;) {
          AM_MEDIA_TYPE* mt = nullptr;
          // This inner handler ends only the media type loop, so the same pin's interfaces and the
          // following pins are still shown. The outer handler would end the whole listing.
          try {
            if (types->Next(1, &mt, nullptr) != S_OK || !mt)
              break;
          } catch (...) {
            break;
          }
          // Each media type returned by Next belongs to the caller and is deleted even when
          // describing it throws.
          rtl::ScopeExit freeType([mt] { QBDSDeleteMediaType(mt); });
          // The heading is made with the first type, so a pin that offers none gets no empty
          // branch.
          if (!typesNode)
            typesNode = pins->AddChild(pinNode, "Media Types");
          pins->AddChild(typesNode, DSGetMediaTypeDescription(*mt))->SetStateIndex(MediaPicture(*mt));
        }
      }
      // The list still holds the names of the filter or the previous pin and is emptied before
      // this pin uses it.
      names->Clear();
      DSGetInterfaceNames(pin.get(), names);
      if (names->Count() > 0)
        AddNames(pins, pins->AddChild(pinNode, "Known Interfaces"), names);
    }
  } catch (...) {
  }
}

// No code in the class assigns these control fields. They are reached through the names listed
// here, so a name and its member have to change together.
FV_PUBLISHED(TDSFilterSelectForm,
  .Field("TreeView", &TDSFilterSelectForm::TreeView)
  .Field("Splitter1", &TDSFilterSelectForm::Splitter1)
  .Field("PageControl1", &TDSFilterSelectForm::PageControl1)
  .Field("TabSheet1", &TDSFilterSelectForm::TabSheet1)
  .Field("PinTreeView", &TDSFilterSelectForm::PinTreeView)
  .Field("TabSheet2", &TDSFilterSelectForm::TabSheet2)
  .Field("InfoTreeView", &TDSFilterSelectForm::InfoTreeView)
  .Field("Panel1", &TDSFilterSelectForm::Panel1)
  .Field("Panel2", &TDSFilterSelectForm::Panel2)
  .Field("OKButton", &TDSFilterSelectForm::OKButton)
  .Field("CancelButton", &TDSFilterSelectForm::CancelButton)
  .Field("ImageList1", &TDSFilterSelectForm::ImageList1)
  .Field("PinImageList", &TDSFilterSelectForm::PinImageList)
  .Method("TreeViewChange", &TDSFilterSelectForm::TreeViewChange)
  .Method("TreeViewDblClick", &TDSFilterSelectForm::TreeViewDblClick)
  .Method("TreeViewDeletion", &TDSFilterSelectForm::TreeViewDeletion))

bool DSExecuteFilterSelectDialog(const String& ADriverName, String& ASelected) {
  if (!rtl::IsMainThread())
    throw EInvalidOperation("Cannot show the filter selection outside the main thread");
  TDSFilterSelectForm* form = TDSFilterSelectForm::CreateEx(nullptr, ADriverName);
  rtl::ScopeExit freeForm([form] { form->Free(); });
  // On any result but OK the caller's ASelected keeps its old value.
  if (form->ShowModal() != mrOk)
    return false;
  ASelected = form->GetSlected();
  return true;
}

namespace {
void DSFilterSelectFormInitialize() { RegisterClass(TDSFilterSelectForm::StaticClassInfo()); }
}  // namespace

constinit const rtl::Unit DSFilterSelectFormUnit{"DSFilterSelectFormUnit", &DSFilterSelectFormInitialize, nullptr, {}};
