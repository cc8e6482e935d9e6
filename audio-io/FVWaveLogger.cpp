/*
 * Turns the audio buffers that reach the logger into samples of one AVIFile stream. BeginAudio
 * opens the file and stream, settles the stored format and sets the positions; RenderAudio then
 * takes each buffer, through the compressor when one is open, to WriteSamples. That either gathers
 * the samples or writes them at once, and FlushGathered empties what was gathered. EndAudio drains
 * the compressor first, then the gathered samples, then finalises and releases the file, an order
 * the data depends on. The positions run ahead of the file while samples are gathered, and are
 * wound back when a gathered write fails.
 */
#include "audio-io/FVWaveLogger.h"
#include "rtl/Palette.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "directshow/DSBaseClass.h"
#include "rtl/SysUtils.h"

namespace {

// The most a logger gathers before it writes.
constexpr std::uint64_t kMaxGather = 256 * 1024;

// Whether anything is at the path (the file layer's name mapping: "\" is "/").
bool FileExists(String AName) {
  std::replace(AName.begin(), AName.end(), '\\', '/');
  struct stat st {};
  return ::stat(AName.c_str(), &st) == 0;
}

// The plain 18-byte record of an incoming format: integer PCM at its
// container width.
WAVEFORMATEX PlainPcm(const TFVWaveFormatExtensible& AFormat) {
  // Rate, channels, width and block size are kept; only the tag changes, and cbSize becomes 0
  // because no extension bytes follow this record.
  WAVEFORMATEX f = AFormat.Format;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.cbSize = 0;
  return f;
}

}  // namespace

// At design time no notifier is made, and ReportPosition takes its absence as the sign to do
// nothing. AVIFileInit is balanced by AVIFileExit in the destructor.
TFVWaveLogger::TFVWaveLogger(TComponent* AOwner) : TFVCommonLogger(AOwner) {
  if (!Designing())
    FMainProgressNotify.reset(Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject*) { SyncReportPosition(); })));
  FAudioCompression.reset(Create<TFVAudioCompression>(this, FLock));
  FAcmCompressor.reset(Create<TFVAcmCompressor>());
  AVIFileInit();
}

// The stream is ended first, while the compressor, the AVIFile library and the notifier still
// exist: EndAudio may write last samples, release the file and report a position, which needs all
// three.
TFVWaveLogger::~TFVWaveLogger() {
  {
    auto s = FLock->StopLock();
    IntEndAudio();
  }
  FAudioCompression.reset();
  FAcmCompressor.reset();
  AVIFileExit();
  FMainProgressNotify.reset();
}

// Raises unless a handler sets its handled argument, so a caller must have its state in order
// before calling, and must also be ready for a normal return. The code is shown as unsigned: -1
// prints as 4294967295 in the decimal field.
void TFVWaveLogger::Error(const String& AMessage, Integer ACode) {
  bool handled = false;
  if (OnError)
    OnError(this, AMessage, ACode, handled);
  if (!handled)
    throw ETRException(
        Format("%s - %u - %x", {AMessage, static_cast<Cardinal>(ACode), static_cast<Cardinal>(ACode)}));
}

// ------------------------------------------------------------ positions
Int64 TFVWaveLogger::CurrentSample() const {
  std::lock_guard lk(FPositionLock);
  return FCurrentAudioSample;
}

// Only the lower bound is held here; the upper one is applied by AdjustSampleData when a file
// opens. During writing, the next WriteSamples picks the new position up and first flushes what
// was gathered for the old one.
void TFVWaveLogger::SetCurrentSample(Int64 Value) {
  std::lock_guard lk(FPositionLock);
  FCurrentAudioSample = std::max<Int64>(0, Value);
}

Int64 TFVWaveLogger::SamplesCount() const {
  std::lock_guard lk(FPositionLock);
  return FLoggedSamples;
}

// A result of 0 means no format is known; the time conversions test for it before they divide.
Int64 TFVWaveLogger::Rate() const {
  TFVWaveFormatExtensible f{};
  return AudioFormat(f) ? static_cast<Int64>(f.Format.nSamplesPerSec) : 0;
}

Int64 TFVWaveLogger::CurrentTime() const {
  const Int64 rate = Rate();
  // Sample 22050 at 44100 Hz gives 22050 * 10000000 / 44100 = 5000000, half a second.
  return rate > 0 ? DSMulDiv64(CurrentSample(), 10000000, rate, 0) : 0;
}

// The inverse of CurrentTime: 5000000 at 44100 Hz sets sample 22050. Without a format there is no
// rate to convert with, and the call changes nothing.
void TFVWaveLogger::SetCurrentTime(Int64 Value) {
  const Int64 rate = Rate();
  if (rate > 0)
    SetCurrentSample(DSMulDiv64(Value, rate, 10000000, 0));
}

Int64 TFVWaveLogger::DurationTime() const {
  const Int64 rate = Rate();
  return rate > 0 ? DSMulDiv64(SamplesCount(), 10000000, rate, 0) : 0;
}

// ------------------------------------------------------------ opening
bool TFVWaveLogger::CreateAVIFile() {
  // A file that is already open counts as success, which is why each failing path below sets FFile
  // back to null.
  if (FFile)
    return true;
  const String name = FFileName;
  if (name.empty())
    return false;
  HRESULT hr = AVIERR_FILEOPEN;
  // Truncate mode also tries to continue the file when FKeepFile is set; otherwise it goes
  // straight to creating.
  if (FFileMode != fmTruncate || FKeepFile) {
    hr = AVIFileOpenA(&FFile, name.c_str(), OF_WRITE | OF_SHARE_EXCLUSIVE, nullptr);
    if (hr == AVIERR_OK)
      return true;
    FFile = nullptr;
    if (FileExists(name)) {
      // A file that is there but cannot be continued is left as it is.
      Error(Format("Can't open file : %s .", {name}), static_cast<Integer>(hr));
      return false;
    }
  }
  // Creating truncates the file only once it is open and locked for us.
  hr = AVIFileOpenA(&FFile, name.c_str(), OF_CREATE | OF_SHARE_EXCLUSIVE | OF_WRITE, nullptr);
  if (hr != AVIERR_OK) {
    FFile = nullptr;
    Error(Format("Can't open file : %s .", {name}), static_cast<Integer>(hr));
    return false;
  }
  return true;
}

// Resets everything that belongs to the previous file before anything can fail. On each early
// return after a failure FAudioStream is null, so RenderAudio drops the buffers that follow.
void TFVWaveLogger::BeginAudio(const TFVWaveFormatExtensible* AFormat) {
  auto w = FLock->WriteLock();
  if (!w || !AFormat)
    return;
  const WAVEFORMATEX& wf = AFormat->Format;
  FAudioSampleSize = wf.nBlockAlign;
  FWriteFailed = false;
  DropGathered();
  FGatherBytes = 0;
  FStreamSampleSize = 0;
  FCompressing.store(false);
  {
    std::lock_guard lk(FPositionLock);
    FLoggedSamples = 0;
    // No real position is -1, so the first report of the new file passes the comparison in
    // ReportPosition even if the position has not changed since the last file.
    FLastSample = -1;
  }
  // A destination that fails to open is tried again on the next start or
  // the next file name, not with every buffer.
  FCurrentFileName = FFileName;
  // Nothing can be written in a format without whole blocks.
  if (wf.nBlockAlign == 0 || wf.nChannels == 0 || wf.nSamplesPerSec == 0 || wf.wBitsPerSample == 0 ||
      wf.nBlockAlign != wf.wBitsPerSample / 8 * wf.nChannels) {
    // Sixteen-bit stereo, for example, must have a block of 16 / 8 * 2 = 4 bytes. The check also
    // keeps the divisor in RenderAudio from being 0.
    Error(Format("Can't open stream : %s .", {FFileName}), static_cast<Integer>(AVIERR_BADFORMAT));
    return;
  }
  if (!CreateAVIFile())
    return;
  StreamStart();

  AVISTREAMINFOA info{};
  info.fccType = streamtypeAUDIO;
  // Rate over scale gives the samples per second: 176400 / 4 = 44100 for 16-bit stereo at 44100
  // Hz.
  info.dwScale = wf.nBlockAlign;
  info.dwRate = wf.nAvgBytesPerSec;
  info.dwSampleSize = static_cast<std::uint32_t>(wf.wBitsPerSample / 8) * wf.nChannels;
  // Starts as a failure so that a truncated file, which skips the lookup below, goes on to create
  // its stream. An existing file without an audio stream gets one the same way.
  HRESULT hr = AVIERR_NODATA;
  if (FFileMode != fmTruncate || FKeepFile)
    hr = AVIFileGetStream(FFile, &FAudioStream, streamtypeAUDIO, 0);
  if (hr != AVIERR_OK || !FAudioStream) {
    FAudioStream = nullptr;
    hr = AVIFileCreateStream(FFile, &FAudioStream, &info);
  }
  if (hr != AVIERR_OK || !FAudioStream) {
    FAudioStream = nullptr;
    // Released before Error is called, because Error may raise and would leave the file open.
    ReleaseFile();
    Error(Format("Can't open stream : %s .", {FFileName}), static_cast<Integer>(hr));
    return;
  }

  if (FAudioCompression->Enabled()) {
    const WAVEFORMATEX source = PlainPcm(*AFormat);
    TFVAudioCompressionItems* items = FAudioCompression->Compressions();
    // The items are tried in list order and the first one that both the compressor and the stream
    // accept is used. When none is, the stream is stored uncompressed by the code after the loop.
    for (Integer i = 0; i < items->Count(); ++i) {
      TFVCompressionFormat* item = items->GetItem(i)->Format();
      if (item->IsEmpty())
        continue;
      const WAVEFORMATEX* dest = item->FormatRecord();
      // The file gets the compressed format only when the compressor can
      // make it; an item that fails is skipped.
      if (!FAcmCompressor->OpenCompressor(&source, dest))
        continue;
      if (AVIStreamSetFormat(FAudioStream, 0, dest, item->GetFormatSize()) != AVIERR_OK || dest->nBlockAlign == 0) {
        // RenderAudio chooses its path by whether the compressor is open, so one left open here
        // would send compressed data into a stream set up for PCM.
        FAcmCompressor->CloseCompressor();
        continue;
      }
      FCompressedAudioSampleSize = dest->nBlockAlign;
      FCompressing.store(true);
      AdjustSampleData();
      SetUpGathering(dest->nAvgBytesPerSec);
      return;
    }
  }
  if (FVIsStandardFormat(AFormat)) {
    // A standard format is stored as the short plain record; any other keeps the whole extensible
    // record, whose extra fields are needed to read it back.
    const WAVEFORMATEX plain = PlainPcm(*AFormat);
    hr = AVIStreamSetFormat(FAudioStream, 0, &plain, sizeof(plain));
  } else {
    hr = AVIStreamSetFormat(FAudioStream, 0, AFormat, sizeof(*AFormat));
  }
  if (hr != AVIERR_OK) {
    // The file's stream holds another format: samples of this one would
    // corrupt it.
    ReleaseFile();
    Error(Format("Can't open stream : %s .", {FFileName}), static_cast<Integer>(hr));
    return;
  }
  AdjustSampleData();
  SetUpGathering(static_cast<std::uint64_t>(wf.nSamplesPerSec) * wf.nBlockAlign);
}

void TFVWaveLogger::SetUpGathering(std::uint64_t ABytesPerSecond) {
  // Writes of a few kilobytes each cost the system far more than their
  // bytes: about a second of the stream goes to the file in one write. A
  // stream whose samples have no fixed size is written as it comes.
  AVISTREAMINFOA info{};
  FStreamSampleSize = AVIStreamInfo(FAudioStream, &info, sizeof(info)) == AVIERR_OK ? info.dwSampleSize : 0;
  // 44100 Hz 16-bit stereo makes 176400 bytes a second, below the limit of 262144, so a full
  // second is gathered. A stream of 384000 bytes a second is cut to the limit, about 0.68 seconds.
  FGatherBytes = FStreamSampleSize ? static_cast<std::size_t>(std::min<std::uint64_t>(ABytesPerSecond, kMaxGather)) : 0;
  if (FGatherBytes)
    FGathered.reserve(FGatherBytes);
}

void TFVWaveLogger::AdjustSampleData() {
  // A negative length, the library's sign of failure, counts as an empty stream. With a length of
  // 1000 and a position of 1500, overriding or keeping the file starts at 1000, appending at 1000
  // and truncating at 0.
  const Int64 length = std::max<std::int32_t>(0, AVIStreamLength(FAudioStream));
  std::lock_guard lk(FPositionLock);
  FLoggedSamples = length;
  if (FKeepFile)
    FCurrentAudioSample = std::clamp<Int64>(FCurrentAudioSample, 0, FLoggedSamples);
  else if (FFileMode == fmTruncate)
    FCurrentAudioSample = 0;
  else if (FFileMode == fmAppend)
    FCurrentAudioSample = FLoggedSamples;
  else
    FCurrentAudioSample = std::clamp<Int64>(FCurrentAudioSample, 0, FLoggedSamples);
}

// ------------------------------------------------------------ writing
HRESULT TFVWaveLogger::StreamWrite(Int64 AAt, const void* AData, std::int32_t ASamples, std::int32_t ABytes) {
  // The library takes 32-bit positions, so the write may end at 2147483647 at the latest; refusing
  // here keeps the cast below from wrapping.
  if (AAt > 0x7FFFFFFF - ASamples)
    return AVIERR_FILEWRITE;
  std::int32_t written = 0, bytes = 0;
  const HRESULT hr = AVIStreamWrite(FAudioStream, static_cast<std::int32_t>(AAt), ASamples, AData, ABytes,
                                    AVIIF_KEYFRAME, &written, &bytes);
  if (hr != AVIERR_OK)
    return hr;
  // A write that took only part of the samples counts as failed.
  return written == ASamples ? AVIERR_OK : AVIERR_FILEWRITE;
}

// Clearing keeps the reserved memory for the next round. FGatheredAt may stay stale, since it is
// set again when the first samples are gathered.
void TFVWaveLogger::DropGathered() {
  FGathered.clear();
  FGatheredPieces.clear();
  FGatheredSamples = 0;
}

void TFVWaveLogger::WriteFailed(HRESULT AResult) {
  // Set before Error, which may raise: from here on WriteSamples and FlushGathered refuse to work,
  // and EndAudio skips the finalising call.
  FWriteFailed = true;
  DropGathered();
  Error(Format("Can't write file : %s .", {FCurrentFileName}), static_cast<Integer>(AResult));
}

bool TFVWaveLogger::WriteSamples(const void* AData, std::int32_t ASamples, std::int32_t ABytes) {
  if (FWriteFailed || ASamples <= 0)
    return false;
  Int64 at;
  {
    std::lock_guard lk(FPositionLock);
    at = FCurrentAudioSample;
  }
  // What is gathered goes in first when these samples do not follow it.
  if (FGatheredSamples > 0 && at != FGatheredAt + FGatheredSamples && !FlushGathered())
    return false;
  // 1024 samples of 4 bytes make 4096. The result is 0 for a stream without a fixed sample size,
  // which is never gathered.
  const std::size_t bytes = FStreamSampleSize ? static_cast<std::size_t>(ASamples) * FStreamSampleSize : 0;
  // Written directly when gathering is off, when the samples would need more bytes than the caller
  // supplied (copying them would read past the data), when they would end beyond the 32-bit range
  // and StreamWrite must refuse them, or when they fill the gathering alone.
  if (FGatherBytes == 0 || bytes > static_cast<std::size_t>(ABytes) || at > 0x7FFFFFFF - ASamples ||
      (FGatheredSamples == 0 && bytes >= FGatherBytes)) {
    // Earlier samples must reach the file before these, and if they fail these must not follow.
    if (!FlushGathered())
      return false;
    const HRESULT hr = StreamWrite(at, AData, ASamples, ABytes);
    if (hr != AVIERR_OK) {
      WriteFailed(hr);
      return false;
    }
  } else {
    if (FGatheredSamples == 0)
      FGatheredAt = at;
    const auto* p = static_cast<const std::uint8_t*>(AData);
    FGathered.insert(FGathered.end(), p, p + bytes);
    // The size of each piece is kept so that FlushGathered can repeat a failed write piece by
    // piece.
    FGatheredPieces.push_back(ASamples);
    FGatheredSamples += ASamples;
  }
  {
    std::lock_guard lk(FPositionLock);
    FCurrentAudioSample = at + ASamples;
    FLoggedSamples = std::max(FLoggedSamples, FCurrentAudioSample);
  }
  // With gathering off this is true every time, and the flush returns at once with nothing to do.
  if (FGathered.size() >= FGatherBytes && !FlushGathered())
    return false;
  ReportPosition();
  return true;
}

bool TFVWaveLogger::FlushGathered() {
  // Having nothing to write is a success, unless writing into this file has already failed.
  if (FGatheredSamples == 0 || FWriteFailed)
    return !FWriteFailed;
  const Int64 at = FGatheredAt;
  HRESULT hr = StreamWrite(at, FGathered.data(), FGatheredSamples, static_cast<std::int32_t>(FGathered.size()));
  if (hr != AVIERR_OK) {
    // Again as the samples came, so that every write that fits goes in and
    // the first one refused is the one reported, as if nothing had been
    // gathered.
    Int64 good = 0;
    std::size_t offset = 0;
    hr = AVIERR_OK;
    // With pieces of 1000, 1000 and 500 samples gathered from 5000 and the third refused, good
    // ends at 2000 and the position returns to 7000. If every piece goes in this time, the flush
    // has succeeded after all.
    for (const std::int32_t n : FGatheredPieces) {
      const std::size_t size = static_cast<std::size_t>(n) * FStreamSampleSize;
      hr = StreamWrite(at + good, FGathered.data() + offset, n, static_cast<std::int32_t>(size));
      if (hr != AVIERR_OK)
        break;
      good += n;
      offset += size;
    }
    if (hr != AVIERR_OK) {
      {
        std::lock_guard lk(FPositionLock);
        FCurrentAudioSample = at + good;
        // Read again from the stream, because WriteSamples had already counted the gathered
        // samples as logged.
        FLoggedSamples = std::max<std::int32_t>(0, AVIStreamLength(FAudioStream));
      }
      ReportPosition();
      WriteFailed(hr);
      return false;
    }
  }
  DropGathered();
  return true;
}

// Returns true even when a write fails; the failure is carried by FWriteFailed and reported
// through Error, not by this result.
bool TFVWaveLogger::RenderAudio(const Ref<IFVAudioBuffer>& ABuffer) {
  if (!FAudioStream || !ABuffer)
    return true;
  if (FAcmCompressor->GetOpened()) {
    Ref<IFVAudioBuffer> out;
    Integer bytes = 0;
    FAcmCompressor->CompressBuffer(ABuffer, out, bytes);
    // The compressor may hold input back and give no bytes for a buffer, in which case nothing is
    // written yet.
    if (bytes > 0 && out)
      WriteSamples(out->ByteRead(), static_cast<std::int32_t>(bytes / FCompressedAudioSampleSize), bytes);
    return true;
  }
  const Integer size = ABuffer->GetByteSize();
  WriteSamples(ABuffer->ByteRead(), static_cast<std::int32_t>(size / FAudioSampleSize), size);
  return true;
}

void TFVWaveLogger::FlushCompressor() {
  Ref<IFVAudioBuffer> out;
  Integer bytes = 0;
  FAcmCompressor->CompressEnd(out, bytes);
  if (bytes > 0 && out && FAudioStream)
    WriteSamples(out->ByteRead(), static_cast<std::int32_t>(bytes / FCompressedAudioSampleSize), bytes);
}

void TFVWaveLogger::ReleaseFile() {
  // The stream belongs to the file, so its reference goes first. Both pointers are cleared, which
  // makes a second call harmless and lets CreateAVIFile open anew.
  if (FAudioStream)
    AVIStreamRelease(FAudioStream);
  FAudioStream = nullptr;
  if (FFile)
    AVIFileRelease(FFile);
  FFile = nullptr;
}

void TFVWaveLogger::EndAudio() {
  auto w = FLock->WriteLock();
  StreamStop();
  if (FAcmCompressor->GetOpened()) {
    // The compressor's last partial block goes into the file before it closes.
    CatchAll([this] { FlushCompressor(); });
    // Closed only after the flush above has taken its last output; the next BeginAudio decides
    // afresh whether to compress.
    FAcmCompressor->CloseCompressor();
  }
  // What is gathered goes into the file before it is finalised; the file is
  // finalised here, where a failing last write can still be reported.
  CatchAll([this] { FlushGathered(); });
  if (FFile && !FWriteFailed)
    CatchAll([this] {
      const HRESULT hr = AVIFileEndWrite(FFile);
      if (Failed(hr))
        WriteFailed(hr);
    });
  FCompressing.store(false);
  ReleaseFile();
}

// ------------------------------------------------------------ progress
void TFVWaveLogger::ReportPosition() {
  if (!FMainProgressNotify)
    return;
  {
    std::lock_guard lk(FPositionLock);
    // The same position is not reported twice in a row.
    if (FCurrentAudioSample == FLastSample)
      return;
    FLastSample = FCurrentAudioSample;
    FLastLength = FLoggedSamples;
  }
  // Called after the mutex is released, because SyncReportPosition takes the same mutex and it is
  // not recursive.
  FMainProgressNotify->Notify(true);
}

// Reads the newest pair of values, so several notifications merged into one still report the
// latest state. The handler runs outside the mutex and can therefore call CurrentSample or
// SetCurrentSample without a deadlock.
void TFVWaveLogger::SyncReportPosition() {
  Int64 sample, length;
  {
    std::lock_guard lk(FPositionLock);
    sample = FLastSample;
    length = FLastLength;
  }
  if (OnProgress)
    OnProgress(this, sample, length);
}

void TFVWaveLogger::SetOnError(TTRErrorEvent Value) {
  if (auto w = FLock->WriteLock())
    OnError = std::move(Value);
}

FV_PUBLISHED(TFVWaveLogger, .Prop("OnProgress", &TFVWaveLogger::OnProgress)
                                .Prop("OnError", &TFVWaveLogger::OnError, &TFVWaveLogger::SetOnError)
                                .Prop("FileMode", &TFVWaveLogger::FileMode, &TFVWaveLogger::SetFileMode)
                                .Default(fmTruncate)
                                .Prop("Compression", &TFVWaveLogger::Compression, &TFVWaveLogger::SetCompression))

namespace FVWaveLogger {
void RegisterPkg() { RegisterComponents("Fonvel", {&TFVWaveLogger::StaticClassInfo()}); }
}  // namespace FVWaveLogger
