// Link colour of the audio line's stream type.
#include "design/FVStreamDesignTypes.h"

namespace FVStreamDesignTypes {
namespace {
int Counter = 0;
}
void Register() { CVRegisterStreamColorThickness(AudioBufferStream, 0x00FFFF, 2.0f); }
void Initialize() { ++Counter; }
void Finalize() {
  if (Counter == 0 || --Counter > 0)
    return;
  CVFreeStreamInfo(AudioBufferStream);
}
}  // namespace FVStreamDesignTypes
