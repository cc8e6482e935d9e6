/*
 * Binds the form's fields to their published names and readies the units and classes, which must
 * happen before the form is created.
 */
#include "demo/Unit1.h"


#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVStreamTypes.h"
#include "rtl/UnitInit.h"
#include "signal/threads/TRClockGen.h"

FV_PUBLISHED(TForm1, .Field("Label1", &TForm1::Label1)
                         .Field("FVWavePlayer1", &TForm1::FVWavePlayer1)
                         .Field("FVAudioOut1", &TForm1::FVAudioOut1))

void RegisterDemoClasses() {
  // The last unit started is the first to end, so this order also fixes the shutdown.
  rtl::InitializeUnit(QBComponentUnit);
  rtl::InitializeUnit(TRStreamTypesUnit);
  rtl::InitializeUnit(FVStreamTypesUnit);
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  rtl::InitializeUnit(TRClockGenUnit);
  RegisterClass(TForm1::StaticClassInfo());
  RegisterClass(TLabel::StaticClassInfo());
  RegisterClass(TFVWavePlayer::StaticClassInfo());
  RegisterClass(TFVAudioOut::StaticClassInfo());
}
