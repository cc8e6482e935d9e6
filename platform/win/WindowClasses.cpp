// Window classes, device contexts and 32-bit DIB sections (the windows of
// these classes are made by the library winqt).
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win/WinUser.h"
#include "platform/win/WindowsInternal.h"

namespace {

// Keeps two process-wide tables, each behind its own mutex: class registrations found by name
// without regard to case, and handles for device contexts and pixel bitmaps. RegisterClass copies
// a registration in, AcquireWindowClass counts a window against it, ReleaseWindowClass takes that
// back, and UnregisterClass refuses while the count is above zero. A bitmap goes from
// CreateDIBSection through SelectObject into a memory context, where BitmapOfDC hands out its
// pixels, and it can be deleted once no context holds it.
struct WinClsEntry {
  WNDCLASS wc;
  std::string name;   // as registered
  std::string menu;   // lpszMenuName's text
  bool hasMenu = false;
  int windows = 0;
};

struct WinClsTable {
  std::mutex mu;
  std::map<std::string, WinClsEntry> classes;  // by name in lower case
  ATOM next = 0xC000;
};

WinClsTable& WinCls() {
  static WinClsTable* t = new WinClsTable;
  return *t;
}

std::string WinClsKey(const char* name) {
  std::string k(name);
  // Taking unsigned char keeps tolower defined for bytes above 127; a negative char would be out
  // of its range. "MyWnd" and "MYWND" both give "mywnd".
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return k;
}

// The class registered under the name (the table's lock held); null, with
// the given error code set, for a null name or a name not registered.
WinClsEntry* WinClsFindLocked(const char* name, DWORD error) {
  auto it = name ? WinCls().classes.find(WinClsKey(name)) : WinCls().classes.end();
  if (it == WinCls().classes.end()) {
    SetLastError(error);
    return nullptr;
  }
  return &it->second;
}

// ---------------------------------------------------------------- GDI
constexpr int kWinGdiMaxSide = 16384;

// heldBy is the memory context the bitmap is selected into, or 0; the stock bitmap never sets it
// because many contexts share it. The pixels are shared so that a reader who got them from
// BitmapOfDC keeps them after the handle is deleted.
struct WinGdiBitmap {
  std::shared_ptr<std::vector<std::uint32_t>> pixels;
  int width = 1, height = 1;
  bool topDown = false;
  bool stock = false;
  HDC heldBy = 0;
};

struct WinGdiDC {
  enum Kind { Screen, Window, Memory } kind = Memory;
  HWND wnd = 0;
  HBITMAP bitmap = 0;
};

struct WinGdiTable {
  std::mutex mu;
  std::unordered_map<HBITMAP, WinGdiBitmap> bitmaps;
  std::unordered_map<HDC, WinGdiDC> dcs;
  NativeUInt next = 0x20000;
  HBITMAP stockBitmap = 0;
};

WinGdiTable& WinGdi() {
  static WinGdiTable* t = [] {
    auto* g = new WinGdiTable;
    g->stockBitmap = g->next++;
    WinGdiBitmap& b = g->bitmaps[g->stockBitmap];
    b.pixels = std::make_shared<std::vector<std::uint32_t>>(1, 0);
    b.stock = true;
    return g;
  }();
  return *t;
}

}  // namespace

// --------------------------------------------------------------- classes
WNDPROC DefWindowProcInstance() {
  static const WNDPROC proc = MakeObjectInstance([](TMessage& m) { m.Result = DefWindowProc(0, m.Msg, m.WParam, m.LParam); });
  return proc;
}

HCURSOR LoadCursor(HINSTANCE instance, NativeUInt cursorName) {
  // The system's cursors are numbers of their own here.
  if (instance != 0 || cursorName < IDC_ARROW || cursorName > IDC_ARROW + 200) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return cursorName;
}

ATOM RegisterClass(const WNDCLASS* wndClass) {
  if (!wndClass || !wndClass->lpszClassName || !*wndClass->lpszClassName || !wndClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lk(WinCls().mu);
  const std::string key = WinClsKey(wndClass->lpszClassName);
  if (WinCls().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WinClsEntry& e = WinCls().classes[key];
  // The struct copy still points at the caller's strings, so both texts are stored in the entry as
  // well; GetClassInfo later points at those.
  e.wc = *wndClass;
  e.name = wndClass->lpszClassName;
  e.hasMenu = wndClass->lpszMenuName != nullptr;
  if (e.hasMenu)
    e.menu = wndClass->lpszMenuName;
  return WinCls().next++;
}

BOOL UnregisterClass(const char* className, HINSTANCE) {
  std::lock_guard lk(WinCls().mu);
  WinClsEntry* e = WinClsFindLocked(className, ERROR_CLASS_DOES_NOT_EXIST);
  if (!e)
    return FALSE;
  if (e->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  WinCls().classes.erase(WinClsKey(className));
  return TRUE;
}

BOOL GetClassInfo(HINSTANCE, const char* className, WNDCLASS* wndClass) {
  if (!className || !wndClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lk(WinCls().mu);
  const WinClsEntry* e = WinClsFindLocked(className, ERROR_CLASS_DOES_NOT_EXIST);
  if (!e)
    return FALSE;
  *wndClass = e->wc;
  // Points the caller at the entry's own strings, which last until the class is unregistered.
  wndClass->lpszClassName = e->name.c_str();
  wndClass->lpszMenuName = e->hasMenu ? e->menu.c_str() : nullptr;
  return TRUE;
}

bool win::internal::AcquireWindowClass(const char* className, WNDCLASS* wndClass, std::string* name) {
  std::lock_guard lk(WinCls().mu);
  WinClsEntry* e = WinClsFindLocked(className, ERROR_CANNOT_FIND_WND_CLASS);
  if (!e)
    return false;
  // Counted under the same lock as the lookup, so UnregisterClass cannot remove the class in
  // between.
  ++e->windows;
  *wndClass = e->wc;
  *name = e->name;
  return true;
}

void win::internal::ReleaseWindowClass(const std::string& name) {
  std::lock_guard lk(WinCls().mu);
  if (auto it = WinCls().classes.find(WinClsKey(name.c_str())); it != WinCls().classes.end())
    it->second.windows = std::max(0, it->second.windows - 1);
}

// ------------------------------------------------------ device contexts
HDC GetDC(HWND wnd) {
  if (wnd != 0 && !::IsWindow(wnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard lk(WinGdi().mu);
  const HDC dc = WinGdi().next++;
  WinGdi().dcs[dc] = {wnd ? WinGdiDC::Window : WinGdiDC::Screen, wnd, 0};
  return dc;
}

int ReleaseDC(HWND wnd, HDC dc) {
  std::lock_guard lk(WinGdi().mu);
  auto it = WinGdi().dcs.find(dc);
  // Memory contexts also have wnd 0, so without the kind test ReleaseDC(0, dc) would drop one and
  // leave its bitmap marked as held.
  if (it == WinGdi().dcs.end() || it->second.kind == WinGdiDC::Memory || it->second.wnd != wnd)
    return 0;
  WinGdi().dcs.erase(it);
  return 1;
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard lk(WinGdi().mu);
  const HDC dc = WinGdi().next++;
  // Starting with the stock bitmap means a memory context has a bitmap at all times, which
  // BitmapOfDC relies on.
  WinGdi().dcs[dc] = {WinGdiDC::Memory, 0, WinGdi().stockBitmap};
  return dc;
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard lk(WinGdi().mu);
  auto it = WinGdi().dcs.find(dc);
  if (it == WinGdi().dcs.end() || it->second.kind != WinGdiDC::Memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (auto b = WinGdi().bitmaps.find(it->second.bitmap); b != WinGdi().bitmaps.end() && !b->second.stock)
    b->second.heldBy = 0;
  WinGdi().dcs.erase(it);
  return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so every failure below leaves the caller with null.
  if (bits)
    *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section != 0 || info->bmiHeader.biBitCount != 32 ||
      info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biPlanes != 1 || info->bmiHeader.biWidth <= 0 ||
      info->bmiHeader.biWidth > kWinGdiMaxSide || info->bmiHeader.biHeight == 0 ||
      info->bmiHeader.biHeight < -kWinGdiMaxSide || info->bmiHeader.biHeight > kWinGdiMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WinGdiBitmap b;
  b.width = info->bmiHeader.biWidth;
  // The sign of biHeight gives the row order: -480 becomes height 480 with topDown true, 480 the
  // same height with topDown false. The range check above has already ruled out values whose
  // negation would overflow.
  b.height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  b.topDown = info->bmiHeader.biHeight < 0;
  b.pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(b.width) * b.height, 0u);
  // The later move of b hands over the shared pointer and not the pixels, so this address stays
  // right until the buffer is freed.
  if (bits)
    *bits = b.pixels->data();
  std::lock_guard lk(WinGdi().mu);
  const HBITMAP h = WinGdi().next++;
  WinGdi().bitmaps[h] = std::move(b);
  return h;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard lk(WinGdi().mu);
  auto d = WinGdi().dcs.find(dc);
  auto b = WinGdi().bitmaps.find(object);
  // A bitmap can be in one context at a time; selecting it again into the context that holds it is
  // allowed.
  if (d == WinGdi().dcs.end() || d->second.kind != WinGdiDC::Memory || b == WinGdi().bitmaps.end() ||
      (!b->second.stock && b->second.heldBy != 0 && b->second.heldBy != dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const HBITMAP previous = d->second.bitmap;
  // The old bitmap is let go before the new one is marked. If both are the same, heldBy goes to 0
  // and back to dc; in the other order it would end at 0 and DeleteObject would accept a bitmap
  // still in use.
  if (auto p = WinGdi().bitmaps.find(previous); p != WinGdi().bitmaps.end() && !p->second.stock)
    p->second.heldBy = 0;
  if (!b->second.stock)
    b->second.heldBy = dc;
  d->second.bitmap = object;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::shared_ptr<std::vector<std::uint32_t>> gone;  // freed after the lock is released
  std::lock_guard lk(WinGdi().mu);
  auto b = WinGdi().bitmaps.find(object);
  if (b == WinGdi().bitmaps.end() || b->second.stock || b->second.heldBy != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  gone = std::move(b->second.pixels);
  WinGdi().bitmaps.erase(b);
  return TRUE;
}

bool win::internal::BitmapOfDC(HDC dc, SelectedBitmap* out) {
  std::lock_guard lk(WinGdi().mu);
  auto d = WinGdi().dcs.find(dc);
  if (d == WinGdi().dcs.end() || d->second.kind != WinGdiDC::Memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // at() finds the bitmap because DeleteObject refuses the stock bitmap and held ones, so a
  // selected bitmap stays in the table.
  const WinGdiBitmap& b = WinGdi().bitmaps.at(d->second.bitmap);
  out->pixels = b.pixels;
  out->width = b.width;
  out->height = b.height;
  out->topDown = b.topDown;
  return true;
}
