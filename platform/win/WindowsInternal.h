// Between the window registry, the window procedures, the window classes and
// device contexts of this layer, and the windows library winqt makes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinApi.h"
#include "platform/win/WinUser.h"

namespace win::internal {

bool IsRegisteredWindow(HWND wnd);
// The registry forgets a window: its procedure slot and operations go too.
void ForgetWindowProcs(HWND wnd);

// The class of that name, counting one more window of it: false (with
// ERROR_CANNOT_FIND_WND_CLASS) when there is none. *name gets the class's
// name as registered.
bool AcquireWindowClass(const char* className, WNDCLASS* wndClass, std::string* name);
// One window of the class fewer.
void ReleaseWindowClass(const std::string& name);
// The window's procedure lives in *slot and starts as proc (its class's,
// not owned by the window): GetWindowLongPtr reports proc.
void AttachClassWindowProc(HWND wnd, TWndMethod* slot, WNDPROC proc);

// The bitmap selected into a memory context: 0xAARRGGBB words, rows of
// width words (bottom-up unless topDown). false with ERROR_INVALID_HANDLE
// for an unknown context.
struct SelectedBitmap {
  std::shared_ptr<const std::vector<std::uint32_t>> pixels;
  int width = 0, height = 0;
  bool topDown = false;
  const std::uint32_t* Row(int y) const {
    return pixels->data() + static_cast<std::size_t>(topDown ? y : height - 1 - y) * static_cast<std::size_t>(width);
  }
};
bool BitmapOfDC(HDC dc, SelectedBitmap* out);

}  // namespace win::internal
