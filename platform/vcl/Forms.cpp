/*
 * Holds the process-wide screen pointer, stored and loaded atomically, and gives bounds-checked
 * access to the screen's forms.
 */
#include "platform/vcl/Forms.h"

#include <atomic>

namespace {
std::atomic<TScreen*> g_screen{nullptr};
}  // namespace

TScreen* Screen() noexcept { return g_screen.load(std::memory_order_acquire); }

void SetScreen(TScreen* AScreen) noexcept { g_screen.store(AScreen, std::memory_order_release); }

TCustomForm* TScreen::Forms(int Index) const {
  // The negative test comes before the cast, which would turn -1 into a huge index.
  if (Index < 0 || Index >= FormCount())
    throw EListError("Form index out of bounds (" + std::to_string(Index) + ")");
  return FForms[static_cast<std::size_t>(Index)];
}

FV_PUBLISHED(TScreen)
