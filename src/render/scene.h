#pragma once

#include <windows.h>

#include <GL/gl.h>

#include <cstdint>

extern GLuint g_checkerTexture;

// timeGetTime's milliseconds carried on past its wrap at 2^32 (49.7 days): 2^32 ms is no whole
// number of turns, so a 32-bit reading alone would make the cube jump by 105.9 degrees there.
struct SpinClock {
    bool started;
    uint32_t lastReadingMs;
    uint64_t ms;
};

extern SpinClock g_spinClock;

// Reads timeGetTime and returns the 64-bit clock: the first reading itself, then each later
// reading's distance from the one before added on.
uint64_t SpinClockRead();

// The cube's turn in degrees on the 64-bit clock: 20 degrees a second, kept within one turn so
// that it stays smooth at any uptime.
float SpinAngle(uint64_t clockMs);

void InitScene();
void CreateCheckerTexture();
void DrawScene();
void ReleaseScene();
