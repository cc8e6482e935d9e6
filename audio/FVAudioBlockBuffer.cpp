/*
 * Lets byte-buffer code work on an audio block without copying it. While the container is an audio
 * block, the overrides here handle caching, copying and resizing; once Resize has swapped in a
 * plain block, the same calls fall through to the base class.
 */
#include "audio/FVAudioBlockBuffer.h"

#include <algorithm>
#include <cstring>

TFVAudioBlockBuffer::TFVAudioBlockBuffer(TFVSmartAudioBuffer* ABlock, Cardinal ASize) : TTRBlockBuffer(0u) {
  SwitchContainer(ABlock);
  FCharSize = std::min(ASize, ABlock->AllocatedSize());
  FDataPtr = reinterpret_cast<std::uint8_t*>(ABlock->GetRawData());
}

Ref<ITRBlockBuffer> TFVAudioBlockBuffer::CreateAudio(IFVAudioBuffer* AAudio) {
  TFVAudioBuffer* audio = TFVAudioBuffer::ObjectOf(AAudio);
  if (!audio)
    return nullptr;
  // Summed in 64 bits: 40 + 0xFFFFFFF0 would wrap to 24 in 32 bits.
  const std::uint64_t total = std::uint64_t{audio->GetDataOffset()} + audio->GetByteSize();
  const auto size = static_cast<Cardinal>(std::min<std::uint64_t>(total, audio->GetBuffer()->AllocatedSize()));
  return Make<TFVAudioBlockBuffer, ITRBlockBuffer>(audio->GetBuffer(), size);
}

void TFVAudioBlockBuffer::PopulateCahces() {
  if (TFVSmartAudioBuffer* block = AudioBlock())
    FDataPtr = reinterpret_cast<std::uint8_t*>(block->GetRawData());
  else
    TTRBlockBuffer::PopulateCahces();
}

Ref<ITRData> TFVAudioBlockBuffer::MakeCopy() {
  // The copy is a second handle on the same block, with the same visible size.
  if (TFVSmartAudioBuffer* block = AudioBlock())
    return Make<TFVAudioBlockBuffer, ITRData>(block, FCharSize);
  return TTRBlockBuffer::MakeCopy();
}

void TFVAudioBlockBuffer::Resize(Cardinal Size, bool PreserveData) {
  if (!AudioBlock()) {
    TTRBlockBuffer::Resize(Size, PreserveData);
    return;
  }
  // Onto a plain block of its own, keeping the bytes that fit.
  auto* plain = new TTRSmartMemoryBuffer(TRCheckedByteSize(Size, 1), false);
  // Must precede the switch, as FDataPtr still points into the audio block. Shrinking 100 bytes to
  // 60 copies 60.
  if (PreserveData && Size && FCharSize)
    std::memcpy(plain->GetRawData(), FDataPtr, std::min(Size, FCharSize));
  SwitchContainer(plain);
  FCharSize = Size;
  PopulateCahces();
}
