// The demonstration program's one window: a label, a wave file player and a
// wave-out output, all made and linked by its form file ("TFORM1").
//
// Ownership: the form owns the three components (read from the form file);
// the fields are valid as long as the form.
#pragma once

#include <exception>

#include "audio-io/FVWavePlayer.h"
#include "audio/FVAudioOut.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TForm1 : public TForm {
  FV_CLASS(TForm1, TForm)
  explicit TForm1(TComponent* AOwner) : TForm(AOwner) {}
  // Reads the form file. A failure of a component while it is read (a file
  // that cannot be opened) is kept, not raised: the half-read form stays
  // whole so that it can be freed in order; RaiseLoadError raises it later.
  void AfterConstruction() override;
  void RaiseLoadError();

  TLabel* Label1 = nullptr;
  TFVWavePlayer* FVWavePlayer1 = nullptr;
  TFVAudioOut* FVAudioOut1 = nullptr;

private:
  std::exception_ptr FLoadError;
};

// Starts the units the form's components need (finalized by
// rtl::FinalizeUnits) and registers the classes the form file names.
void RegisterDemoClasses();
