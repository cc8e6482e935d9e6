// The operations with one value on all the doubles of a buffer, shared by real
// buffers and real matrices (B has GetSize, Write and Modify). Nothing is
// written, or copied from a shared container, when there is nothing to do.
#pragma once

#include "signal/TRBasicDispatcher.h"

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

}  // namespace TRRealValueOps
