/*
 * Checks the lookups that turn codec codes, interface identifiers and media types into text, and
 * the use count that start-up and close-down share. The codec and interface tests look at the raw
 * tables as well as the lookup functions, so a repeated or misplaced row shows up even if no
 * lookup meets it. Interface names are found by querying an object, so small classes with a fixed
 * QueryInterface decide which names can appear. The media type test fills in types by hand and
 * compares whole strings, blanks included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "directshow/DSBaseClassNames.h"
#include "directshow/DSBaseClassSources.h"

namespace {

// Packs four characters into one number with the first in the lowest byte, so "YUY2" gives
// 0x32595559. Reading them as unsigned char keeps a character above 0x7F from spreading its sign
// into the higher bytes. s must have at least four readable bytes.
Cardinal Code(const char* s) {
  const auto* c = reinterpret_cast<const unsigned char*>(s);
  return c[0] | (Cardinal{c[1]} << 8) | (Cardinal{c[2]} << 16) | (Cardinal{c[3]} << 24);
}

TEST(DSNames, VideoCodecNames) {
  struct Row {
    const char* fourcc;
    const char* name;
  };
  const Row rows[] = {
      {"CVID", "Supermac - Cinepak"},
      {"MJPG", "Microsoft - Motion JPEG DIB Format"},
      {"MRLE", "Microsoft - Run Length Encoding"},
      {"MSVC", "Microsoft - Video 1"},
      {"IV50", "Intel - Indeo 5.0"},
      {"WMV3", "Microsoft Corporation Windows Media Video V9 Series"},
      {"CM10", "CyberLink Corporation MediaShow 1.0. "},
      {"H264", "Intel - Conferencing codec"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fourcc);
    EXPECT_EQ(r.name, GGZGetVideoCodecName(Code(r.fourcc)));
  }
  // Upper and lower case are separate rows.
  EXPECT_NE(GGZGetVideoCodecName(Code("DIVX")), GGZGetVideoCodecName(Code("divx")));
  EXPECT_NE(GGZGetVideoCodecName(Code("DVSD")), GGZGetVideoCodecName(Code("dvsd")));
  EXPECT_EQ("QQQQ Unknown", GGZGetVideoCodecName(Code("QQQQ")));
  // Code 0 unpacks to four zero bytes, so the expected text begins with four embedded NULs. A
  // plain literal would end at the first of them, which is why the string is built by length.
  EXPECT_EQ(String(4, '\0') + " Unknown", GGZGetVideoCodecName(0));

  std::size_t count = 0;
  const dsnames::VideoCodecRow* table = dsnames::VideoCodecTable(count);
  // The row count is fixed here, so adding or losing a row fails the test until this number is
  // changed on purpose.
  EXPECT_EQ(263u, count);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < count; ++i) {
    // Code packs exactly four bytes, so a shorter or longer code in the table could not be matched
    // in full. insert().second is false for a code already seen, which reports the duplicate by
    // its text.
    EXPECT_EQ(4u, std::strlen(table[i].FourCC)) << i;
    EXPECT_TRUE(seen.insert(table[i].FourCC).second) << table[i].FourCC;
  }
  EXPECT_STREQ("AEMI", table[0].FourCC);
  EXPECT_STREQ("ZPG4", table[count - 1].FourCC);
}

TEST(DSNames, AudioCodecNames) {
  struct Row {
    Cardinal tag;
    const char* name;
  };
  // The last row is a tag without a name. The fallback text prints the number in decimal, so
  // 0xFFFE appears as 65534.
  const Row rows[] = {
      {0x0001, "PCM audio in integer format"},
      {0x0003, "Microsoft Corporation. PCM audio in IEEE floating-point format"},
      {0x0006, "Microsoft Corporation. ALAW"},
      {0x0007, "Microsoft Corporation. MULAW"},
      {0x0011, "Intel Corporation DVI Adaptive PCM"},
      {0x0055, "ISO/MPEG Layer 3 format tag"},
      {0x0161, "Microsoft Corporation. - MSAUDIO2"},
      {0x000B, "Microsoft Corporation. - Windows Media RT Voice"},
      {0xFFFE, "Format 65534 Unknown"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag);
    EXPECT_EQ(r.name, GFVGetAudioCodecName(r.tag));
  }
  std::size_t count = 0;
  const dsnames::AudioCodecRow* table = dsnames::AudioCodecTable(count);
  EXPECT_EQ(200u, count);
  std::set<Cardinal> seen;
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_TRUE(seen.insert(table[i].Tag).second) << table[i].Tag;
  // A table of 200 distinct tags that ends in 0x000B cannot be in ascending order, so a binary
  // search over it would miss rows.
  EXPECT_EQ(0x000Bu, table[count - 1].Tag);
}

TEST(DSNames, OnlyTheLastCloseDownReleases) {
  // The count may already be above zero when this test starts, so the expectations are relative to
  // it. From 0, two start-ups give 2, the first close-down returns false and leaves 1, and the
  // second returns true and leaves 0. From 1, the second close-down must return false too, since
  // one user remains.
  const Integer before = DSBaseClassUseCount();
  DSBaseClassStartUp();
  DSBaseClassStartUp();
  EXPECT_FALSE(DSBaseClassCloseDown());
  EXPECT_EQ(before + 1, DSBaseClassUseCount());
  EXPECT_EQ(before == 0, DSBaseClassCloseDown());
  EXPECT_EQ(before, DSBaseClassUseCount());
}

// An object that answers a chosen set of identifiers.
class Answering : public TInterfacedObject, public IInterface {
public:
  // The identifiers are kept in the order given, which a test can make different from the table's
  // order.
  explicit Answering(std::vector<GUID> ids) : FIds(std::move(ids)) {}
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    for (const GUID& g : FIds)
      if (g == iid) {
        // A successful query hands the caller a reference of its own, so the count goes up before
        // the pointer is given out. Without this the caller's release would destroy the object
        // while the test still holds it.
        _AddRef();
        *obj = static_cast<IInterface*>(this);
        return S_OK;
      }
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  // Counting goes to the base's single counter, so the test's Ref and the references gained
  // through QueryInterface share one lifetime.
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

private:
  std::vector<GUID> FIds;
};

TEST(DSNames, InterfaceNamesInTableOrder) {
  std::size_t count = 0;
  const dsnames::InterfaceRow* table = dsnames::InterfaceTable(count);
  // Rows the table must carry as stated.
  auto idOf = [&](const char* name) {
    for (std::size_t i = 0; i < count; ++i)
      if (std::strcmp(table[i].Name, name) == 0)
        return table[i].IID;
    // Records the missing name and lets the test go on. An ASSERT macro cannot be used here,
    // because it returns nothing and the lambda has to yield a GUID; the null identifier serves as
    // that value.
    ADD_FAILURE() << name;
    return GUID{};
  };
  EXPECT_EQ(GUID::Literal("{BC29A660-30E3-11D0-9E69-00C04FD7C15B}"), idOf("IVPEConfig"));
  // Two names share one identifier, so an object that answers it is listed under both. The count
  // of five further down depends on this.
  EXPECT_EQ(idOf("IVPConfig"), idOf("IVPEConfig"));
  EXPECT_EQ(GUID::Literal("{BC29A661-30E3-11D0-9E69-00C04FD7C15B}"), idOf("IVPE"));
  EXPECT_EQ(GUID::Literal("{D132EE97-3E38-4030-8B17-59163B30A1F5}"), idOf("IDivXFilterInterface"));
  EXPECT_EQ(GUID::Literal("{FA2AA8F4-8B62-11D0-A520-000000000000}"), idOf("IAMMediaContent"));
  // These rows are compared with the identifiers attached to the interface types themselves, so
  // the table and the declarations cannot drift apart unnoticed.
  EXPECT_EQ(IBaseFilter::IID, idOf("IBaseFilter"));
  EXPECT_EQ(IPin::IID, idOf("IPin"));
  EXPECT_EQ(IMediaSeeking::IID, idOf("IMediaSeeking"));
  std::set<std::string> names;
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_TRUE(names.insert(table[i].Name).second) << table[i].Name;

  TStringList* list = Create<TStringList>();
  // An entry made beforehand shows that names are appended and the list is not cleared first.
  list->Add("kept");
  // The identifiers are given with IMediaSeeking ahead of IPin, yet IPin must come out first: the
  // result follows the table and not the object. The count is 1 entry already there, 2 single
  // names and 2 names for the shared identifier, so 5.
  Ref<Answering> obj(Create<Answering>(std::vector<GUID>{IMediaSeeking::IID, IPin::IID, idOf("IVPConfig")}));
  DSGetInterfaceNames(obj.get(), list);
  ASSERT_EQ(5, list->Count());
  EXPECT_EQ("kept", list->Strings(0));
  EXPECT_EQ("IPin", list->Strings(1));
  EXPECT_EQ("IMediaSeeking", list->Strings(2));
  EXPECT_EQ("IVPConfig", list->Strings(3));
  EXPECT_EQ("IVPEConfig", list->Strings(4));
  // The list is held by a plain pointer, not a Ref, so it has to be freed by hand.
  list->Free();
}

// Every interface name, in the table's order.
const char* const kDSNamesInterfaceOrder[] = {
    "IPin", "IEnumPins", "IEnumMediaTypes", "IFilterGraph", "IEnumFilters", "IMediaFilter", "IBaseFilter",
    "IReferenceClock", "IReferenceClock2", "IMediaSample", "IMediaSample2", "IMemAllocator", "IMemInputPin",
    "IAMovieSetup", "IMediaSeeking", "IEnumRegFilters", "IFilterMapper", "IFilterMapper2", "IQualityControl",
    "IOverlayNotify", "IOverlay", "IMediaEventSink", "IFileSourceFilter", "IFileSinkFilter",
    "IFileSinkFilter2", "IFileAsyncIO", "IGraphBuilder", "ICaptureGraphBuilder", "IAMCopyCaptureFileProgress",
    "IFilterGraph2", "IStreamBuilder", "IAsyncReader", "IGraphVersion", "IResourceConsumer",
    "IResourceManager", "IDistributorNotify", "IAMStreamControl", "ISeekingPassThru", "IAMStreamConfig",
    "IConfigInterleaving", "IConfigAviMux", "IAMVideoCompression", "IAMVfwCaptureDialogs",
    "IAMVfwCompressDialogs", "IAMDroppedFrames", "IAMAudioInputMixer", "IAMAnalogVideoDecoder",
    "IAMVideoProcAmp", "IAMCameraControl", "IAMCrossbar", "IAMTuner", "IAMTunerNotification", "IAMTVTuner",
    "IBPCSatelliteTuner", "IAMTVAudio", "IAMTVAudioNotification", "IAMAnalogVideoEncoder",
    "IMediaPropertyBag", "IPersistMediaPropertyBag", "IAMPhysicalPinInfo", "IAMExtDevice", "IAMExtTransport",
    "IAMTimecodeReader", "IAMTimecodeGenerator", "IAMTimecodeDisplay", "IAMDevMemoryAllocator",
    "IAMDevMemoryControl", "IAMStreamSelect", "IAMovie", "ICreateDevEnum", "IDvdControl", "IDvdControl2",
    "IDvdInfo", "IDvdInfo2", "IDvdGraphBuilder", "IDvdState", "IDvdCmd", "IVideoFrameStep", "IFilterMapper3",
    "IOverlayNotify2", "ICaptureGraphBuilder2", "IMemAllocatorCallbackTemp",
    "IMemAllocatorNotifyCallbackTemp", "IAMVideoControl", "IKsPropertySet", "IAMResourceControl",
    "IAMClockAdjust", "IAMFilterMiscFlags", "IDrawVideoImage", "IDecimateVideoImage",
    "IAMVideoDecimationProperties", "IAMLatency", "IAMPushSource", "IAMDeviceRemoval", "IDVEnc", "IIPDVDec",
    "IDVRGB219", "IDVSplitter", "IAMAudioRendererStats", "IAMGraphStreams", "IAMOverlayFX", "IAMOpenProgress",
    "IMpeg2Demultiplexer", "IEnumStreamIdMap", "IMPEG2StreamIdMap", "IRegisterServiceProvider",
    "IAMDecoderCaps", "IAMClockSlave", "IDDrawExclModeVideo", "IDDrawExclModeVideoCallback", "IPinConnection",
    "IPinFlowControl", "IGraphConfig", "IGraphConfigCallback", "IFilterChain", "IVMRImagePresenter",
    "IVMRSurfaceAllocator", "IVMRSurfaceAllocatorNotify", "IVMRWindowlessControl", "IVMRMixerControl",
    "IVMRMonitorConfig", "IVMRFilterConfig", "IVMRMixerBitmap", "IVMRImageCompositor",
    "IVMRVideoStreamControl", "IVMRSurface", "IVPManager", "IVMRImagePresenterConfig",
    "IVMRImagePresenterExclModeConfig", "IAMBufferNegotiation", "IMultiMediaStream", "IMediaStream",
    "IStreamSample", "IDirectShowStream", "IAMMultiMediaStream", "IAMMediaStream", "IMediaStreamFilter",
    "IDirectDrawMediaSampleAllocator", "IDirectDrawMediaSample", "IAMMediaTypeStream", "IAMMediaTypeSample",
    "IDirectDrawMediaStream", "IDirectDrawStreamSample", "IAudioMediaStream", "IAudioStreamSample",
    "IMemoryData", "IAudioData", "IMixerPinConfig", "IMixerPinConfig2", "IAMCollection", "IMediaControl",
    "IMediaEvent", "IMediaEventEx", "IMediaPosition", "IBasicAudio", "IVideoWindow", "IBasicVideo",
    "IBasicVideo2", "IDeferredCommand", "IQueueCommand", "IFilterInfo", "IRegFilterInfo", "IMediaTypeInfo",
    "IPinInfo", "IAMStats", "IAMNetShowConfig", "IAMChannelInfo", "IAMNetworkStatus", "IAMExtendedSeeking",
    "IAMNetShowExProps", "IAMExtendedErrorInfo", "IAMMediaContent", "IAMMediaContent2", "IAMNetShowPreroll",
    "IDShowPlugin", "IAMPlayListItem", "IAMPlayList", "ISpecifyParticularPages", "IAMRebuild",
    "IDirectDrawVideo", "IQualProp", "IFullScreenVideo", "IFullScreenVideoEx", "IBaseVideoMixer",
    "IAMDirectSound", "IVPConfig", "IVPVBIConfig", "IVPNotify", "IVPVBINotify", "IVPNotify2",
    "IMpegAudioDecoder", "IAMLine21Decoder", "IVPObject", "IVPControl", "IVPVBIObject", "IAMWstDecoder",
    "IKsInterfaceHandler", "IKsDataTypeHandler", "IKsPin", "IKsControl", "IKsPinFactory",
    "IAMVideoAcceleratorNotify", "IAMVideoAccelerator", "ICreatePropBagOnRegKey", "ITuningSpaces",
    "ITuningSpaceContainer", "ITuningSpace", "IEnumTuningSpaces", "IDVBTuningSpace", "IAnalogTVTuningSpace",
    "IATSCTuningSpace", "IAnalogRadioTuningSpace", "ITuneRequest", "IChannelTuneRequest",
    "IATSCChannelTuneRequest", "IDVBTuneRequest", "ITuner", "IScanningTuner", "ITunerEvents", "ISignalEvents",
    "IComponentType", "ILanguageComponentType", "IMPEG2ComponentType", "IATSCComponentType",
    "IEnumComponentTypes", "IComponentTypes", "IComponent", "IMPEG2Component", "IEnumComponents",
    "IComponents", "ILocator", "IATSCLocator", "IDVBTLocator", "IDVBSLocator", "IDVBCLocator",
    "IDVBTuningSpace2", "IDVBSTuningSpace", "IMPEG2TuneRequest", "IMPEG2TuneRequestFactory",
    "IMPEG2TuneRequestSupport", "IBroadcastEvent", "IDXBaseObject", "IDXTransformFactory", "IDXTransform",
    "IDXSurfacePick", "IDXTBindHost", "IDXTaskManager", "IDXSurfaceFactory", "IDXSurfaceModifier",
    "IDXSurface", "IDXSurfaceInit", "IDXARGBSurfaceInit", "IDXARGBReadPtr", "IDXARGBReadWritePtr",
    "IDXDCLock", "IDXTScaleOutput", "IDXGradient", "IDXTScale", "IDXEffect", "IDXLookupTable",
    "IDXRawSurface", "IHTMLDXTransform", "IMpegVideoDecoder", "IConfigAsfWriter", "IAMParse",
    "IMediaParamInfo", "IMediaParams", "IMediaBuffer", "IMediaObject", "IEnumDMO", "IMediaObjectInPlace",
    "IDMOQualityControl", "IDMOVideoOutputOptimizations", "IDMOWrapperFilter", "IKsObject", "IKsPinEx",
    "IKsPinPipe", "IKsDataTypeCompletion", "IKsClockPropertySet", "IKsAllocator", "IKsAllocatorEx",
    "IKsTopology", "IKsAggregateControl", "IKsQualityForwarder", "IPropertySetter", "IDxtCompositor",
    "IDxtAlphaSetter", "IDxtJpeg", "IDxtKey", "IMediaLocator", "IMediaDet", "IGrfCache", "IRenderEngine",
    "IFindCompressorCB", "ISmartRenderEngine", "IAMTimelineObj", "IAMTimelineEffectable", "IAMTimelineEffect",
    "IAMTimelineTransable", "IAMTimelineSplittable", "IAMTimelineTrans", "IAMTimelineSrc", "IAMTimelineTrack",
    "IAMTimelineVirtualTrack", "IAMTimelineComp", "IAMTimelineGroup", "IAMTimeline", "IXml2Dex",
    "IAMErrorLog", "IAMSetErrorLog", "ISampleGrabberCB", "ISampleGrabber", "IBDA_NetworkProvider",
    "IBDA_EthernetFilter", "IBDA_IPV4Filter", "IBDA_IPV6Filter", "IBDA_DeviceControl", "IBDA_PinControl",
    "IBDA_SignalProperties", "IBDA_SignalStatistics", "IBDA_Topology", "IBDA_VoidTransform",
    "IBDA_NullTransform", "IBDA_FrequencyFilter", "IBDA_LNBInfo", "IBDA_AutoDemodulate",
    "IBDA_DigitalDemodulator", "IBDA_IPSinkControl", "IBDA_IPSinkInfo", "IEnumPIDMap", "IMPEG2PIDMap",
    "IMPEG2_TIF_CONTROL", "ITuneRequestInfo", "IGuideDataEvent", "IGuideDataProperty",
    "IEnumGuideDataProperties", "IEnumTuneRequests", "IGuideData", "IGuideDataLoader", "IVPEConfig", "IVPE",
    "IDivXFilterInterface", "IVMRAspectRatioControl9", "IVMRDeinterlaceControl9", "IVMRFilterConfig9",
    "IVMRImageCompositor9", "IVMRImagePresenter9", "IVMRImagePresenterConfig9", "IVMRMixerBitmap9",
    "IVMRMixerControl9", "IVMRMonitorConfig9", "IVMRSurface9", "IVMRSurfaceAllocator9",
    "IVMRSurfaceAllocatorNotify9", "IVMRWindowlessControl9", "IVMRVideoStreamControl9",
    "IEnumStreamBufferRecordingAttrib", "IStreamBufferConfigure", "IStreamBufferInitialize",
    "IStreamBufferMediaSeeking", "IStreamBufferRecComp", "IStreamBufferRecordControl",
    "IStreamBufferRecordingAttribute", "IStreamBufferSink", "IStreamBufferSource", "IPersist",
    "IPersistStream", "IPersistFile", "IPersistPropertyBag", "IPersistStorage", "IMoniker", "IStream",
    "IBindCtx", "IRunningObjectTable", "IPropertyBag", "IPropertyPage", "IPropertyPage2", "IPropertyStorage",
    "IServiceProvider", "ISpecifyPropertyPages", "IErrorLog", "IErrorInfo", "IStorage",
};

TEST(DSNames, InterfaceTableHoldsEveryNameInOrder) {
  std::size_t count = 0;
  const dsnames::InterfaceRow* table = dsnames::InterfaceTable(count);
  // 383 fixes the length of the list above, and the next check ties the table to that length. Both
  // are ASSERTs because the loop uses one index for both arrays and would run past the shorter
  // one.
  ASSERT_EQ(383u, std::size(kDSNamesInterfaceOrder));
  ASSERT_EQ(std::size(kDSNamesInterfaceOrder), count);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(kDSNamesInterfaceOrder[i], table[i].Name);
  }
  // Only the two rows published with one identifier share it.
  std::map<GUID, std::vector<std::string>> byId;
  // Rows without a known identifier hold GUID_NULL. They are left out here, or they would gather
  // under one key and look like rows that share an identifier.
  for (std::size_t i = 0; i < count; ++i)
    if (table[i].IID != GUID_NULL)
      byId[table[i].IID].push_back(table[i].Name);
  for (const auto& [id, rowNames] : byId) {
    if (rowNames.size() > 1) {
      // The names were appended in table order, so this checks both which two rows share an
      // identifier and that IVPConfig stands before IVPEConfig.
      EXPECT_EQ((std::vector<std::string>{"IVPConfig", "IVPEConfig"}), rowNames);
    }
  }
  // A row without a known identifier never names an object, even one that
  // answers every identifier.
  class AnswersAll : public TInterfacedObject, public IInterface {
  public:
    // Agrees to whatever is asked, GUID_NULL included, so the names listed depend on the table
    // alone.
    HRESULT QueryInterface(const GUID&, void** obj) noexcept override {
      _AddRef();
      *obj = static_cast<IInterface*>(this);
      return S_OK;
    }
    std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
    std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  };
  TStringList* list = Create<TStringList>();
  Ref<AnswersAll> all(Create<AnswersAll>());
  DSGetInterfaceNames(all.get(), list);
  // The expected number of names is the rows less those with a null identifier. Since the object
  // would accept a query for GUID_NULL, a lookup that did not skip those rows would list too many
  // names.
  std::size_t nulls = 0;
  for (std::size_t i = 0; i < count; ++i)
    nulls += table[i].IID == GUID_NULL ? 1 : 0;
  EXPECT_EQ(static_cast<Integer>(count - nulls), list->Count());
  list->Free();
}

TEST(DSNames, MediaTypeDescriptions) {
  TFVWaveFormatExtensible wf{};
  wf.Format.wFormatTag = 1;
  wf.Format.nChannels = 2;
  wf.Format.nSamplesPerSec = 44100;
  // The derived fields agree with the rest: 2 channels of 16 bits make 4 bytes per block, and
  // 44100 blocks of 4 bytes make 176400 bytes per second.
  wf.Format.nBlockAlign = 4;
  wf.Format.nAvgBytesPerSec = 176400;
  wf.Format.wBitsPerSample = 16;
  DSMediaTypeHolder audio;
  ASSERT_EQ(S_OK, CreateAudioMediaType(&wf, audio.mt));
  EXPECT_EQ("Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 44100 Hertz, 16 Bits, 2 Channels",
            DSGetMediaTypeDescription(audio.mt));

  AM_MEDIA_TYPE video;
  DSInitMediaType(video);
  video.majortype = MEDIATYPE_Video;
  video.subtype = MEDIASUBTYPE_YUY2;
  video.formattype = FORMAT_VideoInfo;
  // No format block is set yet, so the text stops after the format name, with its trailing blank.
  EXPECT_EQ("Major Type: Video - Sub Type: YUY2 Format: VideoInfo ", DSGetMediaTypeDescription(video));
  // A bitmap header at offset 48: 'YUY2' 320x240, 16 bits.
  BYTE block[88] = {};
  // Within the bitmap header the width lies at 4, the height at 8, the bit count at 14 and the
  // compression code at 16. The header is 40 bytes long, so 48 + 40 gives the block's 88 bytes.
  // memcpy is used because a byte array promises no alignment for wider types.
  const std::int32_t w = 320, h = 240;
  const WORD bits = 16;
  const DWORD fourcc = Code("YUY2");
  std::memcpy(block + 48 + 4, &w, 4);
  std::memcpy(block + 48 + 8, &h, 4);
  std::memcpy(block + 48 + 14, &bits, 2);
  std::memcpy(block + 48 + 16, &fourcc, 4);
  // The type only borrows this stack array, so it must not be passed to a function that frees the
  // format block.
  video.pbFormat = block;
  video.cbFormat = sizeof block;
  EXPECT_EQ("Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 320x240, 16 bits",
            DSGetMediaTypeDescription(video));
  // 88 bytes are needed and 60 end inside the bitmap header. The array still holds the full data,
  // so the shorter text shows that cbFormat decides what may be read.
  video.cbFormat = 60;  // too short for the header: nothing is read
  EXPECT_EQ("Major Type: Video - Sub Type: YUY2 Format: VideoInfo ", DSGetMediaTypeDescription(video));

  AM_MEDIA_TYPE odd;
  DSInitMediaType(odd);
  odd.majortype = GUID::Literal("{12345678-0000-0000-0000-000000000000}");
  odd.subtype = odd.majortype;
  EXPECT_EQ("Major Type: UnKnown  - Sub Type: UnKnown  Format: Unknown", DSGetMediaTypeDescription(odd));
  odd.majortype = MEDIATYPE_Audio;
  // The subtype follows the well-known pattern that puts a wave format tag, here 0x0075, in the
  // first field of a fixed GUID. No format block is set, so the text ends after "WaveFormatEx: ".
  odd.subtype = GUID::Literal("{00000075-0000-0010-8000-00AA00389B71}");
  odd.formattype = FORMAT_WaveFormatEx;
  EXPECT_EQ("Major Type: Audio - Sub Type: VOXWARE_MetaSound Format: WaveFormatEx: ", DSGetMediaTypeDescription(odd));
}

}  // namespace
