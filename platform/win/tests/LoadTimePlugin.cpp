// A library whose initializer registers a module, as a plug-in's units do
// while LoadLibrary loads it.
#include "platform/win/WinApi.h"

namespace {

int Thrice(int v) { return 3 * v; }

const bool g_registered = [] {
  win::RegisterModule("fvtest-plugin-inner", {{"Thrice", reinterpret_cast<void*>(&Thrice)}});
  return true;
}();

}  // namespace
