// DirectDraw bound by name ("ddraw.dll") at the unit's start and freed at its
// end, with its result codes, their texts and its macros. The DirectDraw
// interfaces stay opaque: nothing here calls them. The library does not exist
// on this system, so the unit stays not loaded and every variable nullptr.
//
// The pointer variables are written by the unit's start and end only.
#pragma once

#include "directshow/GZDXTypes.h"

struct IDirectDraw;
struct IDirectDrawClipper;

using TDirectDrawEnumerateA = HRESULT (*)(void* callback, void* context);
using TDirectDrawEnumerateW = HRESULT (*)(void* callback, void* context);
using TDirectDrawEnumerateExA = HRESULT (*)(void* callback, void* context, DWORD flags);
using TDirectDrawEnumerateExW = HRESULT (*)(void* callback, void* context, DWORD flags);
using TDirectDrawCreate = HRESULT (*)(GUID* guid, IDirectDraw** dd, IUnknown* outer);
using TDirectDrawCreateEx = HRESULT (*)(GUID* guid, void** dd, REFIID iid, IUnknown* outer);
using TDirectDrawCreateClipper = HRESULT (*)(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer);

extern TDirectDrawEnumerateA DirectDrawEnumerateA;
extern TDirectDrawEnumerateW DirectDrawEnumerateW;
extern TDirectDrawEnumerateW DirectDrawEnumerate;  // the W entry
extern TDirectDrawEnumerateExA DirectDrawEnumerateExA;
extern TDirectDrawEnumerateExW DirectDrawEnumerateExW;
extern TDirectDrawEnumerateExW DirectDrawEnumerateEx;  // the W entry
extern TDirectDrawCreate DirectDrawCreate;
extern TDirectDrawCreateEx DirectDrawCreateEx;
extern TDirectDrawCreateClipper DirectDrawCreateClipper;

bool LoadDirectDraw();
bool UnLoadDirectDraw();
bool DirectDrawLoaded();

constexpr DWORD MAKE_DDHRESULT(DWORD code) { return 0x88760000u | code; }
constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
  return DWORD(Byte(a)) | (DWORD(Byte(b)) << 8) | (DWORD(Byte(c)) << 16) | (DWORD(Byte(d)) << 24);
}
constexpr DWORD GET_WHQL_YEAR(DWORD d) { return d >> 16; }
constexpr DWORD GET_WHQL_MONTH(DWORD d) { return (d >> 8) & 0xFF; }
constexpr DWORD GET_WHQL_DAY(DWORD d) { return d & 0xFF; }

// The text of a DirectDraw result code; "Unrecognized Error" for others.
String DDErrorString(HRESULT value);

extern const rtl::Unit GZDirectDrawUnit;
