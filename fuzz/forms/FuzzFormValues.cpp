// The value paths of forms: binary {hex} blobs through DefineBinaryProperty
// (as the stored "Data" and "FormatData" of later components), floats, dates,
// booleans, 64-bit integers, events, component references and GUID texts,
// read from text, from a stream or from a file (the first byte picks). What
// loads is written, and the written text reads back and writes the same.
//
// With FV_WRITE_SEEDS=<folder> in the environment the target writes a form
// made by the writer there and exits: the seed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "rtl/Filer.h"
#include "rtl/Streams.h"

namespace {

using fuzzcommon::Check;

// A blob stored through DefineBinaryProperty.
void DefineBlob(TFiler* Filer, const char* Name, std::vector<Byte>& Blob) {
  Filer->DefineBinaryProperty(
      Name,
      [&Blob](TStream* s) {
        Blob.resize(static_cast<std::size_t>(s->Size()));
        s->ReadBuffer(Blob.data(), static_cast<Int64>(Blob.size()));
      },
      [&Blob](TStream* s) { s->WriteBuffer(Blob.data(), static_cast<Int64>(Blob.size())); }, !Blob.empty());
}

class TFzValues : public TComponent {
  FV_CLASS(TFzValues, TComponent)
  explicit TFzValues(TComponent* AOwner) : TComponent(AOwner) {}
  String Text;
  Extended Precise = 0;
  double Gain = 0;  // floats start at 0, the value the writer leaves out
  TDateTime When = 0;
  Int64 Big = 0;
  bool Flag = false;
  TFzValues* Buddy = nullptr;
  TEventHandler<void(TObject*)> OnChange;
  std::vector<Byte> Data, FormatData;
  GUID Id{};
  bool HasId = false;
  void DefineProperties(TFiler* Filer) override {
    TComponent::DefineProperties(Filer);
    DefineBlob(Filer, "Data", Data);
    DefineBlob(Filer, "FormatData", FormatData);
    Filer->DefineProperty(
        "Id",
        [this](TReader* r) {
          Id = StringToGUID(r->ReadString());
          HasId = true;
        },
        [this](TWriter* w) { w->WriteString(GUIDToString(Id)); }, HasId);
  }
};
FV_PUBLISHED(TFzValues,
  .Prop("Text", &TFzValues::Text)
  .Prop("Precise", &TFzValues::Precise)
  .Prop("Gain", &TFzValues::Gain)
  .Prop("When", &TFzValues::When).Type(TypeInfo_TDateTime())
  .Prop("Big", &TFzValues::Big)
  .Prop("Flag", &TFzValues::Flag).Default(false)
  .Prop("Buddy", &TFzValues::Buddy, &TFzValues::Buddy)
  .Prop("OnChange", &TFzValues::OnChange))

class TFzValuesForm : public TComponent {
  FV_CLASS(TFzValuesForm, TComponent)
  using TComponent::TComponent;
  TFzValues* First = nullptr;
  void FirstChange(TObject*) {}
};
FV_PUBLISHED(TFzValuesForm,
  .Field("First", &TFzValuesForm::First)
  .Method("FirstChange", &TFzValuesForm::FirstChange))

using FormPtr = std::unique_ptr<TFzValuesForm, TObjectFree>;

TReadOptions Options() {
  TReadOptions o;
  o.Limits = fuzzcommon::FormLimits();
  return o;
}

void WriteSeed(const std::string& dir) {
  FormPtr form(Create<TFzValuesForm>(nullptr));
  form->SetName("Form");
  auto* a = Create<TFzValues>(form.get());
  a->SetName("First");
  auto* b = Create<TFzValues>(form.get());
  b->SetName("Second");
  a->Text = "it's";
  a->Precise = 1.0L / 3;
  a->Gain = -2.5e-7;
  a->When = 45000.75;
  a->Big = -9000000000000LL;
  a->Flag = true;
  a->Buddy = b;
  a->OnChange = TEventHandler<void(TObject*)>([](TObject*) {}, "FirstChange");
  a->Data = {0x52, 0x49, 0x46, 0x46, 0x00, 0xFF};
  a->FormatData = {1, 0, 2, 0, 0x44, 0xAC, 0, 0};
  a->Id = GUID::Literal("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  a->HasId = true;
  b->Buddy = a;
  // One byte ahead of the text: the way it is read (0 text, 1 stream, 2 file).
  for (char how : {'\0', '\1', '\2'})
    std::ofstream(dir + "/values_" + std::to_string(how) + ".txt", std::ios::binary)
        << how << WriteComponentToText(form.get());
}

FormPtr Read(char how, std::string_view text) {
  FormPtr form(Create<TFzValuesForm>(nullptr));
  switch (how % 3) {
    case 0:
      ReadComponentFromText(text, form.get(), Options());
      break;
    case 1: {
      std::unique_ptr<TStringStream, TObjectFree> s(Create<TStringStream>(String(text)));
      ReadComponentFromStream(s.get(), form.get(), Options());
      break;
    }
    default: {
      static const std::string path = fuzzcommon::ScratchFile("fuzz_form_values", ".txt");
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
      ReadComponentFromFile(path, form.get(), Options());
      break;
    }
  }
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterClasses({&TFzValues::StaticClassInfo(), &TFzValuesForm::StaticClassInfo()});
  if (const char* dir = std::getenv("FV_WRITE_SEEDS")) {
    WriteSeed(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  const char how = static_cast<char>(data[0]);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  String written;
  try {
    FormPtr form = Read(how, text);
    written = WriteComponentToText(form.get());
  } catch (const EReadError&) {
    return 0;
  } catch (const EFOpenError&) {
    return 0;
  }
  // What was written reads again and writes the same text.
  String again;
  try {
    FormPtr form = Read(how, written);
    again = WriteComponentToText(form.get());
  } catch (const EReadError&) {
    Check(false);
  }
  if (again != written)
    std::fprintf(stderr, "written:\n%s\nwritten again:\n%s\n", written.c_str(), again.c_str());
  Check(again == written);
  return 0;
}
