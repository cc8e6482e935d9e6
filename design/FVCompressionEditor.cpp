// The compression format's editor.
#include "design/FVCompressionEditor.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio/FVCompression.h"
#include "platform/acm/Acm.h"
#include "platform/vcl/Forms.h"

namespace {

// The header of a format record without its extra bytes.
constexpr std::uint32_t kFVCompEdRecordHeader = 18;

// The largest record a codec uses; never below a whole header and the
// GSM 6.10 preset's two extra bytes, whatever the manager answers.
std::uint32_t FVCompEdBufferSize() {
  std::uint32_t largest = 0;
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest) != MMSYSERR_NOERROR)
    largest = 0;
  return std::max<std::uint32_t>(largest, kFVCompEdRecordHeader + 2);
}

}  // namespace

String TFVCompressorHandleEdit::GetValue() {
  auto* format = dynamic_cast<TFVCompressionFormat*>(GetObjectValue());
  return format ? format->GetName() : String();
}

void TFVCompressorHandleEdit::Edit() {
  auto* format = dynamic_cast<TFVCompressionFormat*>(GetObjectValue());
  if (!format)
    return;
  const std::uint32_t size = FVCompEdBufferSize();
  std::vector<std::uint8_t> buffer(size, 0);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
  wfx->wFormatTag = WAVE_FORMAT_GSM610;
  wfx->nChannels = 1;
  wfx->nSamplesPerSec = 8000;
  wfx->nAvgBytesPerSec = 8000;
  wfx->nBlockAlign = 1;
  wfx->wBitsPerSample = 8;
  if (!format->IsEmpty())
    format->GetFormat(buffer.data(), static_cast<Integer>(size));

  ACMFORMATCHOOSEA choose{};
  choose.cbStruct = sizeof(choose);
  choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
  choose.hwndOwner = reinterpret_cast<void*>(Application()->Handle());
  choose.pwfx = wfx;
  choose.cbwfx = size;
  if (acmFormatChooseA(&choose) != MMSYSERR_NOERROR)
    return;
  // The chooser may claim more extra bytes than the buffer holds.
  const std::uint32_t used = std::min<std::uint32_t>(kFVCompEdRecordHeader + wfx->cbSize, size);
  format->SetFormat(buffer.data(), static_cast<Integer>(used));
  Modified();
}

namespace FVCompressionEditor {
void Register() {
  RegisterPropertyEditor(&TFVCompressionFormat::StaticClassInfo().TypeInfo,
                         &TFVAudioCompressionItem::StaticClassInfo(), "Format",
                         PropertyEditorClass<TFVCompressorHandleEdit>());
}
}  // namespace FVCompressionEditor
