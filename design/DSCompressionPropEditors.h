// Editors of DirectShow compression items (unit DSCompressionPropEditors of
// FonvelBasicDsn): the compressor's name chosen from the item's category,
// and its configuration dialog ("Config...", or "[ No Config ]" read-only
// when the compressor has none).
#pragma once

#include "platform/designer/DesignEditors.h"

class TDSCompressorHandleEdit : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override { return {paValueList, paSortList}; }
  // The names the edited item lists (its GetCompressorList).
  void GetValues(const TGetStrProc& Proc) override;
};

class TGZDSCompressorConfigEdit : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  // Dialog when the item's compressor has a configuration dialog, else read-only.
  TPropertyAttributes GetAttributes() override;
  String GetValue() override;
  void Edit() override;

private:
  // Asks the item again only when its compressor changed since last time.
  void RefreshCache();

  String FDeviceName;
  bool FHasDialog = false;
};

namespace DSCompressionPropEditors {
void Register();
}
