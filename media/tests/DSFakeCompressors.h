// Audio compressors the run time does not have, registered in the audio
// compressor category only while a test holds a TDsFakeCompressorScope: one
// with a list of offered formats, a state kept by IPersistStream and a
// property page (so a dialog), and one that refuses every input. The run
// time's own compressors stay listed before them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "directshow/DSBaseClassFilters.h"
#include "directshow/DSBaseClassNames.h"
#include "platform/com/ComApi.h"
#include "platform/com/ComMoniker.h"
#include "platform/dshow/DShowInternal.h"

namespace dsfakecomp {

inline constexpr GUID kFakeCompressorClsid = GUID::Literal("{6F1C3E55-0B7A-4C11-9E0E-5C7A1D2B3E41}");
inline constexpr GUID kFakePageClsid = GUID::Literal("{6F1C3E56-0B7A-4C11-9E0E-5C7A1D2B3E41}");

// A wave format media type in task memory (the caller frees it).
inline AM_MEDIA_TYPE* NewWaveMediaType(const std::vector<BYTE>& Record) {
  // The struct and its format block are separate CoTaskMemAlloc blocks, so freeing the struct
  // alone leaves pbFormat alive. GetMediaType below relies on that.
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  DSInitMediaType(*mt);
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_PCM;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->cbFormat = static_cast<ULONG>(Record.size());
  mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(Record.size()));
  std::memcpy(mt->pbFormat, Record.data(), Record.size());
  return mt;
}

// An 18-byte PCM record, or a 40-byte extensible one with valid bits and mask.
inline std::vector<BYTE> FakePcmRecord(std::uint16_t Channels, std::uint32_t Rate, std::uint16_t Bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = Channels;
  f.nSamplesPerSec = Rate;
  f.wBitsPerSample = Bits;
  // Bits round up to whole bytes per sample: stereo at 16 bits gives 2 * ((16 + 7) / 8) = 4, mono
  // at 8 bits gives 1. The byte rate below needs this value first: 44100 * 4 = 176400.
  f.nBlockAlign = static_cast<std::uint16_t>(Channels * ((Bits + 7) / 8));
  f.nAvgBytesPerSec = Rate * f.nBlockAlign;
  std::vector<BYTE> r(sizeof f);
  std::memcpy(r.data(), &f, sizeof f);
  return r;
}
inline std::vector<BYTE> FakeExtensibleRecord(std::uint16_t Channels, std::uint32_t Rate, std::uint16_t Valid,
                                              std::uint32_t Mask) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = Channels;
  f.Format.nSamplesPerSec = Rate;
  // The container is the valid bits rounded up to a multiple of 8: 20 valid bits give 27 / 8 * 8 =
  // 24, and 24 stay 24. Stereo at 24 bits then has a block of 6 bytes.
  f.Format.wBitsPerSample = static_cast<std::uint16_t>((Valid + 7) / 8 * 8);
  f.Format.nBlockAlign = static_cast<std::uint16_t>(Channels * f.Format.wBitsPerSample / 8);
  f.Format.nAvgBytesPerSec = Rate * f.Format.nBlockAlign;
  // The bytes that follow the 18-byte base record: 40 - 18 = 22.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = Valid;
  f.dwChannelMask = Mask;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  std::vector<BYTE> r(sizeof f);
  std::memcpy(r.data(), &f, sizeof f);
  return r;
}

// Declared early because the pin stores a pointer to it. The pin methods that read Offered or
// write Chosen are defined after the class, where its members are known.
class TFakeCompressor;

// The output pin: offers the compressor's list whether connected or not,
// and takes a format through IAMStreamConfig.
class TFakeCompressorOutput final : public TDSTransformOutputPin, public IAMStreamConfig {
public:
  // The filter and the owner are the same object, passed twice so that the pin reaches Offered and
  // Chosen without a cast. FOwner is a plain pointer and holds no reference.
  TFakeCompressorOutput(TDSTransformFilter* filter, HRESULT& hr, TFakeCompressor* owner)
      : TDSTransformOutputPin("Fake output", filter, hr, u"Out"), FOwner(owner) {}
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IAMStreamConfig::IID)
      return GetInterface(static_cast<IAMStreamConfig*>(this), obj);
    return TDSTransformOutputPin::NonDelegatingQueryInterface(iid, obj);
  }
  HRESULT GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) override;
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
  HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) override;
  HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

private:
  TFakeCompressor* FOwner;
};

class TFakeCompressor final : public TDSTransformFilter, public IPersistStream, public ISpecifyPropertyPages {
public:
  TFakeCompressor(std::vector<std::vector<BYTE>> AOffered, bool ARefuseAll)
      : TDSTransformFilter("Fake compressor", nullptr, kFakeCompressorClsid),
        Offered(std::move(AOffered)),
        RefuseAll(ARefuseAll) {}
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IPersistStream::IID)
      return GetInterface(static_cast<IPersistStream*>(this), obj);
    // Property pages are hidden from a fake that refuses all input, while IPersistStream above is
    // answered by both kinds. This is what leaves the refusing fake without a dialog.
    if (iid == ISpecifyPropertyPages::IID && !RefuseAll)
      return GetInterface(static_cast<ISpecifyPropertyPages*>(this), obj);
    return TDSTransformFilter::NonDelegatingQueryInterface(iid, obj);
  }
  HRESULT GetClassID(CLSID* id) override { return TDSTransformFilter::GetClassID(id); }

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override {
    // The whole || chain is the condition of the ?:, so a null type is refused before majortype is
    // read. Only the major type is checked, not the subtype or the format.
    return RefuseAll || !mt || mt->majortype != MEDIATYPE_Audio ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
  }
  HRESULT CheckTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*) override {
    return RefuseAll ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_FAIL; }
  // The filter itself lists no output types, because the output pin overrides GetMediaType and
  // answers from Offered.
  HRESULT GetOutMediaType(Integer, AM_MEDIA_TYPE*) override { return VFW_S_NO_MORE_ITEMS; }

  HRESULT IsDirty() override { return S_FALSE; }
  // Reads a four-byte count, then that many bytes: 02 00 00 00 AB CD gives the state AB CD. State
  // is replaced only after both reads succeed, so a short stream leaves the old one in place.
  HRESULT Load(IStream* s) override {
    BYTE n[4];
    ULONG got = 0;
    if (Failed(s->Read(n, 4, &got)) || got != 4)
      return E_FAIL;
    std::uint32_t size;
    std::memcpy(&size, n, 4);
    std::vector<BYTE> state(size);
    // A count of zero skips the second read and leads to an empty State, which is a valid result
    // and not a failure.
    if (size && (Failed(s->Read(state.data(), size, &got)) || got != size))
      return E_FAIL;
    State = std::move(state);
    return S_OK;
  }
  HRESULT Save(IStream* s, BOOL) override {
    // The count is fixed at 32 bits to match the four bytes Load reads. A state of 11 12 is
    // written as 02 00 00 00 11 12, and an empty one as four zero bytes.
    const auto size = static_cast<std::uint32_t>(State.size());
    ULONG done = 0;
    s->Write(&size, 4, &done);
    if (size)
      s->Write(State.data(), size, &done);
    return S_OK;
  }
  // Exactly what Save writes: the four-byte count plus the state, so 6 for a state of two bytes.
  HRESULT GetSizeMax(ULARGE_INTEGER* p) override {
    *p = 4 + State.size();
    return S_OK;
  }
  HRESULT GetPages(CAUUID* pages) override {
    pages->cElems = 1;
    // The array is task memory because the caller of GetPages has to free it with CoTaskMemFree.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    pages->pElems[0] = kFakePageClsid;
    return S_OK;
  }

  // One wave format record per entry. The index serves both as the position in GetMediaType and as
  // the capability index in GetStreamCaps, so the order matters to both.
  std::vector<std::vector<BYTE>> Offered;
  bool RefuseAll;
  std::vector<BYTE> State;   // what IPersistStream keeps
  std::vector<BYTE> Chosen;  // the format set through IAMStreamConfig

protected:
  void CreatePins() override {
    HRESULT hr = S_OK;
    FInput.reset(Create<TDSTransformInputPin>("Fake input", this, hr, u"In"));
    FOutput.reset(Create<TFakeCompressorOutput>(this, hr, this));
  }
};

inline HRESULT TFakeCompressorOutput::GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) {
  if (Position < 0)
    return E_INVALIDARG;
  // The end of the list is a success code, so callers must compare with S_OK. With four records,
  // positions 0 to 3 give a type and 4 ends the enumeration.
  if (static_cast<std::size_t>(Position) >= FOwner->Offered.size())
    return VFW_S_NO_MORE_ITEMS;
  AM_MEDIA_TYPE* mt = NewWaveMediaType(FOwner->Offered[static_cast<std::size_t>(Position)]);
  *MediaType = *mt;
  // Only the outer struct is freed. The assignment above copied the pbFormat pointer, so the
  // format block now belongs to MediaType, and freeing it here would leave the caller a dangling
  // pointer.
  CoTaskMemFree(mt);
  return S_OK;
}

inline HRESULT TFakeCompressorOutput::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (!pmt || !pmt->pbFormat)
    return E_POINTER;
  // The bytes are copied, so the caller still owns pmt. The format is not compared with Offered:
  // Chosen records whatever was asked for, and a rejected call leaves the previous value.
  FOwner->Chosen.assign(pmt->pbFormat, pmt->pbFormat + pmt->cbFormat);
  return S_OK;
}

inline HRESULT TFakeCompressorOutput::GetNumberOfCapabilities(int* piCount, int* piSize) {
  *piCount = static_cast<int>(FOwner->Offered.size());
  *piSize = 52;
  return S_OK;
}

inline HRESULT TFakeCompressorOutput::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  // An index outside the list gives S_FALSE and writes neither output, so a caller must test for
  // S_OK before using ppmt.
  if (iIndex < 0 || static_cast<std::size_t>(iIndex) >= FOwner->Offered.size())
    return S_FALSE;
  // The caller's buffer must hold at least the 52 bytes that GetNumberOfCapabilities reports; the
  // two numbers have to change together.
  std::memset(pSCC, 0, 52);
  *ppmt = NewWaveMediaType(FOwner->Offered[static_cast<std::size_t>(iIndex)]);
  return S_OK;
}

// One fake entry of the category.
struct TFakeEntry {
  String Display, Friendly;
  // Runs on each bind, so what it returns decides whether binds share an instance.
  // FakeCompressorEntry creates a new filter every time, with its own State and Chosen.
  std::function<Ref<IBaseFilter>()> Make;
};

class TFakeMoniker final : public TInterfacedObject, public IMoniker {
public:
  FV_INTERFACES(IMoniker)
  explicit TFakeMoniker(TFakeEntry AEntry) : Entry(std::move(AEntry)) {}
  HRESULT GetClassID(CLSID* id) override {
    *id = CLSID_CDeviceMoniker;
    return S_OK;
  }
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** obj) override {
    *obj = nullptr;
    // The local reference is released on return, so the caller's comes from QueryInterface alone.
    // An empty result from Make is reported as E_FAIL with obj already null.
    Ref<IBaseFilter> f = Entry.Make();
    return f ? f->QueryInterface(iid, obj) : E_FAIL;
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** obj) override {
    *obj = nullptr;
    // The property bag is the only storage offered, built anew on each call with FriendlyName as
    // its single property.
    if (iid != IPropertyBag::IID)
      return E_NOINTERFACE;
    Ref<IPropertyBag> bag = com::CreatePropertyBag();
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(com::ToWide(Entry.Friendly).c_str());
    bag->Write(u"FriendlyName", &v);
    VariantClear(&v);
    *obj = bag.detach();
    return S_OK;
  }
  // Compares identity, not names. Each enumeration creates new monikers, so two for the same entry
  // are unequal; their display names are what match.
  HRESULT IsEqual(IMoniker* other) override { return other == this ? S_OK : S_FALSE; }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    return DSDupWideString(com::ToWide(Entry.Display), name);
  }
  TFakeEntry Entry;
};

class TFakeMonikerList final : public TInterfacedObject, public IEnumMoniker {
public:
  FV_INTERFACES(IEnumMoniker)
  explicit TFakeMonikerList(std::vector<Ref<IMoniker>> m) : Items(std::move(m)) {}
  HRESULT Next(ULONG n, IMoniker** out, ULONG* fetched) override {
    ULONG k = 0;
    // The temporary Ref adds a reference and detach hands it to the caller, while the list keeps
    // its own. Asking for 5 with 3 left returns 3 and S_FALSE.
    while (k < n && Pos < Items.size())
      out[k++] = Ref<IMoniker>(Items[Pos++]).detach();
    if (fetched)
      *fetched = k;
    return k == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG n) override {
    // May move past the end; Next then finds nothing and returns zero items until Reset.
    Pos += n;
    return S_OK;
  }
  HRESULT Reset() override {
    Pos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker**) override { return E_NOTIMPL; }
  std::vector<Ref<IMoniker>> Items;
  std::size_t Pos = 0;
};

// The run time's enumerator with the fakes appended to the audio compressor
// category.
class TFakeDevEnum final : public TInterfacedObject, public ICreateDevEnum {
public:
  FV_INTERFACES(ICreateDevEnum)
  TFakeDevEnum(Ref<ICreateDevEnum> AReal, std::vector<TFakeEntry> AFakes)
      : Real(std::move(AReal)), Fakes(std::move(AFakes)) {}
  HRESULT CreateClassEnumerator(REFCLSID cat, IEnumMoniker** out, DWORD flags) override {
    *out = nullptr;
    std::vector<Ref<IMoniker>> items;
    Ref<IEnumMoniker> real;
    // An empty category answers S_FALSE, which counts as success, so the test is for S_OK exactly.
    // The real monikers are then drained into items up front.
    if (Real->CreateClassEnumerator(cat, reinterpret_cast<IEnumMoniker**>(real.out()), flags) == S_OK && real)
      for (;;) {
        Ref<IMoniker> m;
        ULONG got = 0;
        if (real->Next(1, reinterpret_cast<IMoniker**>(m.out()), &got) != S_OK || !m)
          break;
        items.push_back(m);
      }
    // Fakes go in last, so the real entries keep their positions and the tests can find the fakes
    // by counting back from the end.
    if (cat == CLSID_AudioCompressorCategory)
      for (const TFakeEntry& e : Fakes)
        items.push_back(Make<TFakeMoniker, IMoniker>(e));
    // Follows the enumerator's own convention for an empty category: S_FALSE with out left null.
    if (items.empty())
      return S_FALSE;
    *out = Make<TFakeMonikerList, IEnumMoniker>(std::move(items)).detach();
    return S_OK;
  }
  Ref<ICreateDevEnum> Real;
  std::vector<TFakeEntry> Fakes;
};

// Registers the fakes for the scope's life; the run time's enumerator is
// registered again at its end.
class TDsFakeCompressorScope {
public:
  explicit TDsFakeCompressorScope(std::vector<TFakeEntry> AFakes) {
    Ref<ICreateDevEnum> real;
    // Calls the creating function directly instead of going through the class registration, so the
    // wrapped enumerator is the real one even if a fake is registered at that moment.
    dshow::CreateSystemDeviceEnum(nullptr, ICreateDevEnum::IID, reinterpret_cast<void**>(real.out()));
    // The real enumerator and the fakes are captured by value, so they live as long as the
    // registration. Each creation gets a new TFakeDevEnum over copies of them.
    com::RegisterClass(CLSID_SystemDeviceEnum, [real, fakes = std::move(AFakes)](IUnknown*, REFIID iid, void** obj) {
      return Make<TFakeDevEnum, ICreateDevEnum>(real, fakes)->QueryInterface(iid, obj);
    });
  }
  // Puts back the run time's enumerator, not whatever was registered before, so scopes must not
  // overlap: the first to end removes the fakes of both.
  ~TDsFakeCompressorScope() { com::RegisterClass(CLSID_SystemDeviceEnum, dshow::CreateSystemDeviceEnum); }
  TDsFakeCompressorScope(const TDsFakeCompressorScope&) = delete;
  TDsFakeCompressorScope& operator=(const TDsFakeCompressorScope&) = delete;
};

// An entry whose instances offer AOffered (or refuse every input); each
// instance made is kept in AMade when given.
inline TFakeEntry FakeCompressorEntry(const String& ADisplay, const String& AFriendly,
                                      std::vector<std::vector<BYTE>> AOffered, bool ARefuseAll = false,
                                      std::vector<Ref<IBaseFilter>>* AMade = nullptr) {
  // The offer is captured by value but AMade as a pointer, so that vector must outlive every copy
  // of the entry, including those held by monikers. References kept in it also keep the filters
  // alive.
  return {ADisplay, AFriendly, [AOffered, ARefuseAll, AMade]() {
            Ref<IBaseFilter> f(static_cast<IBaseFilter*>(Create<TFakeCompressor>(AOffered, ARefuseAll)));
            if (AMade)
              AMade->push_back(f);
            return f;
          }};
}

// The fake behind an interface pointer of it (nullptr for anything else).
inline TFakeCompressor* AsFake(IInterface* AFilter) { return dynamic_cast<TFakeCompressor*>(AFilter); }

}  // namespace dsfakecomp
