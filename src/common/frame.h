#pragma once

// The one frame size: window, pbuffer, viewport, read-back, staging buffer and image.
constexpr int FRAME_WIDTH = 256;
constexpr int FRAME_HEIGHT = 256;

// Every pixel the program handles is 4 bytes in memory order blue, green, red, alpha: the order
// of GL_BGRA with GL_UNSIGNED_BYTE and of a 32-bit BI_RGB DIB section.
constexpr int BGRA_BLUE = 0;
constexpr int BGRA_GREEN = 1;
constexpr int BGRA_RED = 2;
constexpr int BGRA_ALPHA = 3;
constexpr int BGRA_BYTES = 4;

constexpr int FRAME_PITCH = FRAME_WIDTH * BGRA_BYTES;
constexpr int FRAME_BYTES = FRAME_PITCH * FRAME_HEIGHT;
