#pragma once

#include <cstdint>

// The checkerboard on every face: 64 x 64 BGRA texels in cells of 8 x 8, row 0 (t = 0) first.
constexpr int CHECKER_SIZE = 64;
constexpr int CHECKER_CELL_SHIFT = 3;
constexpr int CHECKER_BYTES = CHECKER_SIZE * CHECKER_SIZE * 4;

// Fills pTexels (CHECKER_BYTES long) with opaque black and white cells, cell (0, 0) black.
void BuildCheckerTexels(uint8_t* pTexels);
