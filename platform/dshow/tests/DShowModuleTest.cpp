// The module "quartz.dll" as programs bind it, and the graph's saved
// description.
#include "platform/com/ComMoniker.h"
#include "platform/com/ComStorage.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/mm/TestWaveDevice.h"

using namespace dshowtest;

namespace {

// Checks two things programs see of the module: error texts looked up by code, and the text a
// filter graph writes when it is saved. Saved() has a graph write itself to a memory stream and
// reads the bytes back as UTF-16, and the graph test compares that text first for an empty graph,
// then for a capture filter joined to a file-writing chain. The test wave backend must be
// installed before the capture device is enumerated, and it is taken away only after the inner
// block has released the graph and its filters.
TEST(QuartzModule, ErrorTextsByBoundName) {
  StartRunTime();
  char a[128] = {};
  const DWORD n = AMGetErrorTextA(VFW_E_NOT_CONNECTED, a, sizeof a);
  EXPECT_EQ(std::string(a), "The pin is not connected.");
  EXPECT_EQ(n, std::string(a).size());
  char16_t w[128] = {};
  // The wide form takes its buffer size in characters: 128 here, where sizeof w would give 256.
  const DWORD nw = AMGetErrorTextW(VFW_E_NO_AUDIO_HARDWARE, w, 128);
  EXPECT_EQ(nw, std::u16string(w).size());
  EXPECT_EQ(std::u16string(w), u"The audio device cannot be opened.");
  const DWORD generic = AMGetErrorText(VFW_E_UNKNOWN_FILE_TYPE, a, sizeof a);
  EXPECT_EQ(generic, std::string(a).size());
  EXPECT_EQ(std::string(a), "The file type is not recognised.");
  // Unknown codes, missing and short buffers give nothing.
  EXPECT_EQ(AMGetErrorTextA(E_FAIL, a, sizeof a), 0u);
  EXPECT_EQ(AMGetErrorTextA(VFW_E_NOT_CONNECTED, nullptr, 128), 0u);
  // The text has 25 characters, so it cannot fit in 8. The call must leave the buffer alone rather
  // than write a cut-off text.
  char small[8] = "keep";
  EXPECT_EQ(AMGetErrorTextA(VFW_E_NOT_CONNECTED, small, sizeof small), 0u);
  EXPECT_EQ(std::string(small), "keep");
}

// A graph without IPersistStream is recorded as a failure and gives an empty string, so the
// caller's comparison fails too instead of a null pointer being used.
std::u16string Saved(IUnknown* graph) {
  Ref<IPersistStream> persist;
  EXPECT_TRUE(Supports<IPersistStream>(graph, persist));
  if (!persist)
    return u"";
  CLSID cls{};
  EXPECT_EQ(persist->GetClassID(&cls), S_OK);
  EXPECT_EQ(cls, CLSID_FilterGraph);
  // The tear-off answers for the graph.
  Ref<IMediaControl> control;
  EXPECT_TRUE(Supports<IMediaControl>(persist.get(), control));
  Ref<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(s.out())), S_OK);
  EXPECT_EQ(persist->Save(s.get(), TRUE), S_OK);
  ULARGE_INTEGER size = 0;
  // Seeking to the end yields the size in bytes. The second seek is needed because Read starts at
  // the current position and would otherwise find nothing.
  s->Seek(0, STREAM_SEEK_END, &size);
  s->Seek(0, STREAM_SEEK_SET, nullptr);
  // Two bytes make one UTF-16 unit: the empty graph's text of 27 characters is 54 bytes in the
  // stream.
  std::u16string text(static_cast<std::size_t>(size / 2), u'\0');
  ULONG got = 0;
  s->Read(text.data(), static_cast<ULONG>(size), &got);
  return text;
}

TEST(GraphSave, DescribesFiltersStateAndConnections) {
  StartRunTime();
  auto device = std::make_shared<mm::TestWaveBackend>();
  mm::SetWaveBackends({device});
  {
    Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    // Both headings and the end mark are written even when there is nothing to list.
    EXPECT_EQ(Saved(graph.get()), u"FILTERS\r\nCONNECTIONS\r\nEND\r\n");
    Ref<ICaptureGraphBuilder2> builder = CreateObject<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    Ref<IBaseFilter> capture;  // made through its device moniker
    Ref<ICreateDevEnum> devices = CreateObject<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    Ref<IEnumMoniker> e;
    // An empty category answers S_FALSE and gives no enumerator, so the check is for S_OK exactly;
    // a mere success test would let a null e through to Next.
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, Out(e), 0), S_OK);
    Ref<IMoniker> m;
    ASSERT_EQ(e->Next(1, Out(m), nullptr), S_OK);
    ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.out()), S_OK);
    // The quotes in the name are there to show how the saved text escapes them.
    ASSERT_EQ(graph->AddFilter(capture.get(), u"Say \"hi\""), S_OK);
    Ref<IBaseFilter> mux;
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, u"/tmp/unused.wav", Out(mux), nullptr), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, capture.get(), nullptr, mux.get()), S_OK);
    const std::u16string text = Saved(graph.get());
    // The last filter added comes first.
    EXPECT_NE(text.find(u"0001 \"/tmp/unused.wav\" {8596E5F0-0DA5-11D0-BD21-00A0C911CE86}\r\n"), std::u16string::npos);
    // Three filters count down from the first added: capture 0003, mux 0002, file writer 0001.
    // Each quote inside a name is doubled.
    EXPECT_NE(text.find(u"0003 \"Say \"\"hi\"\"\" {E30629D2-27E5-11CE-875D-00608CB78066}\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"CONNECTIONS\r\n"), std::u16string::npos);
    // A connection line gives the output side first, then the input side, each as filter number
    // and pin name. The numbers are those of the FILTERS list.
    EXPECT_NE(text.find(u"0003 \"Capture\" 0002 \"Input 1\"\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"0002 \"Output\" 0001 \"in\"\r\n"), std::u16string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), u"END\r\n");
  }
  mm::SetWaveBackends({});
}

}  // namespace
