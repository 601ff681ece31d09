/*
 * Fills a caller's buffer with an opaque black and white checkerboard.
 */
#include "render/checker.h"

#include <cstddef>

#include "common/frame.h"

// pTexels must have room for CHECKER_SIZE * CHECKER_SIZE packed texels.
void BuildCheckerTexels(uint8_t* pTexels)
{
    for (int r = 0; r < CHECKER_SIZE; ++r) {
        for (int c = 0; c < CHECKER_SIZE; ++c) {
            // White where the row and column cell indices differ in parity, so texel (0, 0) is
            // black.
            const bool white = (((r >> CHECKER_CELL_SHIFT) ^ (c >> CHECKER_CELL_SHIFT)) & 1) != 0;
            const uint8_t v = white ? 255 : 0;
            uint8_t* pTexel = pTexels + static_cast<ptrdiff_t>(r * CHECKER_SIZE + c) * BGRA_BYTES;
            pTexel[BGRA_BLUE] = v;
            pTexel[BGRA_GREEN] = v;
            pTexel[BGRA_RED] = v;
            pTexel[BGRA_ALPHA] = 255;
        }
    }
}
