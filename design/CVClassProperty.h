// Editor bases of the pin framework's design package (units CVClassProperty
// and CVDesignSelectionsList of CorvaneDsn).
//
// TCVComponentEditor: a component editor whose context menu is a verb list the
// subclass builds (InitMenu, then AddMenuItem per verb); GetIProperty finds a
// published property's editor by name. TCVClassPropertyEditor: an editor for
// an object that is not itself a published property; the subclass gives its
// name, attributes, sub-properties, value and type, the base is harmless for
// the rest. TCVDesignerSelectionList: a selection the subclasses fill.
//
// Ownership: the editor holds its verbs; GetIProperty's result is counted.
// Main thread only.
#pragma once

#include "platform/designer/DesignEditors.h"

#include <functional>
#include <vector>

class TCVComponentEditor : public TComponentEditor {
public:
  using TComponentEditor::TComponentEditor;
  int GetVerbCount() override { return static_cast<int>(FMenu.size()); }
  String GetVerb(int Index) override;       // EListError when out of range
  void ExecuteVerb(int Index) override;     // runs the verb's handler

  void InitMenu() { FMenu.clear(); }
  void AddMenuItem(const String& Caption, std::function<void()> Handler);
  // The editor of AComponent's published property APropName of one of the
  // kinds (all kinds when empty); false and nil when there is none.
  bool GetIProperty(TComponent* AComponent, TTypeKinds AKinds, Ref<IProperty>& AProperty, const String& APropName);
  // Enumeration callback: keeps the property named FFindName.
  void AGetPropProc(const Ref<IProperty>& AProp);

protected:
  Ref<IProperty> FFoundProperty;
  String FFindName;

private:
  struct TVerb {
    String Caption;
    std::function<void()> Handler;
  };
  std::vector<TVerb> FMenu;
};

class TCVClassPropertyEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  bool AllEqual() override { return true; }
  bool AutoFill() override { return false; }
  void Edit() override {}
  int GetEditLimit() override { return 0; }
  bool GetIsDefault() override { return true; }
  bool HasInstance(TPersistent*) override { return false; }
  void Revert() override {}
  void SetValue(const String&) override {}
  void GetValues(const TGetStrProc&) override {}
  bool ValueAvailable() override { return true; }
  void Activate() override {}
};

class TCVDesignerSelectionList : public TDesignerSelections {};
