// Converts audio buffers from one wave format to another through up to three
// compression manager streams: the source to its PCM form (stage 1), that PCM
// form to the destination's PCM form (stage 2), and that to the destination
// format (stage 3). When the source already is the destination's PCM form,
// stage 3 alone runs.
//
// Source bytes a stage does not consume (a partial codec block or frame) wait
// for the next call; CompressEnd sends the rest through every stage and ends
// the streams. A failing stage gives no output (AOutSize 0) and keeps its
// result in LastResult.
//
// Ownership: the compressor owns its streams and its two work buffers. The
// result buffer handed out (AOutBuffer) is shared with the compressor and
// valid until the next call; take a copy to keep it. Not thread-safe: one
// thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/FVAcm.h"
#include "audio/FVSimpleAudioBuffer.h"

class TFVAcmCompressor : public TObject {
public:
  TFVAcmCompressor();
  // Closes open streams.
  ~TFVAcmCompressor() override;

  // True when the chain from ASource to ADest is open (a chain open before
  // is closed first). ASource and ADest hold 18 + cbSize bytes.
  bool OpenCompressor(const WAVEFORMATEX* ASource, const WAVEFORMATEX* ADest);
  void CloseCompressor();
  // Converts one block: AOutBuffer := the result buffer, AOutSize := its
  // valid bytes (0 on failure, or when a codec waits for more input).
  void CompressBuffer(const Ref<IFVAudioBuffer>& AInBuffer, Ref<IFVAudioBuffer>& AOutBuffer, Integer& AOutSize);
  // Ends the stream: what the stages still hold comes out (a codec pads its
  // last block). The next CompressBuffer starts a new stream.
  void CompressEnd(Ref<IFVAudioBuffer>& AOutBuffer, Integer& AOutSize);
  bool GetOpened() const { return Step3Stream != nullptr; }
  // Whether stages 1 and 2 take part.
  bool NeedsConversion() const { return FNeedsConvertion; }
  // The result of the last failing manager call (0: none since the open).
  MMRESULT LastResult() const { return FLastResult; }

private:
  struct Stage;
  // One stage over ASize bytes at AIn (plus what it kept from before).
  // False on failure (AOutSize 0 then).
  bool CompressStream(const std::uint8_t* AIn, std::uint32_t ASize, HACMSTREAM AStream, bool& AFirst,
                      std::vector<std::uint8_t>& APending, const Ref<IFVAudioBuffer>& AOutBuffer, Integer& AOutSize,
                      bool AEnd);
  void Run(const std::uint8_t* AIn, std::uint32_t ASize, Ref<IFVAudioBuffer>& AOutBuffer, Integer& AOutSize,
           bool AEnd);
  bool OpenStage(HACMSTREAM& AStream, const WAVEFORMATEX* AFrom, const WAVEFORMATEX* ATo);
  void Fail(MMRESULT AResult) { FLastResult = AResult; }

  HACMSTREAM Step1Stream = nullptr;
  HACMSTREAM Step2Stream = nullptr;
  HACMSTREAM Step3Stream = nullptr;
  Ref<IFVAudioBuffer> FCompressionBuffer1;
  Ref<IFVAudioBuffer> FCompressionBuffer2;
  bool FFirstBuffer1 = false, FFirstBuffer2 = false, FFirstBuffer3 = false;
  bool FNeedsConvertion = false;
  // Source bytes each stage has not consumed yet.
  std::vector<std::uint8_t> FPending1, FPending2, FPending3;
  std::vector<std::uint8_t> FScratch;  // a stage's input with its pending bytes in front
  MMRESULT FLastResult = MMSYSERR_NOERROR;
};
