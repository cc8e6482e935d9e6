// Envelopes of the media parameters: segments sorted by start, the curves of
// the parameter interface and the points where a run of the plugin is cut.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/dmo/DmoInternal.h"

namespace dmo {

// Holds the timed value changes of one parameter and answers what the value is at a given moment.
// Add keeps the list free of overlaps and in start order, which ValueAt relies on when it stops at
// the first segment that starts after t. Inside a segment the fraction of the way goes to
// CurveValue; after its end the last value holds until the next segment starts. Boundaries gives
// the times at which a caller has to ask again.
float CurveValue(MP_CURVE_TYPE curve, float v0, float v1, double x) {
  x = std::clamp(x, 0.0, 1.0);
  double f = x;
  switch (curve) {
    case MP_CURVE_JUMP: return v1;
    case MP_CURVE_LINEAR: f = x; break;
    case MP_CURVE_SQUARE: f = x * x; break;
    case MP_CURVE_INVSQUARE: f = std::sqrt(x); break;
    case MP_CURVE_SINE: f = (std::sin((x - 0.5) * std::numbers::pi) + 1.0) * 0.5; break;
  }
  return static_cast<float>(v0 + (static_cast<double>(v1) - v0) * f);
}

void Envelope::Add(const Segment& s) {
  // The later segment holds where two overlap (a shared end point is no overlap).
  std::erase_if(FSegments, [&](const Segment& x) {
    return x.Start == s.Start || (x.Start < s.End && s.Start < x.End);
  });
  auto at = std::upper_bound(FSegments.begin(), FSegments.end(), s,
                             [](const Segment& a, const Segment& b) { return a.Start < b.Start; });
  FSegments.insert(at, s);
}

void Envelope::Flush(REFERENCE_TIME start, REFERENCE_TIME end) {
  std::erase_if(FSegments, [&](const Segment& x) { return x.Start <= end && x.End >= start; });
}

float Envelope::ValueAt(long double t, float current, float neutral, bool& moving) {
  moving = false;
  Segment* found = nullptr;
  for (Segment& s : FSegments) {
    if (static_cast<long double>(s.Start) > t)
      break;
    found = &s;
  }
  if (!found)
    return current;
  Segment& s = *found;
  // This also keeps a segment of zero length away from the division below.
  if (t >= static_cast<long double>(s.End) || s.Curve == MP_CURVE_JUMP)
    return s.V1;
  // A begin flag replaces V0 at the first query inside the segment and not again; taking current
  // at each query would restart the curve from its own output.
  if (!s.BeginResolved) {
    if (s.Flags & MPF_ENVLP_BEGIN_CURRENTVAL)
      s.V0 = current;
    else if (s.Flags & MPF_ENVLP_BEGIN_NEUTRALVAL)
      s.V0 = neutral;
    s.BeginResolved = true;
  }
  moving = true;
  const long double x = (t - s.Start) / static_cast<long double>(s.End - s.Start);
  return CurveValue(s.Curve, s.V0, s.V1, static_cast<double>(x));
}

void Envelope::Boundaries(long double from, long double to, std::vector<long double>& out) const {
  for (const Segment& s : FSegments) {
    if (s.Start > from && s.Start < to)
      out.push_back(s.Start);
    if (s.End > from && s.End < to)
      out.push_back(s.End);
  }
}

}  // namespace dmo
