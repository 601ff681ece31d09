/*
 * Checks the window procedure, the frame counter and the window's timer set-up with no message
 * loop running. A message sent to a window of the same thread runs its procedure before
 * SendMessageW returns, so each effect can be checked on the next line. Only WM_QUIT waits in the
 * queue, and DrainThreadQueue fetches its exit code, or -1 when there is none. Hooks on imports
 * note the calls in globals, which the tests clear before they count.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/window.h"

#include <mmsystem.h>
#include "support/import_hook.h"
#include "support/test_window.h"

DECLARE_IMPORT(DefWindowProcW);
DECLARE_IMPORT(timeBeginPeriod);
DECLARE_IMPORT(timeEndPeriod);
DECLARE_IMPORT(SetTimer);
DECLARE_IMPORT(KillTimer);

namespace {

std::vector<std::string> g_calls;
int g_defaultHandlingCalls;
UINT g_lastDefaultMessage;
WPARAM g_lastDefaultWParam;

// A test must set this before the first message reaches the hook, which calls through it
// unchecked.
decltype(DefWindowProcW)* g_realDefWindowProc;

LRESULT WINAPI CountingDefWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ++g_defaultHandlingCalls;
    g_lastDefaultMessage = message;
    g_lastDefaultWParam = wParam;
    return g_realDefWindowProc(hWnd, message, wParam, lParam);
}

// Cuts the text at 63 characters; the longest one expected here, "2147483647 FPS", has 14.
std::wstring WindowText(HWND hWnd)
{
    wchar_t text[64] = {};
    GetWindowTextW(hWnd, text, 64);
    return text;
}

class WindowProcTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_frameCount = 0;
        hWnd = CreateTestWindow();
        ASSERT_NE(hWnd, nullptr);
        // Clears what an earlier test counted; the hook is not in place yet while the window is
        // created.
        g_defaultHandlingCalls = 0;
    }
    // Runs even when SetUp's assertion fails or the test has closed the window, so the handle may
    // be null or stale here.
    void TearDown() override { DestroyTestWindow(hWnd); }

    HWND hWnd = nullptr;
};

} // namespace

TEST_F(WindowProcTest, HitTestAnswersCaptionEverywhereWithoutDefaultHandling)
{
    HOOK_IMPORT(hook, DefWindowProcW, CountingDefWindowProc);
    g_realDefWindowProc = hook.Original();

    const POINT points[] = {{0, 0},   {255, 0},   {0, 255}, {255, 255}, {128, 128},
                            {0, 128}, {255, 128}, {128, 0}, {128, 255}, {-50, 400}};
    for (const POINT& p : points) {
        // MAKELPARAM keeps the low 16 bits of each coordinate, so -50 travels as 0xFFCE.
        EXPECT_EQ(SendMessageW(hWnd, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), HTCAPTION)
            << "at " << p.x << ", " << p.y;
    }
    EXPECT_EQ(g_defaultHandlingCalls, 0);
}

TEST_F(WindowProcTest, EscapeClosesTheWindowAndQuitsWithZero)
{
    // Another key held down makes no difference.
    SendMessageW(hWnd, WM_KEYDOWN, VK_SHIFT, 0);
    EXPECT_EQ(SendMessageW(hWnd, WM_KEYDOWN, VK_ESCAPE, 0), 0);
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(DrainThreadQueue(), 0);
}

TEST_F(WindowProcTest, OtherKeysGoToDefaultHandling)
{
    HOOK_IMPORT(hook, DefWindowProcW, CountingDefWindowProc);
    g_realDefWindowProc = hook.Original();

    // F4 alone comes as WM_KEYDOWN and must not close the window; Alt+F4 would come as
    // WM_SYSKEYDOWN.
    const WPARAM keys[] = {'A', VK_RETURN, VK_SPACE, VK_F4, VK_CONTROL, VK_MENU, VK_BACK};
    for (WPARAM key : keys) {
        g_defaultHandlingCalls = 0;
        SendMessageW(hWnd, WM_KEYDOWN, key, 0);
        EXPECT_EQ(g_defaultHandlingCalls, 1) << "key " << key;
        EXPECT_EQ(g_lastDefaultMessage, UINT(WM_KEYDOWN));
        EXPECT_EQ(g_lastDefaultWParam, key);
        EXPECT_TRUE(IsWindow(hWnd));
    }
    EXPECT_EQ(DrainThreadQueue(), -1) << "no key but Esc may end the loop";
}

TEST_F(WindowProcTest, TickFromAnyTimerShowsTheCountAndResetsIt)
{
    struct Tick {
        WPARAM timerId;
        int frames;
        const wchar_t* text;
    };
    // The window's own timer cannot disturb these rows, since its WM_TIMER is delivered only when
    // messages are fetched.
    const Tick ticks[] = {
        {FPS_TIMER_ID, 317, L"317 FPS"},
        {FPS_TIMER_ID, 0, L"0 FPS"},
        {42, 5, L"5 FPS"},
        {0, 1, L"1 FPS"},
        {FPS_TIMER_ID, INT_MAX, L"2147483647 FPS"},
    };
    EXPECT_EQ(WindowText(hWnd), L"Vitreon Demo");
    for (const Tick& tick : ticks) {
        g_frameCount = tick.frames;
        EXPECT_EQ(SendMessageW(hWnd, WM_TIMER, tick.timerId, 0), 0);
        EXPECT_EQ(WindowText(hWnd), tick.text);
        EXPECT_EQ(g_frameCount, 0);
    }
}

TEST(FrameCount, StopsAtItsLargestValueInsteadOfOverflowing)
{
    // Two calls reach INT_MAX and the other three must leave it there, as overflowing a signed int
    // is undefined.
    g_frameCount = INT_MAX - 2;
    for (int i = 0; i < 5; ++i)
        CountFrame();
    EXPECT_EQ(g_frameCount, INT_MAX);

    g_frameCount = 0;
    CountFrame();
    CountFrame();
    EXPECT_EQ(g_frameCount, 2);
}

namespace {

MMRESULT WINAPI RecordBeginPeriod(UINT period)
{
    g_calls.push_back("timeBeginPeriod " + std::to_string(period));
    return TIMERR_NOERROR;
}

MMRESULT WINAPI RecordEndPeriod(UINT period)
{
    g_calls.push_back("timeEndPeriod " + std::to_string(period));
    return TIMERR_NOERROR;
}

UINT_PTR WINAPI RecordSetTimer(HWND, UINT_PTR id, UINT period, TIMERPROC callback)
{
    // A callback would lengthen the entry, so the expected "SetTimer 1 1000" also demands that
    // there is none.
    g_calls.push_back("SetTimer " + std::to_string(id) + " " + std::to_string(period) +
                      (callback ? " callback" : ""));
    return id;
}

BOOL WINAPI RecordKillTimer(HWND, UINT_PTR id)
{
    g_calls.push_back("KillTimer " + std::to_string(id));
    return TRUE;
}

} // namespace

TEST(WindowLifetime, CreateAndDestroyHoldTheTimerAndItsResolutionInOrder)
{
    HOOK_IMPORT(begin, timeBeginPeriod, RecordBeginPeriod);
    HOOK_IMPORT(end, timeEndPeriod, RecordEndPeriod);
    HOOK_IMPORT(set, SetTimer, RecordSetTimer);
    HOOK_IMPORT(kill, KillTimer, RecordKillTimer);
    g_calls.clear();

    HWND hWnd = CreateTestWindow();
    ASSERT_NE(hWnd, nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"timeBeginPeriod 1", "SetTimer 1 1000"}));

    g_calls.clear();
    DestroyWindow(hWnd);
    // Undoes creation in reverse: the timer goes first, then the resolution, with the same period
    // that timeBeginPeriod was given.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"KillTimer 1", "timeEndPeriod 1"}));
    EXPECT_EQ(DrainThreadQueue(), 0) << "WM_DESTROY posts WM_QUIT with code 0";
    DestroyTestWindow(hWnd);
}
