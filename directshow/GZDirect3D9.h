// Direct3D 9 bound by name ("d3d9.dll") at the unit's start and freed at its
// end, with its macros. IDirect3D9 stays opaque. The library does not exist
// on this system: the unit stays not loaded and Direct3DCreate9 gives nil.
#pragma once

#include "directshow/GZDXTypes.h"

struct IDirect3D9 : IInterface {
  FV_IID("{81BDCBCA-64D4-426D-AE8D-AD0147F4275C}");
};

using TDirect3DCreate9 = IDirect3D9* (*)(UINT sdkVersion);
extern TDirect3DCreate9 _Direct3DCreate9;

// The object the bound entry makes (the Ref owns the entry's reference);
// nil while d3d9.dll is not loaded.
Ref<IDirect3D9> Direct3DCreate9(UINT sdkVersion);

bool LoadDirect3D9();
bool UnLoadDirect3D9();
bool Direct3D9Loaded();

constexpr DWORD D3DCOLOR_ARGB(DWORD a, DWORD r, DWORD g, DWORD b) { return (a << 24) | (r << 16) | (g << 8) | b; }
constexpr DWORD D3DCOLOR_RGBA(DWORD r, DWORD g, DWORD b, DWORD a) { return D3DCOLOR_ARGB(a, r, g, b); }
constexpr DWORD D3DCOLOR_XRGB(DWORD r, DWORD g, DWORD b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }
constexpr DWORD D3DCOLOR_AYUV(DWORD a, DWORD y, DWORD u, DWORD v) { return D3DCOLOR_ARGB(a, y, u, v); }
constexpr DWORD D3DCOLOR_XYUV(DWORD y, DWORD u, DWORD v) { return D3DCOLOR_XRGB(y, u, v); }
// Each value times 255, rounded to the nearest integer (halves to even).
DWORD D3DCOLOR_COLORVALUE(Single r, Single g, Single b, Single a);
constexpr DWORD D3DTS_WORLDMATRIX(Byte index) { return DWORD(index) + 256; }
constexpr DWORD D3DPS_VERSION(DWORD major, DWORD minor) { return 0xFFFF0000u | (major << 8) | minor; }
constexpr DWORD D3DVS_VERSION(DWORD major, DWORD minor) { return 0xFFFE0000u | (major << 8) | minor; }
constexpr DWORD D3DSHADER_VERSION_MAJOR(DWORD v) { return (v >> 8) & 0xFF; }
constexpr DWORD D3DSHADER_VERSION_MINOR(DWORD v) { return v & 0xFF; }
constexpr DWORD D3DSHADER_COMMENT(DWORD n) { return ((n << 16) & 0x7FFF0000u) | 0xFFFE; }
constexpr DWORD D3DFVF_TEXCOORDSIZE1(DWORD i) { return 3u << (i * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE2(DWORD i) { return 0u << (i * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE3(DWORD i) { return 1u << (i * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE4(DWORD i) { return 2u << (i * 2 + 16); }
constexpr DWORD MAKE_D3DHRESULT(DWORD code) { return code | 0x88760000u; }
constexpr DWORD MAKE_D3DSTATUS(DWORD code) { return code | 0x08760000u; }

extern const rtl::Unit GZDirect3D9Unit;
