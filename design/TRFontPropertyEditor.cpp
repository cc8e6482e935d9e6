/*
 * Provides two property editors: a list of TrueType family names, each with a sample in its own
 * font, and a font dialog for whole font objects. GetValues refreshes the shared family list from
 * fontconfig and drops the stored heights when the list has changed; ListMeasureHeight then fills
 * them in as entries are measured. This state is global and has no lock, so calls must not run in
 * parallel. Finalize releases it.
 */
#include "design/TRFontPropertyEditor.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <memory>

#include "design/TremsaBasicUnits.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

// The families of the last enumeration, each with its mark (measured).
struct TRFontListEntry {
  String Name;
  // Set once the height was taken, even if it was not above the offered one and so has no entry in
  // TRFontHeightCache.
  bool Measured = false;
};
std::unique_ptr<std::vector<TRFontListEntry>> TRFontList;
// Upper-cased font name -> measured height, for heights above the offered one.
std::unique_ptr<std::map<String, int>> TRFontHeightCache;
// True once every list entry is measured; ListMeasureHeight then relies on the cache alone.
bool TRFontListComplete = false;

std::map<String, int>& TRFontHeights() {
  if (!TRFontHeightCache)
    TRFontHeightCache = std::make_unique<std::map<String, int>>();
  return *TRFontHeightCache;
}

// Gives -1 for an unknown name and also before the first enumeration. Case is ignored, as in the
// upper-cased cache keys.
int TRFontIndexOf(const String& Name) {
  if (!TRFontList)
    return -1;
  for (std::size_t i = 0; i < TRFontList->size(); ++i)
    if (SameText((*TRFontList)[i].Name, Name))
      return static_cast<int>(i);
  return -1;
}

// Runs Body with the canvas's font named AName, then puts the name back.
template <class F>
void TRWithFontName(TCanvas* ACanvas, const String& AName, F&& Body) {
  const String old = ACanvas->Font()->Name();
  ACanvas->Font()->SetName(AName);
  // Restores the name even when Body throws.
  rtl::ScopeExit back([&] { ACanvas->Font()->SetName(old); });
  Body();
}

}  // namespace

std::vector<String> TREnumTrueTypeFamilies() {
  // A configuration of its own, read now: fonts added or removed since the
  // last call count (fontconfig's shared one looks again only now and then).
  std::vector<String> names;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config)
    return names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  rtl::ScopeExit release([&] {
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
  });
  FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (!set)
    return names;
  // Declared after the other guard, so the set is freed before the configuration it came from.
  rtl::ScopeExit freeSet([&] { FcFontSetDestroy(set); });
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    // The text belongs to the font set, so it is copied into a String here. Fonts without a family
    // name are skipped.
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family && *family)
      names.emplace_back(reinterpret_cast<const char*>(family));
  }
  // std::unique merges neighbours only, so names differing just in case must first be sorted
  // together; the stable sort keeps the spelling listed first.
  std::stable_sort(names.begin(), names.end(),
                   [](const String& a, const String& b) { return CompareText(a, b) < 0; });
  names.erase(std::unique(names.begin(), names.end(), [](const String& a, const String& b) { return SameText(a, b); }),
              names.end());
  return names;
}

// The dialog colour has red in its low byte and no alpha, so red and blue change places and alpha
// comes from AOld: 0x80112233 with dialog colour 0x0000FF gives 0x80FF0000.
TAlphaColor TRFontDialogColorToARGB(TAlphaColor AOld, TColor ADialogColor) {
  const Cardinal ref = ColorToRGB(ADialogColor);
  const Cardinal rgb = ((ref & 0xFF) << 16) | (ref & 0xFF00) | ((ref >> 16) & 0xFF);
  return (AOld & 0xFF000000u) | rgb;
}

// ------------------------------------------------------ TTRFontNameProperty
TPropertyAttributes TTRFontNameProperty::GetAttributes() {
  return {paValueList, paMultiSelect, paSortList, paRevertable};
}

void TTRFontNameProperty::GetValues(const TGetStrProc& Proc) {
  std::vector<String> names = TREnumTrueTypeFamilies();
  // False on the first call too, so the list exists by the final loop even when no font was found.
  // An unchanged list keeps its marks and heights.
  bool same = TRFontList && TRFontList->size() == names.size();
  for (std::size_t i = 0; same && i < names.size(); ++i)
    same = (*TRFontList)[i].Name == names[i];
  if (!same) {
    auto list = std::make_unique<std::vector<TRFontListEntry>>();
    for (String& n : names)
      list->push_back({std::move(n), false});
    TRFontList = std::move(list);
    TRFontListComplete = false;
    TRFontHeights().clear();
  }
  for (const TRFontListEntry& e : *TRFontList)
    Proc(e.Name);
}

// Adds to the width passed in. The separator is measured in the canvas's current font and the
// sample in the listed one, just as ListDrawValue draws them.
void TTRFontNameProperty::ListMeasureWidth(const String& Value, TCanvas* ACanvas, int& AWidth) {
  int sample = 0;
  TRWithFontName(ACanvas, Value, [&] { sample = ACanvas->TextWidth("(ABC)"); });
  AWidth += ACanvas->TextWidth(" - ") + sample + 2;
}

// Measures a listed font once and afterwards answers from the cache, where a missing entry means
// that the offered height is enough. Offered 16, a sample of 20 gives 22, which is cached and
// returned; a sample of 12 gives 14, so nothing is cached and 16 stays.
void TTRFontNameProperty::ListMeasureHeight(const String& Value, TCanvas* ACanvas, int& AHeight) {
  auto& cache = TRFontHeights();
  const String key = UpperCase(Value);
  if (TRFontListComplete) {
    if (auto it = cache.find(key); it != cache.end())
      AHeight = it->second;
    return;
  }
  const int index = TRFontIndexOf(Value);
  if (index >= 0 && (*TRFontList)[static_cast<std::size_t>(index)].Measured) {
    if (auto it = cache.find(key); it != cache.end())
      AHeight = it->second;
    return;
  }
  int h = 0;
  TRWithFontName(ACanvas, Value, [&] { h = ACanvas->TextHeight("(ABC)") + 2; });
  // Must run before AHeight is raised below, or the comparison would fail and the height would not
  // be cached.
  if (index >= 0) {
    if (AHeight < h)
      cache[key] = h;
    (*TRFontList)[static_cast<std::size_t>(index)].Measured = true;
  }
  if (AHeight < h)
    AHeight = h;
  if (TRFontList)
    TRFontListComplete = std::all_of(TRFontList->begin(), TRFontList->end(),
                                     [](const TRFontListEntry& e) { return e.Measured; });
}

void TTRFontNameProperty::ListDrawValue(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool) {
  const String s = Value + " - ";
  const int w = ACanvas->TextWidth(s), h = ACanvas->TextHeight(s);
  ACanvas->TextRect(ARect, ARect.Left + 2, ARect.Top + (ARect.Bottom - ARect.Top - h) / 2, s);
  TRect sample = ARect;
  sample.Left += w + 2;
  // Starting one pixel down matches the 2 pixels added in ListMeasureHeight: one above the sample,
  // one below.
  TRWithFontName(ACanvas, Value, [&] { ACanvas->TextRect(sample, sample.Left + 2, ARect.Top + 1, "(ABC)"); });
}

// ---------------------------------------------------- TTRFontPropertyEditor
TPropertyAttributes TTRFontPropertyEditor::GetAttributes() {
  return {paSubProperties, paDialog, paMultiSelect, paReadOnly};
}

void TTRFontPropertyEditor::Edit() {
  // A null or different object ends the edit with nothing changed.
  auto* f = dynamic_cast<TQBGPFont*>(GetObjectValue());
  if (!f)
    return;
  std::unique_ptr<TFontDialog, TObjectFree> dialog(Create<TFontDialog>(Application()));
  TFont* df = dialog->Font();
  df->SetName(f->Name());
  // The dialog shows whole sizes only.
  const Integer shownSize = static_cast<Integer>(Round(f->Size()));
  // shownSize is compared again after the dialog: 10.4 is shown as 10 and stays 10.4 if 10 comes
  // back, while 12 replaces it.
  df->SetSize(shownSize);
  TFontStyles style;
  const TQBGPFontStyles fs = f->Style();
  if (fs.Contains(gfsBold))
    style.Include(fsBold);
  if (fs.Contains(gfsItalic))
    style.Include(fsItalic);
  if (fs.Contains(gfsUnderline))
    style.Include(fsUnderline);
  if (fs.Contains(gfsStrikeout))
    style.Include(fsStrikeOut);
  df->SetStyle(style);
  df->SetColor(static_cast<TColor>(ARGBToColorRef(f->Brush()->Color())));
  dialog->Options.Include(fdTrueTypeOnly);
  dialog->Options.Include(fdForceFontExist);
  if (!dialog->Execute())
    return;
  f->SetName(df->Name());
  // A size the user left as shown keeps its fraction.
  if (df->Size() != shownSize)
    f->SetSize(static_cast<Single>(df->Size()));
  // Built up from an empty set, so a style switched off in the dialog is also removed from the
  // font.
  TQBGPFontStyles chosen;
  const TFontStyles ds = df->Style();
  if (ds.Contains(fsBold))
    chosen.Include(gfsBold);
  if (ds.Contains(fsItalic))
    chosen.Include(gfsItalic);
  if (ds.Contains(fsUnderline))
    chosen.Include(gfsUnderline);
  if (ds.Contains(fsStrikeOut))
    chosen.Include(gfsStrikeout);
  f->SetStyle(chosen);
  f->Brush()->SetColor(TRFontDialogColorToARGB(f->Brush()->Color(), df->Color()));
  Modified();
}

// ------------------------------------------------------------ registration
namespace TRFontPropertyEditor {

void Register() {
  RegisterPropertyEditor(TypeInfoOf<String>(), &TQBGPBasicFont::StaticClassInfo(), "Name",
                         PropertyEditorClass<TTRFontNameProperty>());
  // With a null class, this editor serves TQBGPFont properties whatever class declares them.
  RegisterPropertyEditor(&TQBGPFont::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TTRFontPropertyEditor>());
}

// The flag must be reset along with the cache; otherwise ListMeasureHeight would take the empty
// cache as complete and stop measuring.
void Finalize() {
  TRFontList.reset();
  TRFontHeightCache.reset();
  TRFontListComplete = false;
}

}  // namespace TRFontPropertyEditor

namespace {
// Nothing reads this constant; its initialiser hands over both functions during static
// initialisation.
[[maybe_unused]] const bool TRFontPropertyEditorJoined =
    TremsaJoinUnit(&TRFontPropertyEditor::Register, &TRFontPropertyEditor::Finalize);
}  // namespace
