#include "audio-io/FVWavePlayer.h"
#include "rtl/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "rtl/SysUtils.h"

namespace {

// The extensible PCM record of ABits-wide samples (whole bytes) with
// AValid significant bits.
TFVWaveFormatExtensible PcmFormat(Cardinal AChannels, Cardinal ARate, Cardinal ABits, Cardinal AValid,
                                  Cardinal AMask) {
  TFVWaveFormatExtensible f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = static_cast<std::uint16_t>(AChannels);
  f.Format.nSamplesPerSec = ARate;
  f.Format.wBitsPerSample = static_cast<std::uint16_t>(ABits);
  f.Format.nBlockAlign = static_cast<std::uint16_t>(ABits / 8 * AChannels);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * ARate;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = static_cast<std::uint16_t>(AValid);
  f.dwChannelMask = AMask;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

Cardinal AllChannelsMask(Cardinal AChannels) {
  return AChannels >= 32 ? 0xFFFFFFFFu : (1u << AChannels) - 1;
}

}  // namespace

TFVWavePlayer::TFVWavePlayer(TComponent* AOwner) : TFVCommonPlayer(AOwner) { AVIFileInit(); }

TFVWavePlayer::~TFVWavePlayer() {
  {
    auto s = FLock->StopLock();
    MainIntStop(false, true, false);
    IntClose();
  }
  AVIFileExit();
}

void TFVWavePlayer::SetOnError(TTRErrorEvent Value) {
  if (auto w = FLock->WriteLock())
    OnError = std::move(Value);
}

void TFVWavePlayer::SetOnCaptionText(TTRTextCaptionEvent Value) {
  if (auto w = FLock->WriteLock())
    OnCaptionText = std::move(Value);
}

void TFVWavePlayer::Error(const String& AMessage, Integer ACode) {
  bool handled = false;
  if (OnError)
    OnError(this, AMessage, ACode, handled);
  if (!handled)
    throw ETRException(
        Format("%s - %u - %x", {AMessage, static_cast<Cardinal>(ACode), static_cast<Cardinal>(ACode)}));
}

std::vector<std::uint8_t> TFVWavePlayer::FileFormat() {
  auto r = FLock->ReadLock();
  return FFormat;
}

void TFVWavePlayer::IntOpen() {
  auto w = FLock->WriteLock();
  if (!w || FOpened.load())
    return;
  FExtractPosition = 0;
  FFirstRequest = true;
  if (FFileName.empty())
    return;
  HRESULT hr = AVIFileOpenA(&FAVIFile, FFileName.c_str(), 0, nullptr);
  if (hr != AVIERR_OK) {
    FAVIFile = nullptr;
    Error(Format("Can't open file : %s .", {FFileName}), static_cast<Integer>(hr));
    return;
  }
  hr = AVIFileGetStream(FAVIFile, &FAudioStream, streamtypeAUDIO, 0);
  if (!FAudioStream) {
    IntClose();
    Error(Format("Can't open stream : %s .", {FFileName}), static_cast<Integer>(hr));
    return;
  }
  AVISTREAMINFOA info{};
  std::int32_t cb = 0;
  AVIStreamInfo(FAudioStream, &info, sizeof(info));
  AVIStreamReadFormat(FAudioStream, 0, nullptr, &cb);
  FFormat.assign(static_cast<std::size_t>(std::max(cb, 0)), 0);
  if (cb > 0)
    AVIStreamReadFormat(FAudioStream, 0, FFormat.data(), &cb);
  // A format that lies ends the open: nothing is ever read past a buffer.
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(FFormat.data());
  const bool sane = FFormat.size() >= 16 && wf->nChannels >= 1 && wf->nChannels <= 32 && wf->nSamplesPerSec > 0 &&
                    wf->nBlockAlign > 0 && info.dwRate > 0 && info.dwScale > 0;
  // An extensible record is PCM by its sub-format alone: float samples and
  // the rest are decoded as their plain tags are. A record too short for its
  // sub-format is refused.
  const bool extensible = wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  const bool wholeExtensible = FFormat.size() >= sizeof(TFVWaveFormatExtensible);
  GUID subFormat{};
  if (extensible && wholeExtensible)
    std::memcpy(&subFormat, FFormat.data() + offsetof(TFVWaveFormatExtensible, SubFormat), sizeof(subFormat));
  const bool pcm =
      sane && (wf->wFormatTag == WAVE_FORMAT_PCM || (extensible && subFormat == KSDATAFORMAT_SUBTYPE_PCM));
  const bool pcmShaped = pcm && wf->wBitsPerSample >= 1 && wf->wBitsPerSample <= 32 &&
                         wf->nBlockAlign == (wf->wBitsPerSample + 7) / 8 * wf->nChannels;
  if (!sane || (pcm && !pcmShaped) || (extensible && !wholeExtensible)) {
    IntClose();
    Error(Format("Can't open stream : %s .", {FFileName}), static_cast<Integer>(AVIERR_BADFORMAT));
    return;
  }
  if (pcm) {
    const Cardinal bits = (wf->wBitsPerSample + 7) / 8 * 8;
    if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      std::memcpy(&FWaveFormat, FFormat.data(), sizeof(FWaveFormat));
      FWaveFormat.Format.wBitsPerSample = static_cast<std::uint16_t>(bits);
      if (FWaveFormat.Samples.wValidBitsPerSample == 0 || FWaveFormat.Samples.wValidBitsPerSample > bits)
        FWaveFormat.Samples.wValidBitsPerSample = static_cast<std::uint16_t>(bits);
    } else {
      FWaveFormat = PcmFormat(wf->nChannels, wf->nSamplesPerSec, bits, wf->wBitsPerSample,
                              AllChannelsMask(wf->nChannels));
    }
    FLength = info.dwLength;
    // dwScale x BufferSize x 1000 / dwRate, rounded.
    FFrameDelay = static_cast<Integer>(
        std::llround(static_cast<double>(info.dwScale) * FBufferSize * 1000.0 / static_cast<double>(info.dwRate)));
  } else {
    FUncompressedAudioFormat =
        PcmFormat(wf->nChannels, wf->nSamplesPerSec, 16, 16, AllChannelsMask(wf->nChannels));
    FWaveFormat = FUncompressedAudioFormat;
    if (acmStreamOpen(&FACMStream, nullptr, wf, &FUncompressedAudioFormat.Format, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
      FACMStream = nullptr;
    if (!FACMStream) {
      // Nothing here can decode the stream: playing its bytes as samples
      // would be noise, so the open ends.
      IntClose();
      Error(Format("Can't open stream : %s .", {FFileName}), static_cast<Integer>(AVIERR_BADFORMAT));
      return;
    }
    std::uint32_t out = 0;
    acmStreamSize(FACMStream, wf->nBlockAlign, &out, ACM_STREAMSIZEF_SOURCE);
    FSamplesPerBlock = std::max<Integer>(1, static_cast<Integer>(out / FUncompressedAudioFormat.Format.nBlockAlign));
    FLength = static_cast<Int64>(info.dwLength) * FSamplesPerBlock;
    FFrameDelay = static_cast<Integer>(
        std::nearbyint(999.0 / (static_cast<double>(wf->nSamplesPerSec) / std::max<Integer>(1, FBufferSize))));
  }
  AVIFileGetStream(FAVIFile, &FTextStream, streamtypeTEXT, 0);
  // Positions are stream positions, which begin at dwStart (in output samples).
  FAudioStart = static_cast<Integer>(std::min<Int64>(0x7FFFFFFF, static_cast<Int64>(info.dwStart) * (FACMStream ? FSamplesPerBlock : 1)));
  FOpened.store(true);
}

void TFVWavePlayer::IntClose() {
  auto s = FLock->StopLock();
  FAheadCount = 0;
  if (FACMStream)
    acmStreamClose(FACMStream, 0);
  FACMStream = nullptr;
  if (FAudioStream)
    AVIStreamRelease(FAudioStream);
  if (FTextStream)
    AVIStreamRelease(FTextStream);
  if (FAVIFile)
    AVIFileRelease(FAVIFile);
  FAudioStream = FTextStream = nullptr;
  FAVIFile = nullptr;
  FFormat.clear();
  FUncompressed = nullptr;
  FUncompressedLength = FExtractPosition = FSkip = 0;
}

void TFVWavePlayer::IntStart(bool AForce) {
  auto w = FLock->WriteLock();
  if (!w || FFileName.empty())
    return;
  IntOpen();
  // The stream holds FLength samples from FAudioStart on: a run never
  // leaves them.
  const Int64 last = FAudioStart + FLength - 1;
  if (FPlaySegment->Enabled()) {
    FStartSample = std::max<Int64>(FAudioStart, std::min(last, FPlaySegment->StartSample()));
    FStopSample = std::max(FStartSample, std::min(last, FPlaySegment->StopSample()));
  } else {
    FStartSample = FAudioStart;
    FStopSample = last;
  }
  if (FLength <= 0)
    FStopSample = FStartSample - 1;  // nothing to play: the run ends at once
  FSample = FStartSample;
  FFirstBuffer = true;
  ResetPosition();
  FInternalBuffer = MakeBlock(static_cast<Cardinal>(FBufferSize));
  // A start from downstream asks for the pump here, before the start-pump
  // operation names the master.
  if (!FPumpNegotiated)
    RequestPump(static_cast<Single>(FFrameDelay));
  if (FOpened.load()) {
    FStreamStarted.store(true);
    // A run that goes on in the stream (a new file without a restart) still
    // announces a format other than the stream's: its blocks would be taken
    // for samples of the old one.
    if (!FRunning || AForce || !FVIsSameSampleStream(FAnnouncedFormat, FWaveFormat)) {
      FAnnouncedFormat = FWaveFormat;
      FOutputPin->Notify(MakeOp<TCVStartWaveOperation>(&FWaveFormat, FPaused));
    }
    if (FClockSource == csInternal && !FIsPump.load())
      FOutputPin->Notify(MakeOp<TCVStartPumpOperation>(FMasterPump.load()));
  }
  if (FFrameDelay == 0)
    FFrameDelay = 10;
  if (FOpened.load() && !FPaused)
    CreateTimer();
  FRunning = true;
  FClockPin->Notify(MakeOp<TCVClockNeededOperation>(true));
}

void TFVWavePlayer::ResetPosition() {
  auto w = FLock->WriteLock();
  TFVCommonPlayer::ResetPosition();
  const Int64 sample = std::max<Int64>(0, FSample);
  if (FACMStream) {
    // Decoding restarts at the block holding the sample.
    FReadPosition = static_cast<Integer>(sample / FSamplesPerBlock);
    FSkip = static_cast<Integer>(sample % FSamplesPerBlock);
    FFirstBuffer = true;
  } else {
    FReadPosition = static_cast<Integer>(sample);
    FSkip = 0;
  }
  FExtractPosition = 0;
  FUncompressedLength = 0;
  FOldTextStart = -1;
}

bool TFVWavePlayer::DecodeMore(Integer ACount) {
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(FFormat.data());
  const Integer blocks = std::max<Integer>(1, (ACount + FSkip + FSamplesPerBlock - 1) / FSamplesPerBlock);
  FSource.resize(static_cast<std::size_t>(blocks) * wf->nBlockAlign);
  std::int32_t bytes = 0, samples = 0;
  if (AVIStreamRead(FAudioStream, FReadPosition, blocks, FSource.data(), static_cast<std::int32_t>(FSource.size()),
                    &bytes, &samples) != AVIERR_OK ||
      samples <= 0 || bytes <= 0)
    return false;
  FReadPosition += samples;
  std::uint32_t size = 0;
  if (acmStreamSize(FACMStream, static_cast<std::uint32_t>(bytes), &size, ACM_STREAMSIZEF_SOURCE) !=
          MMSYSERR_NOERROR ||
      size == 0)
    return false;
  FUncompressed = TTRBlockBuffer::CreateSize(size);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof(h);
  h.pbSrc = FSource.data();
  h.cbSrcLength = static_cast<std::uint32_t>(bytes);
  h.pbDst = FUncompressed->Write();
  h.cbDstLength = size;
  if (acmStreamPrepareHeader(FACMStream, &h, 0) != MMSYSERR_NOERROR)
    return false;
  const std::uint32_t flags =
      FFirstBuffer ? ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN : ACM_STREAMCONVERTF_BLOCKALIGN;
  FFirstBuffer = false;
  const bool ok = acmStreamConvert(FACMStream, &h, flags) == MMSYSERR_NOERROR;
  acmStreamUnprepareHeader(FACMStream, &h, 0);
  const Integer align = FUncompressedAudioFormat.Format.nBlockAlign;
  FUncompressedLength = ok ? static_cast<Integer>(h.cbDstLengthUsed) / align : 0;
  FExtractPosition = std::min(FSkip, FUncompressedLength);
  FSkip -= FExtractPosition;
  return FUncompressedLength > 0;
}

Integer TFVWavePlayer::ReadData(std::uint8_t* AData, Integer ACount) {
  auto w = FLock->WriteLock();
  if (!w || !FAudioStream || ACount <= 0)
    return 0;
  const Integer align = FWaveFormat.Format.nBlockAlign;
  if (!FACMStream) {
    // Samples as stored are read ahead in pieces of about kReadAhead bytes,
    // so that one read of the file serves many blocks; the blocks are served
    // from there, whole while the stream lasts.
    constexpr Integer kReadAhead = 64 * 1024;
    Integer delivered = 0;
    while (delivered < ACount) {
      if (FReadPosition < FAheadStart || FReadPosition >= FAheadStart + FAheadCount) {
        const Integer samples = std::max(ACount - delivered, kReadAhead / std::max(align, 1));
        FAhead.resize(static_cast<std::size_t>(samples) * static_cast<std::size_t>(align));
        std::int32_t bytes = 0, got = 0;
        FAheadCount = 0;
        if (AVIStreamRead(FAudioStream, FReadPosition, samples, FAhead.data(), samples * align, &bytes, &got) != AVIERR_OK)
          return delivered > 0 ? delivered : -1;
        if (got <= 0)
          break;
        FAheadStart = FReadPosition;
        FAheadCount = got;
      }
      const Integer n = std::min(ACount - delivered, FAheadStart + FAheadCount - FReadPosition);
      std::memcpy(AData + static_cast<std::size_t>(delivered) * align,
                  FAhead.data() + static_cast<std::size_t>(FReadPosition - FAheadStart) * align,
                  static_cast<std::size_t>(n) * align);
      delivered += n;
      FReadPosition += n;
    }
    return delivered;
  }
  Integer delivered = 0;
  while (delivered < ACount) {
    if (FExtractPosition >= FUncompressedLength) {
      FExtractPosition = FUncompressedLength = 0;
      if (!DecodeMore(ACount - delivered))
        break;
      if (FExtractPosition >= FUncompressedLength)
        continue;  // the whole block lay before a seek target
    }
    const Integer n = std::min(ACount - delivered, FUncompressedLength - FExtractPosition);
    std::memcpy(AData + static_cast<std::size_t>(delivered) * align,
                FUncompressed->Read() + static_cast<std::size_t>(FExtractPosition) * align,
                static_cast<std::size_t>(n) * align);
    delivered += n;
    FExtractPosition += n;
  }
  return delivered;
}

void TFVWavePlayer::GenerateNewTextFrame() {
  auto w = FLock->WriteLock();
  if (!w || !FEnabled || !FTextStream || !FAudioStream)
    return;
  // The block's first and last sample (both inclusive, inside the run).
  Int64 first = FSample, last = FSample + FBufferSize - 1;
  if (first > FStopSample)
    first = FStopSample - 1;
  if (last > FStopSample)
    last = FStopSample;
  auto toText = [this](Int64 s) {
    s = std::max<Int64>(0, s);
    if (!FACMStream)
      return AVIStreamTimeToSample(FTextStream, AVIStreamSampleToTime(FAudioStream, static_cast<std::int32_t>(s)));
    // A decoded stream counts whole blocks: the block's time, and the
    // decoded samples before s inside it.
    const Int64 block = s / FSamplesPerBlock;
    const Int64 rate = std::max<Cardinal>(1, FUncompressedAudioFormat.Format.nSamplesPerSec);
    const Int64 ms = AVIStreamSampleToTime(FAudioStream, static_cast<std::int32_t>(std::min<Int64>(block, 0x7FFFFFFF))) +
                     (s % FSamplesPerBlock) * 1000 / rate;
    return AVIStreamTimeToSample(FTextStream, static_cast<std::int32_t>(std::min<Int64>(ms, 0x7FFFFFFF)));
  };
  // Every caption that shows during the block, the last one included.
  const std::int32_t t0 = toText(first), t1 = toText(last);
  if (t0 < 0 || t0 == FOldTextStart)
    return;
  FOldTextStart = t0;
  const std::int32_t count = std::max(1, t1 - t0 + 1);
  std::int32_t bytes = 0, samples = 0;
  if (AVIStreamRead(FTextStream, t0, count, nullptr, 0, &bytes, &samples) != AVIERR_OK || bytes <= 0)
    return;
  // Captions are short; a corrupt size is capped.
  constexpr std::int32_t kMaxCaption = 65536;
  bytes = std::min<std::int32_t>(bytes, kMaxCaption);
  String caption(static_cast<std::size_t>(bytes), '\0');
  if (AVIStreamRead(FTextStream, t0, count, caption.data(), bytes, &bytes, &samples) != AVIERR_OK)
    return;
  caption.resize(static_cast<std::size_t>(std::max(0, bytes)));
  // One character per byte; the text ends at its first zero. A byte past
  // ASCII is its own character, in UTF-8 two bytes; the text keeps within
  // the cap all the same.
  caption.resize(std::strlen(caption.c_str()));
  String text;
  text.reserve(caption.size());
  for (const char c : caption) {
    const auto b = static_cast<std::uint8_t>(c);
    if (text.size() + (b < 0x80 ? 1 : 2) > static_cast<std::size_t>(kMaxCaption))
      break;
    AppendUTF8(text, b);
  }
  caption = std::move(text);
  if (!caption.empty() && OnCaptionText)
    OnCaptionText(this, caption);
}

FV_PUBLISHED(TFVWavePlayer,
             .Prop("OnCaptionText", &TFVWavePlayer::OnCaptionText, &TFVWavePlayer::SetOnCaptionText)
                 .Prop("OnError", &TFVWavePlayer::OnError, &TFVWavePlayer::SetOnError))

namespace FVWavePlayer {
void RegisterPkg() { RegisterComponents("Fonvel", {&TFVWavePlayer::StaticClassInfo()}); }
}  // namespace FVWavePlayer
