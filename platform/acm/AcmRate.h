// Inside the compression manager: the polyphase rate converter for rate
// pairs whose reduced ratio has few phases (every pair of the common rates
// from 8 kHz to 96 kHz), soxr taking the others.
//
// For rates `from` -> `to` with to / from = L / M in lowest terms, output
// sample n lies at input position n * M / L = i + phase / L. It is the dot
// product of the phase's taps with the input around i: a Kaiser-windowed sinc
// designed once per ratio in double (the exact phase, no interpolation
// between phases), stored per phase as float and padded with leading zeros to
// a multiple of 16 taps, and again by blocks of sixteen consecutive outputs
// for the kernel, which makes a block's outputs in the lanes of a vector. The filter is flat to 0.9 of the lower rate's Nyquist
// within 0.01 dB and rejects from 1.0 of it by about 136 dB.
//
// Output n = 0 lies at input 0 (no delay); input before the start is silence.
// The end appends silence until round(in * L / M) (halves up) samples came out,
// as many as soxr gives for the same input.
//
// Ownership: a stream owns its history; filters are shared, immutable, built
// once per ratio in a process-wide cache (thread-safe). A stream is used by
// one thread at a time (the manager's stream lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ipp/KernelDispatch.h"

namespace acm {

// The filter's shape, in samples of the lower rate: its length, its cutoff
// (of the lower Nyquist) and the Kaiser window's beta.
constexpr double kRateWindowLength = 158.0;
constexpr double kRateCutoff = 0.943;
constexpr double kRateKaiserBeta = 14.1;
// The pairs taken: at most this many phases, taps a phase and both together.
constexpr std::uint32_t kRateMaxPhases = 1024;
constexpr std::uint32_t kRateMaxTaps = 4096;
constexpr std::size_t kRateMaxCells = std::size_t{1} << 21;  // phases x taps (8 MB of float)
constexpr std::uint32_t kRateTapAlign = 16;

struct RateFilter {
  std::uint32_t L = 1, M = 1;    // to / from = L / M, lowest terms
  std::uint32_t taps = 0;        // per phase, a multiple of kRateTapAlign
  std::uint32_t before = 0;      // taps before input i (the first tap reads i - before)
  std::uint32_t after = 0;       // taps after it (the last reads i + after)
  double halfWidth = 0;          // window half-length in input samples
  double scale = 0;              // 2 * cutoff / from: the sinc's height and frequency
  const float* coefs = nullptr;  // L * taps, phase by phase, 64-byte aligned
  std::vector<float> storage;
  // The same taps by blocks of sixteen consecutive outputs. A period of P
  // outputs (L, or a multiple of L and 16 when L < 16) spans Q inputs and
  // `blocks` blocks (the last one short when 16 does not divide P). Block b's
  // outputs 16b + j start their taps d_j inputs after its first output's,
  // blockStart[b] inputs after the period's first output's; its table holds
  // `window` rows of 16 lanes: row u, lane j is tap u - d_j of output j's
  // phase (0 outside the taps or past the period). Output j of the block is
  // then the sum over u of row u, lane j times input u of the block's first
  // output: its taps in order, the same products and the same sums as one
  // output alone.
  std::uint32_t P = 1, Q = 1, blocks = 1, window = 0;
  std::uint32_t reach = 0;              // largest d_j: how far a block reaches before an output's taps
  std::vector<std::uint32_t> blockStart;
  // Rows of block b's table that hold a tap: from rowFirst[b], rowCount[b]
  // of them. The rows before and after are zeros in every lane, which leave
  // every sum as it is, so the kernel skips them.
  std::vector<std::uint32_t> rowFirst, rowCount;
  const float* blockCoefs = nullptr;    // blocks * window * 16, 64-byte aligned
  std::vector<float> blockStorage;
  // For two channels held interleaved (stereo streams): blocks of eight
  // consecutive outputs of both channels, lane 2j + c being output j of
  // channel c. Row u, lanes 2j and 2j + 1 hold tap u - d_j of output j's
  // phase; a row meets one frame (the two channels' samples) in one fused
  // multiply-add. Half the reach of sixteen outputs, so fewer rows of zeros
  // per output, and the lanes come out as interleaved frames.
  struct PairTable {
    std::uint32_t blocks = 1, window = 0, reach = 0;
    std::vector<std::uint32_t> start, rowFirst, rowCount;  // as blockStart, rowFirst, rowCount
    const float* coefs = nullptr;                           // blocks * window * 16, 64-byte aligned
    std::vector<float> storage;
  } pairs;
};

// The filter for from -> to (cached), or null when the pair is not taken.
std::shared_ptr<const RateFilter> RateFilterFor(std::uint32_t from, std::uint32_t to);

// One run of outputs: output k (k < count) of every channel is the sum, in
// tap order, of the fused products of its phase's taps with
// hist[c][start_k .. start_k + taps), from +0. The first output is at `pos`
// in its period (RateFilter::P; its phase is pos * M mod L) and its taps
// start at `start`; the others follow by the ratio's step (M / L). Writes
// count * channels interleaved floats to out. The kernel reads up to f.reach
// samples before hist[c][start] and f.window after the last output's taps
// (their values finite, their products unused). Every kernel set gives the
// same bits.
//
// `stereo` does the same for two channels held interleaved in one history
// (frame k at hist[2k], hist[2k + 1]; `start` counts frames), by the pair
// table, with the same bits.
struct RateKernelSet {
  void (*run)(const RateFilter& f, const float* const* hist, int channels, std::size_t start, std::uint32_t pos,
              float* out, std::size_t count);
  void (*stereo)(const RateFilter& f, const float* hist, std::size_t start, std::uint32_t pos, float* out,
                 std::size_t count);
};

fvcpu::Dispatch<RateKernelSet>& RateKernels();

// A stream's resampler of `channels` float channels: two held interleaved,
// any other count one history a channel.
class RateStream {
public:
  RateStream(std::shared_ptr<const RateFilter> f, int channels);
  // Back to a new stream.
  void Reset();
  // Room for `frames` new input frames: channel c's sample of frame k goes to
  // Input(c)[k * Stride()] (k < frames), then Commit(frames).
  void Reserve(std::size_t frames);
  float* Input(int c) {
    return width_ == 2 ? hist_[0].data() + 2 * filled_ + static_cast<std::size_t>(c)
                       : hist_[static_cast<std::size_t>(c)].data() + filled_;
  }
  std::size_t Stride() const { return width_; }
  void Commit(std::size_t frames);
  // Outputs ready now (all of them after Finish()).
  std::size_t Ready() const;
  // Up to `frames` outputs, interleaved; returns how many.
  std::size_t Produce(float* out, std::size_t frames);
  // The end: silence follows until the last output is ready.
  void Finish();
  bool Finished() const { return finished_; }
  // Input frames not yet represented in the output (for size estimates).
  std::uint64_t InputFrames() const { return inCount_; }

private:
  std::shared_ptr<const RateFilter> f_;
  int channels_;
  std::size_t width_ = 1;                 // floats a frame in a history: 2 when stereo is held interleaved
  std::vector<std::vector<float>> hist_;  // per channel, or one of both: absolute input first_ at frame 0
  std::size_t filled_ = 0;                // samples held per channel
  std::int64_t first_ = 0;                // absolute input index of hist_[c][0]
  std::int64_t i_ = 0;                    // next output's input index
  std::uint32_t phase_ = 0;               // and its phase
  std::uint32_t pos_ = 0;                 // and its place in the period
  std::uint64_t inCount_ = 0, outCount_ = 0;
  std::uint64_t total_ = 0;  // outputs of the whole stream once finished
  bool finished_ = false;
};

}  // namespace acm
