// Entry points, drivers and working memory of the resize engine.
#include "resize/ResizeEngine.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "resize/ResizeKernelTable.h"
#include "resize/ResizeKernels.h"
#include "resize/ResizeTesting.h"

using std::ptrdiff_t;

// ------------------------------------------------------------------ memory
namespace {
// Number of allocations that still succeed before one is made to fail; -1 turns the mechanism off.
std::atomic<int> g_failAfter{-1};

// Counts down and returns true exactly once. Starting from 2, the calls give false, false, true,
// and the counter then rests at -1. A failed exchange reloads n, so threads that race here each
// take a different count. Relaxed order is enough because the counter guards no other data.
bool injectFailure() {
  int n = g_failAfter.load(std::memory_order_relaxed);
  while (n >= 0) {
    if (g_failAfter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
      return n == 0;
  }
  return false;
}
}  // namespace

namespace resize_testing {
// 0 makes the next allocation fail. Every negative number is stored as -1, the off state.
void FailAllocationAfter(int n) { g_failAfter.store(n < 0 ? -1 : n); }
}  // namespace resize_testing

// Returns uninitialized memory aligned to 32 bytes, or null for an empty, oversized or failed
// request. Callers cannot tell these cases apart, so a count of zero looks like a lack of memory.
void* resizeMallocBytes(ptrdiff_t count, std::size_t elementSize) {
  if (count <= 0 || elementSize == 0)
    return nullptr;
  const std::size_t n = static_cast<std::size_t>(count);
  // Dividing the limit avoids a multiplication that could wrap around and yield a block that is
  // far too small.
  if (n > (std::numeric_limits<std::size_t>::max() - 64) / elementSize)
    return nullptr;
  // Placed after the size checks, so a request that is refused anyway does not use up the
  // countdown.
  if (injectFailure())
    return nullptr;
  void* p = nullptr;
  if (posix_memalign(&p, 32, n * elementSize) != 0)
    return nullptr;
  return p;
}

// The typed wrappers take a count of elements, not bytes. Their blocks go back through resizeFree.
Ipp32s* resizeMalloc_32s(ptrdiff_t count) { return static_cast<Ipp32s*>(resizeMallocBytes(count, 4)); }
Ipp32f* resizeMalloc_32f(ptrdiff_t count) { return static_cast<Ipp32f*>(resizeMallocBytes(count, 4)); }
Ipp16u* resizeMalloc_16u(ptrdiff_t count) { return static_cast<Ipp16u*>(resizeMallocBytes(count, 2)); }
Ipp8u* resizeMalloc_8u(ptrdiff_t count) { return static_cast<Ipp8u*>(resizeMallocBytes(count, 1)); }

// Memory from posix_memalign is released with plain free, which also accepts null.
void resizeFree(void* block) { std::free(block); }

namespace {

// The blocks of one call, released together.
class Blocks {
public:
  Blocks() = default;
  // A copy would hold the same pointers and free them a second time.
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  ~Blocks() {
    for (int i = 0; i < count_; ++i)
      resizeFree(blocks_[i]);
  }
  // A failure is remembered, so a caller can take several blocks and test failed() once, as long
  // as it does so before using any of them. Blocks taken earlier are still released by the
  // destructor on that early return.
  template <class T>
  T* take(ptrdiff_t count) {
    void* p = resizeMallocBytes(count, sizeof(T));
    if (p)
      blocks_[count_++] = p;
    else
      failed_ = true;
    return static_cast<T*>(p);
  }
  bool failed() const { return failed_; }

private:
  // take() does not check this limit, so a path must stay within 16 blocks. The longest one is
  // 16-bit Lanczos with 14: six tables, six row buffers and two lane tables.
  void* blocks_[16] = {};
  int count_ = 0;
  bool failed_ = false;
};

// trunc for long double without switching the x87 rounding mode.
long double truncL(long double x) {
  // Written as a negation so that NaN also goes to std::trunc, together with negative and very
  // large values. Below 9e15, which is under 2^53, every whole number is exact in a double.
  if (!(x >= 0 && x < 9e15L))
    return std::trunc(x);
  long long j = static_cast<long long>(static_cast<double>(x));  // may round up by one
  // A value just under 3 can become 3.0 in the conversion to double; comparing with the unrounded
  // x brings it back to 2.
  if (static_cast<long double>(j) > x)
    --j;
  return static_cast<long double>(j);
}

// Rejects NaN, infinity, zero and negative factors, so later code can divide by the factor.
bool validFactor(double f) { return std::isfinite(f) && f > 0.0 && f <= kResizeMaxFactor; }

// Converting a double outside the int range is undefined in C++, so such values are cut to the
// nearest limit first. NaN becomes 0.
int clampToInt(double v) {
  if (!(v == v))
    return 0;
  if (v >= static_cast<double>(INT_MAX))
    return INT_MAX;
  if (v <= static_cast<double>(INT_MIN))
    return INT_MIN;
  return static_cast<int>(v);
}

// Destination size along one axis: at most trunc(factor x roi + 1e-7), raised to
// 1 when that product is at least 0.5. False when the region is under half a pixel.
bool fitDestination(double factor, int roi, int& dst) {
  // The small addend repairs products that fall just short of a whole number: a factor of 1.0 / 3
  // times 6 is slightly below 2 and would otherwise give 1. The caller's size is never enlarged,
  // only kept or lowered.
  const long double p = static_cast<long double>(factor) * roi + 1e-7L;
  if (p >= dst)
    return true;
  // p is smaller than dst at this point, so the cast cannot overflow. For a factor of 0.5 and 7
  // source pixels, p is 3.5 and a requested 10 becomes 3. With a factor of 0.1, 7 pixels give 0.7
  // and a size of 1, while 4 pixels give 0.4 and false.
  const int n = static_cast<int>(p);
  if (n > 0)
    dst = n;
  else if (p >= 0.5L)
    dst = 1;
  else
    return false;
  return true;
}

// Source positions of one axis: index j = trunc(p + 1e-7) and fraction t = p - j
// of each destination line, with j kept inside the image (lo ... hi relative to
// the region; a position clamped there sits on the edge line itself).
struct Axis {
  long double start;
  double step;
  // First and last valid index, counted from the region's first line. lo is negative when the
  // region starts inside the image, so filters may read real pixels around the region.
  ptrdiff_t lo, hi;
  // Position of the next destination line. It is advanced by repeated addition, so lines must be
  // asked for in order, once each.
  long double p;

  void begin() { p = start; }
  void next(ptrdiff_t& j, long double& t) {
    const long double q = p;
    p += step;
    // A position just under a whole number counts as that number, so t can come out slightly
    // negative, down to about -1e-7. The linear weights clamp for this reason.
    const long double r = truncL(q + 1e-7L);
    if (r < lo) {
      j = lo;
      t = 0;
    } else if (r > hi) {
      j = hi;
      t = 0;
    } else {
      j = static_cast<ptrdiff_t>(static_cast<double>(r));  // whole and small: exact, without x87 mode switches
      t = q - r;
    }
  }
};

Axis makeAxis(int method, double factor, int roiSize, double shift, int roiStart, int imageSize) {
  Axis a;
  if (method == ippi_inter::Nearest) {
    a.step = 1.0 / factor;
    a.start = static_cast<long double>(0.5 / factor + shift);
  } else {
    const double span = factor * roiSize;
    // A span of 1 or less would make the divisor zero or negative. Such a destination has a single
    // line, and a step of 0 keeps it at the start.
    a.step = span > 1.0 ? (static_cast<double>(roiSize) - 1.0) / (span - 1.0) : 0.0;
    a.start = shift;
  }
  // An image of 100 lines with a region starting at 10 gives lo = -10 and hi = 89.
  a.lo = -static_cast<ptrdiff_t>(roiStart);
  a.hi = static_cast<ptrdiff_t>(imageSize) - roiStart - 1;
  a.p = a.start;
  return a;
}

template <class T>
const ResizeKernelSet<T>& kernelSet(int channelCount);
// Counts other than 1 and 3 use the four-channel kernels, matching the choice of n in
// generalTyped.
template <>
const ResizeKernelSet<Ipp8u>& kernelSet<Ipp8u>(int channelCount) {
  const ResizeKernelTable& t = resize_detail::Kernels();
  return channelCount == 1 ? t.c1 : channelCount == 3 ? t.c3 : t.c4;
}
// The channel count is ignored because 16-bit data has one kernel set; resizeGeneral passes 1 for
// it.
template <>
const ResizeKernelSet<Ipp16u>& kernelSet<Ipp16u>(int) {
  return resize_detail::Kernels().w1;
}

// Back half of the general driver: tables, buffers, kernel.
template <class T>
IppStatus generalTyped(const void* pSrc, int srcWidth, int srcHeight, int srcStep, int roiX, int roiY, int roiWidth,
                       int roiHeight, void* pDst, int dstStep, int dstWidth, int dstHeight, double xFactor,
                       double yFactor, double xShift, double yShift, int channels, int channelCount, int method) {
  const ptrdiff_t es = sizeof(T);
  // Steps are in bytes, so the row offset is applied to a byte pointer before the cast. Widening
  // to ptrdiff_t first keeps the products from overflowing int on large images.
  const T* src = reinterpret_cast<const T*>(static_cast<const Ipp8u*>(pSrc) + static_cast<ptrdiff_t>(roiY) * srcStep +
                                            static_cast<ptrdiff_t>(roiX) * channels * es);
  T* dst = static_cast<T*>(pDst);
  // From here on, steps count elements. A 16-bit image with a step of 1000 bytes advances 500
  // elements per row, so its step has to be even.
  const ptrdiff_t sStep = srcStep / es, dStep = dstStep / es;
  // Layout of the filtered rows and pixel stride of the horizontal passes.
  const int n = channelCount == 1 ? 1 : channelCount == 3 ? 3 : 4;
  const ptrdiff_t stride = channelCount == 1 ? 1 : channelCount == 3 ? channels : 4;
  const ResizeKernelSet<T>& ks = kernelSet<T>(channelCount);

  Axis ax = makeAxis(method, xFactor, roiWidth, xShift, roiX, srcWidth);
  Axis ay = makeAxis(method, yFactor, roiHeight, yShift, roiY, srcHeight);
  const ptrdiff_t lastRow = ay.hi, lastCol = ax.hi;

  Blocks mem;
  // The unit of these tables depends on the method. rows holds element offsets for Nearest and
  // line indices otherwise; cols holds element offsets except for Lanczos, which stores plain
  // indices and leaves the stride to the kernel.
  ptrdiff_t* rows = mem.take<ptrdiff_t>(dstHeight);
  ptrdiff_t* cols = mem.take<ptrdiff_t>(dstWidth);
  if (mem.failed())
    return ippsts::MemAllocErr;
  // Room for four pixels beyond the row: a width of 100 with three values per pixel needs 312
  // entries.
  const ptrdiff_t bufLen = (static_cast<ptrdiff_t>(dstWidth) + 4) * n;

  ptrdiff_t j;
  long double t;
  switch (method) {
    case ippi_inter::Nearest: {
      for (int k = 0; k < dstHeight; ++k) {
        ay.next(j, t);
        rows[k] = j * sStep;
      }
      for (int i = 0; i < dstWidth; ++i) {
        ax.next(j, t);
        cols[i] = j * stride;
      }
      ks.nearest(src, dst, dStep, dstWidth, dstHeight, rows, cols, static_cast<int>(channelCount == 3 ? channels : n));
      return ippsts::NoErr;
    }
    case ippi_inter::Linear: {
      // Weights are fixed point with 16384 for 1.0. Rows store only the weight of line j + 1;
      // columns store both weights as a pair.
      Ipp16u* rowW = mem.take<Ipp16u>(dstHeight);
      Ipp16u* colW = mem.take<Ipp16u>(2 * static_cast<ptrdiff_t>(dstWidth));
      if (mem.failed())
        return ippsts::MemAllocErr;
      for (int k = 0; k < dstHeight; ++k) {
        ay.next(j, t);
        // On the last image line there is no j + 1, so the pair moves back by one and the second
        // line gets the full weight. This needs at least two lines, which resizeGeneral ensures by
        // falling back to Nearest.
        if (j == lastRow) {
          --j;
          rowW[k] = 16384;
        } else {
          // The clamp matters because t may be slightly negative, and a negative value would not
          // fit the unsigned weight. t = 0.25 gives 4096.
          rowW[k] = static_cast<Ipp16u>(static_cast<double>(std::max(0.0L, truncL(16384.0L * t + 1e-7L))));
        }
        rows[k] = j;
      }
      for (int i = 0; i < dstWidth; ++i) {
        ax.next(j, t);
        if (j == lastCol) {
          --j;
          colW[2 * i] = 0;
          colW[2 * i + 1] = 16384;
        } else {
          const Ipp16u w1 = static_cast<Ipp16u>(static_cast<double>(std::max(0.0L, truncL(16384.0L * t + 1e-7L))));
          // Taking the first weight as the remainder makes every pair sum to exactly 16384, so
          // flat areas keep their value: t = 0.25 gives 12288 and 4096.
          colW[2 * i] = static_cast<Ipp16u>(16384 - w1);
          colW[2 * i + 1] = w1;
        }
        cols[i] = j * stride;
      }
      Ipp16u* a = mem.take<Ipp16u>(bufLen);
      Ipp16u* b = mem.take<Ipp16u>(bufLen);
      if (mem.failed())
        return ippsts::MemAllocErr;
      ks.linear(src, dst, sStep, dStep, dstWidth, dstHeight, rows, cols, rowW, colW, a, b, stride);
      return ippsts::NoErr;
    }
    case ippi_inter::Cubic: {
      float* rowT = mem.take<float>(dstHeight);
      // Four arrays of dstWidth values stored one after another, not interleaved: coefficient c of
      // column i is at c * dstWidth + i.
      double* colC = mem.take<double>(4 * static_cast<ptrdiff_t>(dstWidth));
      if (mem.failed())
        return ippsts::MemAllocErr;
      // The window j - 1 ... j + 2 is moved inside the image at its edges.
      auto move = [](ptrdiff_t& jj, long double& tt, long double p, ptrdiff_t start, ptrdiff_t size) {
        // jj counts from the region while the edge tests need the position in the image, so the
        // region start is added. With 10 lines, position 9 becomes jj = 7 in image terms with tt =
        // 2, reading 6 to 9; position 8 becomes 7 with tt between 1 and 2; position 0 becomes 1
        // with tt between -1 and 0. At least four lines are needed, which resizeGeneral ensures.
        const ptrdiff_t a = start + jj;
        if (a == size - 1) {
          jj -= 2;
          tt = 2.0L;
        } else if (a == 0) {
          jj += 1;
          tt = p - jj;
        } else if (a == size - 2) {
          jj -= 1;
          tt = p - jj;
        }
      };
      for (int k = 0; k < dstHeight; ++k) {
        ay.next(j, t);
        // Rebuilt from j and t instead of taken from the axis, so a position clamped to the edge
        // stays clamped after the window moves.
        const long double p = j + t;
        move(j, t, p, roiY, srcHeight);
        rows[k] = j;
        rowT[k] = static_cast<float>(t);
      }
      double* w = nullptr;
      ResizeLaneBlock* blocks = nullptr;
      // Only 16-bit single-channel rows get these tables here; the 8-bit layouts build theirs
      // further down. dstWidth / 8 + 1 leaves a block for an incomplete last group: 17 columns
      // give 3.
      if (sizeof(T) == 2 && n == 1) {
        w = mem.take<double>(4 * static_cast<ptrdiff_t>(dstWidth));
        blocks = mem.take<ResizeLaneBlock>(dstWidth / 8 + 1);
        if (mem.failed())
          return ippsts::MemAllocErr;
      }
      for (int i = 0; i < dstWidth; ++i) {
        ax.next(j, t);
        const long double p = j + t;
        move(j, t, p, roiX, srcWidth);
        cols[i] = j * stride;
        const long double tf = static_cast<float>(t);
        // These are the Newton coefficients of the cubic through nodes -1, 0, 1 and 2: t + 1, t(t
        // + 1) / 2 and (t - 1)t(t + 1) / 6, with t itself stored last. For t = 0.5 they are 1.5,
        // 0.375 and -0.0625.
        const long double e = tf * (tf + 1.0L) / 2.0L;
        colC[i] = static_cast<double>(tf + 1.0L);
        colC[dstWidth + i] = static_cast<double>(e);
        colC[2 * static_cast<ptrdiff_t>(dstWidth) + i] = static_cast<double>((tf - 1.0L) * e / 3.0L);
        colC[3 * static_cast<ptrdiff_t>(dstWidth) + i] = static_cast<double>(tf);
        if (w)
          resizeCubicWeights(tf, dstWidth, w + i);
      }
      float* b[4];
      for (auto& p : b)
        p = mem.take<float>(bufLen);
      if (mem.failed())
        return ippsts::MemAllocErr;
      // The plan only points at tables owned by `mem`, which outlives the kernel call. Members
      // left null mean that the table was not built.
      ResizeLanePlan plan{};
      if (w) {
        // Has to follow the column loop, because it reads the finished cols and colC tables.
        resizeCubicPlan16(cols, colC, dstWidth, w, blocks);
        plan = ResizeLanePlan{w, blocks, nullptr};
      } else if (n == 3) {
        // Three-channel 8-bit rows: the four tap weights of every value, which
        // the four-lane kernel reads (the eight-lane one fills its lanes two
        // pixels at a time without tables).
        double* wv = mem.take<double>(4 * 3 * static_cast<ptrdiff_t>(dstWidth));
        if (mem.failed())
          return ippsts::MemAllocErr;
        resizeCubicWeights8(colC, dstWidth, 3, wv);
        plan = ResizeLanePlan{wv, nullptr, nullptr};
      } else {
        // One- and four-channel 8-bit rows: the four tap weights of every
        // column, which the four-lane kernels read; one-channel rows also take
        // per-value coefficients and windows for the eight-lane kernel (pixels
        // of four channels fill its lanes two at a time without tables).
        double* wc = mem.take<double>(4 * static_cast<ptrdiff_t>(dstWidth));
        if (mem.failed())
          return ippsts::MemAllocErr;
        resizeCubicWeights8(colC, dstWidth, 1, wc);
        plan.weights = wc;
        if (n == 1) {
          double* ec = mem.take<double>(3 * static_cast<ptrdiff_t>(dstWidth));
          ResizeLaneBlock* eb = mem.take<ResizeLaneBlock>(dstWidth / 8 + 1);
          if (mem.failed())
            return ippsts::MemAllocErr;
          // The plan builder can decline. The block and coefficient pointers then stay null, and
          // the kernel is given the weights alone.
          if (resizeCubicPlan8(cols, colC, dstWidth, n, stride, ec, eb)) {
            plan.blocks = eb;
            plan.coef = ec;
          }
        }
      }
      ks.cubic(src, dst, sStep, dStep, dstWidth, dstHeight, rows, cols, rowT, colC, b, stride,
               plan.weights || plan.coef ? &plan : nullptr);
      return ippsts::NoErr;
    }
    default: {  // Lanczos
      // Unlike Cubic, windows are not moved inside the image here. The kernel receives the raw
      // indices together with the image limits around the region and deals with the edges itself.
      float* rowT = mem.take<float>(dstHeight);
      float* colT = mem.take<float>(dstWidth);
      if (mem.failed())
        return ippsts::MemAllocErr;
      for (int k = 0; k < dstHeight; ++k) {
        ay.next(j, t);
        rows[k] = j;
        rowT[k] = static_cast<float>(t);
      }
      for (int i = 0; i < dstWidth; ++i) {
        ax.next(j, t);
        cols[i] = j;
        colT[i] = static_cast<float>(t);
      }
      // Six weights for each destination column and row, computed from the fractions stored just
      // above.
      float* colW = mem.take<float>(6 * static_cast<ptrdiff_t>(dstWidth));
      float* rowW = mem.take<float>(6 * static_cast<ptrdiff_t>(dstHeight));
      if (mem.failed())
        return ippsts::MemAllocErr;
      resizeLanczosWeights(colT, dstWidth, colW);
      resizeLanczosWeights(rowT, dstHeight, rowW);
      float* b[6];
      for (auto& p : b)
        p = mem.take<float>(bufLen);
      if (mem.failed())
        return ippsts::MemAllocErr;
      ResizeLanePlan plan{};
      if (sizeof(T) == 2 && n == 1) {
        double* w = mem.take<double>(6 * static_cast<ptrdiff_t>(dstWidth));
        ResizeLaneBlock* blocks = mem.take<ResizeLaneBlock>(dstWidth / 8 + 1);
        if (mem.failed())
          return ippsts::MemAllocErr;
        // The two limits are the first and last valid column relative to the region. If no plan
        // can be made, plan.weights stays null and the kernel is called without one.
        if (resizeLanczosPlan16(cols, colW, dstWidth, -static_cast<ptrdiff_t>(roiX),
                                static_cast<ptrdiff_t>(srcWidth) - roiX - 1, w, blocks))
          plan = ResizeLanePlan{w, blocks, nullptr};
      }
      ks.lanczos(src, dst, sStep, dStep, dstWidth, dstHeight, rows, cols, rowW, colW, b, roiX, roiY,
                 srcWidth - roiX, srcHeight - roiY, stride, plan.weights ? &plan : nullptr);
      return ippsts::NoErr;
    }
  }
}

// Averages the source area under each destination pixel. rx and ry are source pixels per
// destination pixel, and c is the product of the factors, which turns a sum over the area into a
// mean. Whole ratios use integer sums; all others go through float sums with shares for partly
// covered pixels.
template <class T>
IppStatus superSampleTyped(const void* pSrc, int srcStep, int roiX, int roiY, int roiWidth, int roiHeight,
                           void* pDst, int dstStep, int dstWidth, int dstHeight, long double rx, long double ry,
                           long double c, ptrdiff_t xSpan, int channels, int channelCount) {
  const ptrdiff_t es = sizeof(T);
  const T* src = reinterpret_cast<const T*>(static_cast<const Ipp8u*>(pSrc) + static_cast<ptrdiff_t>(roiY) * srcStep +
                                            static_cast<ptrdiff_t>(roiX) * channels * es);
  T* dst = static_cast<T*>(pDst);
  const ptrdiff_t sStep = srcStep / es, dStep = dstStep / es;
  const int n = channelCount == 1 ? 1 : channelCount == 4 ? 4 : 3;
  const int pix = n == 3 ? channels : n;
  const ResizeKernelSet<T>& ks = kernelSet<T>(n);
  // The test is exact, in long double. A factor of 0.5 gives 2 and counts as whole; 0.1 has no
  // exact double, its inverse is slightly below 10, and it takes the fractional path.
  const bool xWhole = rx == std::trunc(rx), yWhole = ry == std::trunc(ry);
  const double rxd = static_cast<double>(rx), ryd = static_cast<double>(ry), cd = static_cast<double>(c);

  Blocks mem;
  if (xWhole && yWhole) {
    const ptrdiff_t Nx = static_cast<ptrdiff_t>(std::floor(rxd)), Ny = static_cast<ptrdiff_t>(std::floor(ryd));
    // Largest sum one cell can reach, which selects the width of the accumulator. 16-bit cells of
    // 256 x 256 give 4294901760 and still fit in 32 bits; 257 x 256 needs 64.
    const long double maxSum = static_cast<long double>(Nx) * Ny * (sizeof(T) == 1 ? 255.0L : 65535.0L);
    if (maxSum <= 4294967295.0L) {
      std::uint32_t* S = mem.take<std::uint32_t>(xSpan * n);
      if (mem.failed())
        return ippsts::MemAllocErr;
      ks.ssWhole32(src, dst, sStep, dStep, xSpan, dstWidth, dstHeight, Nx, Ny, cd, pix, roiHeight, S);
    } else {
      std::uint64_t* S = mem.take<std::uint64_t>(xSpan * n);
      if (mem.failed())
        return ippsts::MemAllocErr;
      ks.ssWhole64(src, dst, sStep, dStep, xSpan, dstWidth, dstHeight, Nx, Ny, cd, pix, roiHeight, S);
    }
    return ippsts::NoErr;
  }
  // 1 means only the rows have fractional shares, 2 only the columns, 3 both. The case with
  // neither has returned above.
  const int mode = xWhole ? 1 : yWhole ? 2 : 3;
  // Twelve entries of slack, zero: the kernels may load a whole pixel of four
  // lanes, and the four lines from a padded cell's first (ssQuad3).
  float* S = mem.take<float>(xSpan * n + 12);
  // The fill comes before the shared failed() test, so the pointer has to be checked here.
  if (S)
    std::fill(S + xSpan * n, S + xSpan * n + 12, 0.0f);
  ResizeShare* xs = mem.take<ResizeShare>(dstWidth);
  if (mem.failed())
    return ippsts::MemAllocErr;
  double* laneW = nullptr;
  ResizeLaneBlock* laneBlocks = nullptr;
  if (n == 1) {
    laneW = mem.take<double>(4 * static_cast<ptrdiff_t>(dstWidth));
    laneBlocks = mem.take<ResizeLaneBlock>(dstWidth / 8 + 1);
    if (mem.failed())
      return ippsts::MemAllocErr;
  }
  // The third argument is true when the horizontal ratio is fractional. For layouts other than one
  // channel the lane tables are passed as null.
  resizeSharePlan(dstWidth, rxd, mode != 1, xSpan, xs, laneW, laneBlocks);
  ks.ssFrac(src, dst, sStep, dStep, xSpan, dstWidth, dstHeight, ryd, cd, pix, mode, roiHeight, S, xs, laneW,
            laneBlocks);
  return ippsts::NoErr;
}

}  // namespace

// ------------------------------------------------------------------ drivers
IppStatus resizeGeneral(const void* pSrc, int srcWidth, int srcHeight, int srcStep, int roiX, int roiY, int roiWidth,
                        int roiHeight, void* pDst, int dstStep, int dstWidth, int dstHeight, double xFactor,
                        double yFactor, double xShift, double yShift, int channels, int channelCount, int dataType,
                        int interpolation) {
  // The checks run in a fixed order, so a call with several bad arguments gets the code of the
  // first one. Nothing is written to the destination before they all pass.
  if (!pSrc || !pDst)
    return ippsts::NullPtrErr;
  if (srcWidth <= 0 || srcHeight <= 0 || roiX < 0 || roiY < 0 || roiWidth <= 0 || roiHeight <= 0)
    return ippsts::SizeErr;
  if (roiX >= srcWidth || roiY >= srcHeight)
    return ippsts::ResizeRoiOutside;
  if (dstWidth <= 0 || dstHeight <= 0)
    return ippsts::SizeErr;
  if (!validFactor(xFactor) || !validFactor(yFactor))
    return ippsts::ResizeFactorErr;
  // SuperSample is not accepted here. route() sends it here when a factor is above 1, so enlarging
  // with that method ends in InterpolationErr.
  if (interpolation != ippi_inter::Nearest && interpolation != ippi_inter::Linear &&
      interpolation != ippi_inter::Cubic && interpolation != ippi_inter::Lanczos)
    return ippsts::InterpolationErr;
  if (!std::isfinite(xShift) || !std::isfinite(yShift) || std::fabs(xShift) > kResizeMaxCenter ||
      std::fabs(yShift) > kResizeMaxCenter || channels <= 0)
    return ippsts::SizeErr;

  int method = interpolation;
  // Each method needs a minimum image size, and the tests run from the widest window down so that
  // one fallback can lead to the next: a 3 x 100 image asked for Lanczos goes to Cubic and then to
  // Linear. The whole image counts, not the region, because filters may read outside the region.
  if ((srcWidth < 8 || srcHeight < 8) && method == ippi_inter::Lanczos)
    method = ippi_inter::Cubic;
  if ((srcWidth < 4 || srcHeight < 4) && method == ippi_inter::Cubic)
    method = ippi_inter::Linear;
  if (srcWidth < 2 || srcHeight < 2)
    method = ippi_inter::Nearest;

  // Subtracting cannot overflow, since the start is already known to lie inside the image; adding
  // start and width could.
  roiWidth = std::min(roiWidth, srcWidth - roiX);
  roiHeight = std::min(roiHeight, srcHeight - roiY);
  if (!fitDestination(xFactor, roiWidth, dstWidth) || !fitDestination(yFactor, roiHeight, dstHeight))
    return ippsts::ResizeNoOperation;

  // 16-bit data is always filtered as one channel, whatever channelCount says. Every other
  // dataType value is treated as 8-bit.
  if (dataType == 1)
    return generalTyped<Ipp16u>(pSrc, srcWidth, srcHeight, srcStep, roiX, roiY, roiWidth, roiHeight, pDst, dstStep,
                                dstWidth, dstHeight, xFactor, yFactor, xShift, yShift, channels, 1, method);
  return generalTyped<Ipp8u>(pSrc, srcWidth, srcHeight, srcStep, roiX, roiY, roiWidth, roiHeight, pDst, dstStep,
                             dstWidth, dstHeight, xFactor, yFactor, xShift, yShift, channels, channelCount, method);
}

IppStatus resizeSuperSample(const void* pSrc, int srcWidth, int srcHeight, int srcStep, int roiX, int roiY,
                            int roiWidth, int roiHeight, void* pDst, int dstStep, int dstWidth, int dstHeight,
                            double xFactor, double yFactor, int channels, int channelCount, int dataType) {
  // Same checks in the same order as resizeGeneral, but without shifts, method or a minimum image
  // size, none of which apply to area averaging.
  if (!pSrc || !pDst)
    return ippsts::NullPtrErr;
  if (srcWidth <= 0 || srcHeight <= 0 || roiX < 0 || roiY < 0 || roiWidth <= 0 || roiHeight <= 0)
    return ippsts::SizeErr;
  if (roiX >= srcWidth || roiY >= srcHeight)
    return ippsts::ResizeRoiOutside;
  if (dstWidth <= 0 || dstHeight <= 0)
    return ippsts::SizeErr;
  if (!validFactor(xFactor) || !validFactor(yFactor))
    return ippsts::ResizeFactorErr;
  if (channels <= 0)
    return ippsts::SizeErr;

  roiWidth = std::min(roiWidth, srcWidth - roiX);
  roiHeight = std::min(roiHeight, srcHeight - roiY);
  if (!fitDestination(xFactor, roiWidth, dstWidth) || !fitDestination(yFactor, roiHeight, dstHeight))
    return ippsts::ResizeNoOperation;

  // Kept in long double so that the test for whole ratios sees the true inverse and not one
  // rounded to double.
  const long double rx = 1.0L / xFactor, ry = 1.0L / yFactor;
  const long double c = static_cast<long double>(xFactor) * yFactor;
  // Source columns the output can touch, with a margin of one cell. For 10 columns at a ratio of
  // 2.5 this is trunc(27.5) + 1 = 28. It is compared with the region width before the cast, so a
  // huge value never reaches ptrdiff_t.
  const long double span = std::trunc((dstWidth + 1.0L) * rx) + 1.0L;
  const ptrdiff_t xSpan = span >= roiWidth ? roiWidth : static_cast<ptrdiff_t>(span);

  if (dataType == 1)
    return superSampleTyped<Ipp16u>(pSrc, srcStep, roiX, roiY, roiWidth, roiHeight, pDst, dstStep, dstWidth,
                                    dstHeight, rx, ry, c, xSpan, channels, 1);
  return superSampleTyped<Ipp8u>(pSrc, srcStep, roiX, roiY, roiWidth, roiHeight, pDst, dstStep, dstWidth, dstHeight,
                                 rx, ry, c, xSpan, channels, channelCount);
}

IppStatus resizeCenterGeometry(int srcWidth, int srcHeight, IppiRect srcRoi, int dstWidth, int dstHeight,
                               double xFactor, double yFactor, double xCenter, double yCenter, IppiRect* pSrcRoi,
                               IppiRect* pDstRect, double* pXShift, double* pYShift) {
  // The outputs are written only at the very end, so on an error code the caller's variables keep
  // their old values.
  if (srcWidth <= 0 || srcHeight <= 0 || srcRoi.x < 0 || srcRoi.y < 0 || srcRoi.width <= 0 || srcRoi.height <= 0)
    return ippsts::SizeErr;
  if (srcRoi.x >= srcWidth || srcRoi.y >= srcHeight)
    return ippsts::ResizeRoiOutside;
  if (dstWidth <= 0 || dstHeight <= 0)
    return ippsts::SizeErr;
  if (!validFactor(xFactor) || !validFactor(yFactor))
    return ippsts::ResizeFactorErr;
  if (!std::isfinite(xCenter) || !std::isfinite(yCenter) || std::fabs(xCenter) > kResizeMaxCenter ||
      std::fabs(yCenter) > kResizeMaxCenter)
    return ippsts::SizeErr;
  if (!pSrcRoi || !pDstRect || !pXShift || !pYShift)
    return ippsts::NullPtrErr;

  // Computed in 64 bits because the sum of start and width may exceed int. The result is the part
  // of the region inside the image.
  const std::int64_t w = std::min<std::int64_t>(std::int64_t(srcRoi.x) + srcRoi.width, srcWidth) - srcRoi.x;
  const std::int64_t h = std::min<std::int64_t>(std::int64_t(srcRoi.y) + srcRoi.height, srcHeight) - srcRoi.y;

  // The source point (xCenter, yCenter) is placed in the middle of the destination, and X0 is
  // where the region's left edge lands. For a destination 100 wide, factor 2, region start 10 and
  // centre 20.25, X0 is 50 + 2 * (10 - 20.25) = 29.5.
  const double X0 = 0.5 * dstWidth + xFactor * (srcRoi.x - xCenter);
  const double Y0 = 0.5 * dstHeight + yFactor * (srcRoi.y - yCenter);
  // Rounded up to the first whole destination column inside the region, here 30, and never left of
  // column 0.
  const int dx = std::max(clampToInt(std::ceil(X0)), 0);
  const int dy = std::max(clampToInt(std::ceil(Y0)), 0);
  // The right edge is cut to the destination and rounded down. With 20 source columns it lies at
  // 69.5, so the width is 69 - 30 = 39. It turns negative when the region misses the destination,
  // and is raised to 0 on output.
  const std::int64_t dw = std::int64_t(clampToInt(std::trunc(std::min(X0 + xFactor * w, double(dstWidth))))) - dx;
  const std::int64_t dh = std::int64_t(clampToInt(std::trunc(std::min(Y0 + yFactor * h, double(dstHeight))))) - dy;

  // Source columns up to the destination's right edge, at most the clipped region: min(35.25, 20)
  // = 20 in the example. A region entirely to the right gives zero or less, which the drivers
  // refuse with SizeErr.
  const int sw = clampToInt(std::ceil(std::min((dstWidth - X0) / xFactor, double(w))));
  const int sh = clampToInt(std::ceil(std::min((dstHeight - Y0) / yFactor, double(h))));
  // Maps the first destination column back to the source: 20.25 + (30 - 50) / 2 = 10.25.
  const double sx = xCenter + (dx - 0.5 * dstWidth) / xFactor;
  const double sy = yCenter + (dy - 0.5 * dstHeight) / yFactor;

  pDstRect->x = dx;
  pDstRect->y = dy;
  pDstRect->width = static_cast<int>(std::clamp<std::int64_t>(dw, 0, INT_MAX));
  pDstRect->height = static_cast<int>(std::clamp<std::int64_t>(dh, 0, INT_MAX));
  // The whole part becomes the region start and the rest the shift, so 10.25 yields x = 10 and a
  // shift of 0.25. Together they keep the position below one pixel exact.
  pSrcRoi->x = clampToInt(std::trunc(sx));
  pSrcRoi->y = clampToInt(std::trunc(sy));
  pSrcRoi->width = sw;
  pSrcRoi->height = sh;
  *pXShift = std::fabs(sx) < kResizeMaxCenter ? sx - std::trunc(sx) : 0.0;
  *pYShift = std::fabs(sy) < kResizeMaxCenter ? sy - std::trunc(sy) : 0.0;
  return ippsts::NoErr;
}

// ------------------------------------------------------------------ entry points
namespace {
IppStatus route(const void* pSrc, IppiSize srcSize, int srcStep, IppiRect roi, void* pDst, int dstStep,
                IppiSize dstSize, double xFactor, double yFactor, double xShift, double yShift, int interpolation,
                int channels, int channelCount, int dataType) {
  // Both factors must be at most 1 for area averaging. The shifts are not passed on, because that
  // driver has no parameter for them.
  if (interpolation == ippi_inter::SuperSample && xFactor <= 1.0 && yFactor <= 1.0)
    return resizeSuperSample(pSrc, srcSize.width, srcSize.height, srcStep, roi.x, roi.y, roi.width, roi.height, pDst,
                             dstStep, dstSize.width, dstSize.height, xFactor, yFactor, channels, channelCount,
                             dataType);
  return resizeGeneral(pSrc, srcSize.width, srcSize.height, srcStep, roi.x, roi.y, roi.width, roi.height, pDst,
                       dstStep, dstSize.width, dstSize.height, xFactor, yFactor, xShift, yShift, channels,
                       channelCount, dataType, interpolation);
}
}  // namespace

extern "C" {

// The final three arguments are the elements per pixel, the channels to filter and the data type,
// 0 for 8-bit and 1 for 16-bit. The shifts are zero, so sampling starts at the region's corner.
IppStatus ippiResize_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation) {
  return route(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize, xFactor, yFactor, 0.0, 0.0, interpolation,
               1, 1, 0);
}

IppStatus ippiResize_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation) {
  return route(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize, xFactor, yFactor, 0.0, 0.0, interpolation,
               3, 3, 0);
}

IppStatus ippiResize_8u_C4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation) {
  return route(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize, xFactor, yFactor, 0.0, 0.0, interpolation,
               4, 4, 0);
}

// srcStep and dstStep are in bytes here too; generalTyped and superSampleTyped convert them to
// elements.
IppStatus ippiResize_16u_C1R(const Ipp16u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp16u* pDst,
                             int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation) {
  return route(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize, xFactor, yFactor, 0.0, 0.0, interpolation,
               1, 1, 1);
}

IppStatus ippiResizeCenter_8u_C4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                                  int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, double xCenter,
                                  double yCenter, int interpolation) {
  // Checked here because pDst is offset below, before the driver makes its own test. A null pSrc
  // is left to the driver.
  if (!pDst)
    return ippsts::NullPtrErr;
  IppiRect roi{}, rect{};
  double xShift = 0, yShift = 0;
  const IppStatus st = resizeCenterGeometry(srcSize.width, srcSize.height, srcRoi, dstRoiSize.width,
                                            dstRoiSize.height, xFactor, yFactor, xCenter, yCenter, &roi, &rect,
                                            &xShift, &yShift);
  if (st != ippsts::NoErr)
    return st;
  // An empty rectangle is refused by the driver before anything is written.
  Ipp8u* dst = pDst;
  // The offset is in bytes, four per pixel. It is applied only to a non-empty rectangle, since the
  // start of an empty one may lie beyond the destination.
  if (rect.width > 0 && rect.height > 0)
    dst += static_cast<ptrdiff_t>(rect.x) * 4 + static_cast<ptrdiff_t>(rect.y) * dstStep;
  // The driver gets the source region and rectangle from resizeCenterGeometry, not the caller's,
  // and may still lower the size in fitDestination.
  return route(pSrc, srcSize, srcStep, roi, dst, dstStep, IppiSize{rect.width, rect.height}, xFactor, yFactor,
               xShift, yShift, interpolation, 4, 4, 0);
}

}  // extern "C"
