/*
 * Keeps the process-wide state behind the drawing wrapper: a constant colour table, a small cache
 * of owned objects, and the GDI+ session. The colour functions scan the table from the top and
 * touch no other state. The cache and the session share one lazily created state object, where a
 * mutex covers the cache slots. Start must come before GDI+ drawing; shutdown empties the cache
 * while GDI+ is still up and only then closes the session, after which a new start is possible.
 */
#include "signal/ui/Paintwrap.h"

#include <cstdio>
#include <mutex>

#include "platform/gdiplus/GdiPlus.h"
#include "rtl/SysUtils.h"

namespace {

// The order matters where two names share a colour: the scan by colour stops at the first, so
// 0xFF00FFFF reads back as aclAqua, not aclCyan, and 0xFFFF00FF as aclFuchsia, not aclMagenta.
// Keep GPColorNameCount equal to the number of rows: extra rows do not compile, but missing ones
// would leave entries with a null Name that the lookups then read.
constexpr std::array<TGPColorNamePair, GPColorNameCount> kColorNames = {{
    {0xFFF0F8FF, "aclAliceBlue"},
    {0xFFFAEBD7, "aclAntiqueWhite"},
    {0xFF00FFFF, "aclAqua"},
    {0xFF7FFFD4, "aclAquamarine"},
    {0xFFF0FFFF, "aclAzure"},
    {0xFFF5F5DC, "aclBeige"},
    {0xFFFFE4C4, "aclBisque"},
    {0xFF000000, "aclBlack"},
    {0xFFFFEBCD, "aclBlanchedAlmond"},
    {0xFF0000FF, "aclBlue"},
    {0xFF8A2BE2, "aclBlueViolet"},
    {0xFFA52A2A, "aclBrown"},
    {0xFFDEB887, "aclBurlyWood"},
    {0xFF5F9EA0, "aclCadetBlue"},
    {0xFF7FFF00, "aclChartreuse"},
    {0xFFD2691E, "aclChocolate"},
    {0xFFFF7F50, "aclCoral"},
    {0xFF6495ED, "aclCornflowerBlue"},
    {0xFFFFF8DC, "aclCornsilk"},
    {0xFFDC143C, "aclCrimson"},
    {0xFF00FFFF, "aclCyan"},
    {0xFF00008B, "aclDarkBlue"},
    {0xFF008B8B, "aclDarkCyan"},
    {0xFFB8860B, "aclDarkGoldenrod"},
    {0xFFA9A9A9, "aclDarkGray"},
    {0xFF006400, "aclDarkGreen"},
    {0xFFBDB76B, "aclDarkKhaki"},
    {0xFF8B008B, "aclDarkMagenta"},
    {0xFF556B2F, "aclDarkOliveGreen"},
    {0xFFFF8C00, "aclDarkOrange"},
    {0xFF9932CC, "aclDarkOrchid"},
    {0xFF8B0000, "aclDarkRed"},
    {0xFFE9967A, "aclDarkSalmon"},
    {0xFF8FBC8B, "aclDarkSeaGreen"},
    {0xFF483D8B, "aclDarkSlateBlue"},
    {0xFF2F4F4F, "aclDarkSlateGray"},
    {0xFF00CED1, "aclDarkTurquoise"},
    {0xFF9400D3, "aclDarkViolet"},
    {0xFFFF1493, "aclDeepPink"},
    {0xFF00BFFF, "aclDeepSkyBlue"},
    {0xFF696969, "aclDimGray"},
    {0xFF1E90FF, "aclDodgerBlue"},
    {0xFFB22222, "aclFirebrick"},
    {0xFFFFFAF0, "aclFloralWhite"},
    {0xFF228B22, "aclForestGreen"},
    {0xFFFF00FF, "aclFuchsia"},
    {0xFFDCDCDC, "aclGainsboro"},
    {0xFFF8F8FF, "aclGhostWhite"},
    {0xFFFFD700, "aclGold"},
    {0xFFDAA520, "aclGoldenrod"},
    {0xFF808080, "aclGray"},
    {0xFF008000, "aclGreen"},
    {0xFFADFF2F, "aclGreenYellow"},
    {0xFFF0FFF0, "aclHoneydew"},
    {0xFFFF69B4, "aclHotPink"},
    {0xFFCD5C5C, "aclIndianRed"},
    {0xFF4B0082, "aclIndigo"},
    {0xFFFFFFF0, "aclIvory"},
    {0xFFF0E68C, "aclKhaki"},
    {0xFFE6E6FA, "aclLavender"},
    {0xFFFFF0F5, "aclLavenderBlush"},
    {0xFF7CFC00, "aclLawnGreen"},
    {0xFFFFFACD, "aclLemonChiffon"},
    {0xFFADD8E6, "aclLightBlue"},
    {0xFFF08080, "aclLightCoral"},
    {0xFFE0FFFF, "aclLightCyan"},
    {0xFFFAFAD2, "aclLightGoldenrodYellow"},
    {0xFFD3D3D3, "aclLightGray"},
    {0xFF90EE90, "aclLightGreen"},
    {0xFFFFB6C1, "aclLightPink"},
    {0xFFFFA07A, "aclLightSalmon"},
    {0xFF20B2AA, "aclLightSeaGreen"},
    {0xFF87CEFA, "aclLightSkyBlue"},
    {0xFF778899, "aclLightSlateGray"},
    {0xFFB0C4DE, "aclLightSteelBlue"},
    {0xFFFFFFE0, "aclLightYellow"},
    {0xFF00FF00, "aclLime"},
    {0xFF32CD32, "aclLimeGreen"},
    {0xFFFAF0E6, "aclLinen"},
    {0xFFFF00FF, "aclMagenta"},
    {0xFF800000, "aclMaroon"},
    {0xFF66CDAA, "aclMediumAquamarine"},
    {0xFF0000CD, "aclMediumBlue"},
    {0xFFBA55D3, "aclMediumOrchid"},
    {0xFF9370DB, "aclMediumPurple"},
    {0xFF3CB371, "aclMediumSeaGreen"},
    {0xFF7B68EE, "aclMediumSlateBlue"},
    {0xFF00FA9A, "aclMediumSpringGreen"},
    {0xFF48D1CC, "aclMediumTurquoise"},
    {0xFFC71585, "aclMediumVioletRed"},
    {0xFF191970, "aclMidnightBlue"},
    {0xFFF5FFFA, "aclMintCream"},
    {0xFFFFE4E1, "aclMistyRose"},
    {0xFFFFE4B5, "aclMoccasin"},
    {0xFFFFDEAD, "aclNavajoWhite"},
    {0xFF000080, "aclNavy"},
    {0xFFFDF5E6, "aclOldLace"},
    {0xFF808000, "aclOlive"},
    {0xFF6B8E23, "aclOliveDrab"},
    {0xFFFFA500, "aclOrange"},
    {0xFFFF4500, "aclOrangeRed"},
    {0xFFDA70D6, "aclOrchid"},
    {0xFFEEE8AA, "aclPaleGoldenrod"},
    {0xFF98FB98, "aclPaleGreen"},
    {0xFFAFEEEE, "aclPaleTurquoise"},
    {0xFFDB7093, "aclPaleVioletRed"},
    {0xFFFFEFD5, "aclPapayaWhip"},
    {0xFFFFDAB9, "aclPeachPuff"},
    {0xFFCD853F, "aclPeru"},
    {0xFFFFC0CB, "aclPink"},
    {0xFFDDA0DD, "aclPlum"},
    {0xFFB0E0E6, "aclPowderBlue"},
    {0xFF800080, "aclPurple"},
    {0xFFFF0000, "aclRed"},
    {0xFFBC8F8F, "aclRosyBrown"},
    {0xFF4169E1, "aclRoyalBlue"},
    {0xFF8B4513, "aclSaddleBrown"},
    {0xFFFA8072, "aclSalmon"},
    {0xFFF4A460, "aclSandyBrown"},
    {0xFF2E8B57, "aclSeaGreen"},
    {0xFFFFF5EE, "aclSeaShell"},
    {0xFFA0522D, "aclSienna"},
    {0xFFC0C0C0, "aclSilver"},
    {0xFF87CEEB, "aclSkyBlue"},
    {0xFF6A5ACD, "aclSlateBlue"},
    {0xFF708090, "aclSlateGray"},
    {0xFFFFFAFA, "aclSnow"},
    {0xFF00FF7F, "aclSpringGreen"},
    {0xFF4682B4, "aclSteelBlue"},
    {0xFFD2B48C, "aclTan"},
    {0xFF008080, "aclTeal"},
    {0xFFD8BFD8, "aclThistle"},
    {0xFFFF6347, "aclTomato"},
    {0x00FFFFFF, "aclTransparent"},
    {0xFF40E0D0, "aclTurquoise"},
    {0xFFEE82EE, "aclViolet"},
    {0xFFF5DEB3, "aclWheat"},
    {0xFFFFFFFF, "aclWhite"},
    {0xFFF5F5F5, "aclWhiteSmoke"},
    {0xFFFFFF00, "aclYellow"},
    {0xFF9ACD32, "aclYellowGreen"},
}};

// Unit state; the start and end run on the main thread, the lock keeps the
// cache consistent for readers elsewhere.
struct PaintwrapState {
  // Held only around access to cache. The other fields are used without it, so start and end must
  // stay on one thread.
  std::mutex mu;
  bool started = false;
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  // Kept after the start because the shutdown needs its unhook function.
  GdiplusStartupOutput output;
  ULONG_PTR hookToken = 0;
  // Owning pointers; null marks an empty slot.
  std::array<TObject*, GPCacheSlotCount> cache{};
};

// The state is created on first use and never deleted, so the mutex and cache stay usable even
// while static objects are being destroyed at exit.
PaintwrapState& P() {
  static PaintwrapState* p = new PaintwrapState;
  return *p;
}

// Accepts 0 to 4; -1 and 5 throw. Callers check before the cast to size_t, which would turn a
// negative index into a huge one.
void CheckSlot(int Index) {
  if (Index < 0 || Index >= GPCacheSlotCount)
    throw ERangeError(Format("Index out of range = %u", Index));
}

}  // namespace

const std::array<TGPColorNamePair, GPColorNameCount>& GPColorNames() { return kColorNames; }

void GetStandardRGBAColorNames(TStringList* AList) {
  if (!AList)
    return;
  // Brackets the additions so that the list can treat them as one change.
  AList->BeginUpdate();
  for (const TGPColorNamePair& p : kColorNames)
    AList->Add(p.Name);
  AList->EndUpdate();
}

String RGBAColorToString(Cardinal AColor) {
  for (const TGPColorNamePair& p : kColorNames)
    if (p.Color == AColor)
      return p.Name;
  // Eight digits keep the leading zeros of a low alpha: 0 matches no row, since aclTransparent is
  // 0x00FFFFFF, and gives "$00000000".
  return Format("$%.8x", AColor);
}

// Names are tried before numbers. A result of 0 is ambiguous: it stands for unknown text as well
// as for a valid "0".
Cardinal StringToRGBAColor(const String& AName) noexcept {
  for (const TGPColorNamePair& p : kColorNames)
    if (SameText(AName, p.Name))
      return p.Color;
  // A number ("$" for hexadecimal, blanks around it ignored); anything else,
  // or a value past 32 bits, gives 0: nothing here may raise.
  Int64 v = 0;
  // Parsing in 64 bits lets colours above 0x7FFFFFFF stay positive and makes the range test
  // possible before the cast. "$FF" gives 0x000000FF, a blue with alpha 0, while "-1" and
  // "$100000000" both give 0.
  return TryStrToInt64(AName, v) && v >= 0 && v <= 0xFFFFFFFFll ? static_cast<Cardinal>(v) : 0;
}

// The caller borrows the pointer. The lock covers only the read, so a later replacement or
// shutdown can free the object while the caller still holds it.
TObject* GPCacheSlot(int Index) {
  CheckSlot(Index);
  std::lock_guard lk(P().mu);
  return P().cache[static_cast<std::size_t>(Index)];
}

void SetGPCacheSlot(int Index, TObject* AObject) {
  CheckSlot(Index);
  TObject* old;
  {
    std::lock_guard lk(P().mu);
    // Swapping under the lock means that exactly one caller receives the old pointer and frees it.
    old = std::exchange(P().cache[static_cast<std::size_t>(Index)], AObject);
  }
  // Putting the same object in again must not free it, or the slot would dangle. The free happens
  // after the lock is released, because a destructor that used the cache would otherwise block on
  // this non-recursive mutex.
  if (old != AObject)
    TObject::Free(old);
}

void PaintwrapStart() {
  PaintwrapState& p = P();
  if (p.started)
    return;
  // Records that the start has run, not that GDI+ accepted it.
  p.started = true;
  p.input = GdiplusStartupInput{};
  p.input.GdiplusVersion = 1;
  p.input.DebugEventCallback = nullptr;
  // Without its own background thread GDI+ relies on the notification hook, so the hook and unhook
  // calls go with this setting.
  p.input.SuppressBackgroundThread = TRUE;
  p.input.SuppressExternalCodecs = FALSE;
  // Cleared so that the test below finds a null hook if the start fills nothing in, even after an
  // earlier session.
  p.output = GdiplusStartupOutput{};
  // A failed start is not reported: the drawing calls fail with their own status.
  GdiplusStartup(&p.token, &p.input, &p.output);
  if (p.output.NotificationHook)
    p.output.NotificationHook(&p.hookToken);
}

void PaintwrapShutdown() {
  PaintwrapState& p = P();
  if (!p.started)
    return;
  p.started = false;
  for (int i = 0; i < GPCacheSlotCount; ++i) {
    TObject* obj;
    {
      std::lock_guard lk(p.mu);
      // The slot is emptied before its object is freed, so a destructor that reads the slot sees
      // null rather than itself.
      obj = std::exchange(p.cache[static_cast<std::size_t>(i)], nullptr);
    }
    TObject::Free(obj);
  }
  if (p.output.NotificationUnhook)
    p.output.NotificationUnhook(p.hookToken);
  p.hookToken = 0;
  // GDI+ objects must be gone before this call, which is why the cache is emptied first.
  GdiplusShutdown(p.token);
  p.token = 0;
}

bool PaintwrapStarted() { return P().started; }

// Constant initialisation makes the record valid before any dynamic initialiser runs, whatever the
// link order.
constinit const rtl::Unit PaintwrapUnit{"Paintwrap", &PaintwrapStart, &PaintwrapShutdown, {}};
