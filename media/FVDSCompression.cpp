/*
 * Keeps, for each compression item, the device name of a DirectShow compressor filter, the name
 * shown for it and an opaque block of filter state, and applies them to live filters. A filter is
 * reached by enumerating a category, matching the device name exactly and binding the moniker
 * found. State travels through a stream over global memory: SetParams loads it into a filter, and
 * ShowDialog lets the user edit it and reads the result back. Audio items add a wave format,
 * matched against the types the compressor offers, and their collection gives a new item the
 * least-used compressor.
 */
#include "media/FVDSCompression.h"

#include <algorithm>
#include <cstring>

#include "platform/com/ComApi.h"
#include "platform/com/ComAuto.h"
#include "rtl/Filer.h"
#include "rtl/SysUtils.h"
#include "signal/streams/TRStreamTypes.h"

namespace FVDSCompression {
// The answer of GetNewCompressor when the device list is empty or every entry has reached the use
// bound. It is compared and looked up as a device name, so it has to keep that form.
const char* const PcmCompressorName = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\1PCM";
}

namespace {

// Items on one compressor beyond which it is never chosen for a new item.
constexpr Integer kDsCompressionUseBound = 22000;

// Being noreturn, it ends ReadData at the failed check. Both checks run before FData is assigned,
// so the block held before stays.
[[noreturn]] void DsCompressionBadData(const String& why) {
  throw EReadError("Invalid property \"Data\": " + why);
}

// A null moniker, a failed bind and a bind that yields no object all give an empty reference, so
// callers test only the result.
Ref<IBaseFilter> DsCompressionBind(IMoniker* m) {
  Ref<IBaseFilter> f;
  if (m && Succeeded(m->BindToObject(nullptr, nullptr, IBaseFilter::IID, reinterpret_cast<void**>(f.out()))) && f)
    return f;
  return {};
}

// A stream over a movable global block that the stream does not free; the
// block goes with the holder, after the stream.
struct DsCompressionGlobalStream {
  HGLOBAL Block = nullptr;
  Ref<IStream> Stream;
  // Either allocation can fail. Stream is then empty, and users of the holder check it before
  // calling WriteAll, which dereferences it unchecked.
  DsCompressionGlobalStream() {
    Block = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (Block && Failed(CreateStreamOnHGlobal(Block, FALSE, reinterpret_cast<IStream**>(Stream.out()))))
      Stream.reset();
  }
  // The explicit reset is needed because members are destroyed after this body: without it the
  // stream would still refer to the block when GlobalFree runs.
  ~DsCompressionGlobalStream() {
    Stream.reset();
    if (Block)
      GlobalFree(Block);
  }
  // A copy would free the same block a second time.
  DsCompressionGlobalStream(const DsCompressionGlobalStream&) = delete;
  DsCompressionGlobalStream& operator=(const DsCompressionGlobalStream&) = delete;
  // Cutting the stream to Size first leaves no tail of longer, earlier contents. The position ends
  // behind the data, so whoever reads next must seek to the start. A Size of 0 succeeds with an
  // empty stream and does not touch Data.
  bool WriteAll(const std::uint8_t* Data, std::size_t Size) {
    ULONG done = 0;
    return Succeeded(Stream->SetSize(Size)) && Succeeded(Stream->Seek(0, STREAM_SEEK_SET, nullptr)) &&
           (Size == 0 || (Succeeded(Stream->Write(Data, static_cast<ULONG>(Size), &done)) && done == Size));
  }
};

// The wave format of a media type of FORMAT_WaveFormatEx, or nullptr.
const WAVEFORMATEX* DsCompressionWaveOf(const AM_MEDIA_TYPE& mt) {
  // The two bytes taken off are the trailing cbSize field: a plain PCM block of 16 bytes is
  // accepted although the full structure has 18. Callers may therefore read up to wBitsPerSample,
  // but not cbSize. The result points into the media type and dies with it.
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX) - 2)
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

// The extensible record of a type, when its block holds one whole.
const WAVEFORMATEXTENSIBLE* DsCompressionExtensibleOf(const AM_MEDIA_TYPE& mt) {
  const WAVEFORMATEX* wf = DsCompressionWaveOf(mt);
  if (!wf || wf->wFormatTag != WAVE_FORMAT_EXTENSIBLE || mt.cbFormat < sizeof(WAVEFORMATEXTENSIBLE))
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.pbFormat);
}

}  // namespace

// ------------------------------------------------------------- settings
TDSCompressionItemParams::TDSCompressionItemParams(TDSCompressionItem* AOwner)
    : TQBPersistent(static_cast<TQBCollectionItem*>(AOwner)), FOwner(AOwner) {}

TDSCompressionItemParams::~TDSCompressionItemParams() { Clear(); }

void TDSCompressionItemParams::Clear() {
  auto w = FLock->WriteLock();
  FData.clear();
  FData.shrink_to_fit();
}

// An unchanged size keeps the contents. Any other size clears first, so that resize fills with
// zeros instead of keeping an old prefix: going from 10 to 20 bytes gives 20 zeros. Zero or a
// negative size leaves the block empty.
void TDSCompressionItemParams::Allocate(Integer Size) {
  auto w = FLock->WriteLock();
  if (Size == static_cast<Integer>(FData.size()))
    return;
  FData.clear();
  if (Size > 0)
    FData.resize(static_cast<std::size_t>(Size));
}

void TDSCompressionItemParams::SetData(const std::vector<std::uint8_t>& Bytes) {
  auto w = FLock->WriteLock();
  FData = Bytes;
}

// Hands out a copy made under the read lock, so the caller can pass the bytes to a filter without
// holding the lock.
std::vector<std::uint8_t> TDSCompressionItemParams::GetData() const {
  auto r = FLock->ReadLock();
  return FData;
}

// Takes no lock and never grows the block: Allocate has to come first. Data longer than the block
// is ignored whole, and shorter data replaces only the front, so 4 bytes put into a block of 8
// leave bytes 4 to 7 as they were.
void TDSCompressionItemParams::IntSetData(const void* Data, Integer Size) {
  if (Size > 0 && Size <= static_cast<Integer>(FData.size()))
    std::memcpy(FData.data(), Data, static_cast<std::size_t>(Size));
}

// Takes no lock and has no size argument: Buffer must have room for the whole block.
void TDSCompressionItemParams::IntGetData(void* Buffer) const {
  if (!FData.empty())
    std::memcpy(Buffer, FData.data(), FData.size());
}

void TDSCompressionItemParams::Assign(TPersistent* Source) {
  if (!Source) {
    Clear();
    return;
  }
  // GetData returns its copy and releases the source's read lock before SetData takes the write
  // lock here, so the two locks are not held together.
  if (auto* other = dynamic_cast<TDSCompressionItemParams*>(Source)) {
    if (other != this)
      SetData(other->GetData());
    return;
  }
  TQBPersistent::Assign(Source);
}

void TDSCompressionItemParams::DefineProperties(TFiler* Filer) {
  TQBPersistent::DefineProperties(Filer);
  Filer->DefineBinaryProperty(
      "Data", [this](TStream* s) { ReadData(s); }, [this](TStream* s) { WriteData(s); }, !IsEmpty());
}

void TDSCompressionItemParams::ReadData(TStream* Stream) {
  std::uint8_t size[4];
  if (Stream->Read(size, 4) != 4)
    DsCompressionBadData("the count is missing");
  // The count is stored low byte first, whatever the machine: 2C 01 00 00 is 300. A count with the
  // top bit set turns negative, and like 0 it falls into the branch below that clears the block.
  const auto n = static_cast<std::int32_t>(std::uint32_t(size[0]) | std::uint32_t(size[1]) << 8 |
                                           std::uint32_t(size[2]) << 16 | std::uint32_t(size[3]) << 24);
  if (n < 1) {
    Clear();
    return;
  }
  // The count is checked against what the property holds before anything
  // is allocated.
  if (Stream->Size() - Stream->Position() < n)
    DsCompressionBadData("a count of " + IntToStr(n) + " bytes runs past the end of the data");
  // The bytes go into a local buffer before the lock is taken. A read that raises leaves the old
  // block in place, and no other thread waits on the stream.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(n));
  Stream->ReadBuffer(data.data(), n);
  auto w = FLock->WriteLock();
  FData = std::move(data);
}

void TDSCompressionItemParams::WriteData(TStream* Stream) const {
  // The lock is held over both writes so that the count and the bytes describe the same block.
  auto r = FLock->ReadLock();
  const auto n = static_cast<std::uint32_t>(FData.size());
  const std::uint8_t size[4] = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
  Stream->WriteBuffer(size, 4);
  if (n)
    Stream->WriteBuffer(FData.data(), n);
}

// ------------------------------------------------------------------ item
TDSCompressionItem::TDSCompressionItem(TCollection* Collection) : TQBCollectionItem(Collection) {
  FParams = Create<TDSCompressionItemParams>(this);
}

TDSCompressionItem::~TDSCompressionItem() { FParams->Free(); }

void TDSCompressionItem::DefineProperties(TFiler* Filer) {
  TQBCollectionItem::DefineProperties(Filer);
  // Compressor is published with Stored(false), so this pair is what carries the choice of
  // compressor in a form. The driver name comes first and the shown name second, in the reader and
  // the writer alike; changing one side alone would swap them.
  Filer->DefineProperty(
      "Data",
      [this](TReader* R) {
        R->ReadListBegin();
        String driver = R->ReadString();
        String name = R->ReadString();
        R->ReadListEnd();
        // Locks only once both strings are read. SetNames is used because SetCompressor would
        // clear Params and search the installed devices, which may lack the saved one.
        auto w = FLock->WriteLock();
        SetNames(driver, name);
      },
      [this](TWriter* W) {
        W->WriteListBegin();
        W->WriteString(FCompressorDriverName);
        W->WriteString(FCompressorName);
        W->WriteListEnd();
      },
      !FCompressorDriverName.empty());
}

void TDSCompressionItem::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TDSCompressionItem*>(Source)) {
    if (other == this)
      return;
    // The names are copied before the inherited call. An audio item's SetCompressor returns at
    // once when given the name it already holds, so assigning Compressor after this point cannot
    // clear Params or rework the format.
    FCompressorName = other->FCompressorName;
    FCompressorDriverName = other->FCompressorDriverName;
    // The published values too (Params, and a derived item's format): a
    // copied item asks the same of its compressor.
  }
  TQBCollectionItem::Assign(Source);
}

GUID TDSCompressionItem::GetCategoryCLSID() const { return CLSID_AudioCompressorCategory; }

Ref<IMoniker> TDSCompressionItem::GetMoniker() const {
  return GetMonikerFromDriverName(FCompressorDriverName, FShowAllFilters, GetCategoryCLSID());
}

// Enumerates anew on each call and returns the first device whose name matches exactly. With
// AllFilters the legacy category replaces Category instead of adding to it. An empty name is
// answered before the enumeration.
Ref<IMoniker> TDSCompressionItem::GetMonikerFromDriverName(const String& DriverName, bool AllFilters,
                                                           const GUID& Category) {
  Ref<IBindCtx> context;
  if (Failed(CreateBindCtx(0, reinterpret_cast<IBindCtx**>(context.out()))))
    return {};
  if (DriverName.empty())
    return {};
  TGZDSCapDeviceList list;
  list.EnumFilters(AllFilters ? CLSID_LegacyAmFilterCategory : Category);
  for (Integer i = 0; i < list.Count(); ++i)
    if (list.GetItem(i)->DeviceName == DriverName)
      return list.GetItem(i)->Moniker;
  return {};
}

// Appends without clearing, so lists can be gathered from several categories. The result is false
// only for a null list; a category without devices still gives true.
bool TDSCompressionItem::StaticGetCompressorList(TStringList* Strings, const GUID& Category) {
  if (!Strings)
    return false;
  TGZDSCapDeviceList list;
  list.EnumFilters(Category);
  for (Integer i = 0; i < list.Count(); ++i)
    Strings->Add(list.GetItem(i)->DeviceNameInList);
  return true;
}

bool TDSCompressionItem::StaticGetAllFiltersList(TStringList* Strings) {
  return StaticGetCompressorList(Strings, CLSID_LegacyAmFilterCategory);
}

bool TDSCompressionItem::GetCompressorList(TStringList* Strings) const {
  return FShowAllFilters ? StaticGetAllFiltersList(Strings) : StaticGetCompressorList(Strings, GetCategoryCLSID());
}

bool TDSCompressionItem::HasDialog() const {
  Ref<IMoniker> m = GetMoniker();
  return m && QBDSHasCompressionDialog(m.get());
}

// Walks the types of the output pin and returns the first subtype that is a FourCC, read from the
// GUID's first 32 bits: YUY2 gives 0x32595559, its first letter in the low byte. 0 means that
// there is no filter, no pin or no such type.
Cardinal TDSCompressionItem::GetFourCC() const {
  Ref<IBaseFilter> filter = DsCompressionBind(GetMoniker().get());
  if (!filter)
    return 0;
  Ref<IPin> pin = QBDSGetOutputPin(filter.get());
  if (!pin)
    return 0;
  Ref<IEnumMediaTypes> types;
  if (Failed(pin->EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(types.out()))) || !types)
    return 0;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &mt, &fetched) != S_OK || !mt)
      return 0;
    // Both values are taken out before the media type is freed on the next line, as the return
    // comes after that.
    const bool fourcc = QBDSIsFourCC(mt->subtype);
    const Cardinal code = mt->subtype.D1;
    QBDSDeleteMediaType(mt);
    if (fourcc)
      return code;
  }
}

bool TDSCompressionItem::GetFilterPinInterfaceFromDevName(const GUID& IID, Ref<IInterface>& Interface) const {
  // Reset first, so that a failure cannot leave the caller with an interface from an earlier call.
  Interface.reset();
  Ref<IBaseFilter> filter = DsCompressionBind(GetMoniker().get());
  return filter && QBDSGetFilterPinInterface(filter.get(), IID, Interface);
}

void TDSCompressionItem::SetParams(IBaseFilter* Filter) {
  if (!Filter || FParams->IsEmpty())
    return;
  Ref<IInterface> found;
  if (!QBDSGetFilterPinInterface(Filter, IPersistStream::IID, found))
    return;
  auto* persist = static_cast<IPersistStream*>(found.get());
  DsCompressionGlobalStream s;
  if (!s.Stream)
    return;
  const std::vector<std::uint8_t> bytes = FParams->GetData();
  // WriteAll leaves the position at the end, and Load reads from the current position, hence the
  // seek. If a step fails, Load is not called and the filter keeps its state.
  if (s.WriteAll(bytes.data(), bytes.size()) && Succeeded(s.Stream->Seek(0, STREAM_SEEK_SET, nullptr)))
    persist->Load(s.Stream.get());
}

bool TDSCompressionItem::ShowDialog() {
  if (FCompressorDriverName.empty())
    return false;
  Ref<IMoniker> moniker = GetMoniker();
  std::unique_ptr<DsCompressionGlobalStream> s;
  // The stream is made only for a filter that can persist itself. Otherwise the dialog runs with a
  // null stream and Params stays untouched.
  if (QBDSGetPersistStream(moniker.get())) {
    s = std::make_unique<DsCompressionGlobalStream>();
    if (!s->Stream)
      s.reset();
  }
  if (s && !FParams->IsEmpty()) {
    const std::vector<std::uint8_t> bytes = FParams->GetData();
    s->WriteAll(bytes.data(), bytes.size());
  }
  const bool shown = QBDSShowVideoCompressionDialog(moniker.get(), s ? s->Stream.get() : nullptr);
  if (s) {
    // What the filter holds now, whatever the dialog answered.
    STATSTG stat{};
    // Dialog and save have moved the position, so reading starts with a seek. The bound of
    // 0x7FFFFFFF keeps the size within the signed 32-bit count that ReadData accepts. An empty
    // stream empties Params, while a short read leaves them alone.
    if (Succeeded(s->Stream->Seek(0, STREAM_SEEK_SET, nullptr)) &&
        Succeeded(s->Stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize <= 0x7FFFFFFF) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize));
      ULONG got = 0;
      if (bytes.empty() || (Succeeded(s->Stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got)) &&
                            got == bytes.size()))
        FParams->SetData(bytes);
    }
  }
  return shown;
}

// ------------------------------------------------------------ collection
TDSCompressionItems::TDSCompressionItems(TComponent* AOwner, const Ref<IQBLock>& ALock, const TClassInfo& ItemClass)
    : TQBCollection(AOwner, ALock, ItemClass) {}

TDSCompressionItems::TDSCompressionItems(TQBPersistent* AOwnerProperty, const TClassInfo& ItemClass)
    : TQBCollection(AOwnerProperty, ItemClass) {}

// Lists device names, the identifiers that GetCountChannelsOfCompressor compares and
// GetMonikerFromDriverName looks up. GetAvailableCompressions gives display names instead, which
// do not serve for that.
bool TDSCompressionItems::GetAvailableCompressionDevices(TStringList* Strings) const {
  if (!Strings)
    return false;
  TGZDSCapDeviceList list;
  list.EnumFilters(GetCategoryCLSID());
  for (Integer i = 0; i < list.Count(); ++i)
    Strings->Add(list.GetItem(i)->DeviceName);
  return true;
}

bool TDSCompressionItems::GetAvailableCompressions(TStringList* Strings, bool AllFilters) const {
  if (!Strings)
    return false;
  TGZDSCapDeviceList list;
  list.EnumFilters(AllFilters ? CLSID_LegacyAmFilterCategory : GetCategoryCLSID());
  for (Integer i = 0; i < list.Count(); ++i)
    Strings->Add(list.GetItem(i)->DisplayName);
  return true;
}

void TDSCompressionItems::NewItemCreated(TCollectionItem* Item) {
  TQBCollection::NewItemCreated(Item);
  TStringList devices;
  GetAvailableCompressionDevices(&devices);
  if (auto* item = dynamic_cast<TDSCompressionItem*>(Item))
    item->SetCompressor(GetNewCompressor(devices));
}

// --------------------------------------------------------------- dialogs
bool QBDSShowVideoCompressionDialog(IMoniker* Moniker, IStream* Stream) {
  return QBDSShowVideoCompressionDialogHandle(Moniker, Stream, GQBFindTopmost(0));
}

// Loads the state into a fresh filter, shows its dialog and saves the state back. The filter's VfW
// dialog is preferred, and property pages are tried only when that interface is absent. True means
// that a dialog route was there, not that the user confirmed: a filter with ISpecifyPropertyPages
// gives true even when it lists no pages.
bool QBDSShowVideoCompressionDialogHandle(IMoniker* Moniker, IStream* Stream, HWND Parent) {
  Ref<IBaseFilter> filter = DsCompressionBind(Moniker);
  if (!filter)
    return false;
  Ref<IPersistStream> persist;
  if (Stream && filter->QueryInterface(IPersistStream::IID, reinterpret_cast<void**>(persist.out())) == S_OK &&
      persist) {
    if (Succeeded(Stream->Seek(0, STREAM_SEEK_SET, nullptr)))
      persist->Load(Stream);
  }
  bool result = false;
  Ref<IInterface> found;
  if (QBDSGetFilterPinInterface(filter.get(), IAMVfwCompressDialogs::IID, found)) {
    auto* dialogs = static_cast<IAMVfwCompressDialogs*>(found.get());
    // The query only asks whether a configuration dialog exists and shows nothing.
    if (dialogs->ShowDialog(VfwCompressDialog_QueryConfig, 0) == S_OK) {
      dialogs->ShowDialog(VfwCompressDialog_Config, Parent);
      result = true;
    }
  } else {
    Ref<ISpecifyPropertyPages> pages;
    if (filter->QueryInterface(ISpecifyPropertyPages::IID, reinterpret_cast<void**>(pages.out())) == S_OK && pages) {
      result = true;
      CAUUID list{};
      if (Succeeded(pages->GetPages(&list)) && list.pElems && list.cElems > 0) {
        IUnknown* object = filter.get();
        OleCreatePropertyFrame(Parent, 30, 30, nullptr, 1, &object, list.cElems, list.pElems, 0, 0, nullptr);
      }
      // GetPages allocates the array and the caller has to free it. As list starts zeroed, a
      // failed call leaves a null pointer here, which CoTaskMemFree ignores.
      CoTaskMemFree(list.pElems);
    }
  }
  // For example, a state of 120 bytes was loaded and 80 are saved from offset 0: the stream is cut
  // to 80, and that is the size ShowDialog reads into Params.
  if (result && persist && Stream && Succeeded(Stream->Seek(0, STREAM_SEEK_SET, nullptr)) &&
      Succeeded(persist->Save(Stream, TRUE))) {
    // The stream ends with the saved state: a state shorter than the one
    // loaded leaves none of the old bytes behind it.
    ULARGE_INTEGER end = 0;
    if (Succeeded(Stream->Seek(0, STREAM_SEEK_CUR, &end)))
      Stream->SetSize(end);
  }
  return result;
}

// ------------------------------------------------------------------ audio
TFVDSAudioCompressionItem::TFVDSAudioCompressionItem(TCollection* Collection) : TDSCompressionItem(Collection) {
  SetDefaults(false);
}

GUID TFVDSAudioCompressionItem::GetCategoryCLSID() const { return CLSID_AudioCompressorCategory; }

void TFVDSAudioCompressionItem::SetCompressor(const String& Value) {
  if (Value == FCompressorName)
    return;
  // The stored state belongs to the compressor being replaced. Choosing the same name again
  // returned above, so it loses neither the state nor the format.
  FParams->Clear();
  if (Value.empty()) {
    SetNames("", "");
    return;
  }
  TGZDSCapDeviceList list;
  list.EnumFilters(FShowAllFilters ? CLSID_LegacyAmFilterCategory : CLSID_AudioCompressorCategory);
  FCompressorDriverName = list.GetDeviceNameByString(Value);
  if (!FCompressorDriverName.empty())
    FCompressorName = Value;
  SetDefaults(true);
}

// With Keep, each of the four settings stays if any offered type has it; the others take a
// fallback from the first PCM or extensible type. Holding 2 channels, 16 bits and 44100, with
// 1/16/8000 and then 2/16/22050 offered as PCM, keeps the channels and bits and sets the rate to
// 8000. Each setting is judged on its own, not as a combination.
void TFVDSAudioCompressionItem::SetDefaults(bool Keep) {
  Ref<IInterface> found;
  // Without a compressor the values stay: new items keep the stored
  // defaults, and items read from a form keep what they were saved with.
  if (!GetFilterPinInterfaceFromDevName(IPin::IID, found))
    return;
  auto* pin = static_cast<IPin*>(found.get());
  // These values are applied when the pin enumerates but offers no wave format at all. Bits and
  // mask also stay at them until a PCM or extensible type is seen.
  Integer channels = 1, bits = 8;
  Cardinal rate = 8000;
  std::uint32_t mask = 1;
  bool channelsOk = false, bitsOk = false, rateOk = false, maskOk = false;
  Ref<IEnumMediaTypes> types;
  if (Failed(pin->EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(types.out()))) || !types ||
      Failed(types->Reset()))
    return;
  bool pcmSeen = false, extensibleSeen = false;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &mt, &fetched) != S_OK || !mt)
      break;
    const WAVEFORMATEX* wf = DsCompressionWaveOf(*mt);
    if (!wf) {
      QBDSDeleteMediaType(mt);
      continue;
    }
    if (!pcmSeen && !extensibleSeen) {
      channels = wf->nChannels;
      rate = wf->nSamplesPerSec;
    }
    if (FChannels == wf->nChannels)
      channelsOk = true;
    if (FSamplesPerSec == wf->nSamplesPerSec)
      rateOk = true;
    if (wf->wFormatTag == WAVE_FORMAT_PCM) {
      // Plain PCM carries no speaker mask, so the held mask is compared with the lowest speakers
      // for the held channel count.
      const std::uint32_t lowest = FVLowestSpeakers(static_cast<Cardinal>(FChannels));
      if (!pcmSeen && !extensibleSeen) {
        bits = wf->wBitsPerSample;
        mask = lowest;
      }
      if (FVMaskOf(FChannelMask) == lowest)
        maskOk = true;
      if (FBitsPerSample == wf->wBitsPerSample)
        bitsOk = true;
      pcmSeen = true;
    } else if (const WAVEFORMATEXTENSIBLE* ext = DsCompressionExtensibleOf(*mt)) {
      if (!pcmSeen && !extensibleSeen) {
        bits = ext->Samples.wValidBitsPerSample;
        mask = ext->dwChannelMask;
      }
      if (FVMaskOf(FChannelMask) == ext->dwChannelMask)
        maskOk = true;
      if (FBitsPerSample == ext->Samples.wValidBitsPerSample)
        bitsOk = true;
      extensibleSeen = true;
    }
    // wf and ext point into this media type, so it is freed only after their last use.
    QBDSDeleteMediaType(mt);
    // Without Keep the first wave type decides alone: clearing the flags makes all four setters
    // below run.
    if (!Keep) {
      channelsOk = bitsOk = rateOk = maskOk = false;
      break;
    }
  }
  if (!channelsOk)
    SetChannels(channels);
  if (!rateOk)
    SetSamplesPerSec(rate);
  if (!bitsOk)
    SetBitsPerSample(bits);
  if (!maskOk)
    SetChannelMask(FVSpeakersOf(mask));
}

void TFVDSAudioCompressionItem::SetParams(IBaseFilter* Filter) {
  if (!Filter)
    return;
  Ref<IInterface> found;
  if (QBDSGetFilterPinInterface(Filter, IAMStreamConfig::IID, found)) {
    auto* config = static_cast<IAMStreamConfig*>(found.get());
    int count = 0, size = 0;
    if (Succeeded(config->GetNumberOfCapabilities(&count, &size)) && count > 0) {
      // Sized by what the filter reports, with 64 spare bytes; max guards the conversion against a
      // negative size. The capability record is only a place for GetStreamCaps to write to: the
      // choice rests on the media type.
      std::vector<BYTE> caps(static_cast<std::size_t>(std::max(size, 0)) + 64);
      for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        if (Failed(config->GetStreamCaps(i, &mt, caps.data())) || !mt)
          continue;
        bool set = false;
        if (const WAVEFORMATEX* wf = DsCompressionWaveOf(*mt)) {
          // The mask is compared only for extensible types, since plain PCM has none.
          if (wf->wFormatTag == WAVE_FORMAT_PCM) {
            set = wf->nChannels == FChannels && wf->nSamplesPerSec == FSamplesPerSec &&
                  wf->wBitsPerSample == FBitsPerSample;
          } else if (const WAVEFORMATEXTENSIBLE* ext = DsCompressionExtensibleOf(*mt)) {
            set = wf->nChannels == FChannels && wf->nSamplesPerSec == FSamplesPerSec &&
                  ext->Samples.wValidBitsPerSample == FBitsPerSample && ext->dwChannelMask == FVMaskOf(FChannelMask);
          }
        }
        // The search ends only when a matching type is also accepted. A refused one is freed and
        // the next is tried, and if none is taken no format has been set here.
        const bool done = set && Succeeded(config->SetFormat(mt));
        QBDSDeleteMediaType(mt);
        if (done)
          break;
      }
    }
  }
  // The saved state is loaded after the format, so it has the last word wherever the two overlap.
  TDSCompressionItem::SetParams(Filter);
}

TFVDSAudioCompressionItems::TFVDSAudioCompressionItems(TComponent* AOwner, const Ref<IQBLock>& ALock)
    : TDSCompressionItems(AOwner, ALock, TFVDSAudioCompressionItem::StaticClassInfo()) {}

TFVDSAudioCompressionItems::TFVDSAudioCompressionItems(TQBPersistent* AOwnerProperty)
    : TDSCompressionItems(AOwnerProperty, TFVDSAudioCompressionItem::StaticClassInfo()) {}

GUID TFVDSAudioCompressionItems::GetCategoryCLSID() const { return CLSID_AudioCompressorCategory; }

Integer TFVDSAudioCompressionItems::GetCountChannelsOfCompressor(const String& DriverName) const {
  Integer n = 0;
  for (Integer i = 0; i < Count(); ++i)
    if (GetItem(i)->DeviceName() == DriverName)
      ++n;
  return n;
}

String TFVDSAudioCompressionItems::GetNewCompressor(const TStringList& Strings) const {
  String answer = FVDSCompression::PcmCompressorName;
  Integer bound = kDsCompressionUseBound;
  for (Integer i = 0; i < Strings.Count(); ++i) {
    const Integer used = GetCountChannelsOfCompressor(Strings[i]);
    // The bound shrinks to the lowest use so far, and the strict comparison lets the earliest of
    // equals win. With uses of 2, 0 and 0 it goes from 22000 to 2 to 0, and the second device is
    // chosen.
    if (used < bound) {
      answer = Strings[i];
      bound = used;
    }
  }
  return answer;
}

void TFVDSAudioCompressionItems::NewItemCreated(TCollectionItem* Item) {
  // Goes past TDSCompressionItems, whose version calls SetCompressor and would fit the format to
  // the compressor through SetDefaults.
  TQBCollection::NewItemCreated(Item);
  auto* item = dynamic_cast<TFVDSAudioCompressionItem*>(Item);
  if (!item)
    return;
  // The least-used compressor, named by its moniker's display name; the
  // format keeps the stored defaults.
  TStringList devices;
  GetAvailableCompressionDevices(&devices);
  item->FParams->Clear();
  const String driver = GetNewCompressor(devices);
  Ref<IMoniker> m = TDSCompressionItem::GetMonikerFromDriverName(driver, false, CLSID_AudioCompressorCategory);
  // If the driver is not installed, the item still keeps its device name and only the shown name
  // is empty.
  item->SetNames(driver, m ? QBDSGetFriendlyNameFromMoniker(m.get()) : String());
}

TFVDSAudioCompression::TFVDSAudioCompression(TComponent* AOwner, const Ref<IQBLock>& ALock)
    : TQBOptionalDisabledPersistent(AOwner, ALock), FOwner(AOwner) {
  FCompressions = Create<TFVDSAudioCompressionItems>(AOwner, ALock);
  FCompressions->Add();
}

TFVDSAudioCompression::~TFVDSAudioCompression() { FCompressions->Free(); }

bool TFVDSAudioCompression::GetCompressorList(TStringList* Strings) const {
  return TDSCompressionItem::StaticGetCompressorList(Strings, CLSID_AudioCompressorCategory);
}

// The Default values below must agree with what a new item holds: a property equal to its default
// is left out of the form, and loading then relies on the item's initial value.
FV_PUBLISHED(TDSCompressionItemParams, )
FV_PUBLISHED(TDSCompressionItem,
             .Prop("Compressor", &TDSCompressionItem::Compressor, &TDSCompressionItem::SetCompressor)
                 .Stored(false)
                 .Prop("Params", &TDSCompressionItem::Params, &TDSCompressionItem::SetParamsProp))
FV_PUBLISHED(TDSCompressionItems, )
FV_PUBLISHED(TFVDSAudioCompressionItem,
             .Prop("Channels", &TFVDSAudioCompressionItem::Channels, &TFVDSAudioCompressionItem::SetChannels)
                 .Default(2)
                 .Prop("BitsPerSample", &TFVDSAudioCompressionItem::BitsPerSample,
                       &TFVDSAudioCompressionItem::SetBitsPerSample)
                 .Default(16)
                 .Prop("SamplesPerSec", &TFVDSAudioCompressionItem::SamplesPerSec,
                       &TFVDSAudioCompressionItem::SetSamplesPerSec)
                 .Default(44100)
                 .Prop("ChannelMask", &TFVDSAudioCompressionItem::ChannelMask,
                       &TFVDSAudioCompressionItem::SetChannelMask))
FV_PUBLISHED(TFVDSAudioCompressionItems, )
FV_PUBLISHED(TFVDSAudioCompression,
             .Prop("Compressions", &TFVDSAudioCompression::Compressions, &TFVDSAudioCompression::SetCompressions))

namespace FVDSCompression {
void RegisterPkg() {
  TStringList names;
  TDSCompressionItem::StaticGetCompressorList(&names, CLSID_AudioCompressorCategory);
  TDSCompressionItem::StaticGetAllFiltersList(&names);
}
}  // namespace FVDSCompression
