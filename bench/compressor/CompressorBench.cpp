// Rate conversion of 16-bit stereo through the compression chain
// (TFVAcmCompressor::CompressBuffer, 1024-frame blocks; the layer's own
// polyphase converter for these pairs), beside libsoxr called directly at its
// high quality (the layer's former engine) with int16 in and out. Time per
// second of audio converted.
//
//   compressor_44to48  44.1 kHz -> 48 kHz
//   compressor_48to44  48 kHz -> 44.1 kHz
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <vector>

#include "audio/FVAcmCompressor.h"
#include "rtl/UnitInit.h"

namespace {

constexpr int kSeconds = 10;
constexpr Cardinal kFrames = 1024;

std::vector<std::int16_t> Input(int rate) {
  // Stereo is interleaved, so each frame takes two values: 44100 Hz gives 44100 * 10 * 2 = 882000.
  std::vector<std::int16_t> v(static_cast<std::size_t>(rate) * kSeconds * 2);
  std::uint32_t x = 7;
  for (auto& s : v) {
    // The fixed seed and the unsigned wrap modulo 2^32 give both sides identical samples on every
    // run.
    x = x * 1103515245u + 12345u;
    // The shift leaves 14 bits, so samples lie in 0..16383 and the cast cannot overflow.
    s = static_cast<std::int16_t>(x >> 18);
  }
  return v;
}

WAVEFORMATEX Pcm(std::uint32_t rate) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 2;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = 16;
  // Two channels of two bytes each; the byte rate below uses the same 4.
  w.nBlockAlign = 4;
  w.nAvgBytesPerSec = rate * 4;
  return w;
}

void Ours(benchmark::State& state, int from, int to) {
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  const auto input = Input(from);
  const auto src = Pcm(static_cast<std::uint32_t>(from)), dst = Pcm(static_cast<std::uint32_t>(to));
  std::vector<Ref<IFVAudioBuffer>> blocks;
  // The index counts values, not frames, so a block advances it by 2048. A partial last block is
  // dropped: 882000 values give 430 blocks. Peer's loop has the same bound, so both convert the
  // same frames.
  for (std::size_t at = 0; at + kFrames * 2 <= input.size(); at += kFrames * 2)
    blocks.push_back(TFVAudioBuffer::CreateData(input.data() + at, static_cast<Cardinal>(from), 16, 2, kFrames));
  for (auto _ : state) {
    // Opened anew in each iteration, so set-up and the final drain are timed, as they are for soxr
    // in Peer.
    TFVAcmCompressor comp;
    if (!comp.OpenCompressor(&src, &dst)) {
      state.SkipWithError("the chain did not open");
      break;
    }
    Ref<IFVAudioBuffer> out;
    Integer n = 0;
    std::int64_t total = 0;
    for (auto& b : blocks) {
      comp.CompressBuffer(b, out, n);
      total += n;
    }
    comp.CompressEnd(out, n);
    // CompressEnd has overwritten n, so its count is added here; using the sum keeps the work from
    // being optimized away.
    benchmark::DoNotOptimize(total + n);
  }
  // One item is a second of audio, ten per iteration.
  state.SetItemsProcessed(state.iterations() * kSeconds);
}

void Peer(benchmark::State& state, int from, int to) {
  const auto input = Input(from);
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  // Room for twice the expected output plus slack: going up, 4096 * 48000 / 44100 + 256 = 4714
  // values, or 2357 frames, where a block yields about 1115.
  std::vector<std::int16_t> out(static_cast<std::size_t>(kFrames) * 2 * 2 * to / from + 256);
  for (auto _ : state) {
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(from, to, 2, &err, &io, &q, nullptr);
    if (err) {
      state.SkipWithError("soxr did not start");
      break;
    }
    std::int64_t total = 0;
    for (std::size_t at = 0; at + kFrames * 2 <= input.size(); at += kFrames * 2) {
      std::size_t done = 0;
      // soxr counts frames per channel, hence the halved size. Each block overwrites the last;
      // only the count is kept.
      soxr_process(s, input.data() + at, kFrames, nullptr, out.data(), out.size() / 2, &done);
      total += static_cast<std::int64_t>(done);
    }
    std::size_t done = 0;
    // Null input marks the end of the stream, so soxr hands out the frames its filter still holds.
    soxr_process(s, nullptr, 0, nullptr, out.data(), out.size() / 2, &done);
    soxr_delete(s);
    benchmark::DoNotOptimize(total + static_cast<std::int64_t>(done));
  }
  state.SetItemsProcessed(state.iterations() * kSeconds);
}

}  // namespace

BENCHMARK_CAPTURE(Ours, up, 44100, 48000)->Name("compressor_44to48/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, up, 44100, 48000)->Name("compressor_44to48/peer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, down, 48000, 44100)->Name("compressor_48to44/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, down, 48000, 44100)->Name("compressor_48to44/peer")->Unit(benchmark::kMillisecond);
