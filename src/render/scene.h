#pragma once

#include <windows.h>

#include <GL/gl.h>

#include <cstdint>

extern GLuint g_checkerTexture;

// The cube's turn in degrees at a clock reading in milliseconds: 20 degrees a second, kept
// within one turn so it stays smooth at any uptime.
float SpinAngle(uint32_t clockMs);

void InitScene();
void CreateCheckerTexture();
void DrawScene();
void ReleaseScene();
