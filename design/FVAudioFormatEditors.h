// Value lists for the audio format's channel count, sample rate and sample
// width (unit FVAudioFormatEditors of FonvelBasicDsn). The values stay
// integers: any number in the property's range may be typed.
#pragma once

#include "platform/designer/DesignEditors.h"

class TFVAudioChannelsEditor : public TIntegerProperty {
public:
  using TIntegerProperty::TIntegerProperty;
  TPropertyAttributes GetAttributes() override { return {paValueList}; }
  void GetValues(const TGetStrProc& Proc) override;  // "1" .. "8"
};
class TFVAudioSamplesPerSecondEditor : public TIntegerProperty {
public:
  using TIntegerProperty::TIntegerProperty;
  TPropertyAttributes GetAttributes() override { return {paValueList}; }
  void GetValues(const TGetStrProc& Proc) override;  // "8000" .. "192000"
};
class TFVAudioBitsPerSampleEditor : public TIntegerProperty {
public:
  using TIntegerProperty::TIntegerProperty;
  TPropertyAttributes GetAttributes() override { return {paValueList}; }
  void GetValues(const TGetStrProc& Proc) override;  // "8", "16", "24", "32"
};

namespace FVAudioFormatEditors {
void Register();
}
