/*
 * Tracks a valid length beside the wrapped data buffer; SetLength moves it between 0 and the
 * buffer's current size without resizing anything, and a missing buffer behaves as one of zero
 * bytes.
 */
#include "directshow/DSMediaBuffer.h"

TDSMediaBuffer::TDSMediaBuffer(Ref<ITRDataBuffer> ABuffer) : FLength(0), FBuffer(std::move(ABuffer)) {
  FLength = ByteSize();
}

HRESULT TDSMediaBuffer::SetLength(DWORD Length) {
  if (Length > ByteSize())
    return E_INVALIDARG;
  FLength = Length;
  return S_OK;
}

HRESULT TDSMediaBuffer::GetMaxLength(DWORD* MaxLength) {
  if (!MaxLength)
    return E_POINTER;
  *MaxLength = ByteSize();
  return S_OK;
}

HRESULT TDSMediaBuffer::GetBufferAndLength(BYTE** Buffer, DWORD* Length) {
  if (Buffer)
    *Buffer = FBuffer ? static_cast<BYTE*>(FBuffer->ByteModify()) : nullptr;
  if (Length)
    *Length = FLength;
  return S_OK;
}
