// One audio input of the writer: the caller's PCM (any width, integer or
// float, any rate and channel count) converted by libswresample to the
// stream's format and either encoded by libavcodec (WMA 2, WMA 1) or kept as
// 16-bit PCM. Not locked: the writer calls it under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/wmf/WmfInternal.h"

namespace wmf {

class TWmfAudioEncoder {
public:
  // One encoded (or PCM) media object, its start and length in stream samples.
  using TEmit =
      std::function<void(const BYTE* data, std::size_t size, std::int64_t ptsSamples, std::int64_t samples)>;

  TWmfAudioEncoder();
  ~TWmfAudioEncoder();
  TWmfAudioEncoder(const TWmfAudioEncoder&) = delete;
  TWmfAudioEncoder& operator=(const TWmfAudioEncoder&) = delete;

  // Whether this run time can write the stream (PCM, WMA 2, WMA 1 within the
  // encoder's limits); S_OK or NS_E_INVALID_PROFILE.
  static HRESULT CheckStream(const TWmfMediaType& type, DWORD bitrate);
  // Whether a wave format can be taken as input.
  static bool InputAcceptable(const TWmfMediaType& type);

  // Opens the encoder for the stream and the converter from the input format.
  HRESULT Open(const TWmfMediaType& stream, DWORD bitrate, const TWmfMediaType& input);
  // The stream's wave format with its codec data, as the header carries it.
  const std::vector<BYTE>& StreamFormat() const { return streamFormat_; }
  int SampleRate() const;
  // Converts and encodes whole input frames; bytes past the last whole frame are dropped.
  HRESULT Push(const BYTE* data, std::size_t size, const TEmit& emit);
  // Drains the converter and the encoder (the last frame is padded by the encoder).
  HRESULT Finish(const TEmit& emit);
  void Close();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<BYTE> streamFormat_;
};

}  // namespace wmf
