#include "render/pbuffer.h"

#include "app/main.h"
#include "common/frame.h"
#include "render/error_box.h"
#include "render/wgl_extensions.h"

HDC g_hDC = nullptr;
HGLRC g_hRC = nullptr;
PBuffer g_pbuffer = {};

// clang-format off: the two attribute lists read as tables.
// The window's own format only has to let a bootstrap context exist; nothing is drawn to it.
static const PIXELFORMATDESCRIPTOR WINDOW_PIXEL_FORMAT = {
    sizeof(PIXELFORMATDESCRIPTOR),            // nSize
    1,                                        // nVersion
    PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL,  // dwFlags: single-buffered
    PFD_TYPE_RGBA,                            // iPixelType
    24,                                       // cColorBits
    0, 0, 0, 0, 0, 0,                         // colour bits and shifts
    0, 0,                                     // no alpha
    0, 0, 0, 0, 0,                            // no accumulation buffer
    16,                                       // cDepthBits
    0,                                        // no stencil
    0,                                        // no auxiliary buffers
    PFD_MAIN_PLANE,                           // iLayerType
    0, 0, 0, 0,                               // reserved and masks
};

// Single-buffered, so what is drawn is what is read back with no swap.
static const int PBUFFER_PIXEL_FORMAT[] = {
    WGL_DRAW_TO_PBUFFER_ARB, 1,
    WGL_SUPPORT_OPENGL_ARB,  1,
    WGL_DOUBLE_BUFFER_ARB,   0,
    WGL_RED_BITS_ARB,        8,
    WGL_GREEN_BITS_ARB,      8,
    WGL_BLUE_BITS_ARB,       8,
    WGL_ALPHA_BITS_ARB,      8,
    WGL_DEPTH_BITS_ARB,      16,
    0,
};
// clang-format on

// Gives the window a bootstrap context so the extensions can be looked up, makes the pbuffer,
// then leaves the pbuffer's context current and gives the window's device context back. The
// window's own format and context failures are silent; the pbuffer's show their box.
bool InitGL()
{
    g_hDC = GetDC(g_hWnd);
    if (!g_hDC)
        return false;

    // A format of 0 makes SetPixelFormat fail, so the choice needs no test of its own.
    const int format = ChoosePixelFormat(g_hDC, &WINDOW_PIXEL_FORMAT);
    if (!SetPixelFormat(g_hDC, format, &WINDOW_PIXEL_FORMAT))
        return false;

    g_hRC = wglCreateContext(g_hDC);
    if (!g_hRC)
        return false;
    if (!wglMakeCurrent(g_hDC, g_hRC))
        return false;

    if (!LoadWglExtensions())
        return false;
    if (!InitPBuffer())
        return false;

    wglMakeCurrent(g_hDC, nullptr);
    ReleaseDC(g_hWnd, g_hDC);
    g_hDC = nullptr;

    // Without the pbuffer's context current every frame would draw nothing and present only
    // transparent pixels: an invisible window that no click can reach and no key can close.
    if (!wglMakeCurrent(g_pbuffer.hDC, g_pbuffer.hRC)) {
        ShowErrorBox(L"wglMakeCurrent() failed for PBuffer");
        return false;
    }
    return true;
}

// Chooses the pbuffer's format through the bootstrap context and makes the pbuffer, its device
// context and its rendering context.
bool InitPBuffer()
{
    // When nothing matches the call may still succeed; the format then stays 0 and the pbuffer
    // creation below is what fails and reports.
    int format = 0;
    UINT formatCount = 0;
    if (!g_wgl.wglChoosePixelFormatARB(g_hDC, PBUFFER_PIXEL_FORMAT, nullptr, 1, &format,
                                       &formatCount)) {
        ShowErrorBox(L"wglChoosePixelFormatARB() failed");
        return false;
    }

    g_pbuffer.hPBuffer =
        g_wgl.wglCreatePbufferARB(g_hDC, format, FRAME_WIDTH, FRAME_HEIGHT, nullptr);
    if (!g_pbuffer.hPBuffer) {
        ShowErrorBox(L"wglCreatePbufferARB() failed");
        return false;
    }

    g_pbuffer.hDC = g_wgl.wglGetPbufferDCARB(g_pbuffer.hPBuffer);
    if (!g_pbuffer.hDC) {
        ShowErrorBox(L"wglGetPbufferDCARB() failed");
        return false;
    }

    g_pbuffer.hRC = wglCreateContext(g_pbuffer.hDC);
    if (!g_pbuffer.hRC) {
        ShowErrorBox(L"wglCreateContext() failed for PBuffer");
        return false;
    }
    return true;
}

// Releases the pbuffer with its contexts, then the bootstrap context and the window's device
// context: correct after InitGL stopped at any step, and a no-op when repeated.
void ReleaseGL()
{
    if (g_pbuffer.hPBuffer) {
        // Deleting the current context leaves no context current.
        if (g_pbuffer.hRC)
            wglDeleteContext(g_pbuffer.hRC);
        if (g_pbuffer.hDC)
            g_wgl.wglReleasePbufferDCARB(g_pbuffer.hPBuffer, g_pbuffer.hDC);
        g_wgl.wglDestroyPbufferARB(g_pbuffer.hPBuffer);
        g_pbuffer.hRC = nullptr;
        g_pbuffer.hDC = nullptr;
        g_pbuffer.hPBuffer = nullptr;
    }
    if (g_hRC) {
        if (g_hDC)
            wglMakeCurrent(g_hDC, nullptr);
        wglDeleteContext(g_hRC);
        g_hRC = nullptr;
    }
    if (g_hDC) {
        ReleaseDC(g_hWnd, g_hDC);
        g_hDC = nullptr;
    }
}
