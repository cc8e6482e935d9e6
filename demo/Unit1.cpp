#include "demo/Unit1.h"


FV_PUBLISHED(TForm1, .Field("Label1", &TForm1::Label1)
                         .Field("FVWavePlayer1", &TForm1::FVWavePlayer1)
                         .Field("FVAudioOut1", &TForm1::FVAudioOut1))

void RegisterDemoClasses() {
  RegisterClass(TForm1::StaticClassInfo());
  RegisterClass(TLabel::StaticClassInfo());
  RegisterClass(TFVWavePlayer::StaticClassInfo());
  RegisterClass(TFVAudioOut::StaticClassInfo());
}
