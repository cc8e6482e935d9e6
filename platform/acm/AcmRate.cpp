// The polyphase rate converter: the filter's design and cache, the kernel
// choice and a stream's history (AcmRate.h).
#include "platform/acm/AcmRate.h"

#include "platform/acm/AcmCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <numbers>
#include <utility>

namespace acm {

namespace acm_rate_base {
// A const object at namespace scope is local to its source file unless declared extern. The
// separate namespaces let three sets share one name.
extern const RateKernelSet kRateKernels;
}
namespace acm_rate_avx2 {
extern const RateKernelSet kRateKernels;
}
namespace acm_rate_avx512 {
extern const RateKernelSet kRateKernels;
}

namespace {

// The modified Bessel function of order 0, by its series (x up to ~20).
double RateBesselI0(double x) {
  // Each term is the last times q / k². For x = 2, q is 1 and the sum runs 1 + 1 + 0.25 + 0.028
  // and so on.
  const double q = x * x / 4;
  double sum = 1, term = 1;
  for (int k = 1; k < 500; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17)
      break;
  }
  return sum;
}

// Returns null when the reduced ratio needs too many phases, taps or cells. Output n sits at input
// position n * M / L: the whole part picks the input, the remainder the phase. 44100 to 48000
// gives L = 160, M = 147.
std::shared_ptr<RateFilter> RateDesign(std::uint32_t from, std::uint32_t to) {
  const std::uint32_t g = std::gcd(from, to);
  auto f = std::make_shared<RateFilter>();
  f->L = to / g;
  f->M = from / g;
  if (f->L > kRateMaxPhases)
    return nullptr;
  // Going down in rate, the cutoff follows the output rate and the window widens by from / lower;
  // going up, lower equals from and neither changes.
  const double lower = std::min(from, to);
  // Cycles per input sample of the cutoff; window half-length in input samples.
  f->scale = kRateCutoff * lower / from;
  f->halfWidth = kRateWindowLength / 2 * from / lower;
  const double H = f->halfWidth, L = f->L;
  // Input j = i - before + k for tap k meets tau = phase / L + before - k;
  // every |tau| < H of every phase is among the taps.
  const auto back = static_cast<std::uint32_t>(std::floor(H));
  // The highest phase is (L - 1) / L, so the furthest tap ahead is the last integer below H + 1 -
  // 1 / L. H = 16 with L = 2 gives 16.
  const auto ahead = static_cast<std::uint32_t>(std::max(0.0, std::ceil(H - 1 / L)));
  const std::uint32_t count = back + ahead + 1;
  f->taps = (count + kRateTapAlign - 1) / kRateTapAlign * kRateTapAlign;
  if (f->taps > kRateMaxTaps || static_cast<std::size_t>(f->L) * f->taps > kRateMaxCells)
    return nullptr;
  f->after = ahead;
  // The taps added by rounding up go to the old end, so an output waits for no more input than
  // before. With back and ahead 16 and an alignment of 8, 33 taps become 40 and before is 23.
  f->before = f->taps - 1 - ahead;
  const std::size_t rows = static_cast<std::size_t>(f->L) * f->taps;
  // Sixteen spare floats let the table start on a 64-byte boundary. The table pointer aims into
  // this vector, which must not be resized afterwards.
  f->storage.assign(rows + 64 / sizeof(float), 0.0f);
  auto addr = reinterpret_cast<std::uintptr_t>(f->storage.data());
  float* coefs = f->storage.data() + ((64 - addr % 64) % 64) / sizeof(float);
  const double i0Beta = RateBesselI0(kRateKaiserBeta);
  for (std::uint32_t p = 0; p < f->L; ++p) {
    float* row = coefs + static_cast<std::size_t>(p) * f->taps;
    for (std::uint32_t k = 0; k < f->taps; ++k) {
      // L here is the double copy, so p / L keeps its fraction.
      const double tau = p / L + f->before - static_cast<double>(k);
      // Taps outside the window keep the zero from assign, and the square root below never sees a
      // negative value.
      if (std::abs(tau) >= H)
        continue;
      const double x = f->scale * tau;
      const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double r = tau / H;
      const double w = RateBesselI0(kRateKaiserBeta * std::sqrt(1 - r * r)) / i0Beta;
      // The factor scale offsets the denser sampling of a stretched sinc, so a row sums to about
      // 1.
      row[k] = static_cast<float>(f->scale * sinc * w);
    }
  }
  f->coefs = coefs;
  // Blocks of sixteen consecutive outputs over a period of P outputs.
  const std::uint64_t Lw = f->L, Mw = f->M;
  // P is a multiple of L, so the phase is back at 0 after P outputs and Q inputs. L = 3 gives P =
  // 48; L = 147 stays 147, and its tenth block holds only three outputs.
  f->P = f->L >= 16 ? f->L : static_cast<std::uint32_t>(std::lcm<std::uint64_t>(Lw, 16));
  f->Q = static_cast<std::uint32_t>(f->P / Lw * Mw);
  f->blocks = (f->P + 15) / 16;
  const auto startOf = [&](std::uint64_t n) { return static_cast<std::uint32_t>(n * Mw / Lw); };
  f->blockStart.resize(f->blocks);
  for (std::uint32_t b = 0; b < f->blocks; ++b) {
    f->blockStart[b] = startOf(16 * b);
    f->reach = std::max(f->reach, startOf(16 * b + 15) - f->blockStart[b]);
  }
  // The outputs of a block share one start, so the block spans its taps plus the furthest shift
  // between them.
  f->window = f->taps + f->reach;
  const std::size_t cells = static_cast<std::size_t>(f->blocks) * f->window * 16;
  f->blockStorage.assign(cells + 64 / sizeof(float), 0.0f);
  addr = reinterpret_cast<std::uintptr_t>(f->blockStorage.data());
  float* table = f->blockStorage.data() + ((64 - addr % 64) % 64) / sizeof(float);
  for (std::uint32_t b = 0; b < f->blocks; ++b)
    for (std::uint32_t j = 0; j < 16 && 16 * b + j < f->P; ++j) {
      const std::uint64_t n = 16 * b + j;
      // At 160/147, output 17 is at 2499 / 160: input 15, phase 99. Block 1 starts at input 14, so
      // the row of phase 99 goes in shifted by d = 1.
      const std::uint32_t d = startOf(n) - f->blockStart[b];
      const float* row = coefs + static_cast<std::size_t>(n * Mw % Lw) * f->taps;
      for (std::uint32_t k = 0; k < f->taps; ++k)
        table[(static_cast<std::size_t>(b) * f->window + d + k) * 16 + j] = row[k];
    }
  // Input rows that are zero for all sixteen outputs are trimmed from both ends of each block.
  f->rowFirst.assign(f->blocks, 0);
  f->rowCount.assign(f->blocks, 0);
  for (std::uint32_t b = 0; b < f->blocks; ++b) {
    const float* t = table + static_cast<std::size_t>(b) * f->window * 16;
    const auto used = [&](std::uint32_t u) {
      return std::any_of(t + u * 16, t + u * 16 + 16, [](float v) { return v != 0.0f; });
    };
    std::uint32_t lo = 0, hi = f->window;
    while (lo < hi && !used(lo))
      ++lo;
    while (hi > lo && !used(hi - 1))
      --hi;
    f->rowFirst[b] = lo;
    f->rowCount[b] = hi - lo;
  }
  f->blockCoefs = table;
  // The pair table: blocks of eight outputs, each tap in the lanes of both channels.
  RateFilter::PairTable& t = f->pairs;
  t.blocks = (f->P + 7) / 8;
  t.start.resize(t.blocks);
  for (std::uint32_t b = 0; b < t.blocks; ++b) {
    t.start[b] = startOf(8 * b);
    // P need not be a multiple of 8, so the last block is measured to its last real output.
    t.reach = std::max(t.reach, startOf(std::min<std::uint64_t>(8 * b + 7, f->P - 1)) - t.start[b]);
  }
  t.window = f->taps + t.reach;
  const std::size_t pairCells = static_cast<std::size_t>(t.blocks) * t.window * 16;
  t.storage.assign(pairCells + 64 / sizeof(float), 0.0f);
  addr = reinterpret_cast<std::uintptr_t>(t.storage.data());
  float* pairs = t.storage.data() + ((64 - addr % 64) % 64) / sizeof(float);
  t.rowFirst.assign(t.blocks, 0);
  t.rowCount.assign(t.blocks, 0);
  for (std::uint32_t b = 0; b < t.blocks; ++b) {
    std::uint32_t lo = t.window, hi = 0;
    for (std::uint32_t j = 0; j < 8 && 8 * b + j < f->P; ++j) {
      const std::uint64_t n = 8 * b + j;
      const std::uint32_t d = startOf(n) - t.start[b];
      const float* row = coefs + static_cast<std::size_t>(n * Mw % Lw) * f->taps;
      for (std::uint32_t k = 0; k < f->taps; ++k) {
        if (row[k] == 0.0f)
          continue;
        float* cell = pairs + (static_cast<std::size_t>(b) * t.window + d + k) * 16 + 2 * j;
        cell[0] = cell[1] = row[k];
        lo = std::min(lo, d + k);
        hi = std::max(hi, d + k + 1);
      }
    }
    // A block with no nonzero tap still has lo = window and hi = 0; this makes it first 0, count
    // 0.
    t.rowFirst[b] = std::min(lo, hi);
    t.rowCount[b] = hi - t.rowFirst[b];
  }
  t.coefs = pairs;
  return f;
}

}  // namespace

std::shared_ptr<const RateFilter> RateFilterFor(std::uint32_t from, std::uint32_t to) {
  if (from == 0 || to == 0 || from == to)
    return nullptr;
  const std::uint32_t g = std::gcd(from, to);
  // The design depends only on the ratio, so 22050 to 24000 shares the entry of 44100 to 48000.
  const std::pair<std::uint32_t, std::uint32_t> key{to / g, from / g};
  if (key.first > kRateMaxPhases)
    return nullptr;
  static std::mutex lock;
  // The map is never deleted, so it outlasts static destruction and its filters stay for the life
  // of the process.
  static auto* cache = new std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const RateFilter>>;
  std::lock_guard<std::mutex> hold(lock);  // a second stream of the ratio waits for the first design
  auto it = cache->find(key);
  if (it == cache->end())
    it = cache->emplace(key, RateDesign(from, to)).first;  // null too: not taken, asked once
  return it->second;
}

fvcpu::Dispatch<RateKernelSet>& RateKernels() {
  static fvcpu::Dispatch<RateKernelSet> d("FV_ACM_KERNELS", &acm_rate_base::kRateKernels,
                                          &acm_rate_avx2::kRateKernels, &acm_rate_avx512::kRateKernels);
  return d;
}

// Stereo is held as one buffer of two-sample frames, other counts as one buffer per channel. The
// filter must not be null, since Reset reads it.
RateStream::RateStream(std::shared_ptr<const RateFilter> f, int channels)
    : f_(std::move(f)),
      channels_(channels),
      width_(channels == 2 ? 2 : 1),
      hist_(static_cast<std::size_t>(channels == 2 ? 1 : channels)) {
  Reset();
}

void RateStream::Reset() {
  // Silence before the start: the first output's taps reach back `before`.
  // (and the block of the first outputs reaches `reach` further back).
  const std::size_t lead = f_->before + f_->reach;
  for (auto& h : hist_)
    h.assign(std::max<std::size_t>(h.size(), (lead + f_->window) * width_), 0.0f);
  filled_ = lead;
  // Buffer frame k holds input first_ + k, and filled_ frames are valid; the silence has negative
  // indices.
  first_ = -static_cast<std::int64_t>(lead);
  i_ = 0;
  phase_ = 0;
  pos_ = 0;
  inCount_ = outCount_ = total_ = 0;
  finished_ = false;
}

// Call before writing new frames at filled_. It may move or reallocate the history, so earlier
// pointers into it no longer hold.
void RateStream::Reserve(std::size_t frames) {
  // What the next output's block no longer reads goes.
  const std::int64_t need = i_ - static_cast<std::int64_t>(f_->before + f_->reach);
  const auto drop = static_cast<std::size_t>(std::clamp<std::int64_t>(need - first_, 0, static_cast<std::int64_t>(filled_)));
  if (drop > 0) {
    for (auto& h : hist_)
      std::memmove(h.data(), h.data() + drop * width_, (filled_ - drop) * width_ * sizeof(float));
    // Both change by the same amount, so first_ + filled_, the end of the held input, stays put.
    filled_ -= drop;
    first_ += static_cast<std::int64_t>(drop);
  }
  // (A block reads up to `window` past the last output's taps.)
  for (auto& h : hist_)
    if (h.size() < (filled_ + frames + f_->window) * width_)
      h.resize((filled_ + frames + f_->window) * width_);
}

void RateStream::Commit(std::size_t frames) {
  filled_ += frames;
  inCount_ += frames;
}

std::size_t RateStream::Ready() const {
  // Output at i is ready when input i + after is held.
  const std::int64_t last = first_ + static_cast<std::int64_t>(filled_) - 1 - f_->after;
  std::uint64_t n = 0;
  // Counts the m with phase_ + m * M below (last - i_ + 1) * L. At 160/147 with phase 0 and last
  // == i_, that is 159 / 147 + 1 = 2 outputs.
  if (last >= i_)
    n = (static_cast<std::uint64_t>(last - i_ + 1) * f_->L - phase_ - 1) / f_->M + 1;
  if (finished_)
    n = std::min(n, total_ - outCount_);
  return static_cast<std::size_t>(n);
}

std::size_t RateStream::Produce(float* out, std::size_t frames) {
  const std::size_t n = std::min(Ready(), frames);
  if (n == 0)
    return 0;
  // Reserve keeps `reach` frames before the first tap, so a kernel resuming inside a block can
  // read from the block's own start.
  const auto start = static_cast<std::size_t>(i_ - static_cast<std::int64_t>(f_->before) - first_);
  if (width_ == 2) {
    RateKernels().Get().stereo(*f_, hist_[0].data(), start, pos_, out, n);
  } else {
    const float* hist[kMaxChannels];
    for (int c = 0; c < channels_; ++c)
      hist[c] = hist_[static_cast<std::size_t>(c)].data();
    RateKernels().Get().run(*f_, hist, channels_, start, pos_, out, n);
  }
  // Two outputs at 160/147 from phase 0 make 294 steps: one input on, phase 134. Since P is a
  // multiple of L, pos_ and phase_ stay in agreement.
  const std::uint64_t steps = phase_ + static_cast<std::uint64_t>(n) * f_->M;
  i_ += static_cast<std::int64_t>(steps / f_->L);
  phase_ = static_cast<std::uint32_t>(steps % f_->L);
  pos_ = static_cast<std::uint32_t>((pos_ + n) % f_->P);
  outCount_ += n;
  return n;
}

void RateStream::Finish() {
  if (finished_)
    return;
  finished_ = true;
  // 100 inputs at 160/147 give 32147 / 294 = 109. inCount_ leaves out the silence at either end.
  total_ = (2 * inCount_ * f_->L + f_->M) / (2 * f_->M);  // round(in * L / M), halves up
  if (total_ <= outCount_)
    return;
  // Silence until the last output's taps are held.
  const auto lastI = static_cast<std::int64_t>(static_cast<unsigned __int128>(total_ - 1) * f_->M / f_->L);
  const std::int64_t end = first_ + static_cast<std::int64_t>(filled_);
  const std::int64_t zeros = lastI + f_->after + 1 - end;
  if (zeros > 0) {
    Reserve(static_cast<std::size_t>(zeros));
    // Taken after Reserve, which may have lowered filled_; the count of zeros still holds because
    // the end did not move.
    const auto at = static_cast<std::ptrdiff_t>(filled_ * width_), n = static_cast<std::ptrdiff_t>(width_) * zeros;
    for (auto& h : hist_)
      std::fill(h.begin() + at, h.begin() + at + n, 0.0f);
    // Not done through Commit, so the padding is not counted as input.
    filled_ += static_cast<std::size_t>(zeros);
  }
}

}  // namespace acm
