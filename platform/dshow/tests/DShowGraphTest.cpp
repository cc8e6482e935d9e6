/*
 * Drives a filter graph through its COM interfaces on the test's own thread, without ever running
 * it, and checks the bookkeeping of filters and connections by return codes. Test sources and
 * renderers stand in for real filters: they are added, named, connected, removed and added again.
 * The last test asks for files the graph has to turn down and then looks for filters left behind.
 * Each test builds its own graph, so no state passes between them.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowTestFilters.h"
#include "platform/dshow/tests/DShowTestUtil.h"

using namespace dshowtest;

namespace {

Ref<IGraphBuilder> NewGraph() { return CreateObject<IGraphBuilder>(CLSID_FilterGraph); }

std::u16string NameOf(IBaseFilter* f) {
  // QueryFilterInfo hands out a counted reference to the graph. Unless it is released here, the
  // graph would outlive the test's last Ref, and the check of what its end does to the filters
  // would fail.
  FILTER_INFO info{};
  f->QueryFilterInfo(&info);
  if (info.pGraph)
    info.pGraph->_Release();
  return info.achName;
}

}  // namespace

TEST(FilterGraph, FiltersGetUniqueNamesAndLeaveCleanly) {
  Ref<IGraphBuilder> graph = NewGraph();
  Ref<IBaseFilter> a = Make<TestSource, IBaseFilter>("a", nullptr);
  Ref<IBaseFilter> b = Make<TestSource, IBaseFilter>("b", nullptr);
  EXPECT_EQ(graph->AddFilter(a.get(), u"Source"), S_OK);
  EXPECT_EQ(graph->AddFilter(b.get(), u"Source"), VFW_S_DUPLICATE_NAME);
  // A filter already in the graph is refused even under a new name, and keeps its first one.
  EXPECT_EQ(graph->AddFilter(a.get(), u"Again"), E_INVALIDARG);
  EXPECT_EQ(NameOf(a.get()), u"Source");
  EXPECT_NE(NameOf(b.get()), u"Source");
  Ref<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName(NameOf(b.get()).c_str(), reinterpret_cast<IBaseFilter**>(found.out())), S_OK);
  EXPECT_EQ(found.get(), b.get());
  EXPECT_EQ(graph->FindFilterByName(u"none", reinterpret_cast<IBaseFilter**>(found.out())), VFW_E_NOT_FOUND);

  Ref<IEnumFilters> e;
  ASSERT_EQ(graph->EnumFilters(reinterpret_cast<IEnumFilters**>(e.out())), S_OK);
  IBaseFilter* listed[3] = {};
  ULONG got = 0;
  // Three are asked for and two exist, so Next answers S_FALSE but still hands out two references,
  // which the loop gives back.
  EXPECT_EQ(e->Next(3, listed, &got), S_FALSE);
  EXPECT_EQ(got, 2u);
  for (ULONG i = 0; i < got; ++i)
    listed[i]->_Release();

  EXPECT_EQ(graph->RemoveFilter(a.get()), S_OK);
  EXPECT_EQ(graph->RemoveFilter(a.get()), VFW_E_NOT_FOUND);
  FILTER_INFO info{};
  a->QueryFilterInfo(&info);
  EXPECT_EQ(info.pGraph, nullptr);
  // The graph's end lets its filters go.
  found.reset();
  e.reset();
  graph.reset();
  // The call through b shows that the filter outlives the graph, held by the test's own reference.
  EXPECT_EQ(static_cast<TestSource*>(b.get())->AsBaseFilter(), b.get());
  b->QueryFilterInfo(&info);
  EXPECT_EQ(info.pGraph, nullptr);
}

TEST(FilterGraph, ConnectionsNeedFiltersOfTheGraph) {
  Ref<IGraphBuilder> graph = NewGraph();
  // The raw pointer reaches the test pins, while the Ref keeps the filter alive when it is outside
  // the graph, as the renderer is between its removal and its second adding.
  auto* source = Create<TestSource>("source", nullptr);
  Ref<IBaseFilter> sourceRef(source);
  auto* renderer = Create<TestRenderer>("renderer", nullptr);
  Ref<IBaseFilter> rendererRef(renderer);
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  // Only the source has been added so far; one end outside the graph is enough for a refusal.
  EXPECT_EQ(graph->ConnectDirect(source->Out(), renderer->In(), nullptr), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->Connect(source->Out(), renderer->In()), VFW_E_NOT_IN_GRAPH);
  ASSERT_EQ(graph->AddFilter(renderer, u"Renderer"), S_OK);
  ASSERT_EQ(graph->Connect(source->Out(), renderer->In()), S_OK);
  Ref<IPin> peer;
  ASSERT_EQ(source->Out()->ConnectedTo(reinterpret_cast<IPin**>(peer.out())), S_OK);
  EXPECT_EQ(peer.get(), renderer->In());
  EXPECT_EQ(graph->Render(source->Out()), VFW_E_ALREADY_CONNECTED);
  // Reconnect keeps the agreed type.
  ASSERT_EQ(graph->Reconnect(renderer->In()), S_OK);
  DSMediaTypeHolder mt;
  ASSERT_EQ(renderer->In()->ConnectionMediaType(&mt.mt), S_OK);
  EXPECT_EQ(mt.mt.subtype, MEDIASUBTYPE_PCM);
  // Removing a filter breaks its connections on both sides.
  ASSERT_EQ(graph->RemoveFilter(renderer), S_OK);
  EXPECT_EQ(source->Out()->ConnectedTo(reinterpret_cast<IPin**>(peer.out())), VFW_E_NOT_CONNECTED);
  // Render finds a free input among the graph's filters.
  ASSERT_EQ(graph->AddFilter(renderer, u"Renderer"), S_OK);
  EXPECT_EQ(graph->Render(source->Out()), S_OK);
  EXPECT_EQ(renderer->In()->ConnectedTo(reinterpret_cast<IPin**>(peer.out())), S_OK);
}

TEST(FilterGraph, FilesThatCannotBeRendered) {
  Ref<IGraphBuilder> graph = NewGraph();
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string unknown = (dir / ("dshow_unknown_" + std::to_string(::getpid()) + ".bin")).string();
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the graph opens it.
  std::ofstream(unknown) << "not a media file";
  struct Row {
    const char* name;
    std::string path;
    HRESULT hr;
  };
  // Win32 error 2 is ERROR_FILE_NOT_FOUND, which makes the HRESULT 0x80070002.
  const Row rows[] = {
      {"missing", (dir / "dshow_no_such_file.wav").string(), HRESULT_FROM_WIN32(2)},
      {"unknown content", unknown, VFW_E_UNKNOWN_FILE_TYPE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::u16string wide = com::ToWide(r.path);
    EXPECT_EQ(graph->RenderFile(wide.c_str(), nullptr), r.hr);
    Ref<IBaseFilter> f;
    EXPECT_EQ(graph->AddSourceFilter(wide.c_str(), nullptr, reinterpret_cast<IBaseFilter**>(f.out())), r.hr);
    EXPECT_FALSE(f);
  }
  std::remove(unknown.c_str());
  Ref<IEnumFilters> e;
  ASSERT_EQ(graph->EnumFilters(reinterpret_cast<IEnumFilters**>(e.out())), S_OK);
  IBaseFilter* any = nullptr;
  // S_FALSE on the first request means an empty graph: none of the four failed calls left a source
  // in it.
  EXPECT_EQ(e->Next(1, &any, nullptr), S_FALSE);
}
