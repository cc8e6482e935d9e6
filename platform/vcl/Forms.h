// The class library's forms unit, as far as the system's own code needs it so
// far: the screen object. The class library keeps one screen per process in
// a variable that units may fill when it is still empty.
#pragma once

#include "rtl/Classes.h"

class TScreen : public TComponent {
public:
  FV_CLASS(TScreen, TComponent)
  explicit TScreen(TComponent* AOwner) : TComponent(AOwner) {}
};

// The class library's screen; null until somebody makes one.
TScreen* Screen() noexcept;
void SetScreen(TScreen* AScreen) noexcept;
