#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "app/window.h"
#include "compose/image.h"
#include "render/pbuffer.h"
#include "render/scene.h"
#include "support/import_hook.h"
#include "support/message_boxes.h"
#include "support/test_window.h"

DECLARE_IMPORT(PeekMessageW);
DECLARE_IMPORT(DispatchMessageW);
DECLARE_IMPORT(ShowWindow);
DECLARE_IMPORT(glReadPixels);
DECLARE_IMPORT(CreateDIBSection);
DECLARE_IMPORT(wglDeleteContext);
DECLARE_IMPORT(DeleteDC);
DECLARE_IMPORT(ReleaseDC);

namespace {

const UINT BURST_FIRST = WM_APP + 1;
const int BURST_SIZE = 6;
const UINT AFTER_QUIT = WM_APP + 100;

// What the loop did, in order: "F" for a frame read back, the message number for a dispatch.
std::vector<std::string> g_events;
int g_framesSeen;
int g_releases;

decltype(PeekMessageW)* g_realPeek;
decltype(DispatchMessageW)* g_realDispatch;
decltype(glReadPixels)* g_realReadPixels;
decltype(wglDeleteContext)* g_realDeleteContext;
decltype(DeleteDC)* g_realDeleteDC;
decltype(ReleaseDC)* g_realReleaseDC;

// After three frames: a burst of messages. Three frames after the burst: WM_QUIT with more
// messages queued behind it.
BOOL WINAPI ScriptedPeek(LPMSG pMsg, HWND hWnd, UINT first, UINT last, UINT remove)
{
    static int stage = 0;
    if (stage == 0 && g_framesSeen == 3) {
        for (int i = 0; i < BURST_SIZE; ++i)
            PostMessageW(g_hWnd, BURST_FIRST + i, 0, 0);
        stage = 1;
    } else if (stage == 1 && g_framesSeen == 6) {
        PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
        for (int i = 0; i < 3; ++i)
            PostMessageW(g_hWnd, AFTER_QUIT, 0, 0);
        stage = 2;
    }
    return g_realPeek(pMsg, hWnd, first, last, remove);
}

LRESULT WINAPI RecordingDispatch(const MSG* pMsg)
{
    if (pMsg->message >= WM_APP)
        g_events.push_back(std::to_string(pMsg->message));
    return g_realDispatch(pMsg);
}

void WINAPI RecordingReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                                GLenum type, GLvoid* pPixels)
{
    ++g_framesSeen;
    g_events.push_back("F");
    g_realReadPixels(x, y, w, h, format, type, pPixels);
}

BOOL WINAPI NeverShow(HWND, int)
{
    ADD_FAILURE() << "the window was shown";
    return FALSE;
}

HBITMAP WINAPI FailingCreateDIBSection(HDC, const BITMAPINFO*, UINT, void** ppBits, HANDLE, DWORD)
{
    *ppBits = nullptr;
    return nullptr;
}

BOOL WINAPI CountingDeleteContext(HGLRC hRC)
{
    ++g_releases;
    return g_realDeleteContext(hRC);
}

BOOL WINAPI CountingDeleteDC(HDC hDC)
{
    ++g_releases;
    return g_realDeleteDC(hDC);
}

int WINAPI CountingReleaseDC(HWND hWnd, HDC hDC)
{
    ++g_releases;
    return g_realReleaseDC(hWnd, hDC);
}

int RunWinMain()
{
    return WinMain(GetModuleHandleW(nullptr), nullptr, const_cast<char*>(""), SW_SHOWNORMAL);
}

bool ClassIsRegistered()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    return GetClassInfoExW(GetModuleHandleW(nullptr), L"VitreonClass", &windowClass) != 0;
}

void ExpectEverythingReleased()
{
    EXPECT_EQ(g_checkerTexture, 0u);
    EXPECT_EQ(g_hDC, nullptr);
    EXPECT_EQ(g_hRC, nullptr);
    EXPECT_EQ(g_pbuffer.hPBuffer, nullptr);
    EXPECT_EQ(g_pbuffer.hDC, nullptr);
    EXPECT_EQ(g_pbuffer.hRC, nullptr);
    EXPECT_EQ(g_image.hBitmap, nullptr);
    EXPECT_EQ(g_image.hdc, nullptr);
    EXPECT_EQ(g_image.pPixels, nullptr);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_FALSE(ClassIsRegistered());
}

} // namespace

TEST(MainLoop, MessagesWinOverFramesAndQuitEndsTheLoopAtOnce)
{
    HOOK_IMPORT(peek, PeekMessageW, ScriptedPeek);
    HOOK_IMPORT(dispatch, DispatchMessageW, RecordingDispatch);
    HOOK_IMPORT(readPixels, glReadPixels, RecordingReadPixels);
    g_realPeek = peek.Original();
    g_realDispatch = dispatch.Original();
    g_realReadPixels = readPixels.Original();

    EXPECT_EQ(RunWinMain(), 0);

    std::vector<std::string> expected = {"F", "F", "F"};
    for (int i = 0; i < BURST_SIZE; ++i)
        expected.push_back(std::to_string(BURST_FIRST + i));
    expected.insert(expected.end(), {"F", "F", "F"});
    EXPECT_EQ(g_events, expected) << "the burst is handled one message per pass before the next "
                                     "frame, and nothing queued behind WM_QUIT is dispatched";

    ExpectEverythingReleased();
    EXPECT_TRUE(CapturedBoxes().empty());
    DrainThreadQueue();
}

TEST(MainLoop, EscapeEndsTheProgramWithZero)
{
    HOOK_IMPORT(readPixels, glReadPixels, RecordingReadPixels);
    g_realReadPixels = readPixels.Original();
    struct EscAfterFrames {
        static BOOL WINAPI Peek(LPMSG pMsg, HWND hWnd, UINT first, UINT last, UINT remove)
        {
            if (g_framesSeen == 5)
                PostMessageW(g_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
            return g_realPeek(pMsg, hWnd, first, last, remove);
        }
    };
    HOOK_IMPORT(peek, PeekMessageW, EscAfterFrames::Peek);
    g_realPeek = peek.Original();

    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_GE(g_framesSeen, 5);
    EXPECT_EQ(g_hWnd, nullptr);
    ExpectEverythingReleased();
}

TEST(MainLoop, FailedSetUpNeverShowsTheWindowAndReleasesEverything)
{
    HOOK_IMPORT(show, ShowWindow, NeverShow);
    HOOK_IMPORT(dib, CreateDIBSection, FailingCreateDIBSection);
    HOOK_IMPORT(deleteContext, wglDeleteContext, CountingDeleteContext);
    HOOK_IMPORT(deleteDC, DeleteDC, CountingDeleteDC);
    HOOK_IMPORT(releaseDC, ReleaseDC, CountingReleaseDC);
    g_realDeleteContext = deleteContext.Original();
    g_realDeleteDC = deleteDC.Original();
    g_realReleaseDC = releaseDC.Original();

    EXPECT_EQ(RunWinMain(), 0);
    ExpectEverythingReleased();
    EXPECT_TRUE(CapturedBoxes().empty()) << "an image failure is silent";

    const int releasesAfterFirst = g_releases;
    EXPECT_GT(releasesAfterFirst, 0);
    RunTeardown();
    EXPECT_EQ(g_releases, releasesAfterFirst) << "a second teardown releases nothing";
    ExpectEverythingReleased();
    DrainThreadQueue();
}
