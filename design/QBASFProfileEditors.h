// Editors of the Windows Media profile and of the broadcast component (unit
// QBASFProfileEditors of FonvelBasicDsn): the profile's file name with an
// open-file dialog for profile files, and the broadcast component's verb
// "Select ASF &Profile ..." that opens that same dialog.
//
// TFVNestedPropertyVerbEditor is the component editor whose verb opens the
// dialog of a property nested in one of the component's published
// properties (the filter component's verb uses it too).
//
// Ownership: the dialog is made, shown and freed within Edit. Main thread only.
#pragma once

#include <functional>

#include "design/CVClassProperty.h"

class TOpenDialog;

class TQBASFProfileFileNameEdit : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paDialog}; }
  String GetValue() override { return GetStrValue(); }
  void SetValue(const String& Value) override { SetStrValue(Value); }
  // Shows an open-file dialog for profiles; a confirmed file becomes the value.
  void Edit() override;
  virtual String GetDefaultExtension() { return "prx"; }
  virtual String GetFilter() { return "Windows Media Encoder Profiles (*.prx)|*.prx|All files (*.*)|*.*"; }
};

class TFVNestedPropertyVerbEditor : public TCVComponentEditor {
public:
  using TCVComponentEditor::TCVComponentEditor;

protected:
  // Runs Edit of the property AInner inside the component's published
  // property AOuter; nothing when either is missing.
  void EditNestedProperty(const String& AOuter, const String& AInner);
};

class TPXASFBroadcastComponentEditor : public TFVNestedPropertyVerbEditor {
public:
  TPXASFBroadcastComponentEditor(TComponent* AComponent, const Ref<IDesigner>& ADesigner);
  // "FileName" inside "Profile".
  void Edit() override;
};

// Makes the open-file dialog the profile editor shows (the class library's
// own when none is installed); the dialog is the editor's to free. Returns
// the factory installed before. Exported with a C name, so a host or a test
// can reach it in the loaded package.
using TQBASFProfileDialogFactory = std::function<TOpenDialog*()>;
extern "C" __attribute__((visibility("default"))) void QBASFSetProfileDialogFactory(
    const TQBASFProfileDialogFactory* Factory, TQBASFProfileDialogFactory* Previous);

namespace QBASFProfileEditors {
void Register();
}
