// Value lists of the audio format's numbers.
#include "design/FVAudioFormatEditors.h"

#include "audio/FVAudioFormat.h"

// Offers fixed drop-down choices for an audio format's channel count, sample rate and sample
// width, each handed over as text.
void TFVAudioChannelsEditor::GetValues(const TGetStrProc& Proc) {
  for (const char* v : {"1", "2", "3", "4", "5", "6", "7", "8"})
    Proc(v);
}
void TFVAudioSamplesPerSecondEditor::GetValues(const TGetStrProc& Proc) {
  // The attributes do not ask for paSortList, so the numeric order is kept by writing it here;
  // sorted as text, "11025" would come before "8000".
  for (const char* v : {"8000", "11025", "16000", "22050", "32000", "44100", "48000", "96000", "192000"})
    Proc(v);
}
void TFVAudioBitsPerSampleEditor::GetValues(const TGetStrProc& Proc) {
  for (const char* v : {"8", "16", "24", "32"})
    Proc(v);
}

namespace FVAudioFormatEditors {
void Register() {
  const TClassInfo* fmt = &TFVAudioFormatBasic::StaticClassInfo();
  // The editor is matched on Cardinal as well as on the name, so changing the published property's
  // type means changing it here too.
  RegisterPropertyEditor(TypeInfoOf<Cardinal>(), fmt, "Channels", PropertyEditorClass<TFVAudioChannelsEditor>());
  RegisterPropertyEditor(TypeInfoOf<Cardinal>(), fmt, "SampleRate",
                         PropertyEditorClass<TFVAudioSamplesPerSecondEditor>());
  RegisterPropertyEditor(TypeInfoOf<Cardinal>(), fmt, "Bits", PropertyEditorClass<TFVAudioBitsPerSampleEditor>());
}
}  // namespace FVAudioFormatEditors
