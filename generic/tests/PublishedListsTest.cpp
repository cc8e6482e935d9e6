// Every persistent and palette class of the pin framework, the signal and
// audio cores, the DirectShow framework, the media components, the audio
// players, loggers and inputs and the generic components publishes exactly
// its documented list: the properties it declares itself, in order, each with
// its kind, type, default, whether it is stored and whether it can be set.
// One row per class; the ancestors' lists are their own rows. (The controls'
// rows are the controls' tests'.)
#include <gtest/gtest.h>

#include <vector>

#include "audio-io/FVAudioIn.h"
#include "audio-io/FVCommonLogger.h"
#include "audio-io/FVDSAudioIn.h"
#include "audio-io/FVDSAudioLogger.h"
#include "audio-io/FVDSAudioPlayer.h"
#include "audio-io/FVDSCommonLogger.h"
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
#include "generic/tests/PublishedListsKit.h"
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
#include "media/FVDSAudioOut.h"
#include "media/FVDSCompression.h"
#include "media/PXASFPlayer.h"
#include "media/PXASFProfile.h"
#include "media/PXDMOSupport.h"
#include "media/PXDSPlayer.h"
#include "media/PXWMFBaseComponent.h"
#include "pins/CVExtCollection.h"
#include "pins/CVPins.h"
#include "pins/CVPinsBase.h"
#include "pins/CVStdConverters.h"
#include "pins/CVStdTypes.h"
#include "pins/QBComponent.h"
#include "signal/streams/TRStreamConverters.h"
#include "signal/streams/TRStreamTypes.h"

namespace {

// The table lives in a function so that it is built at the first call, once, and then shared by
// the tests that use it. The rows hold the address of each class's StaticClassInfo and not its
// result, so filling the table does not itself ask for class information; that happens when the
// checks walk the rows.
const std::vector<PubListRow>& PubListRows() {
  // A row gives the class, its direct parent and the properties it adds itself, in publishing
  // order; a row without properties says that the class adds none. Inherited properties belong in
  // the parent's row. TQBMasterPumping, for example, must publish exactly Enabled, default false,
  // and then Priority, default 0. A property without Def or NoDef leaves its default unchecked, as
  // FileName does for the players. NotStored and Ro mark exceptions: without them a property has
  // to be stored and, unless it is an object, settable. PEventAny checks that the event exists but
  // not its handler's signature.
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
      // ------------------------------------------------- media components
      PUBLIST_ROW(TFVDSAudioOut, "TFVBasicAudioOut",
                  PCard("PrefillInterval").Def(300),
                  PObj("AudioOutputDevice", "TDSAudioOutputDevice"),
                  PObj("Graph", "TDSGraph"),
                  PEventAny("_Graph")),
      PUBLIST_ROW(TDSCompressionItemParams, "TQBPersistent"),
      PUBLIST_ROW(TDSCompressionItem, "TQBCollectionItem",
                  PStr("Compressor").NotStored(),
                  PObj("Params", "TDSCompressionItemParams")),
      PUBLIST_ROW(TDSCompressionItems, "TQBCollection"),
      PUBLIST_ROW(TFVDSAudioCompressionItem, "TDSCompressionItem",
                  PInt("Channels").Def(2),
                  PInt("BitsPerSample").Def(16),
                  PCard("SamplesPerSec").Def(44100),
                  PSet("ChannelMask", "set of TFVSpeaker")),
      PUBLIST_ROW(TFVDSAudioCompressionItems, "TDSCompressionItems"),
      PUBLIST_ROW(TFVDSAudioCompression, "TQBOptionalDisabledPersistent",
                  PObj("Compressions", "TFVDSAudioCompressionItems")),
      PUBLIST_ROW(TPXASFBasicPlayer, "TPXWMFBaseComponent",
                  PBool("Enabled").Def(1),
                  PStr("FileName"),
                  PObj("Credentials", "TPXASFCredentials"),
                  PInt("Timeout").Def(30000),
                  PBool("Paused").Def(0),
                  PKind("PlaybackSpeed", tkFloat, "Single"),
                  PEnum("ClockSource", "TTRClockSource").Def(0),
                  PObj("FileNamePin", "TCVStringSinkPin"),
                  PObj("EnablePin", "TCVBoolStatePin"),
                  PObj("PausePin", "TCVBoolStatePin"),
                  PObj("ClockPin", "TCVClockSinkPin"),
                  PObj("ProgressPin", "TCVInt64TimeRangedStatePin"),
                  PEventAny("OnPlayerStatus")),
      PUBLIST_ROW(TPXASFProfile, "TQBPersistent",
                  PStr("FileName"),
                  PEventAny("OnProfileLoad")),
      PUBLIST_ROW(TPXDMOParameter, "TQBPersistent"),
      PUBLIST_ROW(TPXDMOBasicIntegerParameter, "TPXDMOParameter",
                  PInt("Value")),
      PUBLIST_ROW(TPXDMOIntegerParameter, "TPXDMOBasicIntegerParameter",
                  PObj("Envelope", "TPXDMOIntegerParameterEnvelope")),
      PUBLIST_ROW(TPXDMOEnumParameter, "TPXDMOBasicIntegerParameter",
                  PObj("Envelope", "TPXDMOEnumParameterEnvelope")),
      PUBLIST_ROW(TPXDMOFloatParameter, "TPXDMOParameter",
                  PKind("Value", tkFloat, "Single"),
                  PObj("Envelope", "TPXDMOFloatParameterEnvelope")),
      PUBLIST_ROW(TPXDMOBoolParameter, "TPXDMOParameter",
                  PBool("Value"),
                  PObj("Envelope", "TPXDMOBooleanParameterEnvelope")),
      PUBLIST_ROW(TPXDMOParameters, "TQBPersistent"),
      PUBLIST_ROW(TPXDMOEnvelopeTimeFormat, "TQBPersistent",
                  PEnum("Mode", "TPXDMOTimeMode").Def(0),
                  PCard("Units").Def(0)),
      PUBLIST_ROW(TPXDMOFilter, "TQBPersistent"),
      PUBLIST_ROW(TPXDMOBasicEnvelopeStartValue, "TQBPersistent",
                  PEnum("StartMode", "TPXDMOEnvilopeStartMode").Def(0)),
      PUBLIST_ROW(TPXDMOFloatEnvelopeStartValue, "TPXDMOBasicEnvelopeStartValue",
                  PKind("StartValue", tkFloat, "Single")),
      PUBLIST_ROW(TPXDMOIntegerEnvelopeStartValue, "TPXDMOBasicEnvelopeStartValue",
                  PInt("StartValue").Def(0)),
      PUBLIST_ROW(TPXDMOEnumEnvelopeStartValue, "TPXDMOIntegerEnvelopeStartValue"),
      PUBLIST_ROW(TPXDMOBooleanEnvelopeStartValue, "TPXDMOBasicEnvelopeStartValue",
                  PBool("StartValue").Def(0)),
      PUBLIST_ROW(TPXDMOBasicEnvelopeItem, "TQBCollectionItem",
                  PInt64("StartTime").Def(0),
                  PInt64("Length").Def(10000000),
                  PEnum("CurveType", "TPXDMOCurveType").Def(0)),
      PUBLIST_ROW(TPXDMOFloatEnvelopeItem, "TPXDMOBasicEnvelopeItem",
                  PObj("StartValue", "TPXDMOFloatEnvelopeStartValue"),
                  PKind("EndValue", tkFloat, "Single")),
      PUBLIST_ROW(TPXDMOBasicIntegerEnvelopeItem, "TPXDMOBasicEnvelopeItem",
                  PInt("EndValue").Def(0)),
      PUBLIST_ROW(TPXDMOIntegerEnvelopeItem, "TPXDMOBasicIntegerEnvelopeItem",
                  PObj("StartValue", "TPXDMOIntegerEnvelopeStartValue")),
      PUBLIST_ROW(TPXDMOEnumEnvelopeItem, "TPXDMOBasicIntegerEnvelopeItem",
                  PObj("StartValue", "TPXDMOEnumEnvelopeStartValue")),
      PUBLIST_ROW(TPXDMOBooleanEnvelopeItem, "TPXDMOBasicEnvelopeItem",
                  PObj("StartValue", "TPXDMOBooleanEnvelopeStartValue"),
                  PBool("EndValue").Def(0)),
      PUBLIST_ROW(TPXDMOBasicEnvelopeItems, "TQBCollection"),
      PUBLIST_ROW(TPXDMOFloatEnvelopeItems, "TPXDMOBasicEnvelopeItems"),
      PUBLIST_ROW(TPXDMOIntegerEnvelopeItems, "TPXDMOBasicEnvelopeItems"),
      PUBLIST_ROW(TPXDMOEnumEnvelopeItems, "TPXDMOBasicEnvelopeItems"),
      PUBLIST_ROW(TPXDMOBooleanEnvelopeItems, "TPXDMOBasicEnvelopeItems"),
      PUBLIST_ROW(TPXDMOBasicParameterEnvelope, "TQBPersistent",
                  PBool("Enabled").Def(0)),
      PUBLIST_ROW(TPXDMOFloatParameterEnvelope, "TPXDMOBasicParameterEnvelope",
                  PObj("Envelopes", "TPXDMOFloatEnvelopeItems")),
      PUBLIST_ROW(TPXDMOIntegerParameterEnvelope, "TPXDMOBasicParameterEnvelope",
                  PObj("Envelopes", "TPXDMOIntegerEnvelopeItems")),
      PUBLIST_ROW(TPXDMOEnumParameterEnvelope, "TPXDMOBasicParameterEnvelope",
                  PObj("Envelopes", "TPXDMOEnumEnvelopeItems")),
      PUBLIST_ROW(TPXDMOBooleanParameterEnvelope, "TPXDMOBasicParameterEnvelope",
                  PObj("Envelopes", "TPXDMOBooleanEnvelopeItems")),
      PUBLIST_ROW(TDSPlaybackProperty, "TQBOptionalSettingProperty"),
      PUBLIST_ROW(TDSPlaybackRate, "TDSPlaybackProperty",
                  PKind("Rate", tkFloat, "Double")),
      PUBLIST_ROW(TDSPlaybackPrefill, "TDSPlaybackProperty",
                  PInt64("Interval").Def(0)),
      PUBLIST_ROW(TPXDSPlayer, "TQBComponent",
                  PObj("EnablePin", "TCVBoolStatePin"),
                  PObj("FileNamePin", "TCVStringSinkPin"),
                  PObj("ProgressPin", "TCVInt64TimeRangedStatePin"),
                  PObj("PausePin", "TCVBoolStatePin"),
                  PObj("ClockPin", "TCVClockSinkPin"),
                  PObj("TextOutputPin", "TTRCVStringSourcePin"),
                  PObj("Graph", "TDSGraph"),
                  PBool("Enabled").Def(1),
                  PBool("Paused").Def(0),
                  PEnum("ClockSource", "TTRClockSource").Def(0),
                  PInt("PumpPriority").Def(0),
                  PBool("Loop").Def(0),
                  PStr("FileName"),
                  PBool("RestartOnNewFile").Def(1),
                  PObj("PlaybackRate", "TDSPlaybackRate"),
                  PObj("PlaybackPrefill", "TDSPlaybackPrefill"),
                  PBool("ExtractRawAudio").Def(0),
                  PEventAny("OnProgress"),
                  PEventAny("OnStop"),
                  PEventAny("_Graph")),
      PUBLIST_ROW(TPXASFCredentials, "TQBPersistent",
                  PStr("UserName"),
                  PStr("Password")),
      PUBLIST_ROW(TPXWMFBaseComponent, "TQBComponent",
                  PEventAny("OnError"),
                  PEventAny("OnWarning")),
      PUBLIST_ROW(TPXASFPublishingPoint, "TQBCollectionItem",
                  PObj("Credentials", "TPXASFCredentials"),
                  PStr("ServerURL"),
                  PStr("TemplateURL"),
                  PBool("AutoDestroy").Def(1),
                  PBool("Enabled").Def(1),
                  PEventAny("OnStatus")),
      PUBLIST_ROW(TPXASFPublishingPoints, "TQBCollection"),
      PUBLIST_ROW(TPXASFLocalBroadcast, "TQBOptionalEnabledPersistent",
                  PBool("Enabled").Def(1),
                  PCard("PortNumber").Def(0)),
      PUBLIST_ROW(TPXASFBaseBroadcast, "TPXWMFBaseSink",
                  PObj("LocalBroadcast", "TPXASFLocalBroadcast"),
                  PCard("MaxClients").Def(10),
                  PObj("PublishingPoints", "TPXASFPublishingPoints"),
                  PEventAny("OnStatus")),
      PUBLIST_ROW(TFVWMFBaseLogger, "TPXWMFBaseSink",
                  PStr("FileName"),
                  PObj("FileNamePin", "TCVStringSinkPin")),
      PUBLIST_ROW(TPXWMFBaseSink, "TPXWMFBaseComponent",
                  PBool("Enabled").Def(1),
                  PObj("Profile", "TPXASFProfile"),
                  PBool("LiveSource").Def(0),
                  PObj("EnablePin", "TCVBoolSinkPin"),
                  PEventAny("_Profile")),
      PUBLIST_ROW(TFVDSCommonLogger, "TFVCommonLogger",
                  PObj("Graph", "TDSGraph"),
                  PEventAny("_Graph"),
                  PEventAny("OnProgress")),
      PUBLIST_ROW(TFVDSAudioPlayer, "TPXDSPlayer",
                  PEventAny("OnCaptionText"),
                  PObj("OutputPin", "TFVCVAudioSourcePin"),
                  PObj("RawOutputPin", "TTRCVBinarySourcePin")),
      PUBLIST_ROW(TFVDSAudioLogger, "TFVDSCommonLogger",
                  PObj("Compression", "TFVDSAudioCompression")),
      PUBLIST_ROW(TFVDSAudioIn, "TQBComponent",
                  PBool("Enabled").Def(1),
                  PObj("AudioFormat", "TFVAudioFormat"),
                  PObj("AudioCaptureDevice", "TDSAudioCaptureDevice"),
                  PObj("AudioSources", "TDSSwitches"),
                  PObj("Graph", "TDSGraph"),
                  PEventAny("_Graph"),
                  PObj("OutputPin", "TFVCVAudioSourcePin"),
                  PObj("EnablePin", "TCVBoolStatePin")),
  };
  // The reference stays valid because the table is static. The order of the rows carries no
  // meaning for the checks: TPXASFBaseBroadcast stands before its parent TPXWMFBaseSink, and that
  // is fine, because the ancestor check collects all rows before it looks up any parent.
  return rows;
}


// Compares each row with the live class information: name, direct parent, the list of own property
// names in order, then each property in detail. When the number of properties differs, the details
// of that row are skipped, since the entries could no longer be paired by position; the name lists
// still show what was added or removed. Moving a property in a class therefore needs the same move
// in its row. A namespace in front of the class, as in fvbasic::TFVGenericGen, is cut off before
// the names are compared.
TEST(PublishedLists, EachClassPublishesItsOwnListInOrder) { PubListCheckOwnLists(PubListRows()); }

// Closes the gap the first test leaves: a row covers one class's own properties, so a parent
// without a row would go unchecked. From each class the parents are followed up to the run-time
// library's bases. TFVWavePlayer leads to TFVCommonPlayer, then to TQBComponent, which both need
// rows, and stops at TComponent. A class entered twice also fails here. No extra bases are passed,
// so a new class whose parent is not in the table needs a row for that parent as well.
TEST(PublishedLists, EveryAncestorHasItsRow) { PubListCheckAncestors(PubListRows()); }

// The inherited entries keep their ancestors' places: a player's full list is
// the component's, then the base player's, then its own.
TEST(PublishedLists, FullListsPutTheAncestorsFirst) {
  // A good sample because three levels contribute: Name and Tag from the component base, 17
  // properties from TFVCommonPlayer and 2 from this class, 21 in all. TQBComponent lies between
  // and adds none, which must leave no trace in the list.
  const TClassInfo& ci = TFVWavePlayer::StaticClassInfo();
  std::vector<String> full;
  // GetPropList walks the inherited properties too, while the table checks look at a class's own
  // list. This is where the joining of the lists is tested; kinds, types and defaults are left to
  // the rows.
  for (const TPropInfo* p : GetPropList(&ci))
    full.push_back(p->Name);
  // Name and Tag come from bases that have no row in the table, so they are written down here
  // alone. The rest repeats the rows of TFVCommonPlayer and TFVWavePlayer in their order: a
  // property added to or moved in either class has to be changed in its row and here.
  const std::vector<String> expected = {"Name", "Tag", "OutputPin", "EnablePin", "ProgressPin", "FileNamePin",
                                        "PausePin", "ClockPin", "Enabled", "FileName", "ClockSource",
                                        "PumpPriority", "RestartOnNewFile", "Paused", "Loop", "PlaySegment",
                                        "BufferSize", "OnProgress", "OnStop", "OnCaptionText", "OnError"};
  // The lists are compared as sequences, so the right names in another order fail as well, for
  // instance if the events of TFVWavePlayer came before those it inherits.
  EXPECT_EQ(full, expected);
}

}  // namespace
