// A LADSPA plugin of the tests: a mono gain whose instances cannot be made
// at 11025 Hz, as a plugin refuses a rate it does not support, and of which
// only one instance at a time can be made at 22050 Hz, as a plugin bound to
// one device (or short of memory) refuses one more.
#include <ladspa.h>

#include <atomic>
#include <new>

namespace {

enum Port : unsigned long { Gain, In, Out, PortCount };

constexpr unsigned long kOneInstanceRate = 22050;
std::atomic<bool> gOneInstanceTaken{false};

struct Instance {
  LADSPA_Data* Ports[PortCount] = {};
  bool OneInstance = false;
};

LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long rate) {
  if (rate == 11025)
    return nullptr;
  if (rate == kOneInstanceRate && gOneInstanceTaken.exchange(true))
    return nullptr;
  Instance* p = new (std::nothrow) Instance;
  if (p)
    p->OneInstance = rate == kOneInstanceRate;
  else if (rate == kOneInstanceRate)
    gOneInstanceTaken = false;
  return p;
}
void ConnectPort(LADSPA_Handle h, unsigned long port, LADSPA_Data* data) {
  if (port < PortCount)
    static_cast<Instance*>(h)->Ports[port] = data;
}
void Run(LADSPA_Handle h, unsigned long frames) {
  Instance* p = static_cast<Instance*>(h);
  for (unsigned long i = 0; i < frames; ++i)
    p->Ports[Out][i] = p->Ports[In][i] * *p->Ports[Gain];
}
void Cleanup(LADSPA_Handle h) {
  Instance* p = static_cast<Instance*>(h);
  if (p->OneInstance)
    gOneInstanceTaken = false;
  delete p;
}

const LADSPA_PortDescriptor kPorts[PortCount] = {LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
                                                 LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                 LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
const char* const kNames[PortCount] = {"Gain", "Input", "Output"};
const LADSPA_PortRangeHint kHints[PortCount] = {
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_1, 0, 4}, {0, 0, 0}, {0, 0, 0}};

const LADSPA_Descriptor kDescriptor = {
    4242001, "refusing_gain", LADSPA_PROPERTY_HARD_RT_CAPABLE, "Gain refusing 11025 Hz", "tests", "None",
    PortCount, kPorts, kNames, kHints, nullptr, Instantiate, ConnectPort, nullptr, Run, nullptr, nullptr, nullptr,
    Cleanup};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
  return index == 0 ? &kDescriptor : nullptr;
}
