// Writes the audio stream arriving on its input pin into an AVI file through
// a DirectShow graph: the audio push-source filter feeds the AVI multiplexer
// and the File Writer, optionally through the first compressor of its
// Compression list that the graph accepts (a compressor that cannot be
// bound, added or connected is skipped silently). Without one the graph
// inserts what the multiplexer needs.
//
// Errors go through the graph owner (Graph: OnError, else ETRException):
// "Can't create file : %s ." (an unwritable path), "Can't set audio source
// filter.", "Can't render audio output."; "Can't obtain IMediaSeeking." is a
// warning. Set Graph's OnError before the stream starts.
//
// Threads, locks and ownership: see TFVDSCommonLogger. The compression
// object is owned and shares the component lock; the compressor filter is
// held while the graph is built.
#pragma once

#include "audio-io/FVDSCommonLogger.h"
#include "media/FVDSCompression.h"

class TFVDSAudioLogger : public TFVDSCommonLogger {
  FV_CLASS(TFVDSAudioLogger, TFVDSCommonLogger)
  // The push-source filter's class identifier.
  static const GUID AudioSourceClassID;

  explicit TFVDSAudioLogger(TComponent* AOwner);
  ~TFVDSAudioLogger() override;

  // Owned; valid as long as the logger.
  TFVDSAudioCompression* Compression() const { return FCompression; }
  void SetCompression(TFVDSAudioCompression* Value) { FCompression->Assign(Value); }
  // The compressor of the graph being written (nullptr when none).
  IBaseFilter* AudioCompressorFilter() const { return FAudioCompressorFilter.get(); }

protected:
  bool BuildGraph() override;
  void DisconnectInterfaces() override;

private:
  Ref<IBaseFilter> FAudioCompressorFilter;
  TFVDSAudioCompression* FCompression = nullptr;  // owned
};

namespace FVDSAudioLogger {
// Puts TFVDSAudioLogger on the palette page "Fonvel".
void RegisterPkg();
}  // namespace FVDSAudioLogger
