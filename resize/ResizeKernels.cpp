// Lanczos table and weights, row copy, and the choice of kernel bodies.
#include "resize/ResizeKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "resize/ResizeKernelTable.h"
#include "resize/ResizeTesting.h"
#include "platform/ipp/KernelDispatch.h"

namespace resize_base {
// The three fillTable functions share one signature and differ only in namespace. Tables calls all
// of them once whatever the processor supports, so each must be able to run on a machine without
// its own instruction set.
void fillTable(ResizeKernelTable& t);
}
namespace resize_avx2 {
void fillTable(ResizeKernelTable& t);
}
namespace resize_avx512 {
void fillTable(ResizeKernelTable& t);
}

// Entries 100, 200 and 300 are exactly zero, so a sample at a whole-pixel distance gets no weight
// unless that distance is 0. The last entry also serves as the upper neighbour when interpolating
// between 299 and 300.
const float resizeLanczosTable[301] = {
    1.0f, 0.999817241f, 0.999269098f, 0.998355975f, 0.997078545f, 0.995437748f,
    0.993434794f, 0.991071155f, 0.988348572f, 0.985269046f, 0.981834841f, 0.978048478f,
    0.973912738f, 0.969430653f, 0.964605507f, 0.959440832f, 0.953940406f, 0.948108246f,
    0.941948607f, 0.935465978f, 0.928665076f, 0.921550844f, 0.914128444f, 0.906403253f,
    0.898380858f, 0.890067052f, 0.881467825f, 0.872589362f, 0.863438037f, 0.854020405f,
    0.844343197f, 0.834413313f, 0.824237816f, 0.813823928f, 0.803179018f, 0.792310601f,
    0.781226324f, 0.769933968f, 0.758441433f, 0.746756734f, 0.734887994f, 0.722843436f,
    0.710631375f, 0.698260212f, 0.685738423f, 0.673074556f, 0.660277221f, 0.647355079f,
    0.634316842f, 0.621171256f, 0.607927102f, 0.594593181f, 0.581178311f, 0.567691317f,
    0.554141023f, 0.540536247f, 0.526885789f, 0.513198428f, 0.499482911f, 0.485747946f,
    0.472002196f, 0.458254272f, 0.444512723f, 0.430786031f, 0.417082603f, 0.403410766f,
    0.389778756f, 0.376194715f, 0.362666685f, 0.349202596f, 0.335810266f, 0.322497392f,
    0.309271544f, 0.296140158f, 0.283110533f, 0.270189823f, 0.257385034f, 0.244703015f,
    0.232150459f, 0.219733891f, 0.207459668f, 0.195333975f, 0.183362818f, 0.171552021f,
    0.159907223f, 0.148433872f, 0.137137227f, 0.126022347f, 0.115094095f, 0.104357131f,
    0.0938159108f, 0.0834746845f, 0.0733374928f, 0.0634081664f, 0.0536903235f, 0.0441873689f,
    0.0349024924f, 0.0258386682f, 0.016998654f, 0.00838499022f, 0.0f, -0.008154211f,
    -0.0160757545f, -0.0237629591f, -0.0312143701f, -0.0384287481f, -0.0454050686f, -0.0521425206f,
    -0.0586405048f, -0.0648986327f, -0.0709167241f, -0.0766948055f, -0.0822331079f, -0.087532064f,
    -0.092592306f, -0.0974146627f, -0.102000157f, -0.10635f, -0.110465594f, -0.114348523f,
    -0.118000549f, -0.121423614f, -0.124619831f, -0.12759148f, -0.130341007f, -0.132871018f,
    -0.135184274f, -0.137283684f, -0.139172309f, -0.140853345f, -0.142330129f, -0.143606127f,
    -0.144684933f, -0.14557026f, -0.146265939f, -0.146775911f, -0.14710422f, -0.147255014f,
    -0.147232532f, -0.147041102f, -0.146685138f, -0.146169127f, -0.145497632f, -0.144675281f,
    -0.143706762f, -0.142596819f, -0.141350245f, -0.139971876f, -0.138466589f, -0.136839289f,
    -0.135094912f, -0.133238413f, -0.131274764f, -0.129208949f, -0.127045953f, -0.124790765f,
    -0.122448366f, -0.120023726f, -0.117521802f, -0.114947526f, -0.112305808f, -0.109601525f,
    -0.106839519f, -0.104024591f, -0.101161498f, -0.0982549484f, -0.0953095952f, -0.0923300346f,
    -0.0893208005f, -0.0862863609f, -0.0832311136f, -0.0801593829f, -0.0770754159f, -0.0739833789f,
    -0.0708873539f, -0.0677913359f, -0.0646992294f, -0.0616148456f, -0.0585419f, -0.055484009f,
    -0.0524446885f, -0.0494273505f, -0.0464353018f, -0.0434717416f, -0.0405397598f, -0.037642335f,
    -0.0347823335f, -0.0319625075f, -0.0291854942f, -0.0264538143f, -0.0237698715f, -0.0211359517f,
    -0.0185542222f, -0.0160267314f, -0.0135554084f, -0.0111420631f, -0.00878838574f, -0.00649594767f,
    -0.00426620114f, -0.00210047995f, 0.0f, 0.00203413998f, 0.00400095758f, 0.00589958576f,
    0.00772927167f, 0.00948937547f, 0.0111793689f, 0.0127988338f, 0.0143474607f, 0.0158250466f,
    0.0172314938f, 0.0185668074f, 0.0198310936f, 0.0210245574f, 0.0221475004f, 0.0232003186f,
    0.0241834997f, 0.0250976209f, 0.0259433463f, 0.0267214239f, 0.0274326834f, 0.028078033f,
    0.0286584569f, 0.0291750121f, 0.0296288256f, 0.0300210914f, 0.0303530675f, 0.0306260727f,
    0.0308414836f, 0.0310007314f, 0.0311052988f, 0.0311567167f, 0.0311565612f, 0.0311064502f,
    0.0310080404f, 0.0308630237f, 0.0306731245f, 0.0304400961f, 0.0301657176f, 0.0298517909f,
    0.0295001373f, 0.0291125945f, 0.0286910135f, 0.0282372554f, 0.0277531886f, 0.0272406855f,
    0.0267016198f, 0.0261378634f, 0.0255512837f, 0.0249437406f, 0.0243170841f, 0.023673151f,
    0.023013763f, 0.0223407235f, 0.0216558156f, 0.0209607993f, 0.0202574095f, 0.0195473532f,
    0.0188323079f, 0.0181139192f, 0.0173937987f, 0.016673522f, 0.0159546272f, 0.0152386127f,
    0.0145269358f, 0.0138210108f, 0.0131222079f, 0.0124318514f, 0.0117512186f, 0.0110815383f,
    0.0104239901f, 0.0097797029f, 0.00914975429f, 0.00853516946f, 0.00793692058f, 0.00735592605f,
    0.00679304997f, 0.00624910166f, 0.00572483524f, 0.0052209494f, 0.00473808712f, 0.00427683563f,
    0.00383772633f, 0.00342123491f, 0.00302778149f, 0.00265773084f, 0.00231139273f, 0.00198902233f,
    0.00169082073f, 0.00141693545f, 0.00116746117f, 0.000942440367f, 0.000741864194f, 0.000565673294f,
    0.000413758765f, 0.000285963157f, 0.000182081546f, 0.000101862665f, 4.5010094e-5f, 1.11835129e-5f,
    0.0f,
};

// For every fraction it finds the distance of six neighbouring samples, looks each up in the table
// and divides by the total. With t = 0.5 the distances are 2.5, 1.5, 0.5, 0.5, 1.5 and 2.5, the
// raw values add up to about 0.9943, and the two centre weights grow from 0.6079 to about 0.6114.
void resizeLanczosWeights(const float* fractions, std::ptrdiff_t n, float* weights) {
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    float* w = weights + 6 * p;
    // Signed distance from the sampling position j + t to the first tap j - 2. Adding 1 per tap
    // ends at 3 - t for j + 3.
    long double x = -2.0L - static_cast<long double>(fractions[p]);
    long double sum = 0;
    for (int k = 0; k < 6; ++k, x += 1.0L) {
      // The window is zero from distance 3 outwards, and the table has no entry beyond 300. With t
      // = 0 the sixth tap sits at exactly 3 and is dropped here, which leaves the weights 0, 0, 1,
      // 0, 0, 0.
      if (x <= -3.0L || x >= 3.0L) {
        w[k] = 0.0f;
        continue;
      }
      const long double m = std::fabs(x) * 100.0L;
      // trunc(m) without switching the x87 rounding mode: the nearest double
      // truncated, less one when rounding went up to a whole number.
      int i = static_cast<int>(static_cast<double>(m));
      // The narrowing to double can round a value just under 50 up to 50; this step brings i back
      // to 49. For a value just under 300 it also keeps the read of entry i + 1 inside the table.
      if (static_cast<long double>(i) > m)
        --i;
      // Linear interpolation between neighbouring entries, with m - i in 0 ... 1. The subtraction
      // is done in long double so that the small table differences are not rounded to float first.
      const long double v = static_cast<long double>(resizeLanczosTable[i]) +
                            (static_cast<long double>(resizeLanczosTable[i + 1]) - resizeLanczosTable[i]) * (m - i);
      w[k] = static_cast<float>(v);
      // The sum takes the unrounded value, while w[k] already holds the float. The division below
      // therefore uses a more exact total than adding up the stored weights would give.
      sum += v;
    }
    for (int k = 0; k < 6; ++k)
      w[k] = static_cast<float>(static_cast<long double>(w[k]) / sum);
  }
}

// The weights are those of the Newton form written out per sample, computed in
// extended precision from the fraction and rounded once.
void resizeCubicWeights(long double tf, std::ptrdiff_t n, double* w) {
  // d, e and f are the Newton factors t + 1, t (t + 1) / 2 and (t - 1) t (t + 1) / 6. The lines
  // below regroup them by sample, and the four weights add up to 1. For t = 0.5 they are 1.5,
  // 0.375 and -0.0625, giving the weights -0.0625, 0.5625, 0.5625, -0.0625; for t = 0 only the
  // second sample counts.
  const long double d = tf + 1.0L, e = tf * (tf + 1.0L) / 2.0L, f = (tf - 1.0L) * e / 3.0L;
  w[0] = static_cast<double>(1.0L - d + e - f);
  // The weights are written n entries apart, so a caller working through n columns can pass w + i
  // and obtain four tables one after the other. With n = 1 they are simply adjacent.
  w[n] = static_cast<double>(d - 2.0L * e + 3.0L * f);
  w[2 * n] = static_cast<double>(e - 3.0L * f);
  w[3 * n] = static_cast<double>(f);
}

// Builds four weight tables of W x n elements, repeating each column's weights for its n channels
// so that a kernel can load them element by element. With n = 3, channel 1 of column 2 is element
// 7 of each table.
void resizeCubicWeights8(const double* colCoef, int W, int n, double* w) {
  const std::ptrdiff_t cols = W, ne = cols * n;
  for (std::ptrdiff_t i = 0; i < cols; ++i) {
    double c[4];
    // The fourth table of colCoef holds the fraction itself; the weights are computed from it and
    // not from the three rounded coefficients.
    resizeCubicWeights(colCoef[3 * cols + i], 1, c);
    const double sum = std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]) + std::fabs(c[3]);
    // The condition is written as a negated "all within bounds" so that a NaN in any coefficient
    // or weight also fails it. A failing column is marked by a NaN in its first weight only; the
    // other three keep their computed values, so a reader has to test the first table.
    if (!(sum <= 2.0 && std::fabs(colCoef[i]) <= 3.0 && std::fabs(colCoef[cols + i]) <= 3.0 &&
          std::fabs(colCoef[2 * cols + i]) <= 1.0))
      c[0] = std::numeric_limits<double>::quiet_NaN();
    for (int ch = 0; ch < n; ++ch)
      for (int k = 0; k < 4; ++k)
        w[k * ne + i * n + ch] = c[k];
  }
}

// A block has a window when the taps of its eight columns lie within 32
// samples; it is weighted when every column's fraction lies within -1 ... 2
// (|d|, |e| <= 3, |f| <= 1) and its weights add up to at most 2 in magnitude,
// the bounds under which the eight-column kernels may use the weights.
void resizeCubicPlan16(const std::ptrdiff_t* cols, const double* colCoef, int W, const double* w,
                       ResizeLaneBlock* blocks) {
  const std::ptrdiff_t n = W;
  // Only full blocks of eight are planned. With W = 20 there are two blocks, and columns 16 to 19
  // have no entry and need another path.
  for (std::ptrdiff_t b = 0; b * 8 + 8 <= n; ++b) {
    ResizeLaneBlock& blk = blocks[b];
    const std::ptrdiff_t* c = cols + 8 * b;
    // The four taps of a column start one sample to its left, so the window begins one sample
    // before the first column of the block.
    blk.first = c[0] - 1;
    bool fits = true, weighted = true;
    std::ptrdiff_t last = 0;
    for (int q = 0; q < 8; ++q) {
      const std::ptrdiff_t rel = c[q] - c[0];
      // A column at distance rel uses window positions rel to rel + 3, so 28 is the largest
      // distance that stays within positions 0 ... 31. Negative distances fail as well, since the
      // window starts at the first column's own taps.
      fits = fits && rel >= 0 && rel <= 28;
      last = std::max(last, rel);
      const std::ptrdiff_t i = 8 * b + q;
      const double sum = std::fabs(w[i]) + std::fabs(w[n + i]) + std::fabs(w[2 * n + i]) + std::fabs(w[3 * n + i]);
      // A NaN makes these comparisons false, so a column marked by a NaN weight turns the whole
      // block to unweighted.
      weighted = weighted && sum <= 2.0 && std::fabs(colCoef[i]) <= 3.0 && std::fabs(colCoef[n + i]) <= 3.0 &&
                 std::fabs(colCoef[2 * n + i]) <= 1.0;
    }
    blk.weighted = weighted;
    // One bit for each window position up to the last tap: a largest distance of 7 gives 11 bits,
    // 0x7FF. The shift can reach 32, hence the 64-bit operand, and it is evaluated only when the
    // block fits, as last is otherwise unbounded. A mask of 0 marks a block without a window.
    blk.used = fits ? static_cast<std::uint32_t>((std::uint64_t(1) << (last + 4)) - 1) : 0u;
    for (int q = 0; q < 8; ++q) {
      const std::uint32_t pos = fits ? static_cast<std::uint32_t>(c[q] - c[0]) : 0u;
      // The low half holds the position of a column's first tap, the high half the value 32, one
      // past the last window position. Entries 8 to 15 hold the same for the second tap; positions
      // of the later taps are not stored.
      blk.index[q] = pos | (32u << 16);
      blk.index[8 + q] = (pos + 1) | (32u << 16);
    }
  }
}

// Returns false as soon as a block lies inside the image but is too spread out for one window. By
// then w is complete but only the earlier blocks are filled, so the caller must not use the blocks
// after a false result.
bool resizeLanczosPlan16(const std::ptrdiff_t* cols, const float* colWeights, int W, std::ptrdiff_t firstCol,
                         std::ptrdiff_t lastCol, double* w, ResizeLaneBlock* blocks) {
  const std::ptrdiff_t n = W;
  // Turns the six weights per column into six tables of W values, widened to double, so that eight
  // columns can load the same tap from consecutive entries.
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (int k = 0; k < 6; ++k)
      w[k * n + i] = colWeights[6 * i + k];
  for (std::ptrdiff_t b = 0; b * 8 + 8 <= n; ++b) {
    ResizeLaneBlock& blk = blocks[b];
    const std::ptrdiff_t* c = cols + 8 * b;
    bool inside = true, fits = true;
    std::ptrdiff_t last = 0;
    for (int q = 0; q < 8; ++q) {
      const std::ptrdiff_t rel = c[q] - c[0];
      // firstCol and lastCol are both inclusive. A column needs two samples to its left and three
      // to its right; with firstCol = 0, column 1 already fails because its first tap would be at
      // -1.
      inside = inside && c[q] - 2 >= firstCol && c[q] + 3 <= lastCol;
      // Six taps reach five positions past the first, so 26 + 5 = 31 is the last one that fits.
      fits = fits && rel >= 0 && rel <= 26;
      last = std::max(last, rel);
    }
    // A block that touches the border is not a failure: it is recorded as unweighted with an empty
    // mask. Only a block with all its taps available but spread too wide rejects the plan.
    if (inside && !fits)
      return false;
    blk.weighted = inside;
    blk.first = c[0] - 2;
    blk.used = inside ? static_cast<std::uint32_t>((std::uint64_t(1) << (last + 6)) - 1) : 0u;
    for (int q = 0; q < 8; ++q) {
      const std::uint32_t pos = inside ? static_cast<std::uint32_t>(c[q] - c[0]) : 0u;
      blk.index[q] = pos | (32u << 16);
      blk.index[8 + q] = (pos + 1) | (32u << 16);
    }
  }
  return true;
}

// Plans in elements instead of columns: each channel value is a lane of its own, and s is the
// distance in elements between neighbouring taps. It returns false at the first block that does
// not fit its window, leaving that block and the later ones incomplete, though coef is already
// filled.
bool resizeCubicPlan8(const std::ptrdiff_t* cols, const double* colCoef, int W, int n, std::ptrdiff_t s,
                      double* coef, ResizeLaneBlock* blocks) {
  const std::ptrdiff_t ne = static_cast<std::ptrdiff_t>(W) * n;
  // Copies the three Newton coefficients of each column to all its channels. The fraction, the
  // fourth table of colCoef, is not carried over.
  for (std::ptrdiff_t e = 0; e < ne; ++e) {
    const std::ptrdiff_t i = e / n;
    for (int k = 0; k < 3; ++k)
      coef[k * ne + e] = colCoef[k * static_cast<std::ptrdiff_t>(W) + i];
  }
  for (std::ptrdiff_t b = 0; b * 8 + 8 <= ne; ++b) {
    ResizeLaneBlock& blk = blocks[b];
    std::ptrdiff_t off[8];
    for (int q = 0; q < 8; ++q) {
      const std::ptrdiff_t e = 8 * b + q;
      // Blocks may cut through a pixel. With n = 3 the first block holds all channels of columns 0
      // and 1 and the first two of column 2.
      off[q] = cols[e / n] + e % n;
    }
    std::ptrdiff_t last = 0;
    for (int q = 0; q < 8; ++q) {
      const std::ptrdiff_t rel = off[q] - off[0];
      // The fourth tap lies 3 s elements after the first and must not pass position 31. This
      // allows a distance of up to 22 with s = 3 and up to 19 with s = 4.
      if (rel < 0 || rel + 3 * s > 31)
        return false;
      last = std::max(last, rel);
      blk.index[q] = static_cast<std::uint32_t>(rel) | (32u << 16);
      blk.index[8 + q] = static_cast<std::uint32_t>(rel + s) | (32u << 16);
    }
    blk.first = off[0] - s;
    // The highest position in use is last + 3 s, hence the extra 1 in the bit count. With s = 3
    // and a largest distance of 7 the mask has 17 bits; at the limit it has 32, which needs the
    // 64-bit shift.
    blk.used = static_cast<std::uint32_t>((std::uint64_t(1) << (last + 3 * s + 1)) - 1);
    // This plan supplies coefficients and never checks the weight bounds, so no block is offered
    // as weighted.
    blk.weighted = false;
  }
  return true;
}

// The pointers are checked before the count, so a null row with a count of 0 reports the null
// pointer.
IppStatus resizeCopyRow(const void* from, void* to, std::ptrdiff_t count) {
  if (!from || !to)
    return ippsts::NullPtrErr;
  if (count <= 0)
    return ippsts::SizeErr;
  // The count is in 32-bit values, hence the factor 4. memmove keeps the result right when the two
  // rows overlap.
  std::memmove(to, from, static_cast<std::size_t>(count) * 4);
  return ippsts::NoErr;
}

// ------------------------------------------------------------------ statistics
namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_rows{0};
// The AVX-512 set replaces only the kernels that gain from eight double lanes
// (the cubic passes, the 16-bit Lanczos passes, fractional super-sampling);
// every other kernel is the AVX2 one.
struct Tables {
  ResizeKernelTable base, avx2, avx512;
  // The AVX2 table has to be filled before it is copied into the AVX-512 one, and the replacements
  // have to come after that copy or it would overwrite them.
  Tables() {
    resize_base::fillTable(base);
    resize_avx2::fillTable(avx2);
    // Only a source for the entries picked below; whatever else the AVX-512 fill puts in it is
    // dropped. A new AVX-512 kernel takes effect only once it gets its own assignment here.
    ResizeKernelTable wide;
    resize_avx512::fillTable(wide);
    avx512 = avx2;
    avx512.w1.cubic = wide.w1.cubic;
    avx512.w1.cubicRow = wide.w1.cubicRow;
    avx512.w1.lanczos = wide.w1.lanczos;
    avx512.c1.cubic = wide.c1.cubic;
    avx512.c1.ssFrac = wide.c1.ssFrac;
    avx512.w1.ssFrac = wide.w1.ssFrac;
    avx512.c3.ssFrac = wide.c3.ssFrac;
    avx512.c4.ssFrac = wide.c4.ssFrac;
    avx512.c3.cubic = wide.c3.cubic;
    avx512.c4.cubic = wide.c4.cubic;
  }
};

// Both objects are built on first use, which C++ makes safe between threads. The tables must be
// static and come before the dispatcher, because it is given their addresses.
fvcpu::Dispatch<ResizeKernelTable>& dispatch() {
  static const Tables t;
  static fvcpu::Dispatch<ResizeKernelTable> d("FV_RESIZE_KERNELS", &t.base, &t.avx2, &t.avx512);
  return d;
}
}  // namespace

namespace resize_detail {
// Adds without looking at the switch, so a kernel has to ask RowCountingOn first. Relaxed order is
// enough because only the total matters and no other data is published through it.
void CountFilteredRow() { g_rows.fetch_add(1, std::memory_order_relaxed); }
bool RowCountingOn() { return g_counting.load(std::memory_order_relaxed); }

// The named kernels below come through here on every call and keep no pointer of their own, so the
// choice is left to the dispatcher each time.
const ResizeKernelTable& Kernels() { return dispatch().Get(); }
}  // namespace resize_detail

namespace resize_stats {
// Clears the total when switching off as well as on, so the count must be read before counting is
// turned off.
void EnableRowCounting(bool on) {
  g_rows.store(0);
  g_counting.store(on);
}
std::uint64_t FilteredRows() { return g_rows.load(); }
}  // namespace resize_stats

namespace resize_testing {
// Passing false selects the best level; it does not bring back a level set earlier through
// LimitKernels.
void ForceBaseKernels(bool on) { LimitKernels(on ? KernelLevel::Base : KernelLevel::Best); }
// The cast relies on KernelLevel and fvcpu::Level giving the same number to the same level, so the
// two enumerations must be changed together.
void LimitKernels(KernelLevel level) { dispatch().Limit(static_cast<fvcpu::Level>(level)); }
// Asks the dispatcher class and not the instance, so a test can query a level without building the
// kernel tables.
bool KernelLevelAvailable(KernelLevel level) {
  return fvcpu::Dispatch<ResizeKernelTable>::Available(static_cast<fvcpu::Level>(level));
}
}  // namespace resize_testing

// ------------------------------------------------------------------ named kernels
using resize_detail::Kernels;
using std::ptrdiff_t;

// The one- and four-channel entry points pass a constant as the last argument, while the
// three-channel one hands on the caller's channels value.
void resizeNearest8uC1(const Ipp8u* pSrc, Ipp8u* pDst, ptrdiff_t dstStep, int dstWidth, int dstHeight,
                       const ptrdiff_t* rowOffset, const ptrdiff_t* colOffset, int channels) {
  Kernels().c1.nearest(pSrc, pDst, dstStep, dstWidth, dstHeight, rowOffset, colOffset, 1);
}
void resizeNearest16uC1(const Ipp16u* pSrc, Ipp16u* pDst, ptrdiff_t dstStep, int dstWidth, int dstHeight,
                        const ptrdiff_t* rowOffset, const ptrdiff_t* colOffset, int channels) {
  Kernels().w1.nearest(pSrc, pDst, dstStep, dstWidth, dstHeight, rowOffset, colOffset, 1);
}
void resizeNearest8uC3(const Ipp8u* pSrc, Ipp8u* pDst, ptrdiff_t dstStep, int dstWidth, int dstHeight,
                       const ptrdiff_t* rowOffset, const ptrdiff_t* colOffset, int channels) {
  Kernels().c3.nearest(pSrc, pDst, dstStep, dstWidth, dstHeight, rowOffset, colOffset, channels);
}
void resizeNearest8uC4(const Ipp8u* pSrc, Ipp8u* pDst, ptrdiff_t dstStep, int dstWidth, int dstHeight,
                       const ptrdiff_t* rowOffset, const ptrdiff_t* colOffset, int channels) {
  Kernels().c4.nearest(pSrc, pDst, dstStep, dstWidth, dstHeight, rowOffset, colOffset, 4);
}

void resizeLinear8uC1(const Ipp8u* pSrc, Ipp8u* pDst, ptrdiff_t srcStep, ptrdiff_t dstStep, int dstWidth,
                      int dstHeight, const ptrdiff_t* rowIndex, const ptrdiff_t* colOffset, const Ipp16u* rowWeight,
                      const Ipp16u* colWeight, Ipp16u* bufA, Ipp16u* bufB, int channels, int channelCount) {
  Kernels().c1.linear(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowWeight, colWeight,
                      bufA, bufB, 1);
}
void resizeLinear16uC1(const Ipp16u* pSrc, Ipp16u* pDst, ptrdiff_t srcStep, ptrdiff_t dstStep, int dstWidth,
                       int dstHeight, const ptrdiff_t* rowIndex, const ptrdiff_t* colOffset, const Ipp16u* rowWeight,
                       const Ipp16u* colWeight, Ipp16u* bufA, Ipp16u* bufB, int channels, int channelCount) {
  Kernels().w1.linear(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowWeight, colWeight,
                      bufA, bufB, 1);
}
// Every channelCount other than 3 takes the four-channel path with a fixed 4, so callers must pass
// only 3 or 4. The cubic and Lanczos versions choose in the same way.
void resizeLinear8uCn(const Ipp8u* pSrc, Ipp8u* pDst, ptrdiff_t srcStep, ptrdiff_t dstStep, int dstWidth,
                      int dstHeight, const ptrdiff_t* rowIndex, const ptrdiff_t* colOffset, const Ipp16u* rowWeight,
                      const Ipp16u* colWeight, Ipp16u* bufA, Ipp16u* bufB, int channels, int channelCount) {
  if (channelCount == 3)
    Kernels().c3.linear(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowWeight,
                        colWeight, bufA, bufB, channels);
  else
    Kernels().c4.linear(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowWeight,
                        colWeight, bufA, bufB, 4);
}

// The column coefficients go through unchanged, and the kernel's last argument is always nullptr
// on this route, as in all the cubic and Lanczos entry points here.
void resizeCubic8uC1(const Ipp8u* pSrc, Ipp8u* pDst, ptrdiff_t srcStep, ptrdiff_t dstStep, int dstWidth,
                     int dstHeight, const ptrdiff_t* rowIndex, const ptrdiff_t* colOffset, const float* rowFraction,
                     const double* colCoef, float* const bufs[4], int channels, int channelCount) {
  Kernels().c1.cubic(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowFraction, colCoef,
                     bufs, 1, nullptr);
}
void resizeCubic16uC1(const Ipp16u* pSrc, Ipp16u* pDst, ptrdiff_t srcStep, ptrdiff_t dstStep, int dstWidth,
                      int dstHeight, const ptrdiff_t* rowIndex, const ptrdiff_t* colOffset, const float* rowFraction,
                      const double* colCoef, float* const bufs[4], int channels, int channelCount) {
  Kernels().w1.cubic(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowFraction, colCoef,
                     bufs, 1, nullptr);
}
void resizeCubic8uCn(const Ipp8u* pSrc, Ipp8u* pDst, ptrdiff_t srcStep, ptrdiff_t dstStep, int dstWidth,
                     int dstHeight, const ptrdiff_t* rowIndex, const ptrdiff_t* colOffset, const float* rowFraction,
                     const double* colCoef, float* const bufs[4], int channels, int channelCount) {
  if (channelCount == 3)
    Kernels().c3.cubic(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowFraction, colCoef,
                       bufs, channels, nullptr);
  else
    Kernels().c4.cubic(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowFraction, colCoef,
                       bufs, 4, nullptr);
}

// colOffset carries plain column indices here, unlike in the other filters, because the kernel
// compares taps with the image edges using the region origin and the distances to the edges.
void resizeLanczos8uC1(const Ipp8u* pSrc, Ipp8u* pDst, ptrdiff_t srcStep, ptrdiff_t dstStep, int dstWidth,
                       int dstHeight, const ptrdiff_t* rowIndex, const ptrdiff_t* colOffset, const float* rowWeights,
                       const float* colWeights, float* const bufs[6], int roiX, int roiY, int colsToEdge,
                       int rowsToEdge, bool verticalMode, int channels, int channelCount) {
  Kernels().c1.lanczos(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowWeights,
                       colWeights, bufs, roiX, roiY, colsToEdge, rowsToEdge, 1, nullptr);
}
void resizeLanczos16uC1(const Ipp16u* pSrc, Ipp16u* pDst, ptrdiff_t srcStep, ptrdiff_t dstStep, int dstWidth,
                        int dstHeight, const ptrdiff_t* rowIndex, const ptrdiff_t* colOffset, const float* rowWeights,
                        const float* colWeights, float* const bufs[6], int roiX, int roiY, int colsToEdge,
                        int rowsToEdge, bool verticalMode, int channels, int channelCount) {
  Kernels().w1.lanczos(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowWeights,
                       colWeights, bufs, roiX, roiY, colsToEdge, rowsToEdge, 1, nullptr);
}
void resizeLanczos8uCn(const Ipp8u* pSrc, Ipp8u* pDst, ptrdiff_t srcStep, ptrdiff_t dstStep, int dstWidth,
                       int dstHeight, const ptrdiff_t* rowIndex, const ptrdiff_t* colOffset, const float* rowWeights,
                       const float* colWeights, float* const bufs[6], int roiX, int roiY, int colsToEdge,
                       int rowsToEdge, bool verticalMode, int channels, int channelCount) {
  if (channelCount == 3)
    Kernels().c3.lanczos(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowWeights,
                         colWeights, bufs, roiX, roiY, colsToEdge, rowsToEdge, channels, nullptr);
  else
    Kernels().c4.lanczos(pSrc, pDst, srcStep, dstStep, dstWidth, dstHeight, rowIndex, colOffset, rowWeights,
                         colWeights, bufs, roiX, roiY, colsToEdge, rowsToEdge, 4, nullptr);
}

// ------------------------------------------------------------------ super-sampling plan
// The column cells of fractional super-sampling (see ResizeKernelTable.h).
void resizeSharePlan(int W, double rx, bool xFrac, std::ptrdiff_t xSpan, ResizeShare* xs, double* laneW,
                     ResizeLaneBlock* laneBlocks) {
  using Share = ResizeShare;
  using std::ptrdiff_t;
  // Splits the ratio of source to destination columns into whole lines and a remainder: 2.5 gives
  // Nx = 2 and fx = 0.5.
  const double Nxd = std::floor(rx);
  const double fx = rx - Nxd;
  const ptrdiff_t Nx = static_cast<ptrdiff_t>(Nxd);
  const long double eps = 1e-7L;
  // Column cells, once per call.
  {
    if (!xFrac) {
      for (int j = 0; j < W; ++j)
        xs[j] = Share{j * Nx, Nx - 1, 1.0L, 0.0L, 0, 0, false, false, {}};
    } else {
      xs[0] = Share{0, Nx - 1, 1.0L, static_cast<long double>(fx), 0, 0, false, false, {}};
      // B is the share of its last line that the previous cell has used, and F the line on which
      // the next cell starts. They carry the state from cell to cell, so the cells must be
      // computed in order.
      long double B = fx;
      ptrdiff_t F = Nx;
      if (Nx == 0) {  // cannot happen (rx >= 1) but keep the cell well formed
        xs[0] = Share{0, -1, 0.0L, static_cast<long double>(fx), 0, 0, false, false, {}};
      }
      for (int j = 1; j < W; ++j) {
        const long double d = 1.0L - B;
        // The small margin keeps a result that rounding left just under a whole number from losing
        // a line. B may then come out slightly negative, and a remainder up to eps is stored as no
        // last line at all.
        const long double mm = std::floor(static_cast<long double>(rx) - d + eps);
        B = static_cast<long double>(rx) - d - mm;
        const ptrdiff_t m = static_cast<ptrdiff_t>(static_cast<double>(mm));  // whole: exact
        xs[j] = Share{F, m, d, B > eps ? B : 0.0L, 0, 0, false, false, {}};
        // Steps over the first line and the whole ones. This lands on the line shared with the
        // next cell, or on the next unused line when nothing was left over.
        F += m + 1;
      }
    }
  }

  for (int j = 0; j < W; ++j) {
    Share& sh = xs[j];
    sh.dFirst = static_cast<double>(sh.wFirst);
    sh.dLast = static_cast<double>(sh.wLast);
    // The sum is the index of the last line the cell reads, which must lie within the xSpan
    // available. For a ratio of 2.5, cell 1 ends at 2 + 2 = 4 and needs a span of at least 5.
    sh.complete = sh.first >= 0 && sh.whole >= 0 && sh.first + sh.whole + (sh.wLast != 0 ? 1 : 0) < xSpan;
    // Cells of up to four lines: weights padded with zeros (adding 0 x S leaves
    // a sum unchanged); one-channel cells are read up to three entries into the
    // slack, three-channel ones up to ten.
    const ptrdiff_t taps = 1 + sh.whole + (sh.wLast != 0 ? 1 : 0);
    sh.padded = sh.complete && taps <= 4;
    if (sh.padded) {
      // Order of the weights: first line, whole lines, partial last line if there is one, then
      // zeros. For a ratio of 2.5, cell 0 gets 1, 1, 0.5, 0 and cell 1 gets 0.5, 1, 1, 0.
      for (int q = 0; q < 4; ++q)
        sh.pw[q] = q == 0 ? sh.dFirst : q < taps - (sh.wLast != 0 ? 1 : 0) ? 1.0 : q == taps - 1 ? sh.dLast : 0.0;
    }
  }
  // Lane tables (one-channel rows): the padded weights by line, and the blocks
  // of eight padded cells whose lines lie within 16 entries of the row (window
  // positions of the first and second lines of each cell, as lane indices).
  {
    // The lane tables are optional and are built only when both outputs are given.
    if (laneW && laneBlocks) {
      for (int j = 0; j < W; ++j)
        for (int q = 0; q < 4; ++q)
          laneW[q * static_cast<ptrdiff_t>(W) + j] = xs[j].padded ? xs[j].pw[q] : 0.0;
      for (int b = 0; b * 8 + 8 <= W; ++b) {
        ResizeLaneBlock& blk = laneBlocks[b];
        const Share* x8 = xs + 8 * b;
        bool ok = true;
        ptrdiff_t last = 0;
        for (int q = 0; q < 8; ++q) {
          const ptrdiff_t rel = x8[q].first - x8[0].first;
          // Four lines from distance 12 end at position 15, the last of the 16-entry window. One
          // unpadded cell rules out the whole block.
          ok = ok && x8[q].padded && rel >= 0 && rel <= 12;
          last = std::max(last, rel);
        }
        blk.weighted = ok;
        blk.first = x8[0].first;
        blk.used = ok ? static_cast<std::uint32_t>((1u << (last + 4)) - 1) : 0u;
        for (int q = 0; q < 8; ++q) {
          const std::uint32_t rel = ok ? static_cast<std::uint32_t>(x8[q].first - x8[0].first) : 0u;
          // These are plain positions, without the 32 in the high half that the cubic and Lanczos
          // plans add, so the two kinds of block cannot be exchanged.
          blk.index[q] = rel;
          blk.index[8 + q] = rel + 1;
        }
      }
    }
  }
}
