// Editors of the wave-out output (unit FVAudioOutEditor of FonvelBasicDsn):
// the device name's list ("Default" and the installed wave-out devices), an
// alternative device's list (the owning device property's devices), and the
// component's verb "Select &Audio Device ...".
#pragma once

#include <memory>

#include "design/CVClassProperty.h"
#include "rtl/Lists.h"

// Hands each device name Device lists (its GetDeviceList) to Proc; nothing
// without a device. Serves the wave-out and the DirectShow device editors.
template <class TDevice>
void FVListDeviceNames(TDevice* Device, const TGetStrProc& Proc) {
  if (!Device)
    return;
  std::unique_ptr<TStringList, TObjectFree> list(Create<TStringList>());
  Device->GetDeviceList(list.get());
  for (Integer i = 0; i < list->Count(); ++i)
    Proc(list->Strings(i));
}

class TFVAudioOutDeviceEditor : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override { return {paValueList, paRevertable}; }
  void GetValues(const TGetStrProc& Proc) override;
};

class TFVAudioOutDeviceItemEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paValueList, paRevertable}; }
  String GetValue() override;
  void SetValue(const String& Value) override;
  void GetValues(const TGetStrProc& Proc) override;
};

class TFVAudioOutComponentEditor : public TCVComponentEditor {
public:
  TFVAudioOutComponentEditor(TComponent* AComponent, const Ref<IDesigner>& ADesigner);
  void Edit() override;
};

namespace FVAudioOutEditor {
void Register();
}
