/*
 * Does byte arithmetic, fills and comparisons on a buffer handle whose storage other handles may
 * share. Read gives the bytes as they stand, Write serves operations that replace the whole
 * content, and Modify serves those that still need the old bytes. Operations with a second buffer
 * stop at the end of the shorter one and leave the bytes beyond it as they were.
 */
#include "signal/buffers/TRBlockBuffer.h"

#include <algorithm>
#include <cstring>

#include "signal/primitives/TRBasicDispatcher.h"

namespace P = TRBasicDispatcher;

namespace {

int MinLen(int a, ITRBlockBuffer* b) { return std::min(a, static_cast<int>(b->GetSize())); }

}  // namespace

TTRBlockBuffer::TTRBlockBuffer(Cardinal ASize)
    : TTRLinearIntf(nullptr, new TTRSmartMemoryBuffer(TRCheckedByteSize(ASize, 1), false), ASize) {}

TR_SHELVED_IMPLEMENT(TTRBlockBuffer)

Ref<ITRBlockBuffer> TTRBlockBuffer::CreateData(const void* Data, Cardinal Size) {
  Ref<ITRBlockBuffer> b = CreateSize(Size);
  // With null Data the result still has Size bytes, but their contents stay undefined.
  if (Data && Size)
    std::memcpy(b->Write(), Data, Size);
  return b;
}

Ref<ITRBlockBuffer> TTRBlockBuffer::CreateUniversal(ITRData* Other) {
  auto* mem = dynamic_cast<TTRMemoryBuffer*>(TRBufferObjectOf(Other));
  if (!mem)
    RaiseIntfCastError();
  return Make<TTRBlockBuffer, ITRBlockBuffer>(mem);
}

Ref<ITRData> TTRBlockBuffer::MakeCopy() { return Make<TTRBlockBuffer, ITRData>(static_cast<TTRMemoryBuffer*>(this)); }

bool TTRBlockBuffer::IsEqual(const Ref<ITRDataBuffer>& Other) {
  // Equal bytes are not enough: a handle of another element type on the same container compares
  // unequal.
  if (!dynamic_cast<TTRBlockBuffer*>(TRBufferObject(Other.get())))
    return false;
  return TTRLinearIntf::IsEqual(Other);
}

void TTRBlockBuffer::Add(const Ref<ITRBlockBuffer>& Right) {
  // Scale factor 0 leaves the sums unscaled, and they saturate: 200 + 100 gives 255.
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsAdd_8u_ISfs(Right->Read(), Modify(), n, 0);
}

void TTRBlockBuffer::Subtract(const Ref<ITRBlockBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsSub_8u_ISfs(Right->Read(), Modify(), n, 0);
}

void TTRBlockBuffer::Multiply(const Ref<ITRBlockBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsMul_8u_ISfs(Right->Read(), Modify(), n, 0);
}

void TTRBlockBuffer::Divide(const Ref<ITRBlockBuffer>& Right) {
  int n = MinLen(N(), Right.get());
  if (n <= 0)
    return;
  const std::uint8_t* r = Right->Read();
  std::uint8_t* x = Modify();
  for (int i = 0; i < n; ++i) {
    // Raised at the first zero divisor, when the bytes before it are already divided: 10, 20 by 2,
    // 0 leaves 5, 20.
    if (r[i] == 0)
      throw EDivByZero("Division by zero");
    x[i] = static_cast<std::uint8_t>(x[i] / r[i]);
  }
}

void TTRBlockBuffer::SetValue(std::uint8_t AValue) {
  if (N() > 0)
    P::ippsSet_8u(AValue, Write(), N());
}

void TTRBlockBuffer::Zero() {
  if (N() > 0)
    P::ippsZero_8u(Write(), N());
}

// An empty buffer runs no comparison, so it equals any value.
bool TTRBlockBuffer::IsEqualToValue(std::uint8_t AValue) {
  const std::uint8_t* p = Read();
  for (int i = 0; i < N(); ++i)
    if (p[i] != AValue)
      return false;
  return true;
}

std::uint8_t TTRBlockBuffer::GetItem(Integer Index) {
  if (Index < 0 || Index >= N())
    TRRaiseIndexError("Index out of range = %u", Index);
  return Read()[Index];
}

void TTRBlockBuffer::SetItem(Integer Index, std::uint8_t Value) {
  std::uint8_t* p = Modify();
  if (Index < 0 || Index >= N())
    TRRaiseIndexError("Index out of range = %u", Index);
  p[Index] = Value;
}
