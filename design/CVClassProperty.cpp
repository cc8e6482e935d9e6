// Editor bases of the pin framework's design package.
#include "design/CVClassProperty.h"

#include "rtl/SysUtils.h"

// Keeps a component's context menu as a list of captions with handlers, and finds one published
// property's editor by name. A verb's index is its position in FMenu, so it follows the order of
// the AddMenuItem calls. The lookup shares its wanted name and its result with the enumeration
// callback through two fields, so one editor serves one search at a time.
String TCVComponentEditor::GetVerb(int Index) {
  if (Index < 0 || Index >= GetVerbCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return FMenu[Index].Caption;
}

void TCVComponentEditor::ExecuteVerb(int Index) {
  if (Index < 0 || Index >= GetVerbCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  auto handler = FMenu[Index].Handler;  // the handler may rebuild the menu
  if (handler)
    handler();
}

void TCVComponentEditor::AddMenuItem(const String& Caption, std::function<void()> Handler) {
  FMenu.push_back({Caption, std::move(Handler)});
}

// The comparison ignores case; if several properties match, the last one enumerated is kept.
void TCVComponentEditor::AGetPropProc(const Ref<IProperty>& AProp) {
  if (AProp && SameText(AProp->GetName(), FFindName))
    FFoundProperty = AProp;
}

bool TCVComponentEditor::GetIProperty(TComponent* AComponent, TTypeKinds AKinds, Ref<IProperty>& AProperty,
                                      const String& APropName) {
  FFoundProperty = nullptr;
  FFindName = APropName;
  AProperty = nullptr;
  if (!AComponent)
    return false;
  Ref<IDesignerSelections> sel = Make<TCVDesignerSelectionList, IDesignerSelections>();
  sel->Add(AComponent);
  GetComponentProperties(sel, AKinds.Empty() ? tkAny : AKinds, Designer(),
                         [this](const Ref<IProperty>& p) { AGetPropProc(p); });
  AProperty = FFoundProperty;
  // Drops the editor's own reference, so the field does not keep the property alive after the
  // search.
  FFoundProperty = nullptr;
  return static_cast<bool>(AProperty);
}
