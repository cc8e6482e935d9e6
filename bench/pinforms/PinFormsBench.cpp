// Loading a form with 100 components and 200 pin links from its text.
//   pinforms_load100/ours: the form with its stored links ("Form",
//     "SinkPins", "SourcePin"); every link is restored, half of them through
//     placeholders (the far component comes later in the file).
//   pinforms_load100/peer: the same components from a text of the same size
//     without pin properties (a string property of the same length stands in),
//     so that the ratio shows what restoring the links costs.
// Each iteration reads the form into a new root and frees it.
#include <benchmark/benchmark.h>

#include <random>

#include "pins/CVPins.h"
#include "rtl/Filer.h"
#include "pins/tests/PinTestKit.h"

namespace {

using pintest::SendThrough;

constexpr GUID IBench = GUID::Literal("{3B7E5A10-2C4D-4E6F-8A9B-0C1D2E3F4A5B}");

template <class Base>
class TBenchPin : public Base {
public:
  explicit TBenchPin(TComponent* AOwner) : Base(AOwner) { this->AddType(IBench); }
  bool ImplementsStream(const GUID& id) const override { return id == IBench; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override { return 0; }
};
class TBenchSource : public TBenchPin<TCVSourcePin> {
  FV_CLASS(TBenchSource, TCVSourcePin)
  using TBenchPin::TBenchPin;
};
class TBenchSink : public TBenchPin<TCVSinkPin> {
  FV_CLASS(TBenchSink, TCVSinkPin)
  using TBenchPin::TBenchPin;
};
FV_PUBLISHED(TBenchSource, )
FV_PUBLISHED(TBenchSink, )

class TCustomForm : public TComponent {
  FV_CLASS(TCustomForm, TComponent)
  using TComponent::TComponent;
};
FV_PUBLISHED(TCustomForm, )
class TBenchForm : public TCustomForm {
  FV_CLASS(TBenchForm, TCustomForm)
  using TCustomForm::TCustomForm;
};
FV_PUBLISHED(TBenchForm, )

class TBenchBox : public TComponent {
  FV_CLASS(TBenchBox, TComponent)
  explicit TBenchBox(TComponent* AOwner)
      : TComponent(AOwner),
        Out1(Create<TBenchSource>(this)),
        Out2(Create<TBenchSource>(this)),
        In1(Create<TBenchSink>(this)),
        In2(Create<TBenchSink>(this)) {}
  void BeforeDestruction() override {
    Out1.reset();
    Out2.reset();
    In1.reset();
    In2.reset();
    TComponent::BeforeDestruction();
  }
  PinPtr<TBenchSource> Out1, Out2;
  PinPtr<TBenchSink> In1, In2;
  String Note;
};
FV_PUBLISHED(TBenchBox, .Prop("Out1", [](const TBenchBox& c) { return c.Out1.get(); })
                            .Prop("Out2", [](const TBenchBox& c) { return c.Out2.get(); })
                            .Prop("In1", [](const TBenchBox& c) { return c.In1.get(); })
                            .Prop("In2", [](const TBenchBox& c) { return c.In2.get(); })
                            .Prop("Note", &TBenchBox::Note))

struct Texts {
  String withLinks, withoutLinks;
  Texts() {
    CVRegisterStream(IBench, "Bench value");
    CVRegisterDefaultHandler(IBench, &SendThrough);
    RegisterClasses({&TBenchForm::StaticClassInfo(), &TBenchBox::StaticClassInfo()});
    std::unique_ptr<TComponent, TObjectFree> form(Create<TBenchForm>(nullptr));
    form->SetName("Form1");
    std::vector<TBenchBox*> boxes;
    for (int i = 0; i < 100; ++i) {
      auto* b = Create<TBenchBox>(form.get());
      b->SetName("Component" + IntToStr(i));
      boxes.push_back(b);
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 100; ++i)
      for (TBenchSink* sink : {boxes[i]->In1.get(), boxes[i]->In2.get()}) {
        int j = static_cast<int>(rng() % 99);
        TBenchBox* from = boxes[j >= i ? j + 1 : j];
        sink->Connect(rng() % 2 ? from->Out1.get() : from->Out2.get());
      }
    withLinks = WriteComponentToText(form.get());
    // The peer's text: each component's pin lines replaced by one string of
    // the same length.
    String out;
    size_t pos = 0;
    while (pos < withLinks.size()) {
      size_t eol = withLinks.find('\n', pos);
      String line = withLinks.substr(pos, eol - pos + 1);
      pos = eol + 1;
      if (line.rfind("  object ", 0) == 0) {
        out += line;
        size_t pinsLen = 0;
        while (pos < withLinks.size() && withLinks.compare(pos, 6, "  end\n") != 0) {
          size_t e = withLinks.find('\n', pos);
          pinsLen += e - pos + 1;
          pos = e + 1;
        }
        String note(pinsLen > 20 ? pinsLen - 20 : 1, 'x');
        out += "    Note = '" + note + "'\n";
        continue;
      }
      out += line;
    }
    withoutLinks = out;
  }
};

const Texts& TheTexts() {
  static Texts t;
  return t;
}

void Load(benchmark::State& state, const String& text, bool checkLinks) {
  for (auto _ : state) {
    std::unique_ptr<TComponent, TObjectFree> form(Create<TBenchForm>(nullptr));
    ReadComponentFromText(text, form.get());
    if (checkLinks) {
      auto* b = static_cast<TBenchBox*>(form->Components(0));
      if (!b->In1->GetSourcePin() || CVUnloadedPins().Count() != 0) {
        state.SkipWithError("links not restored");
        break;
      }
    }
    benchmark::DoNotOptimize(form.get());
  }
}

void Ours(benchmark::State& state) { Load(state, TheTexts().withLinks, true); }
void Peer(benchmark::State& state) { Load(state, TheTexts().withoutLinks, false); }

BENCHMARK(Ours)->Name("pinforms_load100/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Peer)->Name("pinforms_load100/peer")->Unit(benchmark::kMillisecond);

}  // namespace
