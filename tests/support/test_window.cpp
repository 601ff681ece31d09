/*
 * Creates and destroys a hidden window driven by the program's WindowProc, runs WinMain, and
 * empties the thread's message queue so that nothing left over reaches a later test.
 */
#include "support/test_window.h"

#include "app/window.h"
#include "common/frame.h"

// Differs from VitreonClass, so a test window does not count in WindowClassIsRegistered.
static const wchar_t TEST_CLASS_NAME[] = L"VitreonTestClass";

HWND CreateTestWindow()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = TEST_CLASS_NAME;
    RegisterClassExW(&windowClass);
    return CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST, TEST_CLASS_NAME, L"Vitreon Demo",
                           WS_POPUP, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

void DestroyTestWindow(HWND hWnd)
{
    if (IsWindow(hWnd))
        DestroyWindow(hWnd);
    // A WM_QUIT left queued here would end the next message loop on this thread.
    DrainThreadQueue();
    // Succeeds only once no window of the class remains, hence after DestroyWindow.
    UnregisterClassW(TEST_CLASS_NAME, GetModuleHandleW(nullptr));
}

int RunWinMain()
{
    return WinMain(GetModuleHandleW(nullptr), nullptr, const_cast<char*>(""), SW_SHOWNORMAL);
}

bool WindowClassIsRegistered()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    return GetClassInfoExW(GetModuleHandleW(nullptr), L"VitreonClass", &windowClass) != 0;
}

int DrainThreadQueue()
{
    int quitCode = -1;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            quitCode = static_cast<int>(msg.wParam);
    }
    return quitCode;
}
