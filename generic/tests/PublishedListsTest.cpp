// Every persistent and palette class of the pin framework, the signal and audio
// cores, the DirectShow framework, the audio file players and loggers and the
// generic components publishes exactly its documented list: the properties it
// declares itself, in order, each with its kind, type, default, whether it is
// stored and whether it can be set. One row per class; the ancestors' lists
// are their own rows.
#include <gtest/gtest.h>

#include <set>
#include <typeinfo>
#include <vector>

#include "audio-io/FVAudioIn.h"
#include "audio-io/FVCommonLogger.h"
#include "audio-io/FVCommonPlayer.h"
#include "audio-io/FVWaveLogger.h"
#include "audio-io/FVWavePlayer.h"
#include "audio/FVAudioFormat.h"
#include "audio/FVAudioOut.h"
#include "audio/FVAudioToReal.h"
#include "audio/FVBasicAudioOut.h"
#include "audio/FVBasicCompression.h"
#include "audio/FVBasicGenericFilter.h"
#include "audio/FVCommonFilter.h"
#include "audio/FVCommonGen.h"
#include "audio/FVCommonSplitter.h"
#include "audio/FVCompression.h"
#include "audio/FVStreamTypes.h"
#include "audio/TRBasicCommonFilter.h"
#include "audio/TRBasicCommonGen.h"
#include "directshow/DSCaptureDevice.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/DSSources.h"
#include "directshow/PXDSFilter.h"
#include "directshow/PXStreamTypes.h"
#include "generic/TRBasicGenericFilter.h"
#include "generic/TRCommonBufferGen.h"
#include "generic/TRGenericFilter.h"
#include "generic/TRGenericGen.h"
#include "generic/TRGenericReal.h"
#include "generic/TRGenericRealGen.h"
#include "generic/TRGenericRealMatrix.h"
#include "generic/basic/FVGenericFilter.h"
#include "generic/basic/FVGenericGen.h"
#include "generic/template/FVGenericFilter.h"
#include "generic/template/FVGenericGen.h"
#include "pins/CVExtCollection.h"
#include "pins/CVPins.h"
#include "pins/CVPinsBase.h"
#include "pins/CVStdConverters.h"
#include "pins/CVStdTypes.h"
#include "pins/QBComponent.h"
#include "signal/streams/TRStreamConverters.h"
#include "signal/streams/TRStreamTypes.h"

namespace {

// What the table says of a property's default.
enum class PubListDefault {
  Unsaid,  // left open: not compared
  None,    // no default: always written
  Value,   // written only when it differs from Default
};

struct PubListProp {
  const char* Name;
  TTypeKind Kind;
  const char* Type = nullptr;                 // the type's name (not for events)
  const std::type_info* Signature = nullptr;  // events: the handler's signature
  PubListDefault Rule = PubListDefault::Unsaid;
  Int64 Default = 0;
  bool Stored = true;
  bool ReadOnly = false;

  PubListProp Def(Int64 v) const {
    PubListProp p = *this;
    p.Rule = PubListDefault::Value;
    p.Default = v;
    return p;
  }
  PubListProp NoDef() const {
    PubListProp p = *this;
    p.Rule = PubListDefault::None;
    return p;
  }
  PubListProp NotStored() const {
    PubListProp p = *this;
    p.Stored = false;
    return p;
  }
  PubListProp Ro() const {
    PubListProp p = *this;
    p.ReadOnly = true;
    return p;
  }
};

PubListProp PObj(const char* name, const char* type) { return {name, tkClass, type}; }
PubListProp PBool(const char* name) { return {name, tkEnumeration, "Boolean"}; }
PubListProp PInt(const char* name) { return {name, tkInteger, "Integer"}; }
PubListProp PCard(const char* name) { return {name, tkInteger, "Cardinal"}; }
PubListProp PInt64(const char* name) { return {name, tkInt64, "Int64"}; }
PubListProp PStr(const char* name) { return {name, tkUString, "string"}; }
PubListProp PEnum(const char* name, const char* type) { return {name, tkEnumeration, type}; }
PubListProp PSet(const char* name, const char* type) { return {name, tkSet, type}; }
template <class E>
PubListProp PEvent(const char* name) {
  return {name, tkMethod, nullptr, &typeid(typename rtl::detail::IsTEventHandler<E>::Sig)};
}

struct PubListRow {
  const char* Class;
  const TClassInfo& (*Info)();
  const char* Parent;
  std::vector<PubListProp> Props;
};

#define PUBLIST_ROW(C, Parent, ...) PubListRow{#C, &C::StaticClassInfo, Parent, {__VA_ARGS__}}

const std::vector<PubListRow>& PubListRows() {
  static const std::vector<PubListRow> rows = {
      // ------------------------------------------------------------ pins
      PUBLIST_ROW(TCVObject, "TPersistent"),
      PUBLIST_ROW(TCVPinObject, "TCVObject"),
      PUBLIST_ROW(TCVBasicPin, "TCVPinObject"),
      PUBLIST_ROW(TCVPin, "TCVBasicPin"),
      PUBLIST_ROW(TCVStreamPin, "TCVPin"),
      PUBLIST_ROW(TCVSourcePin, "TCVStreamPin"),
      // Not written: the demonstration form stores it for no pin, though its
      // output's input pin ignores upstream.
      PUBLIST_ROW(TCVBasicSinkPin, "TCVStreamPin", PBool("IgnoreUpstream").NotStored()),
      PUBLIST_ROW(TCVSinkPin, "TCVBasicSinkPin"),
      PUBLIST_ROW(TCVUnloadedPin, "TCVBasicPin"),
      PUBLIST_ROW(TCVStatePin, "TCVPin"),
      PUBLIST_ROW(TCVStateDispatcher, "TCVPinObject", PStr("Name").Ro()),
      PUBLIST_ROW(TCVPinList, "TCVObject", PInt("Count").NotStored()),
      PUBLIST_ROW(TCVFormatConverter, "TComponent"),
      PUBLIST_ROW(TCVExtCollection, "TCollection"),
      PUBLIST_ROW(TCVExtCollectionItem, "TCollectionItem"),
      PUBLIST_ROW(TQBComponent, "TComponent"),
      PUBLIST_ROW(TQBPersistent, "TPersistent"),
      PUBLIST_ROW(TQBPersistentNotify, "TQBPersistent"),
      PUBLIST_ROW(TQBOptionalDisabledPersistent, "TQBPersistent", PBool("Enabled").Def(false)),
      PUBLIST_ROW(TQBOptionalEnabledPersistent, "TQBPersistent", PBool("Enabled").Def(true)),
      PUBLIST_ROW(TQBMasterPumping, "TQBPersistent", PBool("Enabled").Def(false), PInt("Priority").Def(0)),
      PUBLIST_ROW(TQBOptionalSettingProperty, "TQBPersistentNotify", PBool("UseCurrent").Def(true)),
      PUBLIST_ROW(TQBOptionalVisibilityProperty, "TQBPersistentNotify", PBool("Visible").Def(true)),
      PUBLIST_ROW(TQBCollectionItem, "TCVExtCollectionItem"),
      PUBLIST_ROW(TQBCollection, "TCVExtCollection"),
      PUBLIST_ROW(TQBTimer, "TComponent", PCard("Interval").Def(1000), PEvent<TNotifyEvent>("OnTimer"),
                  PBool("Enabled").Def(true)),
      PUBLIST_ROW(TCVStdFormatConverter, "TCVFormatConverter"),
      PUBLIST_ROW(TCVIntToFloatFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVIntToRealFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVIntToStringFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVInt64ToFloatFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVInt64ToRealFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVInt64ToStringFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVFloatToRealFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVFloatToStringFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVRealToStringFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVIntToRealRangedFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVInt64ToRealRangedFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TCVClockSourcePin, "TCVSourcePin"),
      PUBLIST_ROW(TCVClockSinkPin, "TCVSinkPin"),
      PUBLIST_ROW(TCVStdSourcePin, "TCVClockSourcePin"),
      PUBLIST_ROW(TCVFloatSourcePin, "TCVStdSourcePin"),
      PUBLIST_ROW(TCVStringSourcePin, "TCVStdSourcePin"),
      PUBLIST_ROW(TCVRealSourcePin, "TCVStdSourcePin"),
      PUBLIST_ROW(TCVRealRangedSourcePin, "TCVStdSourcePin"),
      PUBLIST_ROW(TCVStdSinkPin, "TCVSinkPin"),
      PUBLIST_ROW(TCVFloatSinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TCVStringSinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TCVIntegerSinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TCVInt64SinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TCVRealSinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TCVDateTimeSinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TCVBoolSinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TCVIntAndRangedSinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TCVInt64AndRangedSinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TCVStdStatePin, "TCVStatePin"),
      PUBLIST_ROW(TCVBoolStatePin, "TCVStdStatePin"),
      PUBLIST_ROW(TCVInt64TimeRangedStatePin, "TCVStdStatePin"),

      // ---------------------------------------------------------- signal
      PUBLIST_ROW(TTRCVSourcePin, "TCVSourcePin"),
      PUBLIST_ROW(TTRCVSinkPin, "TCVStdSinkPin"),
      PUBLIST_ROW(TTRCVBinarySourcePin, "TTRCVSourcePin"),
      PUBLIST_ROW(TTRCVIntegerSourcePin, "TTRCVSourcePin"),
      PUBLIST_ROW(TTRCVRealSourcePin, "TTRCVSourcePin"),
      PUBLIST_ROW(TTRCVStringSourcePin, "TTRCVSourcePin"),
      PUBLIST_ROW(TTRCVRealMatrixSourcePin, "TTRCVSourcePin"),
      PUBLIST_ROW(TTRCVIntegerSinkPin, "TTRCVSinkPin"),
      PUBLIST_ROW(TTRCVRealSinkPin, "TTRCVSinkPin"),
      PUBLIST_ROW(TTRCVComplexSinkPin, "TTRCVSinkPin"),
      PUBLIST_ROW(TTRCVBinarySinkPin, "TTRCVSinkPin"),
      PUBLIST_ROW(TTRCVBufferFormatConverter, "TCVFormatConverter"),
      PUBLIST_ROW(TTRCVIntToBinaryFormatConverter, "TTRCVBufferFormatConverter"),
      PUBLIST_ROW(TTRCVRealToBinaryFormatConverter, "TTRCVBufferFormatConverter"),
      PUBLIST_ROW(TTRCVComplexToBinaryFormatConverter, "TTRCVBufferFormatConverter"),
      PUBLIST_ROW(TTRCVIntToRealFormatConverter, "TTRCVBufferFormatConverter"),
      PUBLIST_ROW(TTRCVRealToRealMatrixFormatConverter, "TTRCVBufferFormatConverter"),
      PUBLIST_ROW(TTRCVTimeToStringFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TTRCVIntegerToStringFormatConverter, "TCVStdFormatConverter"),
      PUBLIST_ROW(TTRCVRealToStringFormatConverter, "TCVStdFormatConverter"),

      // ----------------------------------------------------------- audio
      PUBLIST_ROW(TFVCVAudioSourcePin, "TTRCVSourcePin"),
      PUBLIST_ROW(TFVCVAudioSinkPin, "TTRCVSinkPin"),
      PUBLIST_ROW(TCVAudioToIntFormatConverter, "TTRCVBufferFormatConverter"),
      PUBLIST_ROW(TCVAudioToRealFormatConverter, "TTRCVBufferFormatConverter"),
      PUBLIST_ROW(TCVAudioToBinaryFormatConverter, "TTRCVBufferFormatConverter"),
      PUBLIST_ROW(TTRBasicThreadedFilter, "TQBComponent"),
      PUBLIST_ROW(TTRBasicThreadedEnableFilter, "TTRBasicThreadedFilter", PBool("Enabled").Def(true)),
      PUBLIST_ROW(TTRBasicCommonFilter, "TTRBasicThreadedEnableFilter"),
      PUBLIST_ROW(TFVCommonFilter, "TTRBasicCommonFilter", PObj("InputPin", "TFVCVAudioSinkPin"),
                  PObj("OutputPin", "TFVCVAudioSourcePin")),
      PUBLIST_ROW(TFVCommonSplitter, "TQBComponent", PInt("CountChannels").Def(2),
                  PObj("InputPin", "TFVCVAudioSinkPin"), PObj("OutputPins", "TCVPinList")),
      PUBLIST_ROW(TFVAudioToReal, "TFVCommonSplitter", PBool("Normalize").Def(false)),
      PUBLIST_ROW(TFVBasicCompressor, "TTRBasicThreadedEnableFilter", PObj("OutputPin", "TTRCVBinarySourcePin")),
      PUBLIST_ROW(TFVBasicDecompressor, "TTRBasicThreadedEnableFilter", PObj("InputPin", "TTRCVBinarySinkPin")),
      PUBLIST_ROW(TTRBasicCommonGen, "TQBComponent", PBool("Enabled").Def(true)),
      // The output pin, then the format (the generic generators list them so).
      PUBLIST_ROW(TFVCommonGen, "TTRBasicCommonGen", PObj("OutputPin", "TFVCVAudioSourcePin"),
                  PObj("AudioFormat", "TFVAudioFormat")),
      PUBLIST_ROW(TFVBasicAudioOut, "TQBComponent", PBool("Enabled").Def(true),
                  PObj("MasterPumping", "TQBMasterPumping"), PObj("InputPin", "TFVCVAudioSinkPin"),
                  PObj("EnablePin", "TCVBoolStatePin"), PObj("ClockOutputPin", "TCVClockSourcePin")),
      PUBLIST_ROW(TFVAudioOut, "TFVBasicAudioOut", PCard("PrefillInterval").Def(300),
                  PObj("Device", "TFVAudioOutDevice"), PEvent<TTRErrorEvent>("OnError"),
                  PEvent<TTRWarningEvent>("OnWarning")),
      // The alternative names are stored: a form keeps the user's choice.
      PUBLIST_ROW(TFVAudioOutDeviceItem, "TQBCollectionItem", PStr("DeviceName")),
      PUBLIST_ROW(TFVAudioOutDeviceItems, "TQBCollection"),
      PUBLIST_ROW(TFVAudioOutDevice, "TQBPersistent", PObj("AlternativeDevices", "TFVAudioOutDeviceItems"),
                  PStr("DeviceName")),
      PUBLIST_ROW(TFVCompressionFormat, "TQBPersistent"),
      PUBLIST_ROW(TFVAudioCompressionItem, "TQBCollectionItem", PObj("Format", "TFVCompressionFormat")),
      PUBLIST_ROW(TFVAudioCompressionItems, "TQBCollection"),
      PUBLIST_ROW(TFVAudioCompression, "TQBOptionalDisabledPersistent",
                  PObj("Compressions", "TFVAudioCompressionItems")),
      PUBLIST_ROW(TFVAudioFormatBasic, "TQBPersistentNotify", PCard("Channels").Def(2), PCard("Bits").Def(16),
                  PCard("SampleRate").Def(11025), PSet("ChannelMask", "set of TFVSpeaker").Def(3)),
      PUBLIST_ROW(TFVOptionalBasicAudioFormat, "TFVAudioFormatBasic", PBool("Enabled").Def(false)),
      PUBLIST_ROW(TFVAudioFormat, "TFVAudioFormatBasic", PCard("BufferSize").Def(1024)),
      PUBLIST_ROW(TFVOptionalAudioFormat, "TFVAudioFormat", PBool("Enabled").Def(false)),
      PUBLIST_ROW(TFVBasicGenericFilter, "TFVCommonFilter",
                  PEnum("SynchronizeType", "TTRSynchronizeType").Def(stNone), PEvent<TNotifyEvent>("OnStart"),
                  PEvent<TNotifyEvent>("OnStop")),
      PUBLIST_ROW(TFVSimpleGenericFilter, "TFVBasicGenericFilter",
                  PEvent<TFVProcessAudioNotify>("OnProcessData")),

      // ------------------------------------------------------ directshow
      PUBLIST_ROW(TCVPXGraphSourcePin, "TTRCVSourcePin"),
      PUBLIST_ROW(TCVPXGraphSinkPin, "TTRCVSinkPin"),
      PUBLIST_ROW(TDSFilterItem, "TQBCollectionItem", PStr("FilterName").NotStored(),
                  PEvent<TNotifyEvent>("OnAdded")),
      PUBLIST_ROW(TDSFilterItems, "TQBCollection"),
      PUBLIST_ROW(TDSGraphFilter, "TQBPersistent", PStr("FilterName").NotStored(),
                  PObj("AlternativeFilters", "TDSFilterItems"), PEvent<TNotifyEvent>("OnAdded")),
      PUBLIST_ROW(TDSGraph, "TQBPersistent", PObj("AdditionalFilters", "TDSFilterItems"),
                  PObj("GraphPin", "TCVPXGraphSourcePin"), PBool("Register").Def(false),
                  PEvent<TTRErrorEvent>("OnError"), PEvent<TTRWarningEvent>("OnWarning"),
                  PEvent<TNotifyEvent>("OnGraphBuilt"), PEvent<TNotifyEvent>("OnDeviceLost"),
                  PEvent<TNotifyEvent>("OnAborted"), PEvent<TNotifyEvent>("OnStarvation")),
      PUBLIST_ROW(TPXDSBasicFilter, "TQBComponent", PObj("Graph", "TDSGraph"), PObj("Filter", "TDSGraphFilter"),
                  PEvent<TQBPropertyExpandEvent>("_Graph").NotStored(),
                  PEvent<TQBPropertyExpandEvent>("_Filter").NotStored()),
      PUBLIST_ROW(TPXDSCommonFilter, "TPXDSBasicFilter", PObj("AudioFormat", "TFVAudioFormatBasic")),
      PUBLIST_ROW(TPXDSBasicFilterItem, "TQBPersistent"),
      PUBLIST_ROW(TFVDSAudioInputFilter, "TPXDSBasicFilterItem"),
      PUBLIST_ROW(TFVDSAudioOutputFilter, "TPXDSBasicFilterItem"),
      PUBLIST_ROW(TGZDSCaptureSource, "TPersistent", PStr("Name").Ro(), PBool("Enabled").NoDef()),
      PUBLIST_ROW(TGZDSMixerSource, "TGZDSCaptureSource"),
      PUBLIST_ROW(TGZDSCrossbarSource, "TGZDSCaptureSource"),
      PUBLIST_ROW(TDSSwitches, "TQBPersistent", PBool("LinkRelated").NoDef(), PBool("UseCurrent").Def(true)),
      PUBLIST_ROW(TDSDevice, "TQBPersistent", PStr("DeviceName").NotStored()),
      PUBLIST_ROW(TDSDeviceItem, "TQBCollectionItem", PStr("DeviceName").NotStored()),
      PUBLIST_ROW(TDSAudioCaptureDeviceItem, "TDSDeviceItem"),
      PUBLIST_ROW(TDSAudioCaptureDeviceItems, "TQBCollection"),
      PUBLIST_ROW(TDSAudioOutputDeviceItem, "TDSDeviceItem"),
      PUBLIST_ROW(TDSAudioOutputDeviceItems, "TQBCollection"),
      PUBLIST_ROW(TDSAudioLatency, "TQBPersistent", PBool("UseCurrent").Def(true), PInt("Value").Def(100)),
      PUBLIST_ROW(TDSAudioCaptureDevice, "TDSDevice", PObj("AlternativeDevices", "TDSAudioCaptureDeviceItems"),
                  PObj("Latency", "TDSAudioLatency")),
      PUBLIST_ROW(TDSAudioOutputDevice, "TDSDevice", PObj("AlternativeDevices", "TDSAudioOutputDeviceItems")),

      // -------------------------------------------------------- audio-io
      // The stop's default is one no stop can have: every stop is written,
      // 0 (which a 64-bit property without a default skips) and 100 alike.
      PUBLIST_ROW(TFVAudioPlayerSegment, "TQBOptionalDisabledPersistent", PInt64("StartSample").Def(0),
                  PInt64("StopSample").Def(-1)),
      PUBLIST_ROW(TFVCommonPlayer, "TQBComponent", PObj("OutputPin", "TFVCVAudioSourcePin"),
                  PObj("EnablePin", "TCVBoolStatePin"), PObj("ProgressPin", "TCVInt64TimeRangedStatePin"),
                  PObj("FileNamePin", "TCVStringSinkPin"), PObj("PausePin", "TCVBoolStatePin"),
                  PObj("ClockPin", "TCVClockSinkPin"), PBool("Enabled").Def(true), PStr("FileName"),
                  PEnum("ClockSource", "TTRClockSource").Def(csInternal), PInt("PumpPriority").Def(0),
                  PBool("RestartOnNewFile").Def(true), PBool("Paused").Def(false), PBool("Loop").Def(false),
                  PObj("PlaySegment", "TFVAudioPlayerSegment"), PInt("BufferSize").Def(1024),
                  PEvent<TFVAudioProgressEvent>("OnProgress"), PEvent<TNotifyEvent>("OnStop")),
      PUBLIST_ROW(TFVWavePlayer, "TFVCommonPlayer", PEvent<TTRTextCaptionEvent>("OnCaptionText"),
                  PEvent<TTRErrorEvent>("OnError")),
      PUBLIST_ROW(TFVCommonLogger, "TTRBasicThreadedEnableFilter", PObj("InputPin", "TFVCVAudioSinkPin"),
                  PObj("FileNamePin", "TCVStringSinkPin"), PStr("FileName")),
      PUBLIST_ROW(TFVWaveLogger, "TFVCommonLogger", PEvent<TFVLoggerProgressEvent>("OnProgress"),
                  PEvent<TTRErrorEvent>("OnError"), PEnum("FileMode", "TFVLoggerFileMode").Def(fmTruncate),
                  PObj("Compression", "TFVAudioCompression")),
      // The alternative names are stored, as the wave-out device's.
      PUBLIST_ROW(TFVAudioCaptureDeviceItem, "TQBCollectionItem", PStr("DeviceName")),
      PUBLIST_ROW(TFVAudioCaptureDeviceItems, "TQBCollection"),
      PUBLIST_ROW(TFVAudioCaptureDevice, "TQBPersistent",
                  PObj("AlternativeDevices", "TFVAudioCaptureDeviceItems"), PStr("DeviceName")),
      PUBLIST_ROW(TFVAudioIn, "TQBComponent", PObj("OutputPin", "TFVCVAudioSourcePin"),
                  PObj("EnablePin", "TCVBoolStatePin"), PBool("Enabled").Def(true), PInt("PumpPriority").Def(0),
                  PObj("AudioFormat", "TFVAudioFormat"), PObj("Device", "TFVAudioCaptureDevice"),
                  PEvent<TTRErrorEvent>("OnError"), PEvent<TTRWarningEvent>("OnWarning")),

      // --------------------------------------------------------- generic
      PUBLIST_ROW(TTRCommonFilter, "TTRBasicCommonFilter", PObj("InputPin", "TTRCVSinkPin"),
                  PObj("OutputPin", "TTRCVSourcePin")),
      PUBLIST_ROW(TTRBasicGenericFilter, "TTRCommonFilter"),
      PUBLIST_ROW(TTRBasicGenericReal, "TTRCommonFilter"),
      PUBLIST_ROW(TTRBasicGenericRealMatrix, "TTRCommonFilter"),
      PUBLIST_ROW(TTRGenericFilter, "TTRBasicGenericFilter", PEvent<TTRStartNotify>("OnStart"),
                  PEvent<TTRGenericFilter::TTRFilterNotify>("OnProcessData")),
      PUBLIST_ROW(TTRGenericReal, "TTRBasicGenericReal", PEvent<TTRStartNotify>("OnStart"),
                  PEvent<TTRGenericReal::TTRFilterNotify>("OnProcessData")),
      PUBLIST_ROW(TTRGenericRealMatrix, "TTRBasicGenericRealMatrix",
                  PEvent<TTRGenericRealMatrix::TTRMatrixFilterNotify>("OnProcessData")),
      PUBLIST_ROW(TTRCommonBufferGen, "TTRBasicCommonGen", PInt("BufferSize").Def(1024),
                  PubListProp{"SampleRate", tkFloat, "Double"}, PObj("OutputPin", "TTRCVSourcePin")),
      PUBLIST_ROW(TTRCommonBlockGen, "TTRCommonBufferGen"),
      PUBLIST_ROW(TTRCommonRealGen, "TTRCommonBufferGen"),
      PUBLIST_ROW(TTRGenericGen, "TTRCommonBlockGen", PEvent<TTRGenericGen::TTRBlockBufferGenEvent>("OnGenerate")),
      PUBLIST_ROW(TTRGenericRealGen, "TTRCommonRealGen",
                  PEvent<TTRGenericRealGen::TTRRealBufferGenEvent>("OnGenerate")),
      PUBLIST_ROW(fvtemplate::TFVGenericFilter, "TFVBasicGenericFilter", PBool("Enabled").Def(true),
                  PEvent<fvtemplate::TFVGenericFilter::TFVAudioFilterNotify>("OnProcessData")),
      PUBLIST_ROW(fvtemplate::TFVGenericGen, "TFVCommonGen",
                  PEvent<fvtemplate::TFVGenericGen::TFVAudioBufferGenEvent>("OnGenerate")),
      PUBLIST_ROW(fvbasic::TFVGenericFilter, "TFVSimpleGenericFilter"),
      PUBLIST_ROW(fvbasic::TFVGenericGen, "TFVCommonGen",
                  PEvent<fvbasic::TFVGenericGen::TFVAudioBufferGenEvent>("OnGenerate")),
  };
  return rows;
}

#undef PUBLIST_ROW

// The name of a class as the table writes it (the two generic builds share
// their class names).
String PubListBareName(const char* cls) {
  String s = cls;
  const auto at = s.rfind("::");
  return at == String::npos ? s : s.substr(at + 2);
}

std::vector<String> PubListNames(const TClassInfo& ci) {
  std::vector<String> names;
  for (const auto& p : ci.OwnProps)
    names.push_back(p->Name);
  return names;
}

TEST(PublishedLists, EachClassPublishesItsOwnListInOrder) {
  for (const PubListRow& row : PubListRows()) {
    SCOPED_TRACE(row.Class);
    const TClassInfo& ci = row.Info();
    EXPECT_EQ(ci.Name, PubListBareName(row.Class));
    ASSERT_NE(ci.Parent, nullptr);
    EXPECT_EQ(ci.Parent->Name, row.Parent);

    std::vector<String> expected;
    for (const PubListProp& p : row.Props)
      expected.push_back(p.Name);
    EXPECT_EQ(PubListNames(ci), expected);
    if (ci.OwnProps.size() != row.Props.size())
      continue;

    for (std::size_t i = 0; i < row.Props.size(); ++i) {
      const PubListProp& want = row.Props[i];
      const TPropInfo& got = *ci.OwnProps[i];
      SCOPED_TRACE(want.Name);
      EXPECT_EQ(got.Kind, want.Kind);
      const TTypeInfo* type = got.PropType();
      ASSERT_NE(type, nullptr);
      if (want.Kind == tkMethod) {
        ASSERT_NE(type->Signature, nullptr);
        EXPECT_TRUE(*type->Signature == *want.Signature)
            << "handler " << type->Name << ", wanted " << want.Signature->name();
      } else {
        EXPECT_EQ(type->Name, want.Type);
      }
      switch (want.Rule) {
        case PubListDefault::Unsaid:
          break;
        case PubListDefault::None:
          EXPECT_FALSE(got.HasDefault);
          break;
        case PubListDefault::Value:
          EXPECT_TRUE(got.HasDefault);
          EXPECT_EQ(got.Default, want.Default);
          break;
      }
      // "Not stored" is a constant; a stored predicate stays a stored property.
      EXPECT_EQ(got.StoredConst, want.Stored);
      if (want.ReadOnly) {
        EXPECT_FALSE(got.HasSetter());
      } else if (want.Kind != tkClass) {
        EXPECT_TRUE(got.HasSetter());
      }
    }
  }
}

// The rows walk whole lines: every ancestor of a class in the table, up to the
// run-time library's bases, has its own row, so the full published list of
// every class is the table's.
TEST(PublishedLists, EveryAncestorHasItsRow) {
  std::set<const TClassInfo*> inTable;
  for (const PubListRow& row : PubListRows()) {
    SCOPED_TRACE(row.Class);
    EXPECT_TRUE(inTable.insert(&row.Info()).second) << "listed twice";
  }
  const std::set<String> runTime = {"TObject", "TPersistent", "TComponent", "TCollection", "TCollectionItem"};
  for (const PubListRow& row : PubListRows()) {
    SCOPED_TRACE(row.Class);
    for (const TClassInfo* c = row.Info().Parent; c && !runTime.count(c->Name); c = c->Parent)
      EXPECT_TRUE(inTable.count(c)) << c->Name << " has no row";
  }
}

// The inherited entries keep their ancestors' places: a player's full list is
// the component's, then the base player's, then its own.
TEST(PublishedLists, FullListsPutTheAncestorsFirst) {
  const TClassInfo& ci = TFVWavePlayer::StaticClassInfo();
  std::vector<String> full;
  for (const TPropInfo* p : GetPropList(&ci))
    full.push_back(p->Name);
  const std::vector<String> expected = {"Name", "Tag", "OutputPin", "EnablePin", "ProgressPin", "FileNamePin",
                                        "PausePin", "ClockPin", "Enabled", "FileName", "ClockSource",
                                        "PumpPriority", "RestartOnNewFile", "Paused", "Loop", "PlaySegment",
                                        "BufferSize", "OnProgress", "OnStop", "OnCaptionText", "OnError"};
  EXPECT_EQ(full, expected);
}

}  // namespace
