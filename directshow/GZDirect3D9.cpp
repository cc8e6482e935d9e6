/*
 * Binds the one entry of d3d9.dll into _Direct3DCreate9 at the unit's start, creates objects
 * through it and packs float colours into 32-bit values.
 */
#include "directshow/GZDirect3D9.h"

#include <cmath>

#include "directshow/GZBinding.h"

TDirect3DCreate9 _Direct3DCreate9 = nullptr;

namespace {
gzbind::Binding& D3D9() {
  // Built on first use, so the unit's start finds it ready whatever the order of static
  // initialisation.
  static gzbind::Binding binding("d3d9.dll",
                                 {{"Direct3DCreate9", reinterpret_cast<void**>(&_Direct3DCreate9), true}});
  return binding;
}
void GZDirect3D9Init() { LoadDirect3D9(); }
void GZDirect3D9Fini() { UnLoadDirect3D9(); }
// 0.5 gives 127.5, which rounds to the even 128; 1.0 gives 255.
DWORD Channel(Single v) { return static_cast<DWORD>(static_cast<std::int64_t>(std::nearbyint(double(v) * 255.0))); }
}  // namespace

Ref<IDirect3D9> Direct3DCreate9(UINT sdkVersion) {
  if (!_Direct3DCreate9)
    return nullptr;
  return Ref<IDirect3D9>::Adopt(_Direct3DCreate9(sdkVersion));
}

bool LoadDirect3D9() { return D3D9().Bind(); }
bool UnLoadDirect3D9() { return D3D9().Unbind(); }
bool Direct3D9Loaded() { return D3D9().Loaded(); }

DWORD D3DCOLOR_COLORVALUE(Single r, Single g, Single b, Single a) {
  return D3DCOLOR_ARGB(Channel(a), Channel(r), Channel(g), Channel(b));
}

constinit const rtl::Unit GZDirect3D9Unit{"GZDirect3D9", &GZDirect3D9Init, &GZDirect3D9Fini, {&GZDXTypesUnit}};
