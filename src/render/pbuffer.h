#pragma once

#include <windows.h>

#include <GL/gl.h>
#include <GL/wglext.h>

// The off-screen surface all drawing goes to, with the context that is current from the end of
// InitGL to ReleaseGL.
struct PBuffer {
    HPBUFFERARB hPBuffer;
    HDC hDC;
    HGLRC hRC;
};

extern HDC g_hDC;
extern HGLRC g_hRC;
extern PBuffer g_pbuffer;

bool InitGL();
bool InitPBuffer();
void ReleaseGL();
