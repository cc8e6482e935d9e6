// Plays wave files and the audio stream of AVI files through the common
// player base: PCM as stored (widths rounded up to whole bytes, every layout),
// every other format decoded to 16-bit PCM through the conversion manager.
// Captions of the file's text stream are reported through OnCaptionText.
//
// Positions count output samples. For decoded files the stream is read in
// whole compressed blocks; a seek reads from the block that holds the sample
// and drops the decoded samples before it.
//
// Threads: ReadData and the captions run on the pulling thread under the
// component's write section (see TFVCommonPlayer). Errors of opening go
// through Error: OnError, else ETRException.
//
// Ownership: the player owns the file and stream references, the conversion
// stream and the decoded block; all are released by IntClose.
#pragma once

#include <vector>

#include "audio-io/FVCommonPlayer.h"
#include "audio/FVAudioOut.h"
#include "platform/acm/Acm.h"
#include "platform/avifile/AviFile.h"
#include "signal/buffers/TRBlockBuffer.h"

using TTRTextCaptionEvent = TEventHandler<void(TObject* Sender, const String& Text)>;

class TFVWavePlayer : public TFVCommonPlayer {
  FV_CLASS(TFVWavePlayer, TFVCommonPlayer)
  explicit TFVWavePlayer(TComponent* AOwner);
  ~TFVWavePlayer() override;

  void Error(const String& AMessage, Integer ACode);

  // OnCaptionText is called on the pulling thread with the component's write
  // section held. The published setters store under that section; code that
  // sets the fields directly does so while the player is stopped.
  TTRErrorEvent OnError;
  TTRTextCaptionEvent OnCaptionText;
  void SetOnError(TTRErrorEvent Value);
  void SetOnCaptionText(TTRTextCaptionEvent Value);

  // Whether the file is decoded (not PCM).
  bool Decoding() const { return FACMStream != nullptr; }
  // The stream's format block as read from the file (empty when closed).
  std::vector<std::uint8_t> FileFormat();

protected:
  void IntOpen() override;
  void IntClose() override;
  void IntStart(bool AForce) override;
  void ResetPosition() override;
  Integer ReadData(std::uint8_t* AData, Integer ACount) override;
  void GenerateNewTextFrame() override;

private:
  // Decodes the next compressed blocks (at least ACount output samples'
  // worth) into FUncompressed; false at the end or on failure.
  bool DecodeMore(Integer ACount);

  PAVIFILE FAVIFile = nullptr;
  PAVISTREAM FAudioStream = nullptr;
  PAVISTREAM FTextStream = nullptr;
  Integer FReadPosition = 0;  // stream samples (blocks when decoding)
  Integer FAudioStart = 0;
  HACMSTREAM FACMStream = nullptr;
  TFVWaveFormatExtensible FUncompressedAudioFormat{};
  Integer FSamplesPerBlock = 1;    // decoded samples per compressed block
  Integer FUncompressedLength = 0;  // samples in FUncompressed
  Integer FExtractPosition = 0;     // next of them to hand out
  Integer FSkip = 0;                // decoded samples to drop after a seek
  Ref<ITRBlockBuffer> FUncompressed;
  std::vector<std::uint8_t> FSource;  // compressed bytes of the last read
  // Stored samples read ahead (not decoded): FAheadCount samples from
  // stream sample FAheadStart, in FAhead.
  std::vector<std::uint8_t> FAhead;
  Integer FAheadStart = 0;
  Integer FAheadCount = 0;
  Integer FOldTextStart = -1;
  std::vector<std::uint8_t> FFormat;  // the format block as stored
  // The format of the last start-wave sent: a run that goes on in the same
  // stream with another format announces it.
  TFVWaveFormatExtensible FAnnouncedFormat{};
};

namespace FVWavePlayer {
// Puts TFVWavePlayer on the palette page "Fonvel" and registers it for form files.
void RegisterPkg();
}  // namespace FVWavePlayer
