// The plugin search: every shared object of the plugin directories that has
// ladspa_descriptor, each descriptor with 1 or 2 audio inputs and as many
// outputs, its control inputs described from the port hints and the RDF scale
// points.
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/dmo/DmoInternal.h"

namespace dmo {
namespace {

// Turns the LADSPA libraries on disk into Plugin records and hands the new ones on to be
// registered as media objects. SearchPlugins reads the scale points first, because Describe needs
// them to build enumerations, then walks the directories not searched yet. One mutex guards the
// shared list, and it is released before RegisterPluginDmos runs. Raw Plugin pointers leave this
// code, so ForgetPlugins moves the records to a retired list instead of destroying them.
// ParamDesc::Range derives a parameter's limits and neutral value from its hints and the sample
// rate.
constexpr float kOpenBound = 1.0e6f;  // the bound of an open side of a range

// Lower-case without surrounding blanks.
String DmoLowerTrim(const String& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  String r = s.substr(b, e - b);
  for (char& c : r)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// A port needs exactly one direction and exactly one kind, so one flagged both input and output is
// refused, as is one without a name.
bool ValidPort(const LADSPA_Descriptor* d, unsigned long i) {
  const LADSPA_PortDescriptor p = d->PortDescriptors[i];
  const bool in = LADSPA_IS_PORT_INPUT(p), out = LADSPA_IS_PORT_OUTPUT(p);
  const bool ctl = LADSPA_IS_PORT_CONTROL(p), aud = LADSPA_IS_PORT_AUDIO(p);
  return in != out && ctl != aud && d->PortNames && d->PortNames[i];
}

// The plugin of d, or false when it is no effect this layer can run.
bool Describe(const LADSPA_Descriptor* d, const ScalePointMap& points, Plugin& p) {
  if (!d || !d->Name || !d->instantiate || !d->connect_port || !d->run || !d->cleanup || !d->PortDescriptors ||
      !d->PortRangeHints || d->PortCount > 4096)
    return false;
  // p is filled while the ports are read, so after a false return it holds a partial record that
  // the caller must discard.
  p = Plugin{};
  p.Descriptor = d;
  p.Id = static_cast<std::uint32_t>(d->UniqueID);
  p.Name = d->Name;
  p.ClassId = LadspaClassId(p.Id);
  for (unsigned long i = 0; i < d->PortCount; ++i) {
    if (!ValidPort(d, i))
      return false;
    const LADSPA_PortDescriptor pd = d->PortDescriptors[i];
    if (LADSPA_IS_PORT_AUDIO(pd)) {
      (LADSPA_IS_PORT_INPUT(pd) ? p.AudioIn : p.AudioOut).push_back(i);
      continue;
    }
    if (LADSPA_IS_PORT_OUTPUT(pd)) {
      p.ControlOut.push_back(i);
      // The first match wins, and the comparison ignores case and outer blanks, so "Latency "
      // counts too.
      if (p.LatencyPort < 0 && DmoLowerTrim(d->PortNames[i]) == "latency")
        p.LatencyPort = static_cast<long>(i);
      continue;
    }
    const LADSPA_PortRangeHint& h = d->PortRangeHints[i];
    ParamDesc pr;
    pr.Port = i;
    pr.Label = d->PortNames[i];
    pr.Unit = UnitOfName(pr.Label);
    pr.Hints = h.HintDescriptor;
    pr.Lower = h.LowerBound;
    pr.Upper = h.UpperBound;
    // Only bounds that the hints declare are checked; an undeclared bound may hold anything,
    // because Range ignores it.
    if ((LADSPA_IS_HINT_BOUNDED_BELOW(pr.Hints) && !std::isfinite(pr.Lower)) ||
        (LADSPA_IS_HINT_BOUNDED_ABOVE(pr.Hints) && !std::isfinite(pr.Upper)))
      return false;
    if (LADSPA_IS_HINT_TOGGLED(pr.Hints)) {
      pr.Type = MPT_BOOL;
    } else if (LADSPA_IS_HINT_INTEGER(pr.Hints)) {
      pr.Type = MPT_INT;
      float lo = 0, hi = 0, neutral = 0;
      // The rate passed here has no effect on the enumeration below, which leaves out ports whose
      // bounds scale with the rate.
      pr.Range(44100, lo, hi, neutral);
      auto it = points.find({p.Id, static_cast<std::uint32_t>(i)});
      const double first = std::ceil(lo), last = std::floor(hi);
      // The width limit keeps open ranges out: with no bounds, first is -1000000 and last is
      // 1000000, far more than 1024 steps. Without it the loop would look up a label for each of
      // them.
      if (it != points.end() && !LADSPA_IS_HINT_SAMPLE_RATE(pr.Hints) && last >= first && last - first < 1024) {
        std::vector<String> texts;
        for (double v = first; v <= last; v += 1) {
          auto pt = std::find_if(it->second.begin(), it->second.end(),
                                 [v](const ScalePoint& s) { return s.Value == static_cast<float>(v); });
          // One integer without a label spoils the whole enumeration and the port stays MPT_INT.
          // Bounds 0 to 2 need labels for 0, 1 and 2.
          if (pt == it->second.end() || pt->Label.empty()) {
            texts.clear();
            break;
          }
          texts.push_back(pt->Label);
        }
        if (!texts.empty()) {
          pr.Type = MPT_ENUM;
          pr.EnumTexts = std::move(texts);
        }
      }
    }
    p.Params.push_back(std::move(pr));
  }
  // Mono to mono and stereo to stereo pass; one input with two outputs does not.
  const std::size_t n = p.AudioIn.size();
  return (n == 1 || n == 2) && p.AudioOut.size() == n;
}

struct PluginList {
  std::mutex Mutex;
  std::vector<std::unique_ptr<Plugin>> Plugins;  // with Mutex; sorted by name, id
  // Plugins of an ended unit: objects made from them may still be alive.
  std::vector<std::unique_ptr<Plugin>> Retired;
  // Ids of the plugins in the list, so that the first one found with an id keeps it.
  std::set<std::uint32_t> Ids;
  std::vector<void*> Libraries;
  std::vector<String> Directories{"/usr/lib/ladspa", "/usr/local/lib/ladspa"};
  // Directories already walked; a later search skips them until ForgetPlugins clears this.
  std::vector<String> Searched;
  String RdfDirectory = "/usr/share/ladspa/rdf";
  ScalePointMap Points;
  bool PointsRead = false;
  bool Started = false;
};

PluginList& Plugins() {
  static PluginList list;
  return list;
}

void ReadAllRdf(PluginList& l) {
  if (l.PointsRead)
    return;
  // Set before the directory is opened, so a missing one is not tried again until SetRdfDirectory
  // resets the flag.
  l.PointsRead = true;
  DIR* dir = opendir(l.RdfDirectory.c_str());
  if (!dir)
    return;
  std::vector<String> files;
  while (dirent* e = readdir(dir)) {
    const String n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".rdf") == 0)
      files.push_back(l.RdfDirectory + "/" + n);
  }
  closedir(dir);
  // Sorting makes the result independent of the directory's order: points are appended per file,
  // and Describe takes the first label that fits a value.
  std::sort(files.begin(), files.end());
  for (const String& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ReadRdfScalePoints(text.str(), l.Points);  // a malformed file adds nothing
  }
}

// Searches one directory (with l.Mutex held); new plugins are registered.
void SearchDirectory(PluginList& l, const String& path, std::vector<const Plugin*>& added) {
  DIR* dir = opendir(path.c_str());
  if (!dir)
    return;
  std::vector<String> files;
  while (dirent* e = readdir(dir)) {
    const String n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0)
      files.push_back(path + "/" + n);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  for (const String& f : files) {
    // RTLD_NOW makes a library with unresolved symbols fail here and not in the middle of
    // processing. RTLD_LOCAL keeps the equally named symbols of different plugin libraries apart.
    void* lib = dlopen(f.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
      continue;
    auto fn = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(lib, "ladspa_descriptor"));
    // The index limit ends the loop even for a library that never returns a null descriptor.
    for (unsigned long i = 0; fn && i < 4096; ++i) {
      const LADSPA_Descriptor* d = fn(i);
      if (!d)
        break;
      auto p = std::make_unique<Plugin>();
      // Describe comes first so that a rejected descriptor does not claim its id and block a
      // usable plugin with the same one.
      if (!Describe(d, l.Points, *p) || !l.Ids.insert(p->Id).second)
        continue;  // no effect of ours, or a repeated id
      // The pointer survives the sort below, which moves the unique_ptrs and not the plugins.
      added.push_back(p.get());
      l.Plugins.push_back(std::move(p));
    }
    // A plugin library stays loaded even when none of its plugins is used:
    // what its start allocated stays reachable, and the process's leak check
    // can still name the library.
    if (fn)
      l.Libraries.push_back(lib);
    else
      UnloadLibrary(lib);
  }
  std::stable_sort(l.Plugins.begin(), l.Plugins.end(), [](const auto& a, const auto& b) {
    return a->Name != b->Name ? a->Name < b->Name : a->Id < b->Id;
  });
}

}  // namespace

void RegisterPluginDmos(const std::vector<const Plugin*>& added);  // DmoRegistry.cpp

GUID LadspaClassId(std::uint32_t uniqueId) {
  GUID g = GUID::Literal("{00000000-4C41-4453-5041-444D4F46564C}");
  g.D1 = uniqueId;
  return g;
}

bool LadspaIdFromClassId(const GUID& clsid, std::uint32_t& uniqueId) {
  GUID g = clsid;
  // With D1 cleared, the rest must equal the fixed pattern that LadspaClassId uses; D1 itself is
  // then the id.
  g.D1 = 0;
  if (g != LadspaClassId(0))
    return false;
  uniqueId = clsid.D1;
  return true;
}

String UnitOfName(const String& name) {
  if (name.empty())
    return String();
  const char close = name.back();
  const char open = close == ')' ? '(' : close == ']' ? '[' : 0;
  if (!open)
    return String();
  const std::size_t at = name.rfind(open);
  // The bracket must follow a space and some text: "LFO frequency (Hz)" gives "Hz", while
  // "Gain(dB)" and "(Hz)" give nothing.
  if (at == String::npos || at == 0 || name[at - 1] != ' ')
    return String();
  String unit = name.substr(at + 1, name.size() - at - 2);
  if (unit.empty() || unit.size() > 12)
    return String();
  return unit;
}

void ParamDesc::Range(double rate, float& minValue, float& maxValue, float& neutral) const {
  // With the sample rate hint the bounds are fractions of the rate: an upper bound of 0.5 at 44100
  // becomes 22050.
  const double mul = LADSPA_IS_HINT_SAMPLE_RATE(Hints) ? rate : 1.0;
  const bool below = LADSPA_IS_HINT_BOUNDED_BELOW(Hints), above = LADSPA_IS_HINT_BOUNDED_ABOVE(Hints);
  if (Type == MPT_BOOL) {
    minValue = 0;
    maxValue = 1;
  } else {
    minValue = below ? static_cast<float>(Lower * mul) : -kOpenBound;
    maxValue = above ? static_cast<float>(Upper * mul) : kOpenBound;
    // Keeps the declared bound when it lies beyond the default open one: an upper bound of
    // -2000000 gives -3000000 to -2000000.
    if (!below && above && maxValue <= minValue)
      minValue = maxValue - kOpenBound;
    if (below && !above && maxValue <= minValue)
      maxValue = minValue + kOpenBound;
    // Both bounds declared in reverse order are swapped, since std::clamp below needs lo not above
    // hi.
    if (maxValue < minValue)
      std::swap(minValue, maxValue);
  }
  if (Type == MPT_ENUM) {
    // The texts start at the first whole number in the range, so three texts from 0 end at 2.
    minValue = std::ceil(minValue);
    maxValue = minValue + static_cast<float>(EnumTexts.size()) - 1;
  }
  // The default hints, as the plugin interface defines them.
  const double lo = minValue, hi = maxValue;
  // Logarithms need positive bounds; otherwise the interpolation is linear. Halfway from 100 to
  // 10000 is 1000 on the logarithmic scale and 5050 on the linear one.
  const bool log = LADSPA_IS_HINT_LOGARITHMIC(Hints) && lo > 0 && hi > 0;
  auto between = [&](double f) { return log ? std::exp(std::log(lo) * (1 - f) + std::log(hi) * f) : lo * (1 - f) + hi * f; };
  double v = 0;
  switch (Hints & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: v = lo; break;
    case LADSPA_HINT_DEFAULT_LOW: v = between(0.25); break;
    case LADSPA_HINT_DEFAULT_MIDDLE: v = between(0.5); break;
    case LADSPA_HINT_DEFAULT_HIGH: v = between(0.75); break;
    case LADSPA_HINT_DEFAULT_MAXIMUM: v = hi; break;
    case LADSPA_HINT_DEFAULT_0: v = 0; break;
    case LADSPA_HINT_DEFAULT_1: v = 1; break;
    case LADSPA_HINT_DEFAULT_100: v = 100; break;
    case LADSPA_HINT_DEFAULT_440: v = 440; break;
    default: v = below ? lo : 0; break;
  }
  if (Type == MPT_INT || Type == MPT_ENUM || Type == MPT_BOOL)
    v = std::round(v);
  // Fixed defaults can lie outside the bounds: 440 in a range of 0 to 100 becomes 100.
  v = std::clamp(v, lo, hi);
  neutral = static_cast<float>(v);
}

MP_CAPS ParamDesc::Caps() const {
  // Values between two switch positions or list entries mean nothing, so only jumps are offered.
  if (Type == MPT_BOOL || Type == MPT_ENUM)
    return MP_CAPS_CURVE_JUMP;
  return MP_CAPS_CURVE_JUMP | MP_CAPS_CURVE_LINEAR | MP_CAPS_CURVE_SQUARE | MP_CAPS_CURVE_INVSQUARE |
         MP_CAPS_CURVE_SINE;
}

void SearchPlugins() {
  PluginList& l = Plugins();
  std::vector<const Plugin*> added;
  {
    std::lock_guard g(l.Mutex);
    l.Started = true;
    ReadAllRdf(l);
    for (const String& d : l.Directories)
      if (std::find(l.Searched.begin(), l.Searched.end(), d) == l.Searched.end()) {
        // Marked before the search, so a directory that cannot be opened is not retried by later
        // calls.
        l.Searched.push_back(d);
        SearchDirectory(l, d, added);
      }
  }
  RegisterPluginDmos(added);
}

void ForgetPlugins() {
  PluginList& l = Plugins();
  std::lock_guard g(l.Mutex);
  // Moving the unique_ptr keeps the plugin's address, so pointers captured by class factories and
  // objects stay valid.
  for (auto& p : l.Plugins)
    l.Retired.push_back(std::move(p));
  l.Plugins.clear();
  l.Ids.clear();
  l.Searched.clear();
  l.Started = false;
  // The libraries stay loaded: objects made from them may still be alive.
}

void AddPluginDirectory(const String& directory) {
  PluginList& l = Plugins();
  bool started = false;
  {
    std::lock_guard g(l.Mutex);
    if (std::find(l.Directories.begin(), l.Directories.end(), directory) == l.Directories.end())
      l.Directories.push_back(directory);
    // Copied under the lock and used after it, because SearchPlugins takes the same non-recursive
    // mutex.
    started = l.Started;
  }
  if (started)
    SearchPlugins();
}

void SetRdfDirectory(const String& directory) {
  PluginList& l = Plugins();
  std::lock_guard g(l.Mutex);
  l.RdfDirectory = directory;
  // The new directory is read at the next search; plugins already in the list keep the
  // descriptions they have.
  l.PointsRead = false;
  l.Points.clear();
}

}  // namespace dmo
