// Editors of the GDI+ font property objects.
//
// TTRFontNameProperty: the "Name" of TQBGPBasicFont and its descendants. Its
// drop-down list holds the installed TrueType families (fontconfig, TrueType
// outlines only), sorted without regard to case, each once; an entry shows
// the name and " - " in the list's font, then "(ABC)" in that family. Entry
// heights are measured once per font list: heights above the one the list
// offers are kept in a cache, and once every listed font is measured the
// cache alone answers. The list is enumerated again on each drop-down and
// replaced (cache emptied) only when the installed families changed.
// TTRFontPropertyEditor: TQBGPFont as a whole: its sub-properties, and the
// font dialog (name, size, style and colour; the brush keeps its alpha).
//
// Threads: the designer's main thread only; the unit-level lists have no lock.
#pragma once

#include <vector>

#include "controls/QBGDIPlusProperties.h"
#include "platform/designer/DesignEditors.h"

class TTRFontNameProperty : public TStringProperty, public ICustomPropertyListDrawing {
public:
  FV_INTERFACES(IProperty, ICustomPropertyListDrawing)
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override;
  void GetValues(const TGetStrProc& Proc) override;
  void ListMeasureWidth(const String& Value, TCanvas* ACanvas, int& AWidth) override;
  void ListMeasureHeight(const String& Value, TCanvas* ACanvas, int& AHeight) override;
  void ListDrawValue(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;
};

class TTRFontPropertyEditor : public TClassProperty {
public:
  using TClassProperty::TClassProperty;
  TPropertyAttributes GetAttributes() override;
  void Edit() override;
};

// The installed TrueType families as the name editor lists them: sorted
// without regard to case, duplicates (in any case) dropped. Each call reads
// fontconfig's configuration (FONTCONFIG_FILE...) and font directories anew.
std::vector<String> TREnumTrueTypeFamilies();

// The colour a font dialog's colour (red in the low byte) gives a brush whose
// colour was AOld: the dialog's red, green and blue with AOld's alpha.
TAlphaColor TRFontDialogColorToARGB(TAlphaColor AOld, TColor ADialogColor);

namespace TRFontPropertyEditor {
void Register();
void Finalize();
}  // namespace TRFontPropertyEditor
