// Window styles and the records of device-independent bitmaps: one
// declaration for the window calls (WinUser.h), the class library's forms
// (CreateParams) and the video media types (their bitmap header). Plain
// fixed-size types, so that each of those headers can include this one
// whatever else it declares.
#pragma once

#include <cstdint>

// ------------------------------------------------------------ window styles
constexpr std::uint32_t WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000, WS_CHILD = 0x40000000,
                        WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000, WS_CLIPSIBLINGS = 0x04000000,
                        WS_CLIPCHILDREN = 0x02000000, WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000,
                        WS_DLGFRAME = 0x00400000, WS_SYSMENU = 0x00080000, WS_THICKFRAME = 0x00040000,
                        WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000,
                        WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;
constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008, WS_EX_TRANSPARENT = 0x00000020,
                        WS_EX_TOOLWINDOW = 0x00000080, WS_EX_LAYERED = 0x00080000,
                        WS_EX_NOACTIVATE = 0x08000000;

// ---------------------------------------------------------------- bitmaps
struct BITMAPINFOHEADER {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // > 0: rows bottom-up; < 0: top-down
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct RGBQUAD {
  std::uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
constexpr std::uint32_t BI_RGB = 0;  // uncompressed rows
constexpr std::uint32_t DIB_RGB_COLORS = 0;
