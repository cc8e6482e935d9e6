#include "platform/vcl/Forms.h"

#include <atomic>

namespace {
std::atomic<TScreen*> g_screen{nullptr};
}  // namespace

TScreen* Screen() noexcept { return g_screen.load(std::memory_order_acquire); }

void SetScreen(TScreen* AScreen) noexcept { g_screen.store(AScreen, std::memory_order_release); }
FV_PUBLISHED(TScreen)
