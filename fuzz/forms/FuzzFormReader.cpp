// Form-file reader: any text either loads or raises EReadError; what loads is
// written back as text that loads again, and printed values parse back to the
// same values.
#include "fuzz/FuzzCommon.h"
#include "rtl/Filer.h"
#include "rtl/tests/FormTestClasses.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace formtest;

namespace {

using fuzzcommon::Check;

bool SameTokens(const rtl::TFormTokens& a, const rtl::TFormTokens& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.Kind != y.Kind || x.Type != y.Type || x.Int != y.Int || x.Set != y.Set || x.ClassName != y.ClassName)
      return false;
    bool isFloat = x.Kind == rtl::TFormToken::Value &&
                   (x.Type == vaExtended || x.Type == vaSingle || x.Type == vaDate || x.Type == vaCurrency ||
                    x.Type == vaDouble);
    if (!isFloat && x.Str != y.Str)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    RegisterIdents();
    return true;
  }();
  (void)once;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const TFormLimits limits = fuzzcommon::FormLimits();

  // The text layer: parse, print, parse again.
  try {
    rtl::TFormTokens tokens = rtl::ParseFormText(text, limits);
    String printed = rtl::FormatFormText(tokens);
    rtl::TFormTokens again = rtl::ParseFormText(printed);
    Check(SameTokens(tokens, again));
  } catch (EReadError&) {
  }

  // The component layer, into a form with known classes.
  std::unique_ptr<TForm1, TObjectFree> form(Create<TForm1>(nullptr));
  TReadOptions opts;
  opts.Limits = limits;
  String written;
  try {
    ReadComponentFromText(text, form.get(), opts);
    written = WriteComponentToText(form.get());
  } catch (EReadError&) {
    Check(form->ComponentCount() == 0 && !form->Label1 && !form->FVWavePlayer1 && !form->FVAudioOut1);
    return 0;
  }
  std::unique_ptr<TForm1, TObjectFree> copy(Create<TForm1>(nullptr));
  try {
    ReadComponentFromText(written, copy.get());
  } catch (EReadError&) {
    Check(false);
  }
  return 0;
}
