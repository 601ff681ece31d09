#include "compose/present.h"

#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "app/main.h"
#include "compose/image.h"
#include "compose/pixels.h"

uint8_t g_readbackPixels[FRAME_BYTES];

// Reads the pbuffer back and turns it right way up into the image.
void CopyPBufferToImage()
{
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, FRAME_WIDTH, FRAME_HEIGHT, GL_BGRA, GL_UNSIGNED_BYTE, g_readbackPixels);
    CopyRowsFlipped(g_image.pPixels, g_image.pitch, g_readbackPixels, FRAME_PITCH, FRAME_PITCH,
                    FRAME_HEIGHT);
}

// Hands the premultiplied image to the window manager at the window's current screen position,
// so a window the user has dragged is drawn where it now is. A frame the platform refuses is
// simply not seen.
void PresentImage()
{
    HDC hWindowDC = GetDC(g_hWnd);
    if (!hWindowDC)
        return;

    SIZE size = {g_image.width, g_image.height};
    POINT source = {0, 0};
    POINT destination = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};

    HGDIOBJ hPrevious = SelectObject(g_image.hdc, g_image.hBitmap);
    ClientToScreen(g_hWnd, &destination);
    UpdateLayeredWindow(g_hWnd, hWindowDC, &destination, &size, g_image.hdc, &source, 0, &blend,
                        ULW_ALPHA);
    SelectObject(g_image.hdc, hPrevious);
    ReleaseDC(g_hWnd, hWindowDC);
}
