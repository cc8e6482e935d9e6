// Component bases of the compressors and decompressors: a compressor takes
// audio in and sends binary (compressed) data out; a decompressor takes
// binary data in. Both are threaded enable filters of the signal line.
//
// Ownership: each owns its pin (freed before the component, under a stop
// section of the component's lock, so no delivery runs into a half-destroyed
// component). OutputPin / InputPin stay valid for the component's life.
#pragma once

#include "audio/TRBasicCommonFilter.h"
#include "pins/CVPins.h"

class TFVBasicCompressor : public TTRBasicThreadedEnableFilter {
  FV_CLASS(TFVBasicCompressor, TTRBasicThreadedEnableFilter)
  explicit TFVBasicCompressor(TComponent* AOwner);
  void BeforeDestruction() override;

  TTRCVSourcePin* GetOutputPin() override { return FOutputPin.get(); }
  TTRCVBinarySourcePin* OutputPin() const { return FOutputPin.get(); }
  // Operations that arrive on the output pin from downstream.
  virtual TCVNotifyResult OutputDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                         TCVNotifyState State) = 0;

private:
  PinPtr<TTRCVBinarySourcePin> FOutputPin;
};

class TFVBasicDecompressor : public TTRBasicThreadedEnableFilter {
  FV_CLASS(TFVBasicDecompressor, TTRBasicThreadedEnableFilter)
  explicit TFVBasicDecompressor(TComponent* AOwner);
  void BeforeDestruction() override;

  TTRCVBinarySinkPin* InputPin() const { return FInputPin.get(); }

private:
  PinPtr<TTRCVBinarySinkPin> FInputPin;
};
