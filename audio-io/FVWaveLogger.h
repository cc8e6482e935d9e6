// Writes the audio stream arriving on its input pin into a wave or AVI file
// (chosen by the name's extension when a file is created), optionally
// compressed into the first usable format of its Compression list.
//
// File modes: fmTruncate replaces the file; fmAppend continues an existing
// file after its end; fmOverride writes into it from CurrentSample (held to
// 0..its length). A missing file is created in every mode. An existing file
// that cannot be continued (damaged, another format, locked) is never
// replaced: the open ends with an error and the file stays as it was.
//
// Positions count stream samples: frames for PCM, blocks when compressed.
//
// Writes are gathered: the samples of about a second of the stream (at most
// 256 KiB) go to the file in one write, and what is gathered is written
// before the file closes (stop, new file name, Close, destruction) or when
// the position is moved. Positions and counts include the gathered samples.
//
// Errors go through Error: OnError, else ETRException ("%s - %u - %x"). A
// failed write is reported once and ends the writing into that file; the
// file stays readable and holds every buffer up to the first that could not
// be written, and the positions come back to what the file holds. Errors of
// writing are reported on the thread that writes (the worker when threaded);
// one that shows only when the last gathered samples are written at a close
// is reported on the closing thread, through OnError only (a close never
// raises). Set OnError and OnProgress before the stream starts.
//
// Threads: see TFVCommonLogger. The file and the compressor are touched by
// BeginAudio/EndAudio (worker idle) and RenderAudio (processing lock) only;
// the positions are guarded by a mutex of their own (FPositionLock), never
// the component lock. Progress is reported on the main thread, coalesced.
//
// Ownership: the logger owns the file and stream references and the
// compressor; the file is finalised when EndAudio releases them.
#pragma once

#include <mutex>
#include <vector>

#include "audio-io/FVCommonLogger.h"
#include "audio/FVAcmCompressor.h"
#include "audio/FVAudioOut.h"
#include "audio/FVCompression.h"
#include "platform/avifile/AviFile.h"

FV_ENUM(TFVLoggerFileMode, fmTruncate, fmAppend, fmOverride)

using TFVLoggerProgressEvent = TEventHandler<void(TObject* Sender, Int64 ACurrentSample, Int64 ATotalSamples)>;

class TFVWaveLogger : public TFVCommonLogger {
  FV_CLASS(TFVWaveLogger, TFVCommonLogger)
  explicit TFVWaveLogger(TComponent* AOwner);
  ~TFVWaveLogger() override;

  void Error(const String& AMessage, Integer ACode);

  TFVLoggerFileMode FileMode() const { return FLock->Getter(FFileMode); }
  void SetFileMode(TFVLoggerFileMode Value) { FLock->Setter(FFileMode, Value); }
  // Owned; valid as long as the logger.
  TFVAudioCompression* Compression() const { return FAudioCompression.get(); }
  void SetCompression(TFVAudioCompression* Value) { FAudioCompression->Assign(Value); }

  Int64 CurrentSample() const;
  void SetCurrentSample(Int64 Value);
  Int64 SamplesCount() const;
  // 100-ns units at the incoming rate; 0 without a format.
  Int64 CurrentTime() const;
  void SetCurrentTime(Int64 Value);
  Int64 DurationTime() const;
  // Whether the open file's samples are compressed.
  bool Compressing() const { return FCompressing.load(); }

  TFVLoggerProgressEvent OnProgress;
  TTRErrorEvent OnError;
  // The published setter of OnError: stores under the component's write section.
  void SetOnError(TTRErrorEvent Value);

protected:
  void BeginAudio(const TFVWaveFormatExtensible* AFormat) override;
  void EndAudio() override;
  bool RenderAudio(const Ref<IFVAudioBuffer>& ABuffer) override;

private:
  bool CreateAVIFile();
  void AdjustSampleData();
  // Sizes the gathering of writes to the open stream (about a second).
  void SetUpGathering(std::uint64_t ABytesPerSecond);
  // Takes ASamples (at most ABytes) at the current sample: gathered, or
  // written at once when nothing waits and they fill the gathering alone.
  // False (reported once) on failure.
  bool WriteSamples(const void* AData, std::int32_t ASamples, std::int32_t ABytes);
  // Writes the gathered samples; false (reported once) on failure.
  bool FlushGathered();
  // One write into the stream at AAt; AVIERR_OK only when all went in.
  HRESULT StreamWrite(Int64 AAt, const void* AData, std::int32_t ASamples, std::int32_t ABytes);
  // Forgets the gathered samples.
  void DropGathered();
  // Ends the writing into this file and reports AResult through Error.
  void WriteFailed(HRESULT AResult);
  // Sends what the compressor still holds to the file.
  void FlushCompressor();
  void ReleaseFile();
  void ReportPosition();
  void SyncReportPosition();
  Int64 Rate() const;

  PAVIFILE FFile = nullptr;            // BeginAudio/EndAudio, worker idle
  PAVISTREAM FAudioStream = nullptr;   // likewise
  Cardinal FCompressedAudioSampleSize = 0;
  Cardinal FAudioSampleSize = 0;
  std::unique_ptr<TFVAcmCompressor, TObjectFree> FAcmCompressor;
  std::atomic<bool> FCompressing{false};
  bool FWriteFailed = false;  // with the processing lock

  // Samples taken but not yet written, following one another from
  // FGatheredAt: written in one piece once they fill FGatherBytes (about a
  // second of the stream), and before the file closes or the position moves.
  // Touched by the writing path (processing lock) and by BeginAudio/EndAudio
  // (worker idle), like the file.
  std::vector<std::uint8_t> FGathered;
  std::vector<std::int32_t> FGatheredPieces;  // the sample counts as taken
  Int64 FGatheredAt = 0;
  std::int32_t FGatheredSamples = 0;
  std::size_t FGatherBytes = 0;     // 0: every write goes to the file at once
  std::uint32_t FStreamSampleSize = 0;  // bytes per stream sample

  mutable std::mutex FPositionLock;  // guards the four positions below
  Int64 FCurrentAudioSample = 0;
  Int64 FLoggedSamples = 0;
  Int64 FLastSample = -1;
  Int64 FLastLength = 0;

  std::unique_ptr<TTRMainThreadNotify, TObjectFree> FMainProgressNotify;
  TFVLoggerFileMode FFileMode = fmTruncate;  // with FLock
  std::unique_ptr<TFVAudioCompression, TObjectFree> FAudioCompression;
};

namespace FVWaveLogger {
// Puts TFVWaveLogger on the palette page "Fonvel" and registers it for form files.
void RegisterPkg();
}  // namespace FVWaveLogger
