// The DMO layer of the run time: the module "msdmo.dll" (DMORegister,
// DMOEnum, DMOGetName, DMOGetTypes, DMOUnregister and the Mo* media type
// helpers) over an in-process registry, and the LADSPA effect plugins of the
// machine as DMOs of DMOCATEGORY_AUDIO_EFFECT. Programs reach it through the
// wrappers of directshow/GZDirectShow.h and CoCreateInstance; nothing but a
// program's start (which runs dmo::DmoUnit) and the tests include this header.
//
// Ownership: plugin libraries stay loaded until the unit ends; a media object
// made from a plugin holds its own plugin instances and frees them with
// itself. Scale points and other values handed out here are copies.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "directshow/GZDirectShow.h"
#include "rtl/UnitInit.h"

namespace dmo {

// The class identifier of the DMO of the LADSPA plugin with this unique id:
// {<id as 8 hex digits>-4C41-4453-5041-444D4F46564C}, the same everywhere.
GUID LadspaClassId(std::uint32_t uniqueId);
// The plugin id in a class identifier of that form; false for any other.
bool LadspaIdFromClassId(const GUID& clsid, std::uint32_t& uniqueId);

// The directories searched, in order: /usr/lib/ladspa, /usr/local/lib/ladspa,
// then those added here. A directory added after the unit started is searched
// at once; plugins with an id already listed are skipped.
void AddPluginDirectory(const String& directory);
// The RDF directory searched for scale points (/usr/share/ladspa/rdf unless set
// before the unit starts).
void SetRdfDirectory(const String& directory);

// Scale points of integer control ports read from LADSPA RDF files, keyed by
// (plugin id, port index), in file order.
struct ScalePoint {
  float Value = 0;
  String Label;
};
using ScalePointMap = std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<ScalePoint>>;
// Adds the points of one RDF text; false (nothing added) for text that is not
// well-formed XML. Points of ports not named "&ladspa;<id>.<port>" are ignored.
bool ReadRdfScalePoints(std::string_view text, ScalePointMap& points);

// The unit: registers "msdmo.dll" and, after searching the plugin
// directories, one class per plugin with 1 or 2 audio inputs and as many
// outputs.
extern const rtl::Unit DmoUnit;

}  // namespace dmo
