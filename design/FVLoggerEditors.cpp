// Editors of the DirectShow audio logger's compressors.
#include "design/FVLoggerEditors.h"

#include <algorithm>
#include <vector>

#include "directshow/DSBaseClassDevices.h"
#include "media/FVDSCompression.h"
#include "rtl/ByteOrder.h"

// Builds the value lists for a compressor's channel, rate and width rows from the media types its
// output pin offers, and registers the editors that use them. The three list editors differ only
// in the field they pass in. Nothing is kept between calls: each drop-down asks for the pin
// through the item's moniker again and walks its types to the end.
void FVDSListCompressorValues(TDSCompressionItem* Item, TFVDSWaveField Field, const TGetStrProc& Proc) {
  if (!Item)
    return;
  Ref<IMoniker> moniker = Item->GetMoniker();
  Ref<IInterface> found;
  if (!moniker || !QBDSGetFilterPinInterfaceFromMoniker(moniker.get(), IPin::IID, found) || !found)
    return;
  auto* pin = static_cast<IPin*>(found.get());
  Ref<IEnumMediaTypes> types;
  if (Failed(pin->EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(types.out()))) || !types ||
      Failed(types->Reset()))
    return;
  std::vector<String> seen;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    // Types are fetched one at a time, so any result but S_OK ends the walk; values gathered
    // before a failure are still listed.
    if (types->Next(1, &mt, &fetched) != S_OK || !mt)
      break;
    // The format block comes from the filter: only a whole wave format is read.
    if (mt->formattype == FORMAT_WaveFormatEx && mt->pbFormat && mt->cbFormat >= 16) {
      const BYTE* f = mt->pbFormat;
      // Little-endian fields of the wave format: 44 AC 00 00 at offset 4 gives 44100. The width at
      // offset 14 ends at byte 16, hence the size test above.
      const Cardinal value = Field == TFVDSWaveField::Channels        ? rtl::GetLE16(f + 2)
                             : Field == TFVDSWaveField::SamplesPerSec ? rtl::GetLE32(f + 4)
                                                                      : rtl::GetLE16(f + 14);
      const String text = UIntToStr(value);
      if (std::find(seen.begin(), seen.end(), text) == seen.end())
        seen.push_back(text);
    }
    // The caller owns what Next returns, so skipped types are freed here too.
    QBDSDeleteMediaType(mt);
  }
  for (const String& v : seen)
    Proc(v);
}

namespace FVLoggerEditors {
void Register() {
  const TClassInfo* item = &TFVDSAudioCompressionItem::StaticClassInfo();
  RegisterPropertyEditor(TypeInfoOf<String>(), item, "Compressor",
                         PropertyEditorClass<TFVDSAudioCompressorHandleEdit>());
  RegisterPropertyEditor(TypeInfoOf<Integer>(), item, "Channels", PropertyEditorClass<TFVDSAudioChannelsEditor>());
  // The item publishes its rate as a Cardinal: the list is registered for that type.
  RegisterPropertyEditor(TypeInfoOf<Cardinal>(), item, "SamplesPerSec",
                         PropertyEditorClass<TFVDSAudioSamplesPerSecondEditor>());
  RegisterPropertyEditor(TypeInfoOf<Integer>(), item, "BitsPerSample",
                         PropertyEditorClass<TFVDSAudioBitsPerSampleEditor>());
}
}  // namespace FVLoggerEditors
