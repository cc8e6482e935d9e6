// Image resize engine: the five resize primitives, their drivers, the centred
// geometry and the engine's aligned working memory.
//
// Images are a pointer to the first pixel of the region, a row step in bytes and
// interleaved channels; regions are (x, y, width, height) in pixels. The
// interpolation codes are 1 nearest, 2 linear, 4 cubic, 8 super-sampling (both
// factors at most 1.0) and 16 Lanczos (three lobes).
//
// Every call validates its arguments before it allocates or writes anything,
// allocates its own working memory and releases all of it before it returns:
// the engine keeps no state, so calls may run on any thread at the same time
// (calls that write the same destination must not overlap). Offsets and sizes
// are computed in 64-bit arithmetic, so large images are safe.
#pragma once

#include <cstddef>

#include "platform/ipp/IppDefs.h"

// Status values of the resize engine (the common ones are in IppDefs.h).
namespace ippsts {
// The source region lies outside the source image: nothing is written (warning).
constexpr IppStatus ResizeRoiOutside = 29;
// The interpolation code is not supported.
constexpr IppStatus InterpolationErr = -22;
// A resize factor is not a finite number greater than 0.0 (or is larger than
// any image could use).
constexpr IppStatus ResizeFactorErr = -23;
// The resized region would be less than half a pixel wide or high.
constexpr IppStatus ResizeNoOperation = -201;
}  // namespace ippsts

// Interpolation codes.
namespace ippi_inter {
constexpr int Nearest = 1;
constexpr int Linear = 2;
constexpr int Cubic = 4;
constexpr int SuperSample = 8;
constexpr int Lanczos = 16;
}  // namespace ippi_inter

// Factors above this are refused with -23: no image is wide enough for them to
// mean anything, and the geometry would leave the range of the sizes.
constexpr double kResizeMaxFactor = 2147483647.0;
// Centre coordinates beyond this magnitude (or not finite) are refused with -6.
constexpr double kResizeMaxCenter = 2147483647.0;

extern "C" {

// The plain entry points: source (read only), source image size, source step in
// bytes, source region, destination (the region's top left pixel), destination
// step, destination size (the largest area that may be written), factors and
// interpolation code. Code 8 with both factors at most 1.0 super-samples; every
// other call goes to the general driver.
IppStatus ippiResize_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation);
IppStatus ippiResize_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation);
IppStatus ippiResize_8u_C4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation);
IppStatus ippiResize_16u_C1R(const Ipp16u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp16u* pDst,
                             int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation);

// Resize about a centre point (xCenter, yCenter) of the source image, which
// lands on the middle of the destination.
IppStatus ippiResizeCenter_8u_C4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                                  int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, double xCenter,
                                  double yCenter, int interpolation);

}  // extern "C"

// General driver for codes 1, 2, 4 and 16. `channels` is the pixel stride in
// elements, `channelCount` the layout (1, 3 or 4), `dataType` 0 for 8u and 1 for
// 16u; xShift and yShift are sub-pixel offsets of the first destination column
// and row, in source pixels.
IppStatus resizeGeneral(const void* pSrc, int srcWidth, int srcHeight, int srcStep, int roiX, int roiY, int roiWidth,
                        int roiHeight, void* pDst, int dstStep, int dstWidth, int dstHeight, double xFactor,
                        double yFactor, double xShift, double yShift, int channels, int channelCount, int dataType,
                        int interpolation);

// Super-sampling driver (both factors at most 1.0 when reached from the entry points).
IppStatus resizeSuperSample(const void* pSrc, int srcWidth, int srcHeight, int srcStep, int roiX, int roiY,
                            int roiWidth, int roiHeight, void* pDst, int dstStep, int dstWidth, int dstHeight,
                            double xFactor, double yFactor, int channels, int channelCount, int dataType);

// Geometry of the centred variant: the source region to resize, the destination
// rectangle and the sub-pixel shifts of its first pixel. Returns 0, 29, -6, -23 or -8.
IppStatus resizeCenterGeometry(int srcWidth, int srcHeight, IppiRect srcRoi, int dstWidth, int dstHeight,
                               double xFactor, double yFactor, double xCenter, double yCenter, IppiRect* pSrcRoi,
                               IppiRect* pDstRect, double* pXShift, double* pYShift);

// Aligned working memory: a block of `count` elements whose address is a multiple
// of 32, or null when count is not positive, the size overflows or the heap is
// exhausted. Release with resizeFree (null is ignored).
Ipp32s* resizeMalloc_32s(std::ptrdiff_t count);
Ipp32f* resizeMalloc_32f(std::ptrdiff_t count);
Ipp16u* resizeMalloc_16u(std::ptrdiff_t count);
Ipp8u* resizeMalloc_8u(std::ptrdiff_t count);
void* resizeMallocBytes(std::ptrdiff_t count, std::size_t elementSize);
void resizeFree(void* block);
