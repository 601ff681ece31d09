#include "compose/pixels.h"

#include <emmintrin.h>

#include <cstring>

#include "common/frame.h"

// Both functions run over the whole frame once per frame, so they are written for SSE2, which
// every x86-64 processor has, to cost about what moving the frame's bytes costs.

constexpr size_t PIXELS_PER_VECTOR = sizeof(__m128i) / BGRA_BYTES;
// Eight vectors, two cache lines: long enough that the per-block decision costs little, short
// enough that the cube's edges fall into few blocks.
constexpr size_t BLOCK_VECTORS = 8;
constexpr size_t BLOCK_PIXELS = BLOCK_VECTORS * PIXELS_PER_VECTOR;
constexpr size_t CACHE_LINE_BYTES = 64;
// The bits of _mm_movemask_epi8 that come from the four alpha bytes of a vector.
constexpr int ALPHA_BYTES = 0x8888;

// x / 255 for every 16-bit x, without a division: x * 0x8081 / 2^23 exceeds x / 255 by
// 127x / (255 * 2^23), which is less than 1/255 for x below 2^16, while the fraction of x / 255
// is at most 254/255; rounding down therefore gives the same integer.
static inline __m128i DivideBy255(__m128i x)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

// Premultiplies two pixels widened to 16-bit lanes (blue, green, red, alpha, blue, ...). The
// alpha lanes are multiplied by 255, which the division by 255 turns back into the alpha itself.
static inline __m128i PreMultiplyTwo(__m128i wide)
{
    const __m128i alphaLanes = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    __m128i alpha = _mm_shufflelo_epi16(wide, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
    return DivideBy255(_mm_mullo_epi16(wide, _mm_or_si128(alpha, alphaLanes)));
}

static inline __m128i PreMultiplyFour(__m128i pixels)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = PreMultiplyTwo(_mm_unpacklo_epi8(pixels, zero));
    const __m128i high = PreMultiplyTwo(_mm_unpackhi_epi8(pixels, zero));
    return _mm_packus_epi16(low, high);
}

// For alphas of 0 and 255 only: c * 0 / 255 is 0 and c * 255 / 255 is c, so each pixel is
// masked by its alpha byte spread over all four bytes by the arithmetic shift.
static inline __m128i PreMultiplyFourOpaqueOrClear(__m128i pixels)
{
    return _mm_and_si128(pixels, _mm_srai_epi32(pixels, 24));
}

// Every pixel opaque, or every byte zero as where a frame was cleared: the premultiply leaves such
// a block as it is. Both are judged together, so that in a frame of the cube only the blocks on
// its edges go further.
static inline bool Unchanged(const __m128i (&block)[BLOCK_VECTORS])
{
    __m128i all = block[0];
    __m128i any = block[0];
    for (size_t k = 1; k < BLOCK_VECTORS; ++k) {
        all = _mm_and_si128(all, block[k]);
        any = _mm_or_si128(any, block[k]);
    }
    const int opaqueBytes = _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1)));
    const int zeroBytes = _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128()));
    return ((opaqueBytes & ALPHA_BYTES) == ALPHA_BYTES) | (zeroBytes == 0xFFFF);
}

// Adding 1 to the alpha byte (its carry leaves the pixel) makes 0 into 1 and 255 into 0, and
// every other alpha into a value with a bit above the lowest one set.
static inline bool AllOpaqueOrClear(const __m128i (&block)[BLOCK_VECTORS])
{
    const __m128i alphaOne = _mm_set1_epi32(0x01000000);
    __m128i any = _mm_add_epi32(block[0], alphaOne);
    for (size_t k = 1; k < BLOCK_VECTORS; ++k)
        any = _mm_or_si128(any, _mm_add_epi32(block[k], alphaOne));
    const __m128i highAlphaBits = _mm_set1_epi32(static_cast<int>(0xFE000000));
    const __m128i stray = _mm_and_si128(any, highAlphaBits);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(stray, _mm_setzero_si128())) == 0xFFFF;
}

// A frame of the cube has only alphas of 0 and 255: inside the cube and around it whole blocks
// are left as they are, and the blocks on its edges take the masking path. Only alphas in
// between, which no frame of the cube has, take the arithmetic.
void PreMultiplyPixels(uint8_t* pPixels, size_t count)
{
    for (; count >= BLOCK_PIXELS; count -= BLOCK_PIXELS, pPixels += BLOCK_PIXELS * BGRA_BYTES) {
        __m128i* pBlock = reinterpret_cast<__m128i*>(pPixels);
        __m128i block[BLOCK_VECTORS];
        for (size_t k = 0; k < BLOCK_VECTORS; ++k)
            block[k] = _mm_loadu_si128(pBlock + k);

        if (Unchanged(block))
            continue;
        if (AllOpaqueOrClear(block)) {
            for (size_t k = 0; k < BLOCK_VECTORS; ++k)
                _mm_storeu_si128(pBlock + k, PreMultiplyFourOpaqueOrClear(block[k]));
        } else {
            for (size_t k = 0; k < BLOCK_VECTORS; ++k)
                _mm_storeu_si128(pBlock + k, PreMultiplyFour(block[k]));
        }
    }

    for (; count > 0; --count, pPixels += BGRA_BYTES) {
        const unsigned a = pPixels[BGRA_ALPHA];
        pPixels[BGRA_BLUE] = static_cast<uint8_t>(pPixels[BGRA_BLUE] * a / 255);
        pPixels[BGRA_GREEN] = static_cast<uint8_t>(pPixels[BGRA_GREEN] * a / 255);
        pPixels[BGRA_RED] = static_cast<uint8_t>(pPixels[BGRA_RED] * a / 255);
    }
}

// The source is read a row at a time from its last row up, a walk the processor's prefetcher
// does not follow: each row would start with misses. So while one row is copied, the row to be
// copied next is asked for, line by line; the last row asks for itself, which costs nothing.
void CopyRowsFlipped(uint8_t* pDst, ptrdiff_t dstPitch, const uint8_t* pSrc, ptrdiff_t srcPitch,
                     size_t rowBytes, int rows)
{
    const size_t lineBytes = rowBytes - rowBytes % CACHE_LINE_BYTES;
    for (int i = 0; i < rows; ++i) {
        const int srcRow = rows - 1 - i;
        const uint8_t* pFrom = pSrc + srcRow * srcPitch;
        const uint8_t* pNext = srcRow > 0 ? pFrom - srcPitch : pFrom;
        uint8_t* pTo = pDst + i * dstPitch;

        for (size_t offset = 0; offset < lineBytes; offset += CACHE_LINE_BYTES) {
            _mm_prefetch(reinterpret_cast<const char*>(pNext + offset), _MM_HINT_T0);
            const __m128i* pLine = reinterpret_cast<const __m128i*>(pFrom + offset);
            const __m128i v0 = _mm_loadu_si128(pLine);
            const __m128i v1 = _mm_loadu_si128(pLine + 1);
            const __m128i v2 = _mm_loadu_si128(pLine + 2);
            const __m128i v3 = _mm_loadu_si128(pLine + 3);
            __m128i* pOut = reinterpret_cast<__m128i*>(pTo + offset);
            _mm_storeu_si128(pOut, v0);
            _mm_storeu_si128(pOut + 1, v1);
            _mm_storeu_si128(pOut + 2, v2);
            _mm_storeu_si128(pOut + 3, v3);
        }
        if (lineBytes < rowBytes)
            memcpy(pTo + lineBytes, pFrom + lineBytes, rowBytes - lineBytes);
    }
}
