// The FLAC audio decoder: a transform from a FLAC stream (wave tag 0xF1AC, the
// STREAMINFO block after the WAVEFORMATEX, one frame per sample) to PCM,
// decoded by libFLAC.
//
// libFLAC reads through our read callback: a new decoder is first given the
// "fLaC" marker and the STREAMINFO block (as the last metadata block), then
// each input sample's bytes as they come; each sample is decoded as far as it
// goes. A sample that ends inside a frame, or a frame whose check sum fails,
// is skipped and counted as damaged; the decoder finds the next frame in the
// next sample.
//
// Output: the samples libavcodec's FLAC decoder makes, so that both decoders
// give the same PCM: a stream of at most 16 bits offers 16-bit PCM (a narrower
// one shifted up to 16 bits); a wider one offers 32-bit PCM (shifted up to 32
// bits) and then 16-bit PCM (its top 16 bits). Interleaved, packed; more than
// two channels in the extensible record with FLAC's own channel mask.
//
// Time: a frame's time is its input sample's; the dropping before the
// segment's start, the stamps and the filling of output samples are
// TDecodedAudioOutput's. A flush starts a new libFLAC decoder.
//
// Threads and locks: Receive and EndOfStream run on the upstream streaming
// thread under the receive lock; the libFLAC decoder and the output belong to
// it. EndFlush takes the receive lock before it resets them.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowDecodedAudio.h"
#include "platform/dshow/DShowFlac.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/mm/MMTypes.h"

namespace dshow {
namespace {

constexpr std::size_t FlacStreamInfoBytes = 34;

// What the STREAMINFO block states.
struct FlacStreamInfo {
  unsigned rate = 0, channels = 0, bits = 0;
};

// The STREAMINFO block of the type's extradata (the bare 34 bytes, or the
// "fLaC" marker and metadata blocks with STREAMINFO first), and what it
// states; false for any other type.
bool FlacStreamInfoOf(const AM_MEDIA_TYPE* mt, std::vector<std::uint8_t>& block, FlacStreamInfo& info) {
  if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
      mt->cbFormat < sizeof(WAVEFORMATEX))
    return false;
  WAVEFORMATEX wf;
  std::memcpy(&wf, mt->pbFormat, sizeof(wf));
  GUID subtype = MEDIASUBTYPE_PCM;
  subtype.D1 = WaveTagFlac;
  if (wf.wFormatTag != WaveTagFlac || mt->subtype != subtype || sizeof(WAVEFORMATEX) + wf.cbSize > mt->cbFormat)
    return false;
  const std::uint8_t* extra = mt->pbFormat + sizeof(WAVEFORMATEX);
  std::size_t size = wf.cbSize;
  if (size >= 8 && std::memcmp(extra, "fLaC", 4) == 0) {
    // The first metadata block must be STREAMINFO (type 0) of its size.
    const std::size_t length = std::size_t{extra[5]} << 16 | std::size_t{extra[6]} << 8 | extra[7];
    if ((extra[4] & 0x7F) != 0 || length != FlacStreamInfoBytes)
      return false;
    extra += 8;
    size -= 8;
  }
  if (size < FlacStreamInfoBytes)
    return false;
  block.assign(extra, extra + FlacStreamInfoBytes);
  // 20 bits of rate, 3 of channels - 1, 5 of bits - 1 from byte 10.
  info.rate = unsigned{block[10]} << 12 | unsigned{block[11]} << 4 | block[12] >> 4;
  info.channels = ((block[12] >> 1) & 7) + 1;
  info.bits = ((block[12] & 1) << 4 | block[13] >> 4) + 1;
  const unsigned maxBlock = unsigned{block[2]} << 8 | block[3];
  return info.rate > 0 && info.bits >= 4 && maxBlock >= 16;
}

// A packed PCM record: the plain WAVEFORMATEX up to two channels, else the
// extensible record with the channel mask of FLAC's channel order.
std::vector<std::uint8_t> FlacPcmFormat(unsigned bits, unsigned channels, unsigned rate) {
  // FLAC's orders for 1-8 channels, as speaker masks.
  static constexpr std::uint32_t masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = 1;
  x.Format.nChannels = static_cast<std::uint16_t>(channels);
  x.Format.nSamplesPerSec = rate;
  x.Format.nBlockAlign = static_cast<std::uint16_t>(bits / 8 * channels);
  x.Format.nAvgBytesPerSec = x.Format.nBlockAlign * rate;
  x.Format.wBitsPerSample = static_cast<std::uint16_t>(bits);
  std::vector<std::uint8_t> out;
  if (channels <= 2) {
    out.resize(sizeof(WAVEFORMATEX));
    std::memcpy(out.data(), &x.Format, sizeof(WAVEFORMATEX));
    return out;
  }
  x.Format.wFormatTag = 0xFFFE;
  x.Format.cbSize = 22;
  x.Samples.wValidBitsPerSample = x.Format.wBitsPerSample;
  x.dwChannelMask = channels <= 8 ? masks[channels - 1] : 0;
  x.SubFormat = MEDIASUBTYPE_PCM;
  out.resize(sizeof(x));
  std::memcpy(out.data(), &x, sizeof(x));
  return out;
}

// Interleaves `count` samples of each channel from `from` on, each shifted
// left by `up` then right by `down` (one of them 0) and stored as Out.
template <class Out, unsigned Channels>
void FlacInterleave(const FLAC__int32* const planes[], unsigned channels, unsigned from, unsigned count, int up,
                    int down, Out* out) {
  const unsigned n = Channels ? Channels : channels;
  const FLAC__int32* in[8] = {};  // FLAC has at most 8 channels
  for (unsigned c = 0; c < n && c < 8; ++c)
    in[c] = planes[c] + from;
  for (unsigned i = 0; i < count; ++i)
    for (unsigned c = 0; c < n && c < 8; ++c)
      out[i * n + c] = static_cast<Out>(static_cast<std::int32_t>(static_cast<std::uint32_t>(in[c][i]) << up) >> down);
}

template <class Out>
void FlacInterleaveAny(const FLAC__int32* const planes[], unsigned channels, unsigned from, unsigned count, int up,
                       int down, Out* out) {
  if (channels == 2)
    FlacInterleave<Out, 2>(planes, channels, from, count, up, down, out);
  else if (channels == 1)
    FlacInterleave<Out, 1>(planes, channels, from, count, up, down, out);
  else
    FlacInterleave<Out, 0>(planes, channels, from, count, up, down, out);
}

class TFlacDecoder final : public TAudioDecoderFilter {
public:
  TFlacDecoder() : TAudioDecoderFilter("FLAC audio decoder", nullptr, CLSID_FlacAudioDecoder) {
    FFilterName = u"FLAC Audio Decoder";
  }
  ~TFlacDecoder() override { CloseDecoder(); }

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override {
    std::vector<std::uint8_t> block;
    FlacStreamInfo info;
    return FlacStreamInfoOf(mt, block, info) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(PIN_DIRECTION dir, const AM_MEDIA_TYPE* mt) override {
    if (dir == PINDIR_INPUT) {
      std::vector<std::uint8_t> block;
      FlacStreamInfo info;
      if (!FlacStreamInfoOf(mt, block, info))
        return VFW_E_TYPE_NOT_ACCEPTED;
      // What a new decoder reads first: the marker and STREAMINFO as the last metadata block.
      FHeader = {'f', 'L', 'a', 'C', 0x80, 0, 0, static_cast<std::uint8_t>(FlacStreamInfoBytes)};
      FHeader.insert(FHeader.end(), block.begin(), block.end());
      FInfo = info;
      FOutFormats.clear();
      if (info.bits > 16)
        FOutFormats.push_back(FlacPcmFormat(32, info.channels, info.rate));
      FOutFormats.push_back(FlacPcmFormat(16, info.channels, info.rate));
      // A header libFLAC does not read is not a stream it decodes.
      return OpenDecoder() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt->pbFormat, sizeof(wf));
    FOutBits = wf.wBitsPerSample;
    FOut.SetFormat(wf.nBlockAlign, static_cast<int>(wf.nSamplesPerSec));
    return S_OK;
  }
  HRESULT StartStreaming() override {
    ResetStream();
    return FDecoder ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override {
    {
      TDSLock receive(ReceiveLock());
      FOut.Flush();
    }
    return TDSTransformFilter::EndOfStream();
  }
  // Samples and frames skipped as damaged since the filter was made.
  std::uint64_t Damaged() const { return FDamaged; }

private:
  static FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                    void* self);
  static FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* at, void* self);
  static FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                      const FLAC__int32* const buffer[], void* self);
  static void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self);

  // A new libFLAC decoder that has read the header; false when none could be made.
  bool OpenDecoder();
  void CloseInput() override { CloseDecoder(); }
  void CloseDecoder() {
    if (FDecoder)
      FLAC__stream_decoder_delete(FDecoder);
    FDecoder = nullptr;
  }
  // A new decoder and output clock (start, flush).
  void ResetStream() override {
    if (FDecoder && !OpenDecoder())
      CloseDecoder();
    FOut.Reset();
  }
  // The bytes libFLAC holds but has not decoded.
  bool HoldsInput() const {
    FLAC__uint64 at = 0;
    return FLAC__stream_decoder_get_decode_position(FDecoder, &at) && at < FFed;
  }
  void DeliverFrame(const FLAC__Frame* frame, const FLAC__int32* const planes[]);

  FLAC__StreamDecoder* FDecoder = nullptr;
  std::vector<std::uint8_t> FHeader;  // "fLaC" and STREAMINFO
  FlacStreamInfo FInfo;
  unsigned FOutBits = 16;
  // The bytes the read callback hands out next.
  const std::uint8_t* FInput = nullptr;
  std::size_t FInputLeft = 0;
  FLAC__uint64 FFed = 0;  // bytes handed to libFLAC since it was made
  REFERENCE_TIME FInputTime = 0;
  bool FInputTimed = false;
  bool FFrameDamaged = false;   // libFLAC reported an error for the frame it decodes
  bool FSampleDamaged = false;  // ... for the sample being decoded
  std::vector<std::uint8_t> FConverted;
  std::uint64_t FDamaged = 0;
};

bool TFlacDecoder::OpenDecoder() {
  CloseDecoder();
  FDecoder = FLAC__stream_decoder_new();
  if (!FDecoder)
    return false;
  FFed = 0;
  FInput = FHeader.data();
  FInputLeft = FHeader.size();
  const bool read = FLAC__stream_decoder_init_stream(FDecoder, &ReadCallback, nullptr, &TellCallback, nullptr,
                                                    nullptr, &WriteCallback, nullptr, &ErrorCallback,
                                                    this) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                    FLAC__stream_decoder_process_until_end_of_metadata(FDecoder) &&
                    FLAC__stream_decoder_get_state(FDecoder) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
  FInput = nullptr;
  FInputLeft = 0;
  if (!read)
    CloseDecoder();
  return read;
}

FLAC__StreamDecoderReadStatus TFlacDecoder::ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                         size_t* bytes, void* self) {
  auto* d = static_cast<TFlacDecoder*>(self);
  if (d->FInputLeft == 0) {
    // The sample ends inside a frame: libFLAC gives that frame up.
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  const std::size_t n = std::min(*bytes, d->FInputLeft);
  std::memcpy(buffer, d->FInput, n);
  d->FInput += n;
  d->FInputLeft -= n;
  d->FFed += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus TFlacDecoder::TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* at, void* self) {
  *at = static_cast<TFlacDecoder*>(self)->FFed;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

void TFlacDecoder::ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self) {
  auto* d = static_cast<TFlacDecoder*>(self);
  d->FSampleDamaged = true;
  if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
    d->FFrameDamaged = true;  // libFLAC may hand it out as silence: skipped
}

FLAC__StreamDecoderWriteStatus TFlacDecoder::WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                           const FLAC__int32* const buffer[], void* self) {
  auto* d = static_cast<TFlacDecoder*>(self);
  if (std::exchange(d->FFrameDamaged, false))
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  d->DeliverFrame(frame, buffer);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void TFlacDecoder::DeliverFrame(const FLAC__Frame* frame, const FLAC__int32* const planes[]) {
  const unsigned channels = frame->header.channels, bits = frame->header.bits_per_sample;
  const unsigned count = frame->header.blocksize;
  if (channels != FInfo.channels || bits != FInfo.bits || frame->header.sample_rate != FInfo.rate) {
    FSampleDamaged = true;  // the stream's format cannot change on the way
    return;
  }
  const int skip = FOut.Sync(FInputTime, FInputTimed, static_cast<int>(FInfo.rate), static_cast<int>(count));
  if (skip < 0 || static_cast<unsigned>(skip) >= count)
    return;
  const unsigned from = static_cast<unsigned>(skip), n = count - from;
  std::uint8_t* out = FOut.Room(n);
  const bool direct = out != nullptr;
  if (!direct) {
    FConverted.resize(std::size_t{n} * FOut.BlockAlign());
    out = FConverted.data();
  }
  // libavcodec's samples: 32-bit shifted up to the top; 16-bit shifted up to
  // 16 bits, or the top 16 bits of a wider sample.
  const int bits32 = static_cast<int>(bits);
  if (FOutBits == 32)
    FlacInterleaveAny(planes, channels, from, n, 32 - bits32, 0, reinterpret_cast<std::int32_t*>(out));
  else
    FlacInterleaveAny(planes, channels, from, n, std::max(16 - bits32, 0), std::max(bits32 - 16, 0),
                      reinterpret_cast<std::int16_t*>(out));
  if (direct)
    FOut.Commit(n);
  else
    FOut.Write(FConverted.data(), static_cast<long>(FConverted.size()));
}

HRESULT TFlacDecoder::Receive(IMediaSample* sample) {
  if (!FDecoder)
    return VFW_E_NOT_CONNECTED;
  const AM_SAMPLE2_PROPERTIES* props = Input()->SampleProps();
  if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
    FOut.Discontinuity();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const long size = sample->GetActualDataLength();
  if (size <= 0 || !data)
    return S_OK;
  FInput = data;
  FInputLeft = static_cast<std::size_t>(size);
  FInputTimed = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  FInputTime = FInputTimed ? props->tStart : 0;
  FSampleDamaged = false;
  FFrameDamaged = false;
  FOut.ClearFailed();
  // One frame a sample; a sample holding more is decoded to its end.
  for (int frames = 0; frames < 64 && (FInputLeft > 0 || HoldsInput()); ++frames) {
    const bool ok = FLAC__stream_decoder_process_single(FDecoder);
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(FDecoder);
    if (!ok || state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC) {
      // Out of data inside a frame, or a failure: the decoder starts over at
      // the next frame; a decoder that cannot is made anew.
      FSampleDamaged = true;
      if (state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR || !FLAC__stream_decoder_flush(FDecoder)) {
        if (!OpenDecoder())
          break;
      }
      break;
    }
  }
  FInput = nullptr;
  FInputLeft = 0;
  if (FSampleDamaged)
    ++FDamaged;
  if (!FDecoder)
    return E_OUTOFMEMORY;
  return FOut.DeliveryFailed() ? S_FALSE : S_OK;
}

}  // namespace

HRESULT CreateFlacDecoder(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TFlacDecoder, IBaseFilter>(outer, iid, obj);
}

}  // namespace dshow
