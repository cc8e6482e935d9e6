// A slow, per-pixel model of the resize engine, written for clarity: every
// destination pixel is computed on its own from the source, without row caches,
// tables of offsets or SIMD. Extended precision (long double) is used wherever the
// engine's arithmetic is defined in it. The tests compare the engine with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ref {

using ld = long double;

// Pixels are stored row by row with the channels interleaved. `bytesPerElement` does not change
// the storage; it selects the 8-bit or 16-bit arithmetic and the upper clamp, 255 or 65535.
struct Image {
  int width = 0, height = 0, channels = 1;  // channels = elements per pixel
  int bytesPerElement = 1;
  std::vector<std::uint32_t> data;  // width * height * channels values
  // No bounds check, so callers must pass coordinates inside the image. The cast makes the index
  // arithmetic run in `size_t`, not `int`.
  std::uint32_t at(int x, int y, int c) const { return data[(std::size_t(y) * width + x) * channels + c]; }
};

// A status other than 0 comes with an empty `pixels` and a zero width and height, because the
// checks return before those are filled.
struct Result {
  int status = 0;
  int dstX = 0, dstY = 0;  // first written pixel (centred variant)
  int width = 0, height = 0;  // written area
  std::vector<std::uint32_t> pixels;  // width * height * channels
};

// Written as `!(f > 0.0)` and not `f <= 0.0` so that NaN, which fails any ordered comparison, is
// rejected together with zero, -0.0 and negatives.
inline bool badFactor(double f) { return !(f > 0.0) || !std::isfinite(f) || f > 2147483647.0; }

// Destination size rule; false means -201.
inline bool fit(double f, int roi, int& dst) {
  // `dst` is both the requested size and the result. The 1e-7 absorbs rounding: a factor of
  // 0.299999995 on 10 pixels gives 2.99999995, which becomes 3 and not 2.
  ld p = ld(f) * roi + 1e-7L;
  // A request no larger than the scaled region is kept as it is. Returning here also means that
  // the conversion to `int` below only sees values smaller than `dst`, even with a huge factor.
  if (p >= dst)
    return true;
  int n = int(p);
  if (n > 0)
    dst = n;
  else if (p >= 0.5L)
    dst = 1;
  else
    return false;
  return true;
}

// Position of destination line i along one axis.
struct Pos {
  // `j` is counted from the start of the region, not of the image, and may be negative. `t` is the
  // distance from `j`, and can fall slightly below 0 when the position was rounded up to the next
  // line.
  long j;
  ld t;
};

inline std::vector<Pos> positions(int method, double f, int roi, double shift, int dst, int roiStart, int imgSize) {
  double step, start;
  if (method == 1) {
    // Nearest neighbour samples the centres of destination pixels. With a factor of 2 the
    // positions are 0.25, 0.75, 1.25, which truncate to 0, 0, 1; with 0.5 they are 1, 3, 5.
    step = 1.0 / f;
    start = 0.5 / f + shift;
  } else {
    // The other methods map the first and last pixels of the region onto those of the scaled one:
    // 4 pixels at factor 2 give a step of 3/7, so pixel 7 lands on 3. A scaled size of 1 or less
    // would make the divisor zero or negative, so the step becomes 0.
    step = (f * roi > 1.0) ? double(roi - 1) / (f * roi - 1.0) : 0.0;
    start = shift;
  }
  std::vector<Pos> out;
  ld p = start;
  // The position is accumulated by adding the step, not computed as `start + i * step`. The two
  // round differently, so replacing one with the other could change low bits of `t`.
  for (int i = 0; i < dst; ++i, p += step) {
    long j = long(std::trunc(p + 1e-7L));
    ld t = p - j;
    // Positions past the image are clamped to its edge line.
    if (j > imgSize - roiStart - 1) {
      j = imgSize - roiStart - 1;
      t = 0;
    }
    if (j < -roiStart) {
      j = -roiStart;
      t = 0;
    }
    out.push_back({j, t});
  }
  return out;
}

// Cubic through four equally spaced samples in Newton's forward-difference form. The callers pass
// d = t + 1, e = t(t + 1)/2 and f = (t - 1)t(t + 1)/6, with t measured from p1: t = 0 returns p1,
// t = 1 returns p2 and t = 2 returns p3. The order of the additions is part of the rounding.
inline ld newton(ld p0, ld p1, ld p2, ld p3, ld d, ld e, ld f) {
  ld d1 = p1 - p0;
  ld d2 = p2 - p1 - d1;
  ld d3 = p3 - 2 * p2 + p1 - d2;
  return ((p0 + f * d3) + e * d2) + d * d1;
}

// Lanczos window with three lobes, sampled from the engine's table.
inline void lanczosWeights(const float* table, float t, float w[6]) {
  // The six taps lie at distances -2 - t to 3 - t, so the third one (k = 2) belongs to the line
  // the position truncates to.
  ld x = -2.0L - ld(t), sum = 0;
  ld raw[6];
  for (int k = 0; k < 6; ++k, x += 1) {
    if (x <= -3 || x >= 3) {
      raw[k] = 0;
    } else {
      // The table has 100 entries per unit of distance and is interpolated linearly. Entry `i + 1`
      // is read too, so the table must extend to distance 3, entry 300.
      ld m = std::fabs(x) * 100;
      int i = int(m);
      raw[k] = ld(table[i]) + (ld(table[i + 1]) - ld(table[i])) * (m - i);
    }
    // Each weight is rounded to float before the division, while the sum is built from the
    // unrounded values. Both affect the last bits of the result.
    w[k] = float(raw[k]);
    sum += raw[k];
  }
  for (int k = 0; k < 6; ++k)
    w[k] = float(ld(w[k]) / sum);
}

// The general path (codes 1, 2, 4, 16). n = channels per pixel.
inline Result general(const Image& src, int roiX, int roiY, int roiW, int roiH, int dstW, int dstH, double xf,
                      double yf, double xShift, double yShift, int interp, const float* lanczosTable) {
  Result r;
  // The order of the checks decides which status is reported when several arguments are bad.
  // `superSample` and `center` start with the same sequence.
  if (src.width <= 0 || src.height <= 0 || roiX < 0 || roiY < 0 || roiW <= 0 || roiH <= 0)
    return r.status = -6, r;
  if (roiX >= src.width || roiY >= src.height)
    return r.status = 29, r;
  if (dstW <= 0 || dstH <= 0)
    return r.status = -6, r;
  if (badFactor(xf) || badFactor(yf))
    return r.status = -23, r;
  if (interp != 1 && interp != 2 && interp != 4 && interp != 16)
    return r.status = -22, r;
  // The tests cascade, so one call can drop several levels: a 100 x 3 image asked for 16 goes to 4
  // and then to 2. They look at the whole image, not the region, since neighbours outside the
  // region may be sampled.
  int m = interp;
  if ((src.width < 8 || src.height < 8) && m == 16)
    m = 4;
  if ((src.width < 4 || src.height < 4) && m == 4)
    m = 2;
  if (src.width < 2 || src.height < 2)
    m = 1;
  // The region is clipped before the size rule, so the factor scales only the columns and rows
  // that exist. The earlier check on the region's origin keeps the clipped size at 1 or more.
  roiW = std::min(roiW, src.width - roiX);
  roiH = std::min(roiH, src.height - roiY);
  if (!fit(xf, roiW, dstW) || !fit(yf, roiH, dstH))
    return r.status = -201, r;
  r.width = dstW;
  r.height = dstH;
  const int n = src.channels;
  const bool w16 = src.bytesPerElement == 2;
  const ld maxv = w16 ? 65535 : 255;
  r.pixels.assign(std::size_t(dstW) * dstH * n, 0);
  auto xs = positions(m, xf, roiW, xShift, dstW, roiX, src.width);
  auto ys = positions(m, yf, roiH, yShift, dstH, roiY, src.height);
  // Source sample at ROI-relative (x, y).
  auto S = [&](long x, long y, int c) -> ld { return src.at(int(roiX + x), int(roiY + y), c); };
  auto put = [&](int i, int k, int c, std::uint32_t v) { r.pixels[(std::size_t(k) * dstW + i) * n + c] = v; };

  for (int k = 0; k < dstH; ++k) {
    for (int i = 0; i < dstW; ++i) {
      for (int c = 0; c < n; ++c) {
        if (m == 1) {
          put(i, k, c, std::uint32_t(S(xs[i].j, ys[k].j, c)));
        } else if (m == 2) {
          // Weights with the move at the image's last column / row.
          long jx = xs[i].j, jy = ys[k].j;
          std::uint32_t w0, w1, wy;
          // On the last column the pair moves one to the left and the full weight goes to its
          // right member. The value is unchanged, and `jx + 1` stays inside the image.
          if (jx == src.width - roiX - 1) {
            jx -= 1, w0 = 0, w1 = 16384;
          } else {
            // Weights are 14-bit fixed point, 16384 being one. The `max` stops a slightly negative
            // `t` from wrapping in the unsigned conversion.
            w1 = std::uint32_t(std::max(ld(0), std::trunc(16384 * xs[i].t + 1e-7L)));
            w0 = 16384 - w1;
          }
          if (jy == src.height - roiY - 1) {
            jy -= 1, wy = 16384;
          } else {
            wy = std::uint32_t(std::max(ld(0), std::trunc(16384 * ys[k].t + 1e-7L)));
          }
          // The 8-bit first pass keeps 6 fraction bits: 10 and 11 met halfway give 672, which is
          // 10.5 x 64. The second pass therefore shifts by 14 + 6 = 20. The 16-bit pass rounds to
          // whole values both times, which keeps 65535 x 16384 within 32 bits.
          auto h = [&](long y) -> std::uint32_t {
            std::uint32_t a = std::uint32_t(S(jx, y, c)), b = std::uint32_t(S(jx + 1, y, c));
            return w16 ? (a * w0 + b * w1 + 8192) >> 14 : (a * w0 + b * w1 + 128) >> 8;
          };
          std::uint32_t U = h(jy), L = h(jy + 1);
          std::uint32_t v = w16 ? (wy * L + (16384 - wy) * U + 8192) >> 14 : (wy * L + (16384 - wy) * U + 524288) >> 20;
          put(i, k, c, v);
        } else if (m == 4) {
          // Moves the four-tap window `jo - 1` to `jo + 2` inside the image and measures the
          // fraction from the new `jo`. On column 0 the window becomes 0 to 3 with a fraction of t
          // - 1; on the last column the fraction 2 selects the fourth sample. This needs at least
          // 4 lines, which the downgrade above ensures.
          auto moved = [](long j, ld t, int start, int size, long& jo, float& to) {
            ld p = j + t;
            long a = start + j;
            if (a == size - 1) {
              jo = j - 2, to = 2.0f;
            } else if (a == 0) {
              jo = j + 1, to = float(p - jo);
            } else if (a == size - 2) {
              jo = j - 1, to = float(p - jo);
            } else {
              jo = j, to = float(t);
            }
          };
          long jx, jy;
          float tx, ty;
          moved(xs[i].j, xs[i].t, roiX, src.width, jx, tx);
          moved(ys[k].j, ys[k].t, roiY, src.height, jy, ty);
          ld dx = ld(tx) + 1, ex = ld(tx) * (ld(tx) + 1) / 2, fx = (ld(tx) - 1) * ex / 3;
          auto h = [&](long y) -> float {
            return float(newton(S(jx - 1, y, c), S(jx, y, c), S(jx + 1, y, c), S(jx + 2, y, c), dx, ex, fx));
          };
          ld dy = ld(ty) + 1, ey = ld(ty) * (ld(ty) + 1) / 2;
          // Only the vertical third-order coefficient is rounded to float; `fx` keeps its extended
          // precision. Treating both alike would change the low bits.
          ld fy = float((ld(ty) - 1) * ey / 3);
          ld P = newton(h(jy - 1), h(jy), h(jy + 1), h(jy + 2), dy, ey, fy);
          // The cubic can overshoot the range of its samples, so the value is clamped before it is
          // converted to unsigned.
          ld v = std::trunc(P + 0.5000001L);
          put(i, k, c, std::uint32_t(std::clamp(v, ld(0), maxv)));
        } else {
          float wx[6], wy[6];
          lanczosWeights(lanczosTable, float(xs[i].t), wx);
          lanczosWeights(lanczosTable, float(ys[k].t), wy);
          auto h = [&](long y) -> float {
            ld sum = 0;
            for (int q = 0; q < 6; ++q) {
              // Lanczos does not move its window as the cubic does: taps beyond the image repeat
              // the edge pixel, with the weights unchanged.
              long x = std::clamp(xs[i].j - 2 + q, long(-roiX), long(src.width - roiX - 1));
              sum += ld(wx[q]) * S(x, y, c);
            }
            return float(sum);
          };
          ld v = 0;
          for (int q = 0; q < 6; ++q) {
            long y = std::clamp(ys[k].j - 2 + q, long(-roiY), long(src.height - roiY - 1));
            v += ld(h(y)) * ld(wy[q]);
          }
          v = std::trunc(v + 0.5000001L);
          put(i, k, c, std::uint32_t(std::clamp(v, ld(0), maxv)));
        }
      }
    }
  }
  return r;
}

// Weights of the source lines of every destination cell along one axis,
// following the carried-share rule (r = 1 / factor as the kernel receives it).
inline std::vector<std::vector<std::pair<long, ld>>> cells(double r, bool fractional, int dst) {
  std::vector<std::vector<std::pair<long, ld>>> out(dst);
  const long N = long(std::floor(r));
  const ld f = ld(r) - N;
  if (!fractional) {
    for (int j = 0; j < dst; ++j)
      for (long q = 0; q < N; ++q)
        out[j].push_back({j * N + q, 1});
    return out;
  }
  long cur = 0;
  for (long q = 0; q < N; ++q)
    out[0].push_back({cur++, 1});
  if (f != 0)
    out[0].push_back({cur, f});
  ld w = f;
  for (int j = 1; j < dst; ++j) {
    ld A = 1 - w;
    ld mm = std::floor(ld(r) - A + 1e-7L);
    w = ld(r) - A - mm;
    out[j].push_back({cur++, A});
    for (long q = 0; q < long(mm); ++q)
      out[j].push_back({cur++, 1});
    if (w > 1e-7L)
      out[j].push_back({cur, w});
  }
  return out;
}

// Super-sampling: the mean of each cell, from the same weights.
inline Result superSample(const Image& src, int roiX, int roiY, int roiW, int roiH, int dstW, int dstH, double xf,
                          double yf) {
  Result r;
  if (src.width <= 0 || src.height <= 0 || roiX < 0 || roiY < 0 || roiW <= 0 || roiH <= 0)
    return r.status = -6, r;
  if (roiX >= src.width || roiY >= src.height)
    return r.status = 29, r;
  if (dstW <= 0 || dstH <= 0)
    return r.status = -6, r;
  if (badFactor(xf) || badFactor(yf))
    return r.status = -23, r;
  roiW = std::min(roiW, src.width - roiX);
  roiH = std::min(roiH, src.height - roiY);
  if (!fit(xf, roiW, dstW) || !fit(yf, roiH, dstH))
    return r.status = -201, r;
  r.width = dstW;
  r.height = dstH;
  const int n = src.channels;
  r.pixels.assign(std::size_t(dstW) * dstH * n, 0);
  // `c` turns the sum of a complete cell into its mean. The ratios are tested for wholeness in
  // extended precision but handed to `cells` as doubles, so 1.0 / 3 can take the fractional path
  // with a ratio of exactly 3.
  const ld rx = 1.0L / xf, ry = 1.0L / yf, c = ld(double(ld(xf) * yf));
  const bool xFrac = rx != std::trunc(rx), yFrac = ry != std::trunc(ry);
  ld spanL = std::trunc((dstW + 1) * rx) + 1;
  // The comparison is made in floating point, so a span too large for `long` is never converted.
  const long xSpan = spanL >= roiW ? roiW : long(spanL);
  auto cx = cells(double(rx), xFrac, dstW);
  auto cy = cells(double(ry), yFrac, dstH);
  const ld maxv = src.bytesPerElement == 2 ? 65535 : 255;
  for (int k = 0; k < dstH; ++k) {
    for (int j = 0; j < dstW; ++j) {
      for (int ch = 0; ch < n; ++ch) {
        // The cell's rows and columns that exist; weights of the missing ones are not counted.
        bool partial = false;
        ld wyTaken = 0, wxTaken = 0;
        for (auto [y, w] : cy[k])
          if (y < roiH)
            wyTaken += w;
          else
            partial = true;
        for (auto [x, w] : cx[j])
          if (x < xSpan)
            wxTaken += w;
          else
            partial = true;
        ld v;
        if (!xFrac && !yFrac) {
          // With whole ratios the weights are all 1, so an exact integer sum suffices. It has 64
          // bits because large 16-bit cells exceed 32.
          std::uint64_t T = 0;
          for (auto [x, wx] : cx[j])
            for (auto [y, wy] : cy[k])
              if (x < xSpan && y < roiH)
                T += src.at(int(roiX + x), int(roiY + y), ch);
          v = partial ? std::trunc(ld(T) / (wxTaken * wyTaken) + 0.5L) : std::trunc(ld(T) * c + 0.5L);
        } else {
          // Column sums in single precision, one weighted row at a time.
          ld T = 0;
          for (auto [x, wx] : cx[j]) {
            if (x >= xSpan)
              continue;
            // The column sum is rounded to float after each row, so the order of the rows matters.
            // The total across columns stays extended and is rounded once, after the loop.
            float col = 0;
            for (auto [y, wy] : cy[k])
              if (y < roiH)
                col = float(ld(src.at(int(roiX + x), int(roiY + y), ch)) * wy + ld(col));
            T += wx * ld(col);
          }
          float Tf = float(T);
          v = partial ? std::trunc(ld(Tf) / (wxTaken * wyTaken) + 0.5L) : std::trunc(ld(Tf) * c + 0.5L);
        }
        r.pixels[(std::size_t(k) * dstW + j) * n + ch] = std::uint32_t(std::clamp(v, ld(0), maxv));
      }
    }
  }
  return r;
}

// Geometry of the centred variant.
struct Center {
  int status = 0;
  int roiX, roiY, roiW, roiH;
  int dx, dy, dw, dh;
  double xShift, yShift;
};

inline Center center(int srcW, int srcH, int rx, int ry, int rw, int rh, int dstW, int dstH, double xf, double yf,
                     double xc, double yc) {
  Center g{};
  if (srcW <= 0 || srcH <= 0 || rx < 0 || ry < 0 || rw <= 0 || rh <= 0)
    return g.status = -6, g;
  if (rx >= srcW || ry >= srcH)
    return g.status = 29, g;
  if (dstW <= 0 || dstH <= 0)
    return g.status = -6, g;
  if (badFactor(xf) || badFactor(yf))
    return g.status = -23, g;
  if (!std::isfinite(xc) || !std::isfinite(yc) || std::fabs(xc) > 2147483647.0 || std::fabs(yc) > 2147483647.0)
    return g.status = -6, g;
  // The sum is widened because `rx + rw` can exceed the range of `int` before it is clipped to the
  // image.
  double w = double(std::min<long long>((long long)rx + rw, srcW) - rx);
  double h = double(std::min<long long>((long long)ry + rh, srcH) - ry);
  // Destination position of the region's top-left corner when (xc, yc) lands in the middle. For 10
  // pixels, factor 2 and centre 5, X0 is -5: the rectangle starts at 0 and is 10 wide, the region
  // is ceil(7.5) = 8 wide, and its start 2.5 splits into column 2 and shift 0.5.
  double X0 = 0.5 * dstW + xf * (rx - xc), Y0 = 0.5 * dstH + yf * (ry - yc);
  g.dx = std::max(0, int(std::ceil(X0)));
  g.dy = std::max(0, int(std::ceil(Y0)));
  // The width and height can come out as zero or less while the status stays 0, so the caller has
  // to check them.
  g.dw = int(std::trunc(std::min(X0 + xf * w, double(dstW)))) - g.dx;
  g.dh = int(std::trunc(std::min(Y0 + yf * h, double(dstH)))) - g.dy;
  g.roiW = int(std::ceil(std::min((dstW - X0) / xf, w)));
  g.roiH = int(std::ceil(std::min((dstH - Y0) / yf, h)));
  double sx = xc + (g.dx - 0.5 * dstW) / xf, sy = yc + (g.dy - 0.5 * dstH) / yf;
  g.roiX = int(std::trunc(sx));
  g.roiY = int(std::trunc(sy));
  g.xShift = sx - std::trunc(sx);
  g.yShift = sy - std::trunc(sy);
  return g;
}

}  // namespace ref
