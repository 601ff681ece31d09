#include "app/main.h"

#include "app/window.h"
#include "common/frame.h"
#include "compose/image.h"
#include "compose/present.h"
#include "render/pbuffer.h"
#include "render/scene.h"

HWND g_hWnd = nullptr;

static const wchar_t WINDOW_CLASS_NAME[] = L"VitreonClass";
static const wchar_t WINDOW_TITLE[] = L"Vitreon Demo";

// Stops at the first link that fails; the failing link has said why, if anything is to be said.
bool RunSetUpChain()
{
    if (!InitGL())
        return false;
    InitScene();
    if (!ImageCreate(g_image, FRAME_WIDTH, FRAME_HEIGHT))
        return false;
    return true;
}

// One frame from the pbuffer to the desktop. Nothing here can stop the loop.
void RunFrameStep()
{
    DrawScene();
    CopyPBufferToImage();
    ImagePreMultAlpha(g_image);
    PresentImage();
    CountFrame();
}

// Each link releases only what it holds, so this is right after any partial set-up and a no-op
// when repeated. The texture must go while the pbuffer's context is still current, and the
// pbuffer before the window's device context.
void RunTeardown()
{
    ReleaseScene();
    ReleaseGL();
    ImageDestroy(g_image);
}

static bool RegisterWindowClass(HINSTANCE hInstance)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = hInstance;
    windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // No background brush: the layered window's pixels come only from UpdateLayeredWindow.
    windowClass.lpszClassName = WINDOW_CLASS_NAME;
    return RegisterClassExW(&windowClass) != 0;
}

// Gives the window back and unregisters the class on the way out of WinMain.
static void DestroyWindowAndClass(HINSTANCE hInstance)
{
    // After Esc the window is already gone; after a failed set-up it still stands, with its
    // timer, and a class cannot be unregistered while a window of it exists.
    if (g_hWnd) {
        if (IsWindow(g_hWnd))
            DestroyWindow(g_hWnd);
        g_hWnd = nullptr;
    }
    UnregisterClassW(WINDOW_CLASS_NAME, hInstance);
}

// Restricts where DLLs come from, creates the window, runs the set-up chain, then draws a frame
// whenever no message waits. Messages always win over frames, and there is no pacing: frames run
// back to back.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int showCommand)
{
    MSG msg = {};

    // opengl32, glu32 and winmm are not KnownDLLs, so Windows would look for them in the exe's
    // own folder first, where a download may have left a file of the same name. They are
    // delay-loaded, and the window's creation is the first to need one (winmm, for the timer
    // resolution), so from here on they come from System32 only.
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return 0;

    if (!RegisterWindowClass(hInstance))
        return 0;

    g_hWnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST, WINDOW_CLASS_NAME, WINDOW_TITLE,
                             WS_POPUP, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, nullptr, nullptr, hInstance,
                             nullptr);
    if (!g_hWnd) {
        UnregisterClassW(WINDOW_CLASS_NAME, hInstance);
        return 0;
    }

    if (!RunSetUpChain()) {
        RunTeardown();
        DestroyWindowAndClass(hInstance);
        return 0;
    }

    ShowWindow(g_hWnd, showCommand);
    UpdateWindow(g_hWnd);

    for (;;) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                break;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            RunFrameStep();
        }
    }

    RunTeardown();
    DestroyWindowAndClass(hInstance);
    return static_cast<int>(msg.wParam);
}
