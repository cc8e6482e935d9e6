// The capture graph builder: renders a source's stream through an optional
// compressor to a renderer or multiplexer, makes the multiplexer and File
// Writer of an output file, and finds interfaces on a filter, its pins and
// the filters around it.
#include <algorithm>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowInternal.h"

namespace dshow {
namespace {

// A pin carries the major type: its connection's, else one it offers.
bool CarriesType(IPin* pin, const GUID* type) {
  // A null or GUID_NULL type means the caller does not care, so the pin passes without being asked
  // anything.
  if (!type || *type == GUID_NULL)
    return true;
  DSMediaTypeHolder connected;
  // A connected pin is judged by its connection alone: one that offers audio as well but is
  // connected with video does not match audio.
  if (Succeeded(pin->ConnectionMediaType(&connected.mt)))
    return connected.mt.majortype == *type;
  Ref<IEnumMediaTypes> e;
  if (Failed(pin->EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(e.out()))) || !e)
    return false;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (e->Next(1, &mt, &got) != S_OK || got != 1)
      return false;
    // The comparison is kept in a local because the media type is freed before the result is used,
    // on a match as on a miss.
    const bool match = mt->majortype == *type;
    QBDSDeleteMediaType(mt);
    if (match)
      return true;
  }
}

// Output pins belong to the capture category; a preview category has no pin here.
bool InCategory(IPin* pin, const GUID* category) {
  // The two LOOK_ values tell FindInterface which way to search and say nothing about a pin, so
  // they let a pin of either direction through.
  if (!category || *category == GUID_NULL || *category == LOOK_UPSTREAM_ONLY || *category == LOOK_DOWNSTREAM_ONLY)
    return true;
  return *category == PIN_CATEGORY_CAPTURE && DirectionOf(pin) == PINDIR_OUTPUT;
}

// The first unconnected pin that fits, or null. The skip test stands last in the chain, so only
// pins that pass the other tests use it up: with skip 1 and two fitting pins, the first lowers it
// to 0 and is passed over, the second is returned.
Ref<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION dir, const GUID* category = nullptr, const GUID* type = nullptr,
                  int skip = 0) {
  for (const Ref<IPin>& p : PinsOf(filter))
    if (DirectionOf(p.get()) == dir && !PeerOf(p.get()) && InCategory(p.get(), category) && CarriesType(p.get(), type) &&
        skip-- == 0)
      return p;
  return nullptr;
}

class TCaptureGraphBuilder final : public TInterfacedObject, public ICaptureGraphBuilder2 {
public:
  FV_INTERFACES(ICaptureGraphBuilder2)

  HRESULT SetFiltergraph(IGraphBuilder* pfg) override {
    if (!pfg)
      return E_POINTER;
    // The graph is fixed once there is one, and that includes a graph EnsureGraph has made for an
    // earlier call.
    if (FGraph)
      return E_UNEXPECTED;
    FGraph = pfg;
    return S_OK;
  }
  HRESULT GetFiltergraph(IGraphBuilder** ppfg) override {
    if (!ppfg)
      return E_POINTER;
    // Asking for the graph creates it when none was set. The caller gets a reference of its own,
    // detached from a temporary copy, while FGraph keeps its reference.
    const HRESULT hr = EnsureGraph();
    *ppfg = Failed(hr) ? nullptr : Ref<IGraphBuilder>(FGraph).detach();
    return hr;
  }

  HRESULT SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                            IFileSinkFilter** ppSink) override {
    if (!pType || !lpstrFile || !ppf)
      return E_POINTER;
    *ppf = nullptr;
    if (ppSink)
      *ppSink = nullptr;
    const bool avi = *pType == MEDIASUBTYPE_Avi;
    if (!avi && *pType != MEDIASUBTYPE_WAVE)
      return E_INVALIDARG;
    HRESULT hr = EnsureGraph();
    if (Failed(hr))
      return hr;
    Ref<IBaseFilter> mux, writer;
    hr = CoCreateInstance(avi ? CLSID_AviDest : CLSID_WavDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          mux.out());
    if (Succeeded(hr))
      hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.out());
    Ref<IFileSinkFilter> sink;
    if (Succeeded(hr) && !Supports<IFileSinkFilter>(writer.get(), sink))
      hr = E_NOINTERFACE;
    // The file name is set before either filter joins the graph, so a name the writer refuses
    // leaves no filter behind in it.
    if (Succeeded(hr))
      hr = sink->SetFileName(lpstrFile, nullptr);
    if (Failed(hr))
      return hr;
    hr = FGraph->AddFilter(mux.get(), avi ? u"AVI Mux" : u"WAV Dest");
    if (Failed(hr))
      return hr;
    hr = FGraph->AddFilter(writer.get(), lpstrFile);
    if (Succeeded(hr)) {
      Ref<IPin> out = FreePin(mux.get(), PINDIR_OUTPUT), in = FreePin(writer.get(), PINDIR_INPUT);
      hr = out && in ? FGraph->ConnectDirect(out.get(), in.get(), nullptr) : E_UNEXPECTED;
      // The undo runs in two steps: a failed connection takes the writer out here and the
      // multiplexer below, while a writer that could not be added leaves only the multiplexer to
      // remove.
      if (Failed(hr))
        FGraph->RemoveFilter(writer.get());
    }
    if (Failed(hr)) {
      FGraph->RemoveFilter(mux.get());
      return hr;
    }
    *ppf = mux.detach();
    if (ppSink)
      *ppSink = sink.detach();
    return S_OK;
  }

  HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                        void** ppint) override {
    if (!pf || !ppint)
      return E_POINTER;
    *ppint = nullptr;
    // Both directions are searched unless the category rules one out: LOOK_UPSTREAM_ONLY makes
    // down false and leaves up true, and a null or a pin category leaves both true.
    const bool up = !pCategory || *pCategory != LOOK_DOWNSTREAM_ONLY;
    const bool down = !pCategory || *pCategory != LOOK_UPSTREAM_ONLY;
    // LOOK_UPSTREAM_ONLY and LOOK_DOWNSTREAM_ONLY search the filters around
    // pf, not pf itself: a crossbar asks for the next one upstream of it.
    const bool around = pCategory && (*pCategory == LOOK_UPSTREAM_ONLY || *pCategory == LOOK_DOWNSTREAM_ONLY);
    if (!around) {
      if (Succeeded(pf->QueryInterface(riid, ppint)) && *ppint)
        return S_OK;
      // Starts true when the type or the category is left open, so the search goes on around the
      // filter even if no pin matched. With both given, a matching pin has to turn it true.
      bool typed = !pType || *pType == GUID_NULL || !pCategory || *pCategory == GUID_NULL;
      for (const Ref<IPin>& p : PinsOf(pf)) {
        if (!InCategory(p.get(), pCategory) || !CarriesType(p.get(), pType))
          continue;
        typed = true;
        if (Succeeded(p->QueryInterface(riid, ppint)) && *ppint)
          return S_OK;
      }
      // A pin category and type the filter has no pin for lead nowhere.
      if (!typed)
        return E_NOINTERFACE;
    }
    // Downstream goes first, so when filters on both sides have the interface, the downstream one
    // is returned.
    if (down && Search(pf, PINDIR_OUTPUT, riid, ppint))
      return S_OK;
    if (up && Search(pf, PINDIR_INPUT, riid, ppint))
      return S_OK;
    return E_NOINTERFACE;
  }

  HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource, IBaseFilter* pfCompressor,
                       IBaseFilter* pfRenderer) override {
    if (!pSource)
      return E_POINTER;
    HRESULT hr = EnsureGraph();
    if (Failed(hr))
      return hr;
    if (pCategory && *pCategory == PIN_CATEGORY_PREVIEW)
      return VFW_E_NOT_FOUND;  // no preview pins here
    Ref<IPin> out;
    Ref<IBaseFilter> source;
    // A source that is itself a pin is taken as it is, provided it is a free output; the category
    // and type choose a pin only when the source is a filter.
    if (Supports<IPin>(pSource, out)) {
      if (DirectionOf(out.get()) != PINDIR_OUTPUT || PeerOf(out.get()))
        return E_INVALIDARG;
    } else if (Supports<IBaseFilter>(pSource, source)) {
      out = FreePin(source.get(), PINDIR_OUTPUT, pCategory, pType);
      if (!out)
        return E_FAIL;
    } else {
      return E_NOINTERFACE;
    }
    if (!pfCompressor)
      return RenderTo(out.get(), pfRenderer);
    Ref<IPin> in = FreePin(pfCompressor, PINDIR_INPUT);
    if (!in)
      return E_FAIL;
    // The filters present before connecting, kept to tell later which ones the graph added. The
    // references held here keep them alive, so comparing addresses below is reliable.
    const std::vector<Ref<IBaseFilter>> before = Filters();
    hr = FGraph->Connect(out.get(), in.get());
    if (Failed(hr))
      return hr;
    Ref<IPin> compressed = FreePin(pfCompressor, PINDIR_OUTPUT);
    hr = compressed ? RenderTo(compressed.get(), pfRenderer) : E_FAIL;
    if (Failed(hr)) {
      // The compressor's input goes free again, with a filter the graph put
      // in front of it: the caller can render the stream another way.
      for (IPin* pin : {in.get(), out.get()})
        if (Ref<IPin> peer = PeerOf(pin)) {
          // Disconnect frees only the pin it is given, so both ends are named. With a converter
          // put between, the compressor's input and the source's output each have a different peer
          // and both links are broken; with a direct link the first pass frees both and the second
          // finds no peer.
          FGraph->Disconnect(peer.get());
          FGraph->Disconnect(pin);
        }
      // Filters() returns a finished list, so removing filters does not disturb an enumeration in
      // progress. This also takes out filters added while the compressed stream was being
      // rendered.
      for (const Ref<IBaseFilter>& f : Filters())
        if (std::none_of(before.begin(), before.end(), [&](const Ref<IBaseFilter>& b) { return b.get() == f.get(); }))
          FGraph->RemoveFilter(f.get());
    }
    return hr;
  }

  HRESULT ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
                        WORD) override {
    return E_NOTIMPL;
  }
  HRESULT AllocCapFile(LPCOLESTR, std::uint64_t) override { return E_NOTIMPL; }
  HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, IUnknown*) override { return E_NOTIMPL; }

  HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                  BOOL fUnconnected, int num, IPin** ppPin) override {
    if (!pSource || !ppPin)
      return E_POINTER;
    *ppPin = nullptr;
    Ref<IBaseFilter> filter;
    if (!Supports<IBaseFilter>(pSource, filter))
      return E_NOINTERFACE;
    for (const Ref<IPin>& p : PinsOf(filter.get())) {
      if (DirectionOf(p.get()) != pindir || (fUnconnected && PeerOf(p.get())) ||
          (pCategory && pindir == PINDIR_INPUT && *pCategory == PIN_CATEGORY_CAPTURE) ||
          !InCategory(p.get(), pCategory) || !CarriesType(p.get(), pType))
        continue;
      // num counts from zero and only over pins that passed the tests above: 1 returns the second
      // match.
      if (num-- == 0) {
        *ppPin = Ref<IPin>(p).detach();
        return S_OK;
      }
    }
    return E_FAIL;
  }

private:
  // The stream of a free output pin to the renderer's free input, else rendered.
  HRESULT RenderTo(IPin* out, IBaseFilter* renderer) {
    // Without a renderer the graph chooses the filters that finish the stream.
    if (!renderer)
      return FGraph->Render(out);
    Ref<IPin> in = FreePin(renderer, PINDIR_INPUT);
    if (!in)
      return E_FAIL;
    // Connect may put converters between the two pins, unlike the ConnectDirect used for the
    // multiplexer and the writer.
    return FGraph->Connect(out, in.get());
  }
  std::vector<Ref<IBaseFilter>> Filters() const {
    std::vector<Ref<IBaseFilter>> list;
    Ref<IEnumFilters> e;
    if (Failed(FGraph->EnumFilters(reinterpret_cast<IEnumFilters**>(e.out()))) || !e)
      return list;
    IBaseFilter* f = nullptr;
    // Next hands over a reference with each filter; Adopt takes it without adding another.
    while (e->Next(1, &f, nullptr) == S_OK)
      list.push_back(Ref<IBaseFilter>::Adopt(f));
    return list;
  }
  // RenderTo and Filters use FGraph unchecked, so a public method has to get through here before
  // it calls them.
  HRESULT EnsureGraph() {
    if (FGraph)
      return S_OK;
    return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, FGraph.out());
  }
  // Breadth first through the filters connected on the pins of one direction.
  static bool Search(IBaseFilter* start, PIN_DIRECTION dir, REFIID riid, void** ppint) {
    // The start filter counts as seen, so a path leading back to it does not search it again. The
    // queue grows during the walk, which is why it is read by index and not by iterator.
    std::vector<Ref<IBaseFilter>> seen{Ref<IBaseFilter>(start)}, queue{Ref<IBaseFilter>(start)};
    for (std::size_t i = 0; i < queue.size(); ++i)
      for (const Ref<IPin>& p : PinsOf(queue[i].get())) {
        if (DirectionOf(p.get()) != dir)
          continue;
        Ref<IPin> peer = PeerOf(p.get());
        if (!peer)
          continue;
        // The peer pin is asked before its filter, and before the seen test: a filter reached over
        // two links has both pins asked, but is itself asked and queued once.
        if (Succeeded(peer->QueryInterface(riid, ppint)) && *ppint)
          return true;
        Ref<IBaseFilter> next = FilterOfPin(peer.get());
        if (!next || std::any_of(seen.begin(), seen.end(), [&](const Ref<IBaseFilter>& s) { return s.get() == next.get(); }))
          continue;
        if (Succeeded(next->QueryInterface(riid, ppint)) && *ppint)
          return true;
        seen.push_back(next);
        queue.push_back(next);
      }
    return false;
  }

  // Null until SetFiltergraph or the first call that needs a graph, then unchanged for the
  // builder's life.
  Ref<IGraphBuilder> FGraph;
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TCaptureGraphBuilder, ICaptureGraphBuilder2>(outer, iid, obj);
}

}  // namespace dshow
