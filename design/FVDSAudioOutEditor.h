// Editors of the DirectShow audio output (unit FVDSAudioOutEditor of
// FonvelBasicDsn): device names ("Default", "None" and the audio renderers),
// alternative devices (the owning device property's renderers), the
// component's verb "Select &Audio Device ...", and the input switches'
// summary and dialog.
#pragma once

#include "design/CVClassProperty.h"

class TDSDeviceItemEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paValueList, paRevertable}; }
  String GetValue() override;
  void SetValue(const String& Value) override;
};
class TFVDSAudioOutDeviceItemEditor : public TDSDeviceItemEditor {
public:
  using TDSDeviceItemEditor::TDSDeviceItemEditor;
  void GetValues(const TGetStrProc& Proc) override;
};
class TFVDSAudioOutDeviceEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paValueList, paRevertable}; }
  String GetValue() override;
  void SetValue(const String& Value) override;
  void GetValues(const TGetStrProc& Proc) override;
};
class TFVDSAudioOutComponentEditor : public TCVComponentEditor {
public:
  TFVDSAudioOutComponentEditor(TComponent* AComponent, const Ref<IDesigner>& ADesigner);
  void Edit() override;
};
// "(Use Current Input)" or "[" + the enabled inputs + "]", wrapped as
// "[ ... , Link Related ]" when related inputs are linked.
class TFVDSSwitchesEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paDialog}; }
  String GetValue() override;
  void Edit() override;
};

namespace FVDSAudioOutEditor {
void Register();
}
