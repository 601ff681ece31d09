#include <gtest/gtest.h>

#include <ostream>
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
DECLARE_IMPORT(DefWindowProcW);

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

void WINAPI RecordingReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,
                                GLvoid* pPixels)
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

namespace {

// A way a user closes the window, as the platform delivers it to the window with the focus, and
// whether the platform's default handling must see it as delivered: Esc is the program's own to
// handle, while Alt+F4 and the system command SC_CLOSE it becomes (by Microsoft's documentation;
// a taskbar's Close is expected to send it too) are the platform's, whose default handling closes
// the window.
struct CloseRequest {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool toDefaultHandling;
};

void PrintTo(const CloseRequest& request, std::ostream* pOut)
{
    *pOut << request.name;
}

// The key messages' lParams are a real press: a repeat count of 1, the key's scan code, and for
// Alt+F4 the context code (bit 29) that says Alt is held.
const CloseRequest CLOSE_REQUESTS[] = {
    {"Escape", WM_KEYDOWN, VK_ESCAPE, 0x00010001, false},
    {"AltF4", WM_SYSKEYDOWN, VK_F4, 0x203E0001, true},
    {"CloseCommand", WM_SYSCOMMAND, SC_CLOSE, 0, true},
};

// Frames drawn after the request before the test gives up on it, and the code it then ends the
// loop with. Messages win over frames, so a request that closes the window draws none.
const int FRAMES_BEFORE_GIVING_UP = 100;
const int GAVE_UP = 99;

const CloseRequest* g_pRequest;
int g_framesAtRequest;
bool g_defaultHandlingSawRequest;
decltype(DefWindowProcW)* g_realDefWindowProc;

// Delivers the request once five frames are drawn, as a user acts on a running program.
BOOL WINAPI RequestCloseAfterFrames(LPMSG pMsg, HWND hWnd, UINT first, UINT last, UINT remove)
{
    if (g_framesAtRequest == 0 && g_framesSeen == 5) {
        g_framesAtRequest = g_framesSeen;
        PostMessageW(g_hWnd, g_pRequest->message, g_pRequest->wParam, g_pRequest->lParam);
    } else if (g_framesAtRequest != 0 &&
               g_framesSeen == g_framesAtRequest + FRAMES_BEFORE_GIVING_UP) {
        PostQuitMessage(GAVE_UP);
    }
    return g_realPeek(pMsg, hWnd, first, last, remove);
}

LRESULT WINAPI WatchingDefWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == g_pRequest->message && wParam == g_pRequest->wParam &&
        lParam == g_pRequest->lParam)
        g_defaultHandlingSawRequest = true;
    return g_realDefWindowProc(hWnd, message, wParam, lParam);
}

class MainLoopClose : public testing::TestWithParam<CloseRequest> {};

} // namespace

TEST_P(MainLoopClose, EndsTheProgramWithZero)
{
    g_pRequest = &GetParam();
    PlatformWatch watch;
    LetTheLoopRun();
    HOOK_IMPORT(readPixels, glReadPixels, RecordingReadPixels);
    HOOK_IMPORT(peek, PeekMessageW, RequestCloseAfterFrames);
    HOOK_IMPORT(defaultHandling, DefWindowProcW, WatchingDefWindowProc);
    g_realReadPixels = readPixels.Original();
    g_realPeek = peek.Original();
    g_realDefWindowProc = defaultHandling.Original();

    const int code = RunWinMain();
    EXPECT_EQ(code, 0) << (code == GAVE_UP ? "the loop went on drawing after the request" : "");
    EXPECT_EQ(g_framesAtRequest, 5) << "the program ended before the request";
    EXPECT_EQ(g_defaultHandlingSawRequest, GetParam().toDefaultHandling)
        << (GetParam().toDefaultHandling ? "the platform's default handling never saw it"
                                         : "the program left it to the default handling");
    EXPECT_EQ(g_hWnd, nullptr);
    ExpectEverythingReleased();
}

INSTANTIATE_TEST_SUITE_P(EachRequest, MainLoopClose, testing::ValuesIn(CLOSE_REQUESTS),
                         [](const testing::TestParamInfo<CloseRequest>& test) {
                             return std::string(test.param.name);
                         });
