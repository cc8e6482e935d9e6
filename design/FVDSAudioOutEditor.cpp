// Editors of the DirectShow audio output.
#include "design/FVDSAudioOutEditor.h"

#include "design/FVAudioOutEditor.h"
#include "directshow/DSCaptureDevice.h"
#include "directshow/DSSources.h"
#include "media/FVDSAudioOut.h"

// Provides the inspector rows and the menu verb of the DirectShow audio output: the device name,
// the names of alternative devices, and a text summary of the input switches. The device editors
// read and write the first selected component and take their lists from FVListDeviceNames. The
// switches editor works on the property's object value instead, showing it as text and changing it
// through its dialog. Changes made through these editors are followed by a Modified call, which
// for dialogs depends on their returning true.
String TDSDeviceItemEditor::GetValue() {
  auto* item = dynamic_cast<TDSDeviceItem*>(GetComponent(0));
  return item ? item->DeviceName() : String();
}

void TDSDeviceItemEditor::SetValue(const String& Value) {
  if (auto* item = dynamic_cast<TDSDeviceItem*>(GetComponent(0))) {
    item->SetDeviceName(Value);
    Modified();
  }
}

void TFVDSAudioOutDeviceItemEditor::GetValues(const TGetStrProc& Proc) {
  auto* item = dynamic_cast<TDSDeviceItem*>(GetComponent(0));
  // The devices belong to the property that owns the collection, so an item outside a
  // TDSAudioOutputDeviceItems collection gets an empty list.
  auto* items = item ? dynamic_cast<TDSAudioOutputDeviceItems*>(item->Collection()) : nullptr;
  FVListDeviceNames(items ? items->GetOwnerProperty() : nullptr, Proc);
}

String TFVDSAudioOutDeviceEditor::GetValue() {
  auto* dev = dynamic_cast<TDSDevice*>(GetComponent(0));
  return dev ? dev->DeviceName() : String();
}

void TFVDSAudioOutDeviceEditor::SetValue(const String& Value) {
  if (auto* dev = dynamic_cast<TDSDevice*>(GetComponent(0))) {
    dev->SetName(Value);
    Modified();
  }
}

void TFVDSAudioOutDeviceEditor::GetValues(const TGetStrProc& Proc) {
  // Both fixed entries come before the cast and so do not depend on a device being found.
  Proc("Default");
  Proc("None");
  FVListDeviceNames(dynamic_cast<TDSDevice*>(GetComponent(0)), Proc);
}

TFVDSAudioOutComponentEditor::TFVDSAudioOutComponentEditor(TComponent* AComponent, const Ref<IDesigner>& ADesigner)
    : TCVComponentEditor(AComponent, ADesigner) {
  InitMenu();
  AddMenuItem("Select &Audio Device ...", [this] { Edit(); });
}

void TFVDSAudioOutComponentEditor::Edit() {
  auto* out = dynamic_cast<TFVDSAudioOut*>(Component());
  // Each test guards the next call, and the designer comes last, so the dialog can open without
  // one.
  if (out && out->AudioOutputDevice() && out->AudioOutputDevice()->ShowDeviceSelctDialog() && Designer())
    Designer()->Modified();
}

// Builds the summary in two steps, the inputs first and the link note around them. With A and C
// enabled out of A, B and C the text is "[A, C]", and with related links "[ [A, C], Link Related
// ]". With nothing enabled it is "[]".
String TFVDSSwitchesEditor::GetValue() {
  auto* sw = dynamic_cast<TDSSwitches*>(GetObjectValue());
  if (!sw)
    return String();
  String text;
  // Using the current input replaces the list, so the enabled flags are not looked at in this
  // case.
  if (sw->UseCurrent()) {
    text = "(Use Current Input)";
  } else {
    text = "[";
    bool first = true;
    for (Integer i = 0; i < sw->GetCount(); ++i) {
      TGZDSCaptureSource* src = sw->GetItem(i);
      if (!src->GetEnabledProp())
        continue;
      // The flag records whether a name has been written; testing i instead would put a comma in
      // front when source 0 is disabled.
      if (!first)
        text += ", ";
      text += src->Name();
      first = false;
    }
    text += "]";
  }
  if (sw->GetLinkRelated())
    text = "[ " + text + ", Link Related ]";
  return text;
}

void TFVDSSwitchesEditor::Edit() {
  auto* sw = dynamic_cast<TDSSwitches*>(GetObjectValue());
  if (sw && sw->ShowDialog())
    Modified();
}

namespace FVDSAudioOutEditor {
void Register() {
  RegisterPropertyEditor(TypeInfoOf<String>(), &TDSAudioOutputDeviceItem::StaticClassInfo(), "DeviceName",
                         PropertyEditorClass<TFVDSAudioOutDeviceItemEditor>());
  RegisterPropertyEditor(TypeInfoOf<String>(), &TDSAudioOutputDevice::StaticClassInfo(), "DeviceName",
                         PropertyEditorClass<TFVDSAudioOutDeviceEditor>());
  RegisterComponentEditor(&TFVDSAudioOut::StaticClassInfo(), ComponentEditorClass<TFVDSAudioOutComponentEditor>());
  // Registered for the TDSSwitches type under any class and property name, unlike the two device
  // names above, which are tied to their classes.
  RegisterPropertyEditor(&TDSSwitches::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TFVDSSwitchesEditor>());
}
}  // namespace FVDSAudioOutEditor
