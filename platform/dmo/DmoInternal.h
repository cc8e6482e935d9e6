// Private to platform/dmo: the plugin list, the parameter descriptions built
// from port hints and the envelope of one parameter.
#pragma once

#include <ladspa.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dmo/DmoApi.h"

namespace dmo {

// One control input of a plugin as a DMO parameter.
struct ParamDesc {
  unsigned long Port = 0;
  MP_TYPE Type = MPT_FLOAT;
  String Label;  // the port name
  String Unit;   // a short trailing "(unit)" or "[unit]" of the name
  LADSPA_PortRangeHintDescriptor Hints = 0;
  float Lower = 0, Upper = 0;  // as the plugin gives them (before the rate)
  std::vector<String> EnumTexts;  // MPT_ENUM: one per integer from Min up
  // Bounds and neutral value at a sample rate.
  void Range(double rate, float& minValue, float& maxValue, float& neutral) const;
  MP_CAPS Caps() const;
};

struct Plugin {
  const LADSPA_Descriptor* Descriptor = nullptr;
  std::uint32_t Id = 0;
  String Name;
  GUID ClassId{};
  std::vector<unsigned long> AudioIn, AudioOut;
  std::vector<ParamDesc> Params;
  std::vector<unsigned long> ControlOut;
  long LatencyPort = -1;  // a control output named "latency", -1 when none
};

// The module's media-type copy (the plugin's pUnk counted again) and release.
HRESULT MoCopyEntry(AM_MEDIA_TYPE* pmtDest, const AM_MEDIA_TYPE* pmtSrc);
HRESULT MoFreeEntry(AM_MEDIA_TYPE* pmt);

// Makes the media object of a plugin (the class factory of its class id).
HRESULT CreateLadspaObject(const Plugin* plugin, IUnknown* outer, REFIID iid, void** obj);

// The splitting of a trailing unit off a port name ("Delay (ms)" -> "ms");
// empty when the name has none or it is longer than 12 characters.
String UnitOfName(const String& name);

// ------------------------------------------------------------- envelopes
// The value of a curve from v0 to v1 at x in 0..1 (MP_CURVE_*): jump gives v1,
// linear v0 + (v1 - v0) x, square x^2, inverse square sqrt(x), sine
// (sin((x - 1/2) pi) + 1) / 2 as the fraction of the way.
float CurveValue(MP_CURVE_TYPE curve, float v0, float v1, double x);

struct Segment {
  REFERENCE_TIME Start = 0, End = 0;
  float V0 = 0, V1 = 0;
  MP_CURVE_TYPE Curve = MP_CURVE_JUMP;
  MP_FLAGS Flags = MPF_ENVLP_STANDARD;
  bool BeginResolved = false;  // a begin flag's start value was taken
};

// The segments of one parameter, kept sorted by start; a segment added over
// others (their ranges overlap) replaces them.
class Envelope {
public:
  void Add(const Segment& s);
  // Removes every segment that meets start..end.
  void Flush(REFERENCE_TIME start, REFERENCE_TIME end);
  void Clear() { FSegments.clear(); }
  bool Empty() const { return FSegments.empty(); }
  const std::vector<Segment>& Segments() const { return FSegments; }
  // The value at time t; current is the parameter's value just before t
  // (kept when no segment has started yet, and taken as a begin value).
  // Moving: whether a non-jump curve is under way at t.
  float ValueAt(long double t, float current, float neutral, bool& moving);
  // The segment starts and ends in (from, to): where a run is cut.
  void Boundaries(long double from, long double to, std::vector<long double>& out) const;

private:
  std::vector<Segment> FSegments;
};

}  // namespace dmo
