/*
 * Holds compressed wave formats as component settings and carries them in a start operation. A
 * format record enters by SetFormat, by ReadData from a form file, or by Assign from another
 * format; the first two check its length against its own header before it replaces the old one.
 * The item's dialog fills a scratch block from the stored format, lets the user choose and stores
 * the result through SetFormat. Each record and its empty flag change together under the lock.
 */
#include "audio/FVCompression.h"

#include <algorithm>
#include <cstring>

#include "platform/acm/Acm.h"
#include "rtl/Filer.h"
#include "rtl/Streams.h"
#include "rtl/SysUtils.h"

namespace {

constexpr Integer kRecordHeader = static_cast<Integer>(sizeof(WAVEFORMATEX));
// The header's cbSize field has 16 bits, so no record can exceed 18 + 65535 = 65553 bytes.
constexpr Integer kLargestRecord = kRecordHeader + 0xFFFF;

// The size of the largest record any installed codec uses.
Integer LargestFormatSize() {
  // A failed query or an answer smaller than the header falls back to 18 bytes, so callers can
  // write a WAVEFORMATEX into a block of this size.
  std::uint32_t size = 0;
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != MMSYSERR_NOERROR || size < sizeof(WAVEFORMATEX))
    size = sizeof(WAVEFORMATEX);
  return static_cast<Integer>(size);
}

// Six channels read "6 Channels"; a count of 0 takes the same path.
String ChannelText(unsigned channels) {
  if (channels == 1)
    return "Mono";
  if (channels == 2)
    return "Stereo";
  return IntToStr(static_cast<Integer>(channels)) + " Channels";
}

// It does not return, so the checks in ReadData need no return of their own after calling it.
[[noreturn]] void BadFormatData(const String& why) {
  throw EReadError("Invalid property \"FormatData\": " + why);
}

}  // namespace

// ------------------------------------------------------------- the format
TFVCompressionFormat::TFVCompressionFormat(TComponent* AOwner, const Ref<IQBLock>& ALock)
    : TQBPersistent(AOwner, ALock) {
  AlocateDefaultFormat();
}

TFVCompressionFormat::TFVCompressionFormat(TQBPersistent* AOwner) : TQBPersistent(AOwner) { AlocateDefaultFormat(); }

TFVCompressionFormat::TFVCompressionFormat(TQBCollectionItem* AOwner) : TQBPersistent(AOwner) {
  AlocateDefaultFormat();
}

void TFVCompressionFormat::AlocateDefaultFormat() {
  auto w = FLock->WriteLock();
  // An empty format still has a block, so GetFormatSize is not zero for it; use IsEmpty to tell
  // the two apart.
  FFormatData.assign(static_cast<std::size_t>(LargestFormatSize()), 0);
  FIsEmpty = true;
}

void TFVCompressionFormat::SetFormat(const void* AData, Integer ASize) {
  if (ASize < 0 || (ASize > 0 && !AData))
    throw EArgumentException("A compression format needs its record");
  // Held to what a stored record must be (ReadData): the codec calls read
  // 18 + cbSize bytes of it.
  const auto* p = static_cast<const std::uint8_t*>(AData);
  // The header is copied out because AData need not be aligned. It stays zero for a short record,
  // which the length test then refuses.
  WAVEFORMATEX head{};
  if (ASize >= kRecordHeader)
    std::memcpy(&head, p, sizeof(head));
  // With a cbSize of 32 a record needs 50 bytes: 50 are accepted and 49 refused. Bytes beyond that
  // are allowed and stored with it.
  if (ASize < kRecordHeader || ASize > kLargestRecord || kRecordHeader + head.cbSize > ASize)
    throw EArgumentException("A compression format needs a whole record, not " + IntToStr(ASize) + " bytes");
  auto w = FLock->WriteLock();
  FFormatData.assign(p, p + ASize);
  FIsEmpty = false;
}

void TFVCompressionFormat::GetFormat(void* AData, Integer ASize) const {
  auto r = FLock->ReadLock();
  // A negative size counts as 0, and then AData is not touched. When the record is shorter than
  // ASize, the rest of AData keeps its contents.
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max<Integer>(ASize, 0)), FFormatData.size());
  if (n)
    std::memcpy(AData, FFormatData.data(), n);
}

Integer TFVCompressionFormat::GetFormatSize() const {
  auto r = FLock->ReadLock();
  return static_cast<Integer>(FFormatData.size());
}

bool TFVCompressionFormat::IsEmpty() const {
  auto r = FLock->ReadLock();
  return FIsEmpty;
}

String TFVCompressionFormat::GetName() const {
  WAVEFORMATEX wfx{};
  {
    // Only the header is copied under the lock; the codec manager is asked afterwards, so a slow
    // answer does not hold up other users of the format.
    auto r = FLock->ReadLock();
    if (FIsEmpty)
      return "[ Empty ]";
    if (FFormatData.size() < sizeof(WAVEFORMATEX))
      return "[ Unknown ]";
    std::memcpy(&wfx, FFormatData.data(), sizeof(wfx));
  }
  ACMFORMATTAGDETAILSA details{};
  details.cbStruct = sizeof(details);
  details.dwFormatTag = wfx.wFormatTag;
  if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) != MMSYSERR_NOERROR)
    return "[ Unknown ]";
  // The length is bounded by the array, so a name that fills it without a terminating zero is not
  // read past its end.
  const String tag(details.szFormatTag, strnlen(details.szFormatTag, sizeof(details.szFormatTag)));
  return tag + " [ " + ChannelText(wfx.nChannels) + ", " + UIntToStr(wfx.nSamplesPerSec) + " Hz  ] ";
}

void TFVCompressionFormat::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TFVCompressionFormat*>(Source)) {
    if (other == this)
      return;
    std::vector<std::uint8_t> data;
    bool empty;
    {
      // The source is copied under its own lock and stored under this one's, one after the other.
      // Holding both could deadlock two formats being assigned to each other on different threads.
      auto r = other->FLock->ReadLock();
      data = other->FFormatData;
      empty = other->FIsEmpty;
    }
    auto w = FLock->WriteLock();
    FFormatData = std::move(data);
    FIsEmpty = empty;
    return;
  }
  TQBPersistent::Assign(Source);
}

void TFVCompressionFormat::DefineProperties(TFiler* Filer) {
  TQBPersistent::DefineProperties(Filer);
  // The last argument says whether there is anything to store, so an empty format writes no
  // FormatData.
  Filer->DefineBinaryProperty(
      "FormatData", [this](TStream* s) { ReadData(s); }, [this](TStream* s) { WriteData(s); }, !IsEmpty());
}

void TFVCompressionFormat::WriteData(TStream* Stream) const {
  auto r = FLock->ReadLock();
  const std::uint32_t n = static_cast<std::uint32_t>(FFormatData.size());
  // The bytes are split by hand, so the stored order does not depend on the processor: a size of
  // 50 is written as 50, 0, 0, 0.
  const std::uint8_t size[4] = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
  Stream->WriteBuffer(size, 4);
  Stream->WriteBuffer(FFormatData.data(), static_cast<Int64>(FFormatData.size()));
}

void TFVCompressionFormat::ReadData(TStream* Stream) {
  std::uint8_t size[4];
  if (Stream->Read(size, 4) != 4)
    BadFormatData("the size is missing");
  // A size of 2^31 or more becomes negative here and fails the lower limit below.
  const auto n = static_cast<Integer>(std::uint32_t(size[0]) | std::uint32_t(size[1]) << 8 |
                                      std::uint32_t(size[2]) << 16 | std::uint32_t(size[3]) << 24);
  if (n == 0) {
    AlocateDefaultFormat();
    return;
  }
  // Everything is checked before anything is allocated or changed.
  if (n < kRecordHeader || n > kLargestRecord)
    BadFormatData("a format record of " + IntToStr(n) + " bytes");
  // The position is already past the four size bytes, so this compares the record with what is
  // really left. It keeps a false size from causing an allocation.
  if (Stream->Size() - Stream->Position() < n)
    BadFormatData("the record of " + IntToStr(n) + " bytes runs past the end of the data");
  WAVEFORMATEX head;
  Stream->ReadBuffer(&head, sizeof(head));
  // The header is read ahead of the rest so that its cbSize can be tested first. A size of 30
  // leaves room for 12 extra bytes; a cbSize of 13 is refused.
  if (kRecordHeader + head.cbSize > n)
    BadFormatData("the record says it has " + IntToStr(head.cbSize) + " extra bytes, it holds " +
                  IntToStr(n - kRecordHeader));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(n));
  std::memcpy(data.data(), &head, sizeof(head));
  // Read into a local block, so if the stream raises here the old format stays as it was.
  Stream->ReadBuffer(data.data() + sizeof(head), n - kRecordHeader);
  auto w = FLock->WriteLock();
  FFormatData = std::move(data);
  FIsEmpty = false;
}

// -------------------------------------------------------------- the items
TFVAudioCompressionItem::TFVAudioCompressionItem(TCollection* Collection) : TQBCollectionItem(Collection) {
  // The cast selects the constructor that takes a collection item as owner. The item frees the
  // format itself in its destructor.
  FFormat = Create<TFVCompressionFormat>(static_cast<TQBCollectionItem*>(this));
}

TFVAudioCompressionItem::~TFVAudioCompressionItem() { FFormat->Free(); }

bool TFVAudioCompressionItem::ShowDialog() {
  const Integer size = LargestFormatSize();
  // As large as the biggest record reported by the installed codecs, since the chooser writes its
  // result into this same block.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(size), 0);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block.data());
  wfx->wFormatTag = WAVE_FORMAT_GSM610;
  wfx->nChannels = 1;
  wfx->nSamplesPerSec = 8000;
  wfx->nAvgBytesPerSec = 8000;
  wfx->nBlockAlign = 1;
  wfx->wBitsPerSample = 8;
  // The values above are only the opening choice for an empty format; a stored record overwrites
  // them from the first byte on.
  if (!FFormat->IsEmpty())
    FFormat->GetFormat(block.data(), size);

  ACMFORMATCHOOSEA choose{};
  choose.cbStruct = sizeof(choose);
  // This flag makes the chooser open on the format already in the block.
  choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
  choose.hwndOwner = nullptr;  // no main window to own the chooser here
  choose.pwfx = wfx;
  choose.cbwfx = static_cast<std::uint32_t>(size);
  // Cancelling ends here too, and the stored format stays unchanged.
  if (acmFormatChooseA(&choose) != MMSYSERR_NOERROR)
    return false;
  // The chooser may claim more extra bytes than the block holds: no record.
  const Integer used = kRecordHeader + wfx->cbSize;
  if (used > size)
    return false;
  FFormat->SetFormat(block.data(), used);
  return true;
}

TFVAudioCompressionItems::TFVAudioCompressionItems(TComponent* AOwner, const Ref<IQBLock>& ALock)
    : TQBCollection(AOwner, ALock, TFVAudioCompressionItem::StaticClassInfo()) {}

TFVAudioCompression::TFVAudioCompression(TComponent* AOwner, const Ref<IQBLock>& ALock)
    : TQBOptionalDisabledPersistent(AOwner, ALock), FOwner(AOwner) {
  // The list gets the same lock as this object, so both are guarded together.
  FCompressions = Create<TFVAudioCompressionItems>(AOwner, ALock);
  FCompressions->Add();
}

TFVAudioCompression::~TFVAudioCompression() { FCompressions->Free(); }

// -------------------------------------------------------------- operation
TFVStartAudioCompressionOperation::TFVStartAudioCompressionOperation(Single ARate, const WAVEFORMATEX* AWaveFormat,
                                                                     const void* AFormatData, Integer AFormatSize)
    : TCVStartSampleRateOperation(ARate), FFormatSize(AFormatSize) {
  if (AFormatData && AFormatSize > 0) {
    const auto* p = static_cast<const std::uint8_t*>(AFormatData);
    FFormatData.assign(p, p + AFormatSize);
  }
  // The caller's record must really be followed by cbSize bytes, because they are read along with
  // the header. The copy lets the operation outlive the caller's structure.
  if (AWaveFormat) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(AWaveFormat);
    FWaveFormat.assign(p, p + sizeof(WAVEFORMATEX) + AWaveFormat->cbSize);
  }
}

// No property is listed because the record is stored through DefineProperties.
FV_PUBLISHED(TFVCompressionFormat, )
FV_PUBLISHED(TFVAudioCompressionItem,
             .Prop("Format", &TFVAudioCompressionItem::Format, &TFVAudioCompressionItem::SetFormat))
FV_PUBLISHED(TFVAudioCompressionItems, )
FV_PUBLISHED(TFVAudioCompression,
             .Prop("Compressions", &TFVAudioCompression::Compressions, &TFVAudioCompression::SetCompressions))
