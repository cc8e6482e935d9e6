/*
 * Gives each of the two bases its one binary pin and ties it to the filter's locks and dispatch
 * method. The compressor's source pin takes both the output and the input lock and hands
 * operations from downstream to OutputDispatch; the decompressor's sink pin takes the input lock
 * alone and feeds SinkDispatch. Both free the pin before the base class tears down the rest.
 */
#include "audio/FVBasicCompression.h"

TFVBasicCompressor::TFVBasicCompressor(TComponent* AOwner) : TTRBasicThreadedEnableFilter(AOwner) {
  FOutputPin.reset(Create<TTRCVBinarySourcePin>(this, FOutputLock, FInputLock,
                                                [this](TCVBasicPin* Sender, PDataTypeID DataTypeID,
                                                       const OpRef& Operation, TCVNotifyState State) {
                                                  return OutputDispatch(Sender, DataTypeID, Operation, State);
                                                }));
}

void TFVBasicCompressor::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    // The pin's handler captures this, so the pin has to go before the component it calls into.
    FOutputPin.reset();
  }
  TTRBasicThreadedEnableFilter::BeforeDestruction();
}

TFVBasicDecompressor::TFVBasicDecompressor(TComponent* AOwner) : TTRBasicThreadedEnableFilter(AOwner) {
  FInputPin.reset(Create<TTRCVBinarySinkPin>(this, FInputLock,
                                             [this](TCVBasicPin* Sender, PDataTypeID DataTypeID,
                                                    const OpRef& Operation, TCVNotifyState State) {
                                               return SinkDispatch(Sender, DataTypeID, Operation, State);
                                             }));
}

void TFVBasicDecompressor::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    FInputPin.reset();
  }
  TTRBasicThreadedEnableFilter::BeforeDestruction();
}

FV_PUBLISHED(TFVBasicCompressor, .Prop("OutputPin", &TFVBasicCompressor::OutputPin))
FV_PUBLISHED(TFVBasicDecompressor, .Prop("InputPin", &TFVBasicDecompressor::InputPin))
