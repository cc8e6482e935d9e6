// The demonstration program's one window: a label, a wave file player and a
// wave-out output, all made and linked by its form file ("TFORM1").
//
// Ownership: the form owns the three components (read from the form file);
// the fields are valid as long as the form.
#pragma once

#include "audio-io/FVWavePlayer.h"
#include "audio/FVAudioOut.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TForm1 : public TForm {
  FV_CLASS(TForm1, TForm)
  explicit TForm1(TComponent* AOwner) : TForm(AOwner) {}

  TLabel* Label1 = nullptr;
  TFVWavePlayer* FVWavePlayer1 = nullptr;
  TFVAudioOut* FVAudioOut1 = nullptr;
};

// Starts the units the form's components need (finalized by
// rtl::FinalizeUnits) and registers the classes the form file names.
void RegisterDemoClasses();
