// Presents a grey checkerboard in a layered window the way vitreon.exe presents its frames:
// GetDC, UpdateLayeredWindow with per-pixel alpha at the window's screen position, ReleaseDC,
// back to back. It imports no OpenGL, so whatever a screenshot shows wrong in it is the
// presentation's alone. Every pixel is opaque and one of two greys, never black, and each frame
// shifts the checks by a pixel, so that every present changes the picture.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

static const int WINDOW_SIZE = 256;
static const int CHECK = 32;
static const uint32_t DARK = 0xff505050u;
static const uint32_t LIGHT = 0xffb0b0b0u;

static LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

// BGRA of frame n, top row first.
static void DrawFrame(uint32_t* pPixels, int n)
{
    for (int y = 0; y < WINDOW_SIZE; ++y)
        for (int x = 0; x < WINDOW_SIZE; ++x)
            pPixels[y * WINDOW_SIZE + x] = ((x + n) / CHECK + y / CHECK) % 2 ? LIGHT : DARK;
}

// Hands the image to the window manager, as vitreon.exe's PresentImage does.
static void Present(HWND hWnd, HDC hImageDC)
{
    HDC hWindowDC = GetDC(hWnd);
    if (!hWindowDC)
        return;
    SIZE size = {WINDOW_SIZE, WINDOW_SIZE};
    POINT source = {0, 0};
    POINT destination = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ClientToScreen(hWnd, &destination);
    UpdateLayeredWindow(hWnd, hWindowDC, &destination, &size, hImageDC, &source, 0, &blend,
                        ULW_ALPHA);
    ReleaseDC(hWnd, hWindowDC);
}

// Shows the window at the top-left corner of the screen and presents frames until it is closed.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = hInstance;
    windowClass.lpszClassName = L"LayeredCheckerClass";
    if (!RegisterClassExW(&windowClass))
        return 2;
    HWND hWnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST, windowClass.lpszClassName,
                                L"Layered checker", WS_POPUP, 0, 0, WINDOW_SIZE, WINDOW_SIZE,
                                nullptr, nullptr, hInstance, nullptr);
    if (!hWnd)
        return 2;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = WINDOW_SIZE;
    info.bmiHeader.biHeight = -WINDOW_SIZE;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC hImageDC = CreateCompatibleDC(nullptr);
    void* pBits = nullptr;
    HBITMAP hBitmap =
        hImageDC ? CreateDIBSection(hImageDC, &info, DIB_RGB_COLORS, &pBits, nullptr, 0) : nullptr;
    if (!hBitmap) {
        if (hImageDC)
            DeleteDC(hImageDC);
        return 2;
    }
    HGDIOBJ hPrevious = SelectObject(hImageDC, hBitmap);
    ShowWindow(hWnd, SW_SHOWNORMAL);

    MSG msg = {};
    for (int n = 0;; ++n) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                break;
            DispatchMessageW(&msg);
            continue;
        }
        // GDI must have finished with the bitmap before its pixels are written.
        GdiFlush();
        DrawFrame(static_cast<uint32_t*>(pBits), n % (2 * CHECK));
        Present(hWnd, hImageDC);
    }

    SelectObject(hImageDC, hPrevious);
    DeleteObject(hBitmap);
    DeleteDC(hImageDC);
    UnregisterClassW(windowClass.lpszClassName, hInstance);
    return static_cast<int>(msg.wParam);
}
