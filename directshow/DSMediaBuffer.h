// Presents a data buffer to a media object as its media buffer, without
// copying: the object reads and writes the data buffer's own bytes.
//
// Reference counted; holds one reference on the data buffer. The pointer from
// GetBufferAndLength stays valid while this object lives and nobody resizes
// the data buffer.
#pragma once

#include "directshow/GZDirectShow.h"
#include "signal/buffers/TRSimpleDataBuffer.h"

class TDSMediaBuffer : public TInterfacedObject, public IMediaBuffer {
public:
  FV_INTERFACES(IMediaBuffer)

  // The whole buffer counts as valid.
  explicit TDSMediaBuffer(Ref<ITRDataBuffer> ABuffer);

  // E_INVALIDARG, nothing changed, for a length past the buffer's size.
  HRESULT SetLength(DWORD Length) override;
  HRESULT GetMaxLength(DWORD* MaxLength) override;
  // The buffer's bytes, made this holder's own (shared data are copied first);
  // a nil out-parameter is not written.
  HRESULT GetBufferAndLength(BYTE** Buffer, DWORD* Length) override;

private:
  DWORD ByteSize() const { return FBuffer ? FBuffer->GetByteSize() : 0; }

  DWORD FLength;
  Ref<ITRDataBuffer> FBuffer;
};
