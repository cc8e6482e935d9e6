// What the sources of the pin unit (CVPins.cpp, CVPinsSource.cpp,
// CVPinsSink.cpp) share. Not for other units: include CVPins.h.
#pragma once

#include <algorithm>
#include <vector>

#include "pins/CVPins.h"

namespace cvpins {

template <class T>
bool Contains(const std::vector<T*>& v, const void* p) {
  return std::find(v.begin(), v.end(), p) != v.end();
}
template <class T>
void EraseAll(std::vector<T*>& v, const void* p) {
  std::erase_if(v, [&](T* x) { return static_cast<const void*>(x) == p; });
}

inline TCVSinkPin* AsSink(TCVBasicPin* p) { return dynamic_cast<TCVSinkPin*>(p); }
inline TCVSourcePin* AsSource(TCVBasicPin* p) { return dynamic_cast<TCVSourcePin*>(p); }

}  // namespace cvpins
