#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include <GL/gl.h>

#include "app/main.h"
#include "app/window.h"
#include "support/import_hook.h"
#include "support/message_boxes.h"
#include "support/platform_watch.h"
#include "support/test_window.h"

DECLARE_IMPORT(PeekMessageW);
DECLARE_IMPORT(DispatchMessageW);
DECLARE_IMPORT(glReadPixels);

namespace {

const UINT BURST_FIRST = WM_APP + 1;
const UINT BURST_SIZE = 6;
const UINT AFTER_QUIT = WM_APP + 100;

// What the loop did, in order: "F" for a frame read back, the message number for a dispatch.
std::vector<std::string> g_events;
int g_framesSeen;

decltype(PeekMessageW)* g_realPeek;
decltype(DispatchMessageW)* g_realDispatch;
decltype(glReadPixels)* g_realReadPixels;

// After three frames: a burst of messages. Three frames after the burst: WM_QUIT with more
// messages queued behind it.
BOOL WINAPI ScriptedPeek(LPMSG pMsg, HWND hWnd, UINT first, UINT last, UINT remove)
{
    static int stage = 0;
    if (stage == 0 && g_framesSeen == 3) {
        for (UINT i = 0; i < BURST_SIZE; ++i)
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

// Asked of the platform, not of the program's handles: a teardown that forgets a handle without
// releasing it leaves it standing there.
void ExpectEverythingReleased()
{
    EXPECT_EQ(LedgerProblems(), "");
    EXPECT_EQ(PlatformLeftovers(), "");
    EXPECT_FALSE(WindowClassIsRegistered());
}

} // namespace

TEST(MainLoop, MessagesWinOverFramesAndQuitEndsTheLoopAtOnce)
{
    PlatformWatch watch;
    LetTheLoopRun();
    HOOK_IMPORT(peek, PeekMessageW, ScriptedPeek);
    HOOK_IMPORT(dispatch, DispatchMessageW, RecordingDispatch);
    HOOK_IMPORT(readPixels, glReadPixels, RecordingReadPixels);
    g_realPeek = peek.Original();
    g_realDispatch = dispatch.Original();
    g_realReadPixels = readPixels.Original();

    EXPECT_EQ(RunWinMain(), 0);

    std::vector<std::string> expected = {"F", "F", "F"};
    for (UINT i = 0; i < BURST_SIZE; ++i)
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
    PlatformWatch watch;
    LetTheLoopRun();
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
