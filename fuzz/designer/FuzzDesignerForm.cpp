// Form text opened in the designer (a form file from outside): any text
// loads or raises EReadError and leaves the designer's form as it was; what
// loads is saved as text that loads again (to the same text, after the one
// change the format's unwritten values allow). The form's classes carry
// properties of every kind, handlers, a sub-object and an icon (binary data
// decoded on reading).
#include <cstdint>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/tests/DesignerTestClasses.h"
#include "platform/vcl/Graphics.h"
#include "rtl/Filer.h"
#include "rtl/TypInfo.h"

using fuzzcommon::Check;

namespace {

// A component with an icon, as a form holds one.
class TFuzzIconHolder : public TComponent {
  FV_CLASS(TFuzzIconHolder, TComponent)
  explicit TFuzzIconHolder(TComponent* AOwner) : TComponent(AOwner) {}
  TIcon* Icon() const { return FIcon.get(); }
  Integer Tag2 = 0;
  std::unique_ptr<TIcon, TObjectFree> FIcon{Create<TIcon>()};
};

}  // namespace

FV_PUBLISHED(TFuzzIconHolder, .Prop("Icon", &TFuzzIconHolder::Icon).Prop("Tag2", &TFuzzIconHolder::Tag2))

void DsnTestRegisterClasses() {
  RegisterClasses({&TDsnTestForm::StaticClassInfo(), &TDsnTestComp::StaticClassInfo(),
                   &TDsnTestOther::StaticClassInfo(), &TFuzzIconHolder::StaticClassInfo()});
}

namespace {

// A 2 x 2 icon of one 32-bit image (BGRA rows bottom-up, then the mask).
std::vector<Byte> TinyIcon() {
  std::vector<Byte> d;
  auto u16 = [&](unsigned v) { d.push_back(Byte(v)); d.push_back(Byte(v >> 8)); };
  auto u32 = [&](unsigned v) { u16(v & 0xFFFF); u16(v >> 16); };
  u16(0), u16(1), u16(1);
  d.push_back(2), d.push_back(2), d.push_back(0), d.push_back(0);
  u16(1), u16(32), u32(40 + 16 + 8), u32(22);
  u32(40), u32(2), u32(4), u16(1), u16(32), u32(0), u32(16 + 8), u32(0), u32(0), u32(0), u32(0);
  u32(0xFFFF0000u), u32(0x00000000u), u32(0x8000FF00u), u32(0xFF0000FFu);
  u32(0), u32(0);
  return d;
}

// The designer's own texts: an empty form, and one with a component of
// each class, values of each kind, handlers and an icon.
void WriteSeeds(TFormDesigner* d, const std::string& dir) {
  auto save = [&](const char* name) {
    const String text = d->SaveToText();
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    Check(f != nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  d->GetRoot()->SetName("DsnTestForm");
  save("empty.form");
  auto* comp = static_cast<TDsnTestComp*>(d->CreateComponent(&TDsnTestComp::StaticClassInfo(), nullptr, 8, 16, 0, 0));
  d->RenameComponent(comp, "Comp1");
  comp->Count = -7;
  comp->Argb = 0x80FF2040u;
  comp->Plain = 4000000000u;
  comp->Paint = clBlue;
  comp->Caption = "Caption 'quoted' \xc3\xa9";
  comp->Mode = dmRecord;
  comp->Active = true;
  comp->GetSub()->Size = 12;
  comp->GetSub()->Weight = 0.25;
  SetMethodProp(comp, GetPropInfo(comp, "OnChange"), d->CreateMethod("Comp1Change", TypeInfoOf<TNotifyEvent>()));
  SetMethodProp(comp, GetPropInfo(comp, "OnStop"), d->CreateMethod("Comp1Stop", TypeInfoOf<TNotifyEvent>()));
  auto* other = static_cast<TDsnTestOther*>(d->CreateComponent(&TDsnTestOther::StaticClassInfo(), nullptr, 0, 0, 0, 0));
  other->Count = 3;
  other->Caption = "line\r\nbreak";
  other->Level = -1.5e-3;
  auto* holder = static_cast<TFuzzIconHolder*>(d->CreateComponent(&TFuzzIconHolder::StaticClassInfo(), nullptr, 0, 0, 0, 0));
  holder->Icon()->SetData(TinyIcon());
  holder->Tag2 = 99;
  save("components.form");
}

Ref<TFormDesigner> TheDesigner;  // one for the whole run

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DsnTestRegisterClasses();
  TheDesigner = Make<TFormDesigner>(TDsnTestForm::StaticClassInfo());
  if (const char* dir = std::getenv("FV_WRITE_SEEDS")) {
    WriteSeeds(TheDesigner.get(), dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFormDesigner* designer = TheDesigner.get();
  const String text(reinterpret_cast<const char*>(data), size);
  const String before = designer->SaveToText();
  TComponent* root = designer->GetRoot();
  try {
    designer->LoadFromText(text);
  } catch (const EReadError&) {
    Check(designer->GetRoot() == root);
    Check(designer->SaveToText() == before);
    return 0;
  }
  // A float of 0 or an empty string is not written (the form format's rule),
  // so a class whose own default differs reads it back as that default: the
  // first text saved may change once; the one after it must not.
  designer->LoadFromText(designer->SaveToText());
  const String saved = designer->SaveToText();
  designer->LoadFromText(saved);
  Check(designer->SaveToText() == saved);
  return 0;
}
