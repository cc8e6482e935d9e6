// The bytes of an audio buffer's storage block as a byte buffer, shared: the
// 40-byte format header followed by the samples. The byte buffer is one more
// owner of the audio block, so a write through either side copies first
// (copy-on-write), and the block lives as long as either handle.
//
// Resizing the byte buffer moves it to a plain memory block of its own (the
// audio block is never resized from here).
#pragma once

#include "audio/FVSimpleAudioBuffer.h"
#include "signal/buffers/TRBlockBuffer.h"

class TFVAudioBlockBuffer : public TTRBlockBuffer {
public:
  // A handle on ABlock seeing its first ASize bytes (at most the block).
  TFVAudioBlockBuffer(TFVSmartAudioBuffer* ABlock, Cardinal ASize);

  // The header and samples of AAudio (header size + byte size), sharing its
  // block; nullptr for a null buffer.
  static Ref<ITRBlockBuffer> CreateAudio(IFVAudioBuffer* AAudio);

  void PopulateCahces() override;
  Ref<ITRData> MakeCopy() override;
  void Resize(Cardinal Size, bool PreserveData) override;

private:
  TFVSmartAudioBuffer* AudioBlock() const noexcept { return dynamic_cast<TFVSmartAudioBuffer*>(pDataContainer); }
};
