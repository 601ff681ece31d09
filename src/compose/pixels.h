#pragma once

#include <cstddef>
#include <cstdint>

// Pixel work on plain BGRA memory, free of the platform so it can be checked on any buffer.

// Multiplies blue, green and red of each pixel by its alpha, rounding down (c * a / 255 in
// integers); alpha stays as it is.
void PreMultiplyPixels(uint8_t* pPixels, size_t count);

// Copies `rows` rows of `rowBytes` bytes, the last source row first: OpenGL's bottom-up rows
// become a top-down bitmap's.
void CopyRowsFlipped(uint8_t* pDst, ptrdiff_t dstPitch, const uint8_t* pSrc, ptrdiff_t srcPitch,
                     size_t rowBytes, int rows);
