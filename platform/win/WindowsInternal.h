// Between the window registry and the window procedures of this layer.
#pragma once

#include "platform/win/WinApi.h"

namespace win::internal {

bool IsRegisteredWindow(HWND wnd);
// The registry forgets a window: its procedure slot and operations go too.
void ForgetWindowProcs(HWND wnd);

}  // namespace win::internal
