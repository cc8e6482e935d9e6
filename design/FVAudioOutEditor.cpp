// Editors of the wave-out output.
#include "design/FVAudioOutEditor.h"

#include <memory>

#include "audio/FVAudioOut.h"
#include "rtl/Lists.h"

namespace {
void FVAudioOutListDevices(const TFVAudioOutDevice* Device, const TGetStrProc& Proc) {
  if (!Device)
    return;
  std::unique_ptr<TStringList, TObjectFree> list(Create<TStringList>());
  Device->GetDeviceList(list.get());
  for (Integer i = 0; i < list->Count(); ++i)
    Proc(list->Strings(i));
}
}  // namespace

void TFVAudioOutDeviceEditor::GetValues(const TGetStrProc& Proc) {
  Proc("Default");
  FVAudioOutListDevices(dynamic_cast<TFVAudioOutDevice*>(GetComponent(0)), Proc);
}

String TFVAudioOutDeviceItemEditor::GetValue() {
  auto* item = dynamic_cast<TFVAudioOutDeviceItem*>(GetComponent(0));
  return item ? item->DeviceName() : String();
}

void TFVAudioOutDeviceItemEditor::SetValue(const String& Value) {
  if (auto* item = dynamic_cast<TFVAudioOutDeviceItem*>(GetComponent(0))) {
    item->SetDeviceName(Value);
    Modified();
  }
}

void TFVAudioOutDeviceItemEditor::GetValues(const TGetStrProc& Proc) {
  auto* item = dynamic_cast<TFVAudioOutDeviceItem*>(GetComponent(0));
  auto* items = item ? dynamic_cast<TFVAudioOutDeviceItems*>(item->Collection()) : nullptr;
  FVAudioOutListDevices(items ? items->GetOwnerProperty() : nullptr, Proc);
}

TFVAudioOutComponentEditor::TFVAudioOutComponentEditor(TComponent* AComponent, const Ref<IDesigner>& ADesigner)
    : TCVComponentEditor(AComponent, ADesigner) {
  InitMenu();
  AddMenuItem("Select &Audio Device ...", [this] { Edit(); });
}

void TFVAudioOutComponentEditor::Edit() {
  auto* out = dynamic_cast<TFVAudioOut*>(Component());
  if (out && out->Device() && out->Device()->ShowDeviceSelctDialog() && Designer())
    Designer()->Modified();
}

namespace FVAudioOutEditor {
void Register() {
  RegisterPropertyEditor(TypeInfoOf<String>(), &TFVAudioOutDevice::StaticClassInfo(), "DeviceName",
                         PropertyEditorClass<TFVAudioOutDeviceEditor>());
  RegisterPropertyEditor(TypeInfoOf<String>(), &TFVAudioOutDeviceItem::StaticClassInfo(), "DeviceName",
                         PropertyEditorClass<TFVAudioOutDeviceItemEditor>());
  RegisterComponentEditor(&TFVAudioOut::StaticClassInfo(), ComponentEditorClass<TFVAudioOutComponentEditor>());
}
}  // namespace FVAudioOutEditor
