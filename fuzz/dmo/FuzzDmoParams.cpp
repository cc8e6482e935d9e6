// "DMOInfo", "FloatParameters" and "FloatValues" through the form reader, on a
// component that owns a DMO host whose DMO is not installed: any text loads
// or raises an Exception; what loads is written, read again and written to
// the same text.
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz/FuzzCommon.h"
#include "media/PXDMOSupport.h"
#include "platform/com/ComApi.h"

namespace {

class TFuzzDMOBox : public TQBComponent {
  FV_CLASS(TFuzzDMOBox, TQBComponent)
  explicit TFuzzDMOBox(TComponent* AOwner) : TQBComponent(AOwner) {
    FHost = Create<TPXDMOFilter>(this, FLock, DMOCATEGORY_AUDIO_EFFECT);
  }
  void BeforeDestruction() override {
    FHost->Free();
    TQBComponent::BeforeDestruction();
  }
  void DefineProperties(TFiler* Filer) override {
    TQBComponent::DefineProperties(Filer);
    FHost->DefinePropertiesInt(Filer);
  }
  TPXDMOParameters* Parameters() const { return FHost->Parameters(); }
  void SetParameters(TPXDMOParameters*) {}
  TPXDMOEnvelopeTimeFormat* TimeFormat() const { return FHost->TimeFormat(); }
  void SetTimeFormat(TPXDMOEnvelopeTimeFormat* V) { FHost->SetTimeFormat(V); }

private:
  TPXDMOFilter* FHost;
};

}  // namespace

FV_PUBLISHED(TFuzzDMOBox, .Prop("Parameters", &TFuzzDMOBox::Parameters, &TFuzzDMOBox::SetParameters)
                              .Prop("TimeFormat", &TFuzzDMOBox::TimeFormat, &TFuzzDMOBox::SetTimeFormat))

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    rtl::InitializeUnit(com::ComUnit);
    RegisterClass(TFuzzDMOBox::StaticClassInfo());
    return true;
  }();
  (void)once;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TReadOptions opts;
  opts.Limits = fuzzcommon::FormLimits();
  String written;
  {
    std::unique_ptr<TFuzzDMOBox, TObjectFree> box(Create<TFuzzDMOBox>(nullptr));
    try {
      ReadComponentFromText(text, box.get(), opts);
    } catch (Exception&) {
      return 0;
    }
    written = WriteComponentToText(box.get());
  }
  std::unique_ptr<TFuzzDMOBox, TObjectFree> again(Create<TFuzzDMOBox>(nullptr));
  ReadComponentFromText(written, again.get());
  fuzzcommon::Check(WriteComponentToText(again.get()) == written);
  return 0;
}
