// Forms that hold real pins: links stored on both ends, pin lists, links to
// forms that are not loaded (placeholders), state groups and the GUID texts
// of state converters. The input is one or two form texts separated by a NUL
// byte, read in that order; what loads is written out and read again.
// Nothing may raise but EReadError, and no sanitizer may report.
//
// With FV_WRITE_SEEDS=<folder> in the environment the target writes forms of
// linked components made by the writer itself there and exits: the seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "pins/CVPins.h"
#include "rtl/Filer.h"

namespace {

constexpr GUID IPF = GUID::Literal("{7B0E5C31-2A44-4F1D-8E62-1D4E3F5A7B91}");
constexpr GUID IPG = GUID::Literal("{7B0E5C32-2A44-4F1D-8E62-1D4E3F5A7B92}");

using fuzzcommon::Check;

TCVNotifyResult Drop(TCVPin*, ICVStream*, PDataTypeID, const OpRef&, TCVNotifyState) { return 0; }

template <class Base, const GUID& Type>
class TTyped : public Base {
public:
  explicit TTyped(TComponent* AOwner) : Base(AOwner) { this->AddType(Type); }
  bool ImplementsStream(const GUID& id) const override { return id == Type; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override { return 0; }
};

class TFzSource : public TTyped<TCVSourcePin, IPF> {
  FV_CLASS(TFzSource, TCVSourcePin)
  using TTyped::TTyped;
};
class TFzSink : public TTyped<TCVSinkPin, IPF> {
  FV_CLASS(TFzSink, TCVSinkPin)
  using TTyped::TTyped;
};
class TFzState : public TTyped<TCVStatePin, IPF> {
  FV_CLASS(TFzState, TCVStatePin)
  using TTyped::TTyped;
};
class TFzOtherSink : public TTyped<TCVSinkPin, IPG> {
  FV_CLASS(TFzOtherSink, TCVSinkPin)
  using TTyped::TTyped;
};
FV_PUBLISHED(TFzSource, )
FV_PUBLISHED(TFzSink, )
FV_PUBLISHED(TFzState, )
FV_PUBLISHED(TFzOtherSink, )

// Converts the one type into the other (what a state converter names).
class TFzConverter : public TCVFormatConverter {
  FV_CLASS(TFzConverter, TCVFormatConverter)
  class TIn : public TTyped<TCVSinkPin, IPF> {
  public:
    explicit TIn(TFzConverter* c) : TTyped(c) {}
  };
  class TOut : public TTyped<TCVSourcePin, IPG> {
  public:
    explicit TOut(TFzConverter* c) : TTyped(c) {}
  };
  TFzConverter() { SetPins(Create<TIn>(this), Create<TOut>(this)); }
};
FV_PUBLISHED(TFzConverter, )

// Form roots descend from a class named TCustomForm.
class TCustomForm : public TComponent {
  FV_CLASS(TCustomForm, TComponent)
  using TComponent::TComponent;
};
FV_PUBLISHED(TCustomForm, )
class TFzForm : public TCustomForm {
  FV_CLASS(TFzForm, TCustomForm)
  using TCustomForm::TCustomForm;
};
FV_PUBLISHED(TFzForm, )

// Outputs, inputs, a state pin, an owning pin list and a pin of the other type.
class TFzBox : public TComponent {
  FV_CLASS(TFzBox, TComponent)
  explicit TFzBox(TComponent* AOwner)
      : TComponent(AOwner),
        Out1(Create<TFzSource>(this)),
        In1(Create<TFzSink>(this)),
        In2(Create<TFzSink>(this)),
        State1(Create<TFzState>(this)),
        Other(Create<TFzOtherSink>(this)),
        Inputs(Create<TCVPinList>(this, true)) {}
  void BeforeDestruction() override {
    Inputs.reset();
    Out1.reset();
    In1.reset();
    In2.reset();
    State1.reset();
    Other.reset();
    TComponent::BeforeDestruction();
  }
  PinPtr<TFzSource> Out1;
  PinPtr<TFzSink> In1, In2;
  PinPtr<TFzState> State1;
  PinPtr<TFzOtherSink> Other;
  std::unique_ptr<TCVPinList, TObjectFree> Inputs;
};
FV_PUBLISHED(TFzBox, .Prop("Out1", [](const TFzBox& c) { return c.Out1.get(); })
                         .Prop("In1", [](const TFzBox& c) { return c.In1.get(); })
                         .Prop("In2", [](const TFzBox& c) { return c.In2.get(); })
                         .Prop("State1", [](const TFzBox& c) { return c.State1.get(); })
                         .Prop("Other", [](const TFzBox& c) { return c.Other.get(); })
                         .Prop("Inputs", [](const TFzBox& c) { return c.Inputs.get(); }))

using FormPtr = std::unique_ptr<TComponent, TObjectFree>;

FormPtr NewForm(const String& name) {
  FormPtr f(Create<TFzForm>(nullptr));
  f->SetName(name);
  return f;
}

TFzBox* AddBox(TComponent* form, const String& name) {
  auto* b = Create<TFzBox>(form);
  b->SetName(name);
  return b;
}

// Forms made by the writer: links within a form and across two, a pin list,
// state groups, one through a converter.
void WriteSeeds(const std::string& dir) {
  auto save = [&](const char* name, const String& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  };
  FormPtr f1 = NewForm("Form1"), f2 = NewForm("Form2");
  auto* a = AddBox(f1.get(), "A");
  auto* b = AddBox(f1.get(), "B");
  auto* c = AddBox(f2.get(), "C");
  Check(a->Out1->Connect(b->In1.get()));
  Check(a->Out1->Connect(c->In2.get()));
  for (int i = 0; i < 3; ++i)
    b->Inputs->Add(Create<TFzSink>(b));
  Check(b->Inputs->GetPin(2)->Connect(c->Out1.get()));
  Check(a->State1->Connect(b->State1.get()));
  Check(c->State1->Connect(a->State1.get()));
  Check(b->Other->Connect(a->State1.get()));  // through the converter
  String t1 = WriteComponentToText(f1.get()), t2 = WriteComponentToText(f2.get());
  save("one_form.txt", t1);
  save("two_forms.txt", t1 + String(1, '\0') + t2);
  save("two_forms_reversed.txt", t2 + String(1, '\0') + t1);
}

void Setup() {
  CVRegisterStream(IPF, "Fuzz value");
  CVRegisterDefaultHandler(IPF, &Drop);
  CVRegisterStream(IPG, "Other fuzz value");
  CVRegisterDefaultHandler(IPG, &Drop);
  CVRegisterTypeConverter(IPF, IPG, CVConverterClass<TFzConverter>());
  RegisterClasses({&TFzForm::StaticClassInfo(), &TFzBox::StaticClassInfo()});
}

FormPtr Load(const String& text) {
  FormPtr f(Create<TFzForm>(nullptr));
  TReadOptions opts;
  opts.Limits = fuzzcommon::FormLimits();
  ReadComponentFromText(text, f.get(), opts);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  if (const char* dir = std::getenv("FV_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<String> texts;
  std::size_t cut = all.find('\0');
  texts.emplace_back(all.substr(0, cut));
  if (cut != std::string_view::npos)
    texts.emplace_back(all.substr(cut + 1));
  std::vector<String> written;
  {
    std::vector<FormPtr> forms;
    for (const String& t : texts) {
      try {
        forms.push_back(Load(t));
      } catch (const EReadError&) {
      }
    }
    for (const auto& f : forms)
      written.push_back(WriteComponentToText(f.get()));
  }
  // What was written reads again, in the same order.
  {
    std::vector<FormPtr> again;
    for (const String& t : written)
      again.push_back(Load(t));
  }
  // Freeing the forms dissolved every group and left no placeholder behind.
  if (std::getenv("FV_FUZZ_VERBOSE"))
    for (TCVBasicPin* p : CVUnloadedPins().Snapshot())
      std::fprintf(stderr, "placeholder left: %s\n", p->GetFullName(true).c_str());
  Check(TCVStateDispatcher::Groups(false).empty() && TCVStateDispatcher::Groups(true).empty());
  Check(CVUnloadedPins().Count() == 0);
  return 0;
}
