#include "generic/TRCGenericBuffer.h"

void TTRCGenericBuffer::PopulateCahces() const {
  TTRGenericBuffer* h = Handle();
  if (!h) {
    FByteSize = 0;
    FSize = 0;
    FData = nullptr;
    return;
  }
  FByteSize = h->GetByteSize();
  FSize = h->GetSize();
  FData = const_cast<void*>(h->ByteRead());
}

void TTRCGenericBuffer::Unique(bool PreserveData) const {
  if (TTRGenericBuffer* h = Handle()) {
    h->MakeUnique(PreserveData);
    // Also when this call kept the block: another value object on the same
    // handle may have moved it since the caches were taken.
    PopulateCahces();
  }
}

Cardinal TRCCheckedCount(int ACount) {
  if (ACount < 0)
    throw ERangeError("Negative element count " + std::to_string(ACount));
  return static_cast<Cardinal>(ACount);
}
