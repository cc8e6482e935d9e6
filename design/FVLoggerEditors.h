// Editors of the DirectShow audio logger's compressors (unit FVLoggerEditors
// of FonvelBasicDsn): the compressor's name, and value lists of the channel
// counts, sample rates and sample widths that the chosen compressor's output
// pin offers in its wave formats, each value once, in the order first seen.
#pragma once

#include "design/DSCompressionPropEditors.h"

class TDSCompressionItem;

class TFVDSAudioCompressorHandleEdit : public TDSCompressorHandleEdit {
public:
  using TDSCompressorHandleEdit::TDSCompressorHandleEdit;
};

// The field of the wave formats a list is made of.
enum class TFVDSWaveField { Channels, SamplesPerSec, BitsPerSample };
// Hands each distinct value of Field among the wave formats that the item's
// compressor's first output pin offers to Proc, as decimal text; nothing
// without a compressor or pin. A type without a format block, or with one
// shorter than the 16 bytes of a wave format, is skipped.
void FVDSListCompressorValues(TDSCompressionItem* Item, TFVDSWaveField Field, const TGetStrProc& Proc);

template <TFVDSWaveField Field>
class TFVDSAudioFormatValueEditor : public TIntegerProperty {
public:
  using TIntegerProperty::TIntegerProperty;
  TPropertyAttributes GetAttributes() override { return {paValueList}; }
  void GetValues(const TGetStrProc& Proc) override {
    FVDSListCompressorValues(dynamic_cast<TDSCompressionItem*>(GetComponent(0)), Field, Proc);
  }
};

class TFVDSAudioChannelsEditor : public TFVDSAudioFormatValueEditor<TFVDSWaveField::Channels> {
public:
  using TFVDSAudioFormatValueEditor::TFVDSAudioFormatValueEditor;
};
class TFVDSAudioSamplesPerSecondEditor : public TFVDSAudioFormatValueEditor<TFVDSWaveField::SamplesPerSec> {
public:
  using TFVDSAudioFormatValueEditor::TFVDSAudioFormatValueEditor;
};
class TFVDSAudioBitsPerSampleEditor : public TFVDSAudioFormatValueEditor<TFVDSWaveField::BitsPerSample> {
public:
  using TFVDSAudioFormatValueEditor::TFVDSAudioFormatValueEditor;
};

namespace FVLoggerEditors {
void Register();
}
