#pragma once

#include <cstdint>

#include "common/frame.h"

// One frame as OpenGL reads it back: BGRA, rows packed, bottom row first.
extern uint8_t g_readbackPixels[FRAME_BYTES];

void CopyPBufferToImage();
void PresentImage();
