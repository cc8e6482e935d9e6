// Devices chosen by name over the run time's device enumerator and the
// scriptable wave device: numbered names, the "Default" and "None" rules,
// alternatives, stored choices, the capture latency and the dialog list.
#include <gtest/gtest.h>

#include <memory>

#include "audio/FVWaveFormat.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/DSCaptureDevice.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/Filer.h"

namespace {

// Exercises device choice against a scripted list of wave devices. TDevBox publishes an output
// device as a property, so a choice can be written to text and read back, and it counts change
// notifications. The DeviceChoice fixture installs the wave backend and makes a box for each test;
// its helpers read a moniker's display name and push sound through a graph to see which device
// gets it. The latency test puts in a graph builder that records the buffer sizes asked for, and
// the last test covers the crossbar dialog list.
class TDevBox : public TQBComponent {
  FV_CLASS(TDevBox, TQBComponent)
  explicit TDevBox(TComponent* AOwner) : TQBComponent(AOwner) {
    FDevice = Create<TDSAudioOutputDevice>(this, FLock, nullptr, TNotifyEvent([this](TObject*) { ++changes; }),
                                           nullptr);
  }
  ~TDevBox() override { FDevice->Free(); }
  TDSAudioOutputDevice* Device() const { return FDevice; }
  // Passes V to Assign and keeps FDevice itself, so the destructor still frees the object made in
  // the constructor.
  void SetDevice(TDSAudioOutputDevice* V) { FDevice->Assign(V); }
  int changes = 0;

private:
  TDSAudioOutputDevice* FDevice;
};

}  // namespace

// Lets the component writer and reader reach the property; the stored text names it Device.Data.
FV_PUBLISHED(TDevBox, .Prop("Device", &TDevBox::Device, &TDevBox::SetDevice))

namespace {

// The wave backends are set globally, so SetUp installs them before the box is made and TearDown
// frees the box before removing them. Two outputs share the name Speaker to force the numbering of
// equal names.
class DeviceChoice : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(dshow::DShowUnit);
    wave = std::make_shared<mm::TestWaveBackend>();
    mm::SetWaveBackends({wave});
    wave->SetOutputDevices({"Speaker", "Speaker", "Headset"});
    wave->SetInputDevices({"Mic", "Line"});
    box = Create<TDevBox>(nullptr);
  }
  void TearDown() override {
    box->Free();
    mm::SetWaveBackends({});
  }
  // Answers "?" for a null moniker or a failed call, so a missing device shows up as a text
  // mismatch. The moniker allocates the name and the caller has to free it with CoTaskMemFree.
  String DisplayOf(IMoniker* m) {
    LPOLESTR p = nullptr;
    if (!m || Failed(m->GetDisplayName(nullptr, nullptr, &p)))
      return "?";
    String s = com::FromWide(p);
    CoTaskMemFree(p);
    return s;
  }
  // A block pushed (without a clock) into the renderer bound from Moniker
  // reaches wave-out device Index.
  void ExpectPlaysOn(IMoniker* Moniker, std::size_t Index) {
    ASSERT_TRUE(Moniker);
    Ref<IBaseFilter> renderer;
    ASSERT_EQ(S_OK, Moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(renderer.out())));
    Ref<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(graph.out())));
    Ref<TDSAudioSourceFilter> source(
        Create<TDSAudioSourceFilter>(GUID::Literal("{AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}")));
    source->SetFormat(FVMakeWaveFormat(44100, 16, 2, 3), false, 23);
    ASSERT_EQ(S_OK, graph->AddFilter(source.get(), u"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(renderer.get(), u"Renderer"));
    ASSERT_EQ(S_OK, graph->Connect(QBDSGetOutputPin(source.get()).get(), QBDSGetInputPin(renderer.get()).get()));
    ASSERT_EQ(S_OK, As<IMediaFilter>(graph)->SetSyncSource(nullptr));
    ASSERT_EQ(S_OK, As<IMediaControl>(graph)->Run());
    const std::vector<std::uint8_t> block(4096, 0x5A);
    // 4096 bytes are 1024 frames of 4 bytes; at 44100 Hz they last 23.2199 ms, which is 232199 in
    // units of 100 ns.
    EXPECT_TRUE(source->SendData(block.data(), 4096, 0, 232199, true));
    auto out = wave->LastOutput();
    ASSERT_TRUE(out);
    EXPECT_EQ(Index, out->device);
    EXPECT_TRUE(out->Written() == block);
    As<IMediaControl>(graph)->Stop();
  }
  std::shared_ptr<mm::TestWaveBackend> wave;
  TDevBox* box = nullptr;
};

TEST_F(DeviceChoice, ListedNamesAreNumberedAndNamesFollowTheRules) {
  TDSAudioOutputDevice* dev = box->Device();
  EXPECT_EQ("Default", dev->DeviceName());
  TStringList* names = Create<TStringList>();
  ASSERT_TRUE(dev->GetDeviceList(names));
  ASSERT_EQ(3, names->Count());
  EXPECT_EQ("Speaker", names->Strings(0));
  EXPECT_EQ("Speaker (2)", names->Strings(1));
  EXPECT_EQ("Headset", names->Strings(2));
  names->Clear();
  ASSERT_TRUE(dev->GetDeviceList(names, diBoth));
  // Position 0 is required: the entry begins with the numbered name, followed by the driver name.
  EXPECT_EQ(0u, names->Strings(1).find("Speaker (2) - @device:pnp:"));
  names->Free();
  EXPECT_FALSE(dev->GetDeviceList(nullptr));

  // One assignment and what it leaves: the stored name, whether a driver name goes with it, and
  // how many change notifications it raised.
  struct Row {
    const char* set;
    const char* name;
    bool driver;
    int changes;
  };
  // The rows run in sequence on one device, so each starts from the state the one before left, and
  // reordering them changes the expected counts. "none" and an empty text drop the driver without
  // a notification, while "headset" finds no device, ends as "None" and still notifies once.
  const Row rows[] = {
      {"Speaker (2)", "Speaker (2)", true, 1},
      {"Speaker (2)", "Speaker (2)", true, 0},  // the same name does nothing
      {"none", "None", false, 0},
      {"Headset", "Headset", true, 1},
      {"", "None", false, 0},
      {"default", "default", false, 1},
      {"headset", "None", false, 1},  // listed names compare with case
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    box->changes = 0;
    dev->SetName(r.set);
    EXPECT_EQ(r.name, dev->DeviceName());
    EXPECT_EQ(r.driver, !dev->DriverName().empty());
    EXPECT_EQ(r.changes, box->changes);
  }
}

TEST_F(DeviceChoice, StoredChoicePlaysTheSameDeviceAfterTheListChanged) {
  box->Device()->SetName("Speaker (2)");
  const String driver = box->Device()->DriverName();
  const String text = WriteComponentToText(box);
  EXPECT_NE(String::npos, text.find("Device.Data = ("));

  // Headset moved first: the stored driver name still finds the second speaker.
  wave->SetOutputDevices({"Headset", "Speaker", "Speaker"});
  TDevBox* again = Create<TDevBox>(nullptr);
  ReadComponentFromText(text, again);
  EXPECT_EQ("Speaker (2)", again->Device()->DeviceName());
  EXPECT_EQ(driver, again->Device()->DriverName());
  EXPECT_EQ(0, again->changes) << "reading stores the names without a lookup";
  // The lookup happens here and also records what was opened. OpenedDeviceName is the device's own
  // name, without the (2) that the list adds.
  Ref<IMoniker> m = again->Device()->GetMoniker();
  EXPECT_EQ(driver, DisplayOf(m.get()));
  EXPECT_EQ("Speaker", again->Device()->OpenedDeviceName());
  EXPECT_EQ(driver, again->Device()->OpenedDriverName());
  // The renderer made from the stored choice plays on that device (now the third).
  ExpectPlaysOn(m.get(), 2);
  again->Device()->CloseDevice();
  EXPECT_EQ("", again->Device()->OpenedDeviceName());
  again->Free();

  // A device left at "Default" stores nothing.
  TDevBox* plain = Create<TDevBox>(nullptr);
  EXPECT_EQ(String::npos, WriteComponentToText(plain).find("Data"));
  plain->Free();
}

TEST_F(DeviceChoice, AlternativesDecideWhenTheChoiceGivesNothing) {
  TDSAudioOutputDevice* dev = box->Device();
  // A new alternative takes the least-used device.
  TDSAudioOutputDeviceItem* a = dev->AlternativeDevices()->Add();
  EXPECT_EQ("Speaker", a->DeviceName());
  // The first alternative already uses Speaker, so the second gets the next unused device in list
  // order.
  TDSAudioOutputDeviceItem* b = dev->AlternativeDevices()->Add();
  EXPECT_EQ("Speaker (2)", b->DeviceName());
  b->SetName("Headset");
  b->SetName("Nothing like it");  // unknown: keeps the name, drops the driver
  EXPECT_EQ("Headset", b->DeviceName());
  EXPECT_EQ("", b->DriverName());
  b->SetName("Headset");  // same name: nothing happens
  EXPECT_EQ("", b->DriverName());
  // Clearing the name makes the next assignment a real change, so the lookup runs again and the
  // driver name returns.
  b->SetName("");
  b->SetName("Headset");
  EXPECT_FALSE(b->DriverName().empty());

  // "None" with present alternatives opens the first present one.
  a->SetName("");
  dev->SetName("None");
  EXPECT_EQ(b->DriverName(), DisplayOf(dev->GetMoniker().get()));

  // "Default" opens the category's default device.
  dev->SetName("Default");
  Ref<IMoniker> def = dev->GetMoniker();
  ASSERT_TRUE(def);
  EXPECT_EQ(0u, DisplayOf(def.get()).find("@device:*:"));

  // A driver name that matches no device: the output device still finds its
  // listed name, the capture device does not.
  wave->SetOutputDevices({"Speaker"});
  TDevBox* stale = Create<TDevBox>(nullptr);
  // The stored lines are the driver name, then the device name.
  ReadComponentFromText("object TDevBox\n  Device.Data = (\n    '@device:pnp:gone'\n    'Speaker')\nend\n", stale);
  EXPECT_TRUE(stale->Device()->GetMoniker());
  stale->Free();
  auto* capture = Create<TDSAudioCaptureDevice>(box, box->Lock(), nullptr, TNotifyEvent(), nullptr);
  capture->SetName("Line");
  EXPECT_TRUE(capture->GetMoniker());
  EXPECT_EQ("Line", capture->OpenedDeviceName());
  capture->Free();
}

// A capture pin's configuration interfaces, recorded.
class FakeCapturePin : public TInterfacedObject, public IAMStreamConfig, public IAMBufferNegotiation {
public:
  FV_INTERFACES(IAMStreamConfig, IAMBufferNegotiation)
  HRESULT SetFormat(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // The structure and its format bytes are two separate CoTaskMemAlloc allocations, both handed to
  // the caller to free.
  HRESULT GetFormat(AM_MEDIA_TYPE** pp) override {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    DSInitMediaType(*mt);
    mt->majortype = MEDIATYPE_Audio;
    mt->formattype = FORMAT_WaveFormatEx;
    mt->cbFormat = 18;
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(18));
    // PCM, 1 channel, 48000 Hz, 96000 bytes a second, 2 bytes a frame, 16 bits. The latency test
    // gets its 2400 from here: 96000 * 25 / 1000.
    WAVEFORMATEX wf{1, 1, 48000, 96000, 2, 16, 0};
    std::memcpy(mt->pbFormat, &wf, 18);
    *pp = mt;
    return S_OK;
  }
  HRESULT GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
  HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }
  HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* p) override {
    // Copies the structure, since the caller's may be gone when the test looks at it.
    suggested.push_back(*p);
    return S_OK;
  }
  HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  std::vector<ALLOCATOR_PROPERTIES> suggested;
};

// Takes the place of the capture graph builder: FindInterface hands out the interfaces of the fake
// pin, which keeps the record the test reads.
class FakeBuilder : public TInterfacedObject, public ICaptureGraphBuilder2 {
public:
  FV_INTERFACES(ICaptureGraphBuilder2)
  HRESULT SetFiltergraph(IGraphBuilder*) override { return S_OK; }
  HRESULT GetFiltergraph(IGraphBuilder**) override { return E_NOTIMPL; }
  HRESULT SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter**, IFileSinkFilter**) override { return E_NOTIMPL; }
  // Checks that audio on the capture pin was asked for and ignores the filter, which is why the
  // test can pass a null source. The out pointer is cleared first so that a refusal leaves null.
  HRESULT FindInterface(const GUID* cat, const GUID* type, IBaseFilter*, REFIID iid, void** obj) override {
    EXPECT_EQ(PIN_CATEGORY_CAPTURE, *cat);
    EXPECT_EQ(MEDIATYPE_Audio, *type);
    *obj = nullptr;
    if (iid == IAMBufferNegotiation::IID && !negotiates)
      return E_NOINTERFACE;
    return pin->QueryInterface(iid, obj);
  }
  HRESULT RenderStream(const GUID*, const GUID*, IUnknown*, IBaseFilter*, IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
                        WORD) override {
    return E_NOTIMPL;
  }
  HRESULT AllocCapFile(LPCOLESTR, std::uint64_t) override { return E_NOTIMPL; }
  HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, IUnknown*) override { return E_NOTIMPL; }
  HRESULT FindPin(IUnknown*, PIN_DIRECTION, const GUID*, const GUID*, BOOL, int, IPin**) override {
    return E_NOTIMPL;
  }
  Ref<FakeCapturePin> pin{Create<FakeCapturePin>()};
  // When false, the pin's format stays readable but buffer negotiation is refused, the case that
  // ends in a warning.
  bool negotiates = true;
};

TEST_F(DeviceChoice, LatencySuggestsCaptureBuffersOrWarnsOnce) {
  auto* capture = Create<TDSAudioCaptureDevice>(box, box->Lock(), nullptr, TNotifyEvent(), nullptr);
  EXPECT_TRUE(capture->Latency()->UseCurrent());
  EXPECT_EQ(100, capture->Latency()->Value());
  auto* graph = Create<TDSGraph>(box, box->Lock());
  std::vector<String> warnings;
  graph->SetOnWarning(TTRWarningEvent([&](TObject*, const String& t, Integer) { warnings.push_back(t); }));
  Ref<FakeBuilder> builder(Create<FakeBuilder>());
  // Registered before CreateGraphBuilder so that the graph gets the fake. The lambda refers to the
  // local builder, so the class is unregistered before the test returns.
  com::RegisterClass(CLSID_CaptureGraphBuilder2, [&](IUnknown*, REFIID iid, void** obj) {
    return builder->QueryInterface(iid, obj);
  });
  ASSERT_TRUE(graph->CreateGraph());
  ASSERT_TRUE(graph->CreateGraphBuilder());

  capture->Latency()->SetFilterParams(graph, nullptr);  // UseCurrent: nothing
  EXPECT_TRUE(builder->pin->suggested.empty());
  capture->Latency()->SetUseCurrent(false);
  capture->Latency()->SetValue(25);
  capture->Latency()->SetFilterParams(graph, nullptr);
  ASSERT_EQ(1u, builder->pin->suggested.size());
  EXPECT_EQ(2400, builder->pin->suggested[0].cbBuffer);
  // -1 states no preference, leaving the buffer count and alignment to the device.
  EXPECT_EQ(-1, builder->pin->suggested[0].cBuffers);
  EXPECT_EQ(-1, builder->pin->suggested[0].cbAlign);
  EXPECT_TRUE(warnings.empty());

  builder->negotiates = false;
  capture->Latency()->SetFilterParams(graph, nullptr);
  EXPECT_EQ(std::vector<String>{"Can't set latency."}, warnings);
  // Still the one entry from the call before: the refused attempt suggested nothing.
  EXPECT_EQ(1u, builder->pin->suggested.size());

  graph->Free();
  com::UnregisterClass(CLSID_CaptureGraphBuilder2);
  capture->Free();
}

TEST(DSCrossbarDialogs, CountConnectsFirstAndClearFreesTheDialogs) {
  int connects = 0;
  // Counts how often the list asks for a connection. It answers false, and Count still reports the
  // dialogs.
  TDSCrossbarDialogs list(nullptr, [&](bool v) {
    EXPECT_TRUE(v);
    ++connects;
    return false;
  });
  EXPECT_EQ(0, list.Count());
  list.AddDialog(Create<TDSCrossbarDialog>(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, list.Count());
  // The two Count calls account for both; adding a dialog asked for no connection.
  EXPECT_EQ(2, connects);
  list.GetDialog(0)->Show();  // no pages: nothing shown
  EXPECT_THROW(list.GetDialog(1), EListError);
  list.Clear();
  EXPECT_EQ(0, list.Count());
}

}  // namespace
