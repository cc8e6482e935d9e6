// The graph's IPersistStream, a tear-off over the graph's public interfaces.
// Save writes a description of the graph as UTF-16LE text:
//
//   FILTERS
//   0001 "Audio Renderer" {79376820-07D0-11CF-A24D-0020AFD79767}
//   0002 "IMA ADPCM" {...} DATA 0400000011000200...
//   CONNECTIONS
//   0002 "XForm Out" 0001 "Audio Input pin"
//   END
//
// one line per filter (its number, its name with '"' doubled, its class id,
// and the hex of its own IPersistStream state when it has one), one per
// connection (output filter and pin, input filter and pin). Loading a graph
// back is not offered.
#include <cstdio>

#include "directshow/DSBaseClass.h"
#include "platform/com/ComStorage.h"
#include "platform/dshow/DShowInternal.h"

namespace dshow {
namespace {

// Pads to at least four digits and never cuts: 12 gives "0012", 12345 gives "12345".
std::u16string Number(std::size_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04zu", n);
  return com::ToWide(buf);
}

// Doubling keeps an inner quote apart from the closing one: a"b becomes "a""b". All other
// characters, line breaks included, pass unchanged.
std::u16string Quoted(const std::u16string& s) {
  std::u16string q = u"\"";
  for (char16_t c : s) {
    q += c;
    if (c == u'"')
      q += c;
  }
  return q + u"\"";
}

// A pin that gives no id yields an empty string, so its connection line still has all four
// columns. The id is task memory owned by the caller, so it is copied before being freed.
std::u16string PinId(IPin* pin) {
  LPWSTR id = nullptr;
  if (Failed(pin->QueryId(&id)) || !id)
    return u"";
  std::u16string s(id);
  CoTaskMemFree(id);
  return s;
}

// The state a filter saves of itself, empty when it keeps none.
std::vector<std::uint8_t> FilterState(IBaseFilter* f) {
  Ref<IPersistStream> persist;
  if (!Supports<IPersistStream>(f, persist))
    return {};
  Ref<IStream> s;
  // TRUE makes the stream own its memory block, which goes with the last reference.
  if (Failed(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(s.out()))) ||
      Failed(persist->Save(s.get(), FALSE)))
    return {};
  // The end position gives the size. The second seek rewinds, since Read starts at the current
  // position and would otherwise find nothing.
  ULARGE_INTEGER size = 0;
  s->Seek(0, STREAM_SEEK_END, &size);
  s->Seek(0, STREAM_SEEK_SET, nullptr);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  ULONG got = 0;
  // A short read counts as no state, so a DATA field never holds a truncated one.
  if (!bytes.empty() && (Failed(s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got)) || got != bytes.size()))
    return {};
  return bytes;
}

class TGraphPersist final : public TInterfacedObject, public IPersistStream {
public:
  explicit TGraphPersist(IFilterGraph* graph) : FGraph(graph) {}

  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    // Only the two persist interfaces are answered here. IUnknown goes to the graph too, so
    // comparing identities shows one object.
    if (iid == IPersistStream::IID || iid == IPersist::IID) {
      *obj = static_cast<IPersistStream*>(this);
      AddRefImpl();
      return S_OK;
    }
    return FGraph->QueryInterface(iid, obj);  // the graph's identity
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

  HRESULT GetClassID(CLSID* pClassID) override {
    if (!pClassID)
      return E_POINTER;
    *pClassID = CLSID_FilterGraph;
    return S_OK;
  }
  // S_OK means "changed", so a caller that asks first will save every time.
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  // The whole text is built before the first write, so running out of memory in Describe leaves
  // the stream untouched. The clear-dirty flag is ignored, as no dirty state is kept.
  HRESULT Save(IStream* pStm, BOOL) override {
    if (!pStm)
      return E_POINTER;
    std::u16string text;
    try {
      text = Describe();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
      // Low byte first whatever the host's byte order: 'A' (0x0041) becomes 41 00.
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    ULONG done = 0;
    if (Failed(pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done)) || done != bytes.size())
      return STG_E_WRITEFAULT;
    return S_OK;
  }
  // Builds the full description, each filter's own Save included, just to count it. The size holds
  // only while the graph and its filters' states stay the same.
  HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override {
    if (!pcbSize)
      return E_POINTER;
    *pcbSize = Describe().size() * 2;
    return S_OK;
  }

private:
  // Both sections work from one list of filters taken at the start, so a number means the same
  // filter in each.
  std::u16string Describe() {
    std::vector<Ref<IBaseFilter>> filters;
    Ref<IEnumFilters> e;
    if (Succeeded(FGraph->EnumFilters(reinterpret_cast<IEnumFilters**>(e.out()))) && e)
      for (;;) {
        IBaseFilter* f = nullptr;
        ULONG got = 0;
        // An error ends the list just as its normal end does; the filters gathered so far are
        // still described.
        if (e->Next(1, &f, &got) != S_OK || got != 1)
          break;
        filters.push_back(Ref<IBaseFilter>::Adopt(f));
      }
    // Numbers start at 1, matching the FILTERS lines; 0 marks a filter that is not in the list.
    // The match is by interface pointer.
    auto numberOf = [&](IBaseFilter* f) -> std::size_t {
      for (std::size_t i = 0; i < filters.size(); ++i)
        if (filters[i].get() == f)
          return i + 1;
      return 0;
    };
    std::u16string text = u"FILTERS\r\n";
    for (std::size_t i = 0; i < filters.size(); ++i) {
      FILTER_INFO info{};
      filters[i]->QueryFilterInfo(&info);
      // QueryFilterInfo returns a counted graph pointer; keeping it would leave the graph with one
      // reference too many.
      if (info.pGraph)
        info.pGraph->_Release();
      // Zeroed first, so a filter that fails to give its class id is listed with an all-zero one.
      CLSID clsid{};
      filters[i]->GetClassID(&clsid);
      text += Number(i + 1) + u" " + Quoted(info.achName) + u" " + GuidText(clsid);
      const std::vector<std::uint8_t> state = FilterState(filters[i].get());
      if (!state.empty()) {
        text += u" DATA ";
        static const char16_t hex[] = u"0123456789ABCDEF";
        for (std::uint8_t b : state) {
          text += hex[b >> 4];
          text += hex[b & 15];
        }
      }
      text += u"\r\n";
    }
    text += u"CONNECTIONS\r\n";
    for (std::size_t i = 0; i < filters.size(); ++i) {
      for (const Ref<IPin>& pin : PinsOf(filters[i].get())) {
        // Each connection has one output end, so skipping inputs lists it once.
        if (DirectionOf(pin.get()) != PINDIR_OUTPUT)
          continue;
        Ref<IPin> peer = PeerOf(pin.get());
        Ref<IBaseFilter> down = peer ? FilterOfPin(peer.get()) : nullptr;
        if (!down)
          continue;
        text += Number(i + 1) + u" " + Quoted(PinId(pin.get())) + u" " + Number(numberOf(down.get())) + u" " +
                Quoted(PinId(peer.get())) + u"\r\n";
      }
    }
    return text + u"END\r\n";
  }

  Ref<IFilterGraph> FGraph;
};

}  // namespace

HRESULT CreateGraphPersist(IFilterGraph* graph, void** obj) { return NewTearOff<TGraphPersist, IPersistStream>(graph, obj); }

}  // namespace dshow
