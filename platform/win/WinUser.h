// Windows made by this layer and the pictures they show: window classes,
// CreateWindowEx and DestroyWindow, device contexts, 32-bit DIB sections and
// layered windows (UpdateLayeredWindow).
//
// Classes, device contexts and bitmaps are kept by the library `win`;
// making, destroying and painting windows is the library `winqt`'s, over Qt
// (a QApplication must exist; main thread only). A window made here is an
// rtl window (SendMessage, PostMessage reach it) whose procedure slot this
// layer keeps: its first procedure is its class's, and GetWindowLongPtr,
// SetWindowLongPtr(GWLP_WNDPROC) and CallWindowProc work on it as on any
// window. It is registered (win::RegisterWindow) with its owner or parent,
// and the placement calls (ClientToScreen, SetWindowPos, ShowWindow,
// IsWindowVisible) reach its widget.
//
// Handles are numbers checked against a table: a stale or made-up one fails
// (ERROR_INVALID_HANDLE, ERROR_INVALID_WINDOW_HANDLE) and never crashes.
// Threads: classes, device contexts and bitmaps on any thread (each table
// has its own lock, never held while calling out); windows on the main
// thread only (ERROR_INVALID_THREAD_ID elsewhere).
#pragma once

#include <cstdint>

#include "platform/win/WinApi.h"
#include "platform/win/WinStyles.h"

class QWidget;

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using ATOM = WORD;
using COLORREF = DWORD;
using HICON = NativeUInt;
using HCURSOR = NativeUInt;
using HBRUSH = NativeUInt;
using HMENU = NativeUInt;
using HGDIOBJ = NativeUInt;
using HDC = NativeUInt;
using HBITMAP = NativeUInt;

constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// ------------------------------------------------------------ window classes
constexpr UINT CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008;
constexpr int COLOR_WINDOW = 5;
constexpr NativeUInt IDC_ARROW = 32512;

struct WNDCLASS {
  UINT style = 0;
  WNDPROC lpfnWndProc = 0;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = 0;
  HICON hIcon = 0;
  HCURSOR hCursor = 0;
  HBRUSH hbrBackground = 0;
  const char* lpszMenuName = nullptr;
  const char* lpszClassName = nullptr;
};

// The procedure of rtl's DefWindowProc (answers 0), for a class: the same
// number on every call.
WNDPROC DefWindowProcInstance();
// A stock cursor (only the system's, instance 0): its handle; 0 otherwise.
HCURSOR LoadCursor(HINSTANCE instance, NativeUInt cursorName);

// Class names are compared without regard to case, for the whole process.
// The class's procedure stays the caller's (it is not freed here).
// 0 with ERROR_CLASS_ALREADY_EXISTS for a name in use, ERROR_INVALID_PARAMETER
// without a name or a procedure.
ATOM RegisterClass(const WNDCLASS* wndClass);
// FALSE with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while
// windows of it exist.
BOOL UnregisterClass(const char* className, HINSTANCE instance);
// The class as registered (lpszClassName points to the name kept here, valid
// while the class is registered); FALSE with ERROR_CLASS_DOES_NOT_EXIST.
BOOL GetClassInfo(HINSTANCE instance, const char* className, WNDCLASS* wndClass);

// ------------------------------------------------------------------ windows
// The window styles: platform/win/WinStyles.h.

// Makes a window of a registered class (library winqt). What the styles make
// of its widget:
// - WS_CHILD: a child widget of the parent's widget (a parent is required:
//   ERROR_INVALID_WINDOW_HANDLE without one);
//   otherwise a top-level widget: WS_POPUP frameless, else a titled window
//   named windowName. An owner makes it transient for the owner's window and
//   a tool window (kept above its owner, not in the task list).
// - WS_VISIBLE shows it at once, WS_DISABLED disables its input.
// - WS_EX_LAYERED: translucent; it shows nothing until UpdateLayeredWindow
//   gives it a picture. WS_EX_TRANSPARENT: input goes through it to what lies
//   below. WS_EX_TOOLWINDOW: a tool window. WS_EX_TOPMOST: above other
//   windows. WS_EX_NOACTIVATE: showing or clicking it does not activate it.
// Other bits are kept (GetWindowLongPtr does not report them) and change
// nothing. Position and size are in screen coordinates for a top-level
// window, in the parent's client area for a child.
// Returns 0 with ERROR_CANNOT_FIND_WND_CLASS for an unknown class,
// ERROR_INVALID_WINDOW_HANDLE for a parent or owner that is not a window,
// ERROR_NOT_SUPPORTED without a QApplication, ERROR_INVALID_THREAD_ID off
// the main thread.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Destroys the window and the windows it owns or parents (those first): they
// leave the registry, their procedure chains go (a procedure a caller made
// with MakeObjectInstance stays the caller's to free), and the handle is
// stale afterwards. FALSE with ERROR_INVALID_WINDOW_HANDLE for a window not
// made by CreateWindowEx (or already destroyed).
BOOL DestroyWindow(HWND wnd);

// ---------------------------------------------------- device contexts, bitmaps
// BITMAPINFOHEADER, RGBQUAD, BITMAPINFO, BI_RGB, DIB_RGB_COLORS: platform/win/WinStyles.h.

// The screen (wnd 0) or a window's device context; ReleaseDC gives it back
// (1, or 0 for a context not handed out for that window).
HDC GetDC(HWND wnd);
int ReleaseDC(HWND wnd, HDC dc);
// A memory context (dc is not used); it starts with a 1 x 1 stock bitmap.
HDC CreateCompatibleDC(HDC dc);
// FALSE for a context not made by CreateCompatibleDC; its bitmap stays.
BOOL DeleteDC(HDC dc);
// A 32-bit BI_RGB bitmap whose pixels (0xAARRGGBB words, rows of 4 x width
// bytes, bottom-up unless the height is negative) the caller writes through
// *bits; they start as zeroes. Other formats, a file mapping, or a width or
// height of 0 or over 16384: 0 with ERROR_INVALID_PARAMETER.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// Selects a bitmap into a memory context; returns the one it replaces (0
// with ERROR_INVALID_HANDLE for an unknown context or bitmap, or a bitmap
// that another context holds).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a bitmap; FALSE while a context holds it, or for a stock or
// unknown one.
BOOL DeleteObject(HGDIOBJ object);

// ------------------------------------------------------------ layered windows
struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};
constexpr BYTE AC_SRC_OVER = 0x00, AC_SRC_ALPHA = 0x01;
constexpr DWORD ULW_COLORKEY = 0x01, ULW_ALPHA = 0x02, ULW_OPAQUE = 0x04;

// Places a WS_EX_LAYERED window made by CreateWindowEx at *dst (screen; null
// keeps its place) with *size (null keeps its size) and, with a source
// context, gives it size pixels of the bitmap selected into src from *srcPos
// (null: 0, 0) as its picture, which it then shows as it is (each pixel over
// what lies below). With ULW_ALPHA and blend AC_SRC_OVER: AC_SRC_ALPHA takes
// the pixels as premultiplied with their alpha, else as opaque; a constant
// alpha below 255 scales them all. ULW_OPAQUE: the pixels as opaque.
// dst dc is not used. FALSE with ERROR_INVALID_WINDOW_HANDLE for a window
// that is not such a window, ERROR_INVALID_HANDLE for an unknown source
// context, ERROR_INVALID_PARAMETER for a source rectangle outside its bitmap,
// a size below 1, ULW_COLORKEY or a blend operation other than AC_SRC_OVER;
// then nothing changes.
BOOL UpdateLayeredWindow(HWND wnd, HDC dst, POINT* dstPos, SIZE* size, HDC src, POINT* srcPos, COLORREF key,
                         BLENDFUNCTION* blend, DWORD flags);

namespace win {

// The widget of a window made by CreateWindowEx, or one a user-interface
// layer bound to a handle (nullptr for none; library winqt). Binding a widget
// lets windows made here be owned by or placed in that handle's window.
QWidget* WindowWidget(HWND wnd);
void BindWindowWidget(HWND wnd, QWidget* widget);
// Placement operations for a widget (win::SetWindowOps): client <-> screen
// by its mapping, moves and sizes of its geometry, show and hide.
WindowOps WidgetWindowOps(QWidget* widget);

}  // namespace win
