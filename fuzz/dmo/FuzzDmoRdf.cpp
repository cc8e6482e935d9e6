// The LADSPA RDF reader: any text is read or refused; refused text adds
// nothing, and every port read has points.
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzCommon.h"
#include "platform/dmo/DmoApi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  dmo::ScalePointMap points;
  const bool ok = dmo::ReadRdfScalePoints(text, points);
  fuzzcommon::Check(ok || points.empty());
  for (const auto& [key, list] : points)
    fuzzcommon::Check(!list.empty());
  return 0;
}
