#include "compose/pixels.h"

#include <cstring>

#include "common/frame.h"

void PreMultiplyPixels(uint8_t* pPixels, size_t count)
{
    for (size_t i = 0; i < count; ++i, pPixels += BGRA_BYTES) {
        const unsigned a = pPixels[BGRA_ALPHA];
        pPixels[BGRA_BLUE] = static_cast<uint8_t>(pPixels[BGRA_BLUE] * a / 255);
        pPixels[BGRA_GREEN] = static_cast<uint8_t>(pPixels[BGRA_GREEN] * a / 255);
        pPixels[BGRA_RED] = static_cast<uint8_t>(pPixels[BGRA_RED] * a / 255);
    }
}

void CopyRowsFlipped(uint8_t* pDst, ptrdiff_t dstPitch, const uint8_t* pSrc, ptrdiff_t srcPitch,
                     size_t rowBytes, int rows)
{
    for (int i = 0; i < rows; ++i)
        memcpy(pDst + i * dstPitch, pSrc + (rows - 1 - i) * srcPitch, rowBytes);
}
