#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// A window of the program's own procedure carrying what the real set-up chain makes on it: the
// pbuffer with its context current, the scene's state and texture, and the image. Everything is
// released by the real teardown.
class RenderingTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// One BGRA frame, top row first, as the image holds it before premultiplication.
struct Frame {
    std::vector<uint8_t> bytes;

    const uint8_t* At(int x, int y) const;
    uint8_t* At(int x, int y);
    bool Opaque(int x, int y) const;
};

// Draws the scene with timeGetTime fixed at `clockMs` and transfers it into the image.
Frame DrawFrameAt(uint32_t clockMs);
