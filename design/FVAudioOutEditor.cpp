// Editors of the wave-out output.
#include "design/FVAudioOutEditor.h"

#include "audio/FVAudioOut.h"

// Supplies device names for the wave-out output's inspector rows and a menu verb that opens its
// device dialog. Both lists end in FVListDeviceNames, which hands over nothing for a null device.
// The component editor fills its menu in the constructor, and its verb calls Edit, so both ways in
// share one path.
void TFVAudioOutDeviceEditor::GetValues(const TGetStrProc& Proc) {
  // Handed over before the cast, so this entry appears even when no device is found.
  Proc("Default");
  FVListDeviceNames(dynamic_cast<TFVAudioOutDevice*>(GetComponent(0)), Proc);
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
  // The item does not list devices itself: the way leads from item to collection to the device
  // property owning it. If a step fails the list is empty, yet SetValue still takes a typed name.
  auto* items = item ? dynamic_cast<TFVAudioOutDeviceItems*>(item->Collection()) : nullptr;
  FVListDeviceNames(items ? items->GetOwnerProperty() : nullptr, Proc);
}

TFVAudioOutComponentEditor::TFVAudioOutComponentEditor(TComponent* AComponent, const Ref<IDesigner>& ADesigner)
    : TCVComponentEditor(AComponent, ADesigner) {
  InitMenu();
  AddMenuItem("Select &Audio Device ...", [this] { Edit(); });
}

void TFVAudioOutComponentEditor::Edit() {
  auto* out = dynamic_cast<TFVAudioOut*>(Component());
  // The order of the tests matters: the dialog opens only when there is a device, and the designer
  // is told only after the dialog returns true. Without a designer the dialog still opens.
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
