// A LADSPA plugin of the tests: a mono gain whose instances cannot be made
// at 11025 Hz, as a plugin refuses a rate it does not support.
#include <ladspa.h>

#include <new>

namespace {

enum Port : unsigned long { Gain, In, Out, PortCount };

struct Instance {
  LADSPA_Data* Ports[PortCount] = {};
};

LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long rate) {
  return rate == 11025 ? nullptr : new (std::nothrow) Instance;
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
void Cleanup(LADSPA_Handle h) { delete static_cast<Instance*>(h); }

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
