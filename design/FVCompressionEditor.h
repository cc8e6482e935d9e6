// The compression format of an audio compression item (unit
// FVCompressionEditor of FonvelBasicDsn): its name as the value, and the
// compression manager's format chooser as the dialog.
#pragma once

#include "platform/designer/DesignEditors.h"

class TFVCompressorHandleEdit : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override { return {paDialog}; }
  // The format's name ("[ Empty ]" for none).
  String GetValue() override;
  // Opens the chooser on the stored format, or on GSM 6.10 mono 8000 Hz
  // when none is stored; a chosen format is stored and the form modified,
  // a cancelled chooser changes nothing.
  void Edit() override;
};

namespace FVCompressionEditor {
void Register();
}
