// The element operations shared by real buffers and real matrices: those with
// one value on all the doubles of a buffer (B has GetSize, Write and Modify;
// nothing is written, or copied from a shared container, when there is nothing
// to do) and the division with its zero-divisor rule.
#pragma once

#include <cstddef>
#include <vector>

#include "signal/primitives/TRBasicDispatcher.h"
#include "signal/primitives/TRIppStatus.h"

namespace TRRealValueOps {

template <class B>
int Count(B& b) {
  return static_cast<int>(b.GetSize());
}

template <class B>
void SetValue(B& b, double v) {
  if (const int n = Count(b); n > 0)
    TRBasicDispatcher::ippsSet_64f(v, b.Write(), n);
}

template <class B>
void Zero(B& b) {
  if (const int n = Count(b); n > 0)
    TRBasicDispatcher::ippsZero_64f(b.Write(), n);
}

template <class B>
void AddValue(B& b, double v) {
  if (const int n = Count(b); v != 0 && n > 0)
    TRBasicDispatcher::ippsAddC_64f_I(v, b.Modify(), n);
}

template <class B>
void SubtractValue(B& b, double v) {
  if (const int n = Count(b); v != 0 && n > 0)
    TRBasicDispatcher::ippsSubC_64f_I(v, b.Modify(), n);
}

template <class B>
void MultiplyValue(B& b, double v) {
  if (const int n = Count(b); v != 1 && n > 0)
    TRBasicDispatcher::ippsMulC_64f_I(v, b.Modify(), n);
}

template <class B>
void DivideValue(B& b, double v) {
  if (const int n = Count(b); v != 0 && v != 1 && n > 0)
    TRBasicDispatcher::ippsDivC_64f_I(v, b.Modify(), n);
}

// x := x / r over n elements, with the zero-divisor rule of real buffers: a
// zero divisor gives +1e15 for a positive dividend, -1e14 for a negative one
// and 0 for a zero one (the dividends' signs are kept for it). r may be x
// itself, so the zero divisors are noted before the division overwrites them.
inline void DivideElements(const double* r, double* x, int n) {
  constexpr signed char kNonZero = 2;
  bool anyZero = false;
  for (int i = 0; i < n && !anyZero; ++i)
    anyZero = r[i] == 0;
  std::vector<signed char> sign;
  if (anyZero) {
    sign.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      sign[static_cast<std::size_t>(i)] = r[i] != 0 ? kNonZero : (x[i] > 0 ? 1 : (x[i] < 0 ? -1 : 0));
  }
  IppStatus st = TRBasicDispatcher::ippsDiv_64f_I(r, x, n);
  if (st == ippsts::DivByZero && anyZero)
    for (int i = 0; i < n; ++i)
      if (signed char s = sign[static_cast<std::size_t>(i)]; s != kNonZero)
        x[i] = s > 0 ? 1e15 : (s < 0 ? -1e14 : 0.0);
}

}  // namespace TRRealValueOps
