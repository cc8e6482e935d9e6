// Editors of DirectShow compression items.
#include "design/DSCompressionPropEditors.h"

#include "media/FVDSCompression.h"

// Serves two inspector rows of a DirectShow compression item: a list of compressor names, and a
// row that opens the compressor's configuration dialog. Both editors work on the first selected
// component and treat one of another class as having nothing to offer. The configuration editor's
// attributes, text and dialog each go through RefreshCache first, so they agree on one stored
// answer.
void TDSCompressorHandleEdit::GetValues(const TGetStrProc& Proc) {
  auto* item = dynamic_cast<TDSCompressionItem*>(GetComponent(0));
  if (!item)
    return;
  TStringList names;
  item->GetCompressorList(&names);
  for (Integer i = 0; i < names.Count(); ++i)
    Proc(names.Strings(i));
}

void TGZDSCompressorConfigEdit::RefreshCache() {
  auto* item = dynamic_cast<TDSCompressionItem*>(GetComponent(0));
  const String name = item ? item->DeviceName() : String();
  if (name == FDeviceName)
    return;
  // Reached only when the name differs from the stored one, for example after "A" became "B". A
  // missing item gives an empty name and a false flag.
  FHasDialog = item && item->HasDialog();
  FDeviceName = name;
}

TPropertyAttributes TGZDSCompressorConfigEdit::GetAttributes() {
  RefreshCache();
  return FHasDialog ? TPropertyAttributes{paDialog} : TPropertyAttributes{paReadOnly};
}

String TGZDSCompressorConfigEdit::GetValue() {
  RefreshCache();
  return FHasDialog ? "Config..." : "[ No Config ]";
}

void TGZDSCompressorConfigEdit::Edit() {
  RefreshCache();
  auto* item = dynamic_cast<TDSCompressionItem*>(GetComponent(0));
  if (FHasDialog && item && item->ShowDialog())
    Modified();
}

namespace DSCompressionPropEditors {
void Register() {
  RegisterPropertyEditor(TypeInfoOf<String>(), &TDSCompressionItem::StaticClassInfo(), "Compressor",
                         PropertyEditorClass<TDSCompressorHandleEdit>());
  // The null class and empty name bind this editor to the property type itself, whichever class
  // publishes it.
  RegisterPropertyEditor(&TDSCompressionItemParams::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TGZDSCompressorConfigEdit>());
}
}  // namespace DSCompressionPropEditors
