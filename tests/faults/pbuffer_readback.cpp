// Clears a single-buffered 256 x 256 pbuffer, of the format vitreon.exe asks for, to one colour
// and reads it back, as vitreon.exe reads each frame, with no flush between. It prints how many
// pixels came back as cleared, then lets the pbuffer go as vitreon.exe does at exit: releasing
// its context is the first flush of the front buffer to the X server, which Wine at screen depth
// 24 fails, and Xlib then ends the process with exit code 1. Its own exit codes: 0 when every
// pixel came back, 3 when some did not, 2 when a pbuffer could not be had.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/wglext.h>

#include <cstdint>
#include <cstdio>
#include <vector>

static const int PBUFFER_SIZE = 256;
// BGRA bytes of the clear colour: 0.25, 0.5, 0.75 and opaque, each exact in 8 bits.
static const uint8_t CLEARED[4] = {0xbf, 0x80, 0x40, 0xff};

// clang-format off: the attribute lists are packed, each a few lines.
static const PIXELFORMATDESCRIPTOR WINDOW_PIXEL_FORMAT = {
    sizeof(PIXELFORMATDESCRIPTOR), 1, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL, PFD_TYPE_RGBA,
    24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, PFD_MAIN_PLANE, 0, 0, 0, 0,
};

static const int PBUFFER_PIXEL_FORMAT[] = {
    WGL_DRAW_TO_PBUFFER_ARB, 1, WGL_SUPPORT_OPENGL_ARB, 1, WGL_DOUBLE_BUFFER_ARB, 0,
    WGL_RED_BITS_ARB, 8, WGL_GREEN_BITS_ARB, 8, WGL_BLUE_BITS_ARB, 8, WGL_ALPHA_BITS_ARB, 8,
    WGL_DEPTH_BITS_ARB, 16, 0,
};
// clang-format on

template <typename Proc>
static Proc LookUp(const char* name)
{
    using AnyFunction = void (*)();
    return reinterpret_cast<Proc>(reinterpret_cast<AnyFunction>(wglGetProcAddress(name)));
}

// The count of pixels that read back as the clear colour, or -1 when no pbuffer could be had.
// Everything it takes is given back in reverse order before it returns.
static int ClearAndReadBack(HDC hWindowDC)
{
    const int windowFormat = ChoosePixelFormat(hWindowDC, &WINDOW_PIXEL_FORMAT);
    if (!SetPixelFormat(hWindowDC, windowFormat, &WINDOW_PIXEL_FORMAT))
        return -1;
    HGLRC hBootstrapRC = wglCreateContext(hWindowDC);
    if (!hBootstrapRC)
        return -1;
    if (!wglMakeCurrent(hWindowDC, hBootstrapRC)) {
        wglDeleteContext(hBootstrapRC);
        return -1;
    }
    const auto choose = LookUp<PFNWGLCHOOSEPIXELFORMATARBPROC>("wglChoosePixelFormatARB");
    const auto create = LookUp<PFNWGLCREATEPBUFFERARBPROC>("wglCreatePbufferARB");
    const auto getDC = LookUp<PFNWGLGETPBUFFERDCARBPROC>("wglGetPbufferDCARB");
    const auto releaseDC = LookUp<PFNWGLRELEASEPBUFFERDCARBPROC>("wglReleasePbufferDCARB");
    const auto destroy = LookUp<PFNWGLDESTROYPBUFFERARBPROC>("wglDestroyPbufferARB");
    int format = 0;
    UINT formats = 0;
    HPBUFFERARB hPBuffer = nullptr;
    if (choose && create && getDC && releaseDC && destroy &&
        choose(hWindowDC, PBUFFER_PIXEL_FORMAT, nullptr, 1, &format, &formats) && formats)
        hPBuffer = create(hWindowDC, format, PBUFFER_SIZE, PBUFFER_SIZE, nullptr);
    HDC hPBufferDC = hPBuffer ? getDC(hPBuffer) : nullptr;
    HGLRC hPBufferRC = hPBufferDC ? wglCreateContext(hPBufferDC) : nullptr;

    int cleared = -1;
    if (hPBufferRC && wglMakeCurrent(hPBufferDC, hPBufferRC)) {
        std::vector<uint8_t> pixels(PBUFFER_SIZE * PBUFFER_SIZE * 4);
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, PBUFFER_SIZE, PBUFFER_SIZE, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        cleared = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            cleared += pixels[i] == CLEARED[0] && pixels[i + 1] == CLEARED[1] &&
                       pixels[i + 2] == CLEARED[2] && pixels[i + 3] == CLEARED[3];
    }
    // What follows may end the process from inside the driver: the count must be out first.
    if (cleared >= 0)
        std::printf("%d of %d pixels read back as cleared\n", cleared, PBUFFER_SIZE * PBUFFER_SIZE);
    std::fflush(stdout);

    if (hPBufferRC)
        wglDeleteContext(hPBufferRC);
    if (hPBufferDC)
        releaseDC(hPBuffer, hPBufferDC);
    if (hPBuffer)
        destroy(hPBuffer);
    wglMakeCurrent(hWindowDC, nullptr);
    wglDeleteContext(hBootstrapRC);
    return cleared;
}

int main()
{
    HWND hWnd = CreateWindowExW(0, L"STATIC", L"Pbuffer read-back", WS_POPUP, 0, 0, 16, 16, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hWnd)
        return 2;
    HDC hWindowDC = GetDC(hWnd);
    const int cleared = hWindowDC ? ClearAndReadBack(hWindowDC) : -1;
    if (hWindowDC)
        ReleaseDC(hWnd, hWindowDC);
    DestroyWindow(hWnd);
    if (cleared < 0)
        return 2;
    return cleared == PBUFFER_SIZE * PBUFFER_SIZE ? 0 : 3;
}
