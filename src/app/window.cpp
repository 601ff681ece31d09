#include "app/window.h"

#include <climits>
#include <cwchar>
#include <mmsystem.h>

int g_frameCount = 0;
wchar_t g_fpsText[FPS_TEXT_CHARS] = {};

// The count only grows while the timer is silent (if SetTimer failed, say), and a program left
// running for years must not overflow it: it stops at the largest value it can show.
void CountFrame()
{
    if (g_frameCount < INT_MAX)
        ++g_frameCount;
}

// Holds the system timer at 1 ms for the rotation clock and starts the frame-rate tick.
static LRESULT OnCreate(HWND hWnd)
{
    // The check's pattern for C's time() also takes in this name. A refused period only makes
    // the turn less smooth, so there is nothing to do about it.
    timeBeginPeriod(1); // NOLINT(cert-err33-c)
    SetTimer(hWnd, FPS_TIMER_ID, FPS_TIMER_PERIOD_MS, nullptr);
    return 0;
}

// Undoes OnCreate and ends the message loop with exit code 0.
static LRESULT OnDestroy(HWND hWnd)
{
    KillTimer(hWnd, FPS_TIMER_ID);
    timeEndPeriod(1); // NOLINT(cert-err33-c): as for timeBeginPeriod in OnCreate
    PostQuitMessage(0);
    return 0;
}

// Esc closes the window; every other key gets the default handling.
static LRESULT OnKeyDown(HWND hWnd, WPARAM wParam, LPARAM lParam)
{
    if (wParam != VK_ESCAPE)
        return DefWindowProcW(hWnd, WM_KEYDOWN, wParam, lParam);
    SendMessageW(hWnd, WM_CLOSE, 0, 0);
    return 0;
}

// Shows the frames presented since the previous tick, then starts counting afresh. Any timer id
// counts as the tick: the window has only the one. A text that could not be formatted is not
// shown, as the buffer's contents are then undefined.
static LRESULT OnTimer(HWND hWnd)
{
    if (swprintf(g_fpsText, FPS_TEXT_CHARS, L"%d FPS", g_frameCount) >= 0)
        SetWindowTextW(hWnd, g_fpsText);
    g_frameCount = 0;
    return 0;
}

// The window procedure is a dispatch list. Answering HTCAPTION everywhere makes the whole window
// its own title bar, so the platform drags it from any pixel the mouse can reach.
LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return OnCreate(hWnd);
    case WM_DESTROY:
        return OnDestroy(hWnd);
    case WM_NCHITTEST:
        return HTCAPTION;
    case WM_KEYDOWN:
        return OnKeyDown(hWnd, wParam, lParam);
    case WM_TIMER:
        return OnTimer(hWnd);
    default:
        return DefWindowProcW(hWnd, message, wParam, lParam);
    }
}
