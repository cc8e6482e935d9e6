// Row kernels of the general resize driver and the Lanczos weight helpers.
//
// The driver computes every position, offset and weight once per call; the
// kernels only read those tables. A kernel writes the whole destination area
// (dstWidth x dstHeight pixels) in one call and allocates nothing: its row
// buffers come from the driver.
//
// Conventions shared by the kernels:
//  - steps and offsets count elements (bytes for 8u, 16-bit units for 16u);
//  - pSrc addresses the first pixel of the source region, pDst the first pixel
//    of the destination region;
//  - rowIndex[k] is the source row of destination row k, relative to the
//    region's first row (its element offset is rowIndex[k] x srcStep);
//  - colOffset[i] is the element offset of destination column i's source column
//    relative to the region's first pixel (the column times the pixel stride);
//  - row buffers hold dstWidth x channelCount values (plus slack).
// The linear and cubic windows have already been moved inside the image by the
// driver; the Lanczos kernels clamp their taps to the image themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipp/IppDefs.h"

// Lanczos window with three lobes sampled every 1/100 pixel: T[i] = L(i / 100).
extern const float resizeLanczosTable[301];

// Six weights per fraction t (taps for the source pixels j - 2 ... j + 3), read
// from resizeLanczosTable with linear interpolation and normalised to sum 1.
void resizeLanczosWeights(const float* fractions, std::ptrdiff_t n, float* weights);

// Copies count 32-bit values; 0, -8 for a null row, -6 for a count below 1.
IppStatus resizeCopyRow(const void* from, void* to, std::ptrdiff_t count);

// Nearest neighbour: rowOffset[k] is the element offset of the source row.
void resizeNearest8uC1(const Ipp8u* pSrc, Ipp8u* pDst, std::ptrdiff_t dstStep, int dstWidth, int dstHeight,
                       const std::ptrdiff_t* rowOffset, const std::ptrdiff_t* colOffset, int channels);
void resizeNearest16uC1(const Ipp16u* pSrc, Ipp16u* pDst, std::ptrdiff_t dstStep, int dstWidth, int dstHeight,
                        const std::ptrdiff_t* rowOffset, const std::ptrdiff_t* colOffset, int channels);
void resizeNearest8uC3(const Ipp8u* pSrc, Ipp8u* pDst, std::ptrdiff_t dstStep, int dstWidth, int dstHeight,
                       const std::ptrdiff_t* rowOffset, const std::ptrdiff_t* colOffset, int channels);
void resizeNearest8uC4(const Ipp8u* pSrc, Ipp8u* pDst, std::ptrdiff_t dstStep, int dstWidth, int dstHeight,
                       const std::ptrdiff_t* rowOffset, const std::ptrdiff_t* colOffset, int channels);

// Linear: rowWeight[k] is the weight of the lower row in 1/16384, colWeight holds
// (w0, w1) per column; two buffers of 16-bit filtered values.
void resizeLinear8uC1(const Ipp8u* pSrc, Ipp8u* pDst, std::ptrdiff_t srcStep, std::ptrdiff_t dstStep, int dstWidth,
                      int dstHeight, const std::ptrdiff_t* rowIndex, const std::ptrdiff_t* colOffset,
                      const Ipp16u* rowWeight, const Ipp16u* colWeight, Ipp16u* bufA, Ipp16u* bufB, int channels,
                      int channelCount);
void resizeLinear16uC1(const Ipp16u* pSrc, Ipp16u* pDst, std::ptrdiff_t srcStep, std::ptrdiff_t dstStep,
                       int dstWidth, int dstHeight, const std::ptrdiff_t* rowIndex, const std::ptrdiff_t* colOffset,
                       const Ipp16u* rowWeight, const Ipp16u* colWeight, Ipp16u* bufA, Ipp16u* bufB, int channels,
                       int channelCount);
void resizeLinear8uCn(const Ipp8u* pSrc, Ipp8u* pDst, std::ptrdiff_t srcStep, std::ptrdiff_t dstStep, int dstWidth,
                      int dstHeight, const std::ptrdiff_t* rowIndex, const std::ptrdiff_t* colOffset,
                      const Ipp16u* rowWeight, const Ipp16u* colWeight, Ipp16u* bufA, Ipp16u* bufB, int channels,
                      int channelCount);

// Cubic: the fractions t of the rows (after the border moves) and the three
// coefficients t + 1, t (t + 1) / 2 and (t - 1) t (t + 1) / 6 of each column's
// fraction followed by the fraction itself, as four tables of dstWidth values
// one after the other; four float buffers.
void resizeCubic8uC1(const Ipp8u* pSrc, Ipp8u* pDst, std::ptrdiff_t srcStep, std::ptrdiff_t dstStep, int dstWidth,
                     int dstHeight, const std::ptrdiff_t* rowIndex, const std::ptrdiff_t* colOffset,
                     const float* rowFraction, const double* colCoef, float* const bufs[4], int channels,
                     int channelCount);
void resizeCubic16uC1(const Ipp16u* pSrc, Ipp16u* pDst, std::ptrdiff_t srcStep, std::ptrdiff_t dstStep, int dstWidth,
                      int dstHeight, const std::ptrdiff_t* rowIndex, const std::ptrdiff_t* colOffset,
                      const float* rowFraction, const double* colCoef, float* const bufs[4], int channels,
                      int channelCount);
void resizeCubic8uCn(const Ipp8u* pSrc, Ipp8u* pDst, std::ptrdiff_t srcStep, std::ptrdiff_t dstStep, int dstWidth,
                     int dstHeight, const std::ptrdiff_t* rowIndex, const std::ptrdiff_t* colOffset,
                     const float* rowFraction, const double* colCoef, float* const bufs[4], int channels,
                     int channelCount);

// Lanczos: colOffset holds the column index j (not multiplied by the stride);
// six weights per row and per column; six float buffers; the region's origin
// and its distances to the image's right and bottom edges; the vertical mode
// flag (yFactor >= 1.0).
void resizeLanczos8uC1(const Ipp8u* pSrc, Ipp8u* pDst, std::ptrdiff_t srcStep, std::ptrdiff_t dstStep, int dstWidth,
                       int dstHeight, const std::ptrdiff_t* rowIndex, const std::ptrdiff_t* colOffset,
                       const float* rowWeights, const float* colWeights, float* const bufs[6], int roiX, int roiY,
                       int colsToEdge, int rowsToEdge, bool verticalMode, int channels, int channelCount);
void resizeLanczos16uC1(const Ipp16u* pSrc, Ipp16u* pDst, std::ptrdiff_t srcStep, std::ptrdiff_t dstStep,
                        int dstWidth, int dstHeight, const std::ptrdiff_t* rowIndex, const std::ptrdiff_t* colOffset,
                        const float* rowWeights, const float* colWeights, float* const bufs[6], int roiX, int roiY,
                        int colsToEdge, int rowsToEdge, bool verticalMode, int channels, int channelCount);
void resizeLanczos8uCn(const Ipp8u* pSrc, Ipp8u* pDst, std::ptrdiff_t srcStep, std::ptrdiff_t dstStep, int dstWidth,
                       int dstHeight, const std::ptrdiff_t* rowIndex, const std::ptrdiff_t* colOffset,
                       const float* rowWeights, const float* colWeights, float* const bufs[6], int roiX, int roiY,
                       int colsToEdge, int rowsToEdge, bool verticalMode, int channels, int channelCount);

// Counts horizontal filterings of source rows (tests check that no source row is
// filtered twice in one call); only counted when enabled.
namespace resize_stats {
void EnableRowCounting(bool on);
std::uint64_t FilteredRows();
}  // namespace resize_stats
