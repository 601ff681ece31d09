#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/window.h"
#include "support/import_hook.h"
#include "support/message_boxes.h"
#include "support/test_window.h"

DECLARE_IMPORT(PeekMessageW);
DECLARE_IMPORT(DispatchMessageW);
DECLARE_IMPORT(UpdateLayeredWindow);
DECLARE_IMPORT(SetWindowTextW);

namespace {

// Marks the end of each burst, so the test knows when the queue it filled has been worked off.
const UINT BURST_END = WM_APP + 0x3FFF;

// Beyond this many passes without a frame the loop has stopped drawing for good.
const long PASSES_WITHOUT_FRAME_LIMIT = 200000;

struct StormCase {
    unsigned seed;
    int rounds;
    // How the storm is ended once its rounds are done: the Esc key or a close.
    UINT endMessage;
    WPARAM endWParam;
};

void PrintTo(const StormCase& c, std::ostream* os)
{
    *os << "seed " << c.seed << (c.endMessage == WM_CLOSE ? ", WM_CLOSE" : ", Esc");
}

struct TickText {
    std::wstring text;
    long presentsSincePreviousTick;
};

decltype(PeekMessageW)* g_realPeek;
decltype(DispatchMessageW)* g_realDispatch;
decltype(UpdateLayeredWindow)* g_realUpdateLayeredWindow;
decltype(SetWindowTextW)* g_realSetWindowText;

StormCase g_case;
std::mt19937 g_random;

// What the storm has done and seen so far; all zero when a storm starts.
struct StormLedger {
    long presents;
    long presentsSinceTick;
    long emptyPasses;
    long passesSinceFrame;
    int round;
    bool burstQueued;
    long presentsAtBurst;
    long presentsAfterBurst;
    long framesWanted;
    long framesDuringBursts;
    long postedTimers;
    long postedMessages;
    long hitTests;
    long hitTestsNotCaption;
    bool endSent;
    bool framesStopped;
};

StormLedger g_storm;
std::vector<TickText> g_texts;

int Uniform(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(g_random);
}

// Any key but Esc, the one key that may end the run.
WPARAM RandomKey()
{
    WPARAM key;
    do
        key = static_cast<WPARAM>(Uniform(1, 254));
    while (key == VK_ESCAPE);
    return key;
}

LPARAM RandomPoint()
{
    return MAKELPARAM(Uniform(-32768, 32767), Uniform(-32768, 32767));
}

// One random message a user, the platform or another program could put in the queue. None of
// them is a close, a quit or a system command: only the end of the storm may stop the program.
// A posted WM_TIMER carries no callback, since DispatchMessageW calls a non-zero lParam as one.
void PostRandomMessage()
{
    ++g_storm.postedMessages;
    switch (Uniform(0, 7)) {
    case 0:
        PostMessageW(g_hWnd, WM_KEYDOWN, RandomKey(), Uniform(0, 1) ? 0x00000001 : 0x40000001);
        break;
    case 1:
        PostMessageW(g_hWnd, WM_KEYUP, RandomKey(), static_cast<LPARAM>(0xC0000001));
        break;
    case 2:
        PostMessageW(g_hWnd, WM_CHAR, static_cast<WPARAM>(Uniform(1, 0xFFFF)), 1);
        break;
    case 3:
        ++g_storm.postedTimers;
        PostMessageW(g_hWnd, WM_TIMER, static_cast<WPARAM>(g_random()), 0);
        break;
    case 4:
        PostMessageW(g_hWnd, WM_MOUSEMOVE, 0, RandomPoint());
        break;
    case 5:
        PostMessageW(g_hWnd, WM_NCMOUSEMOVE, HTCAPTION, RandomPoint());
        break;
    case 6:
        PostMessageW(g_hWnd, WM_NULL, 0, 0);
        break;
    default:
        PostMessageW(g_hWnd, WM_APP + static_cast<UINT>(Uniform(0, 0x3FFE)), g_random(),
                     g_random());
        break;
    }
}

// Half the hit tests land inside the 256 x 256 window at the screen's top-left corner.
void HitTestRandomPoint()
{
    const LPARAM point = Uniform(0, 1) ? MAKELPARAM(Uniform(0, 255), Uniform(0, 255))
                                       : RandomPoint();
    ++g_storm.hitTests;
    if (SendMessageW(g_hWnd, WM_NCHITTEST, 0, point) != HTCAPTION)
        ++g_storm.hitTestsNotCaption;
}

// Mostly short bursts, now and then a long one.
void QueueBurst()
{
    const int count = Uniform(0, 9) == 0 ? Uniform(200, 600) : Uniform(1, 40);
    for (int i = 0; i < count; ++i) {
        if (Uniform(0, 4) == 0)
            HitTestRandomPoint();
        PostRandomMessage();
    }
    PostMessageW(g_hWnd, BURST_END, 0, 0);
    g_storm.presentsAtBurst = g_storm.presents;
    g_storm.burstQueued = true;
}

void SendEnd()
{
    PostMessageW(g_hWnd, g_case.endMessage, g_case.endWParam, 0);
    g_storm.endSent = true;
}

// Between frames: a burst, then a few frames once it has been handled, round after round.
BOOL WINAPI StormPeek(LPMSG pMsg, HWND hWnd, UINT first, UINT last, UINT remove)
{
    const bool framesShown = g_storm.presents - g_storm.presentsAfterBurst >= g_storm.framesWanted;
    if (!g_storm.burstQueued && !g_storm.endSent && framesShown) {
        if (g_storm.round < g_case.rounds) {
            ++g_storm.round;
            QueueBurst();
        } else {
            SendEnd();
        }
    }
    if (++g_storm.passesSinceFrame > PASSES_WITHOUT_FRAME_LIMIT && !g_storm.framesStopped) {
        g_storm.framesStopped = true;
        PostQuitMessage(0);
    }
    const BOOL got = g_realPeek(pMsg, hWnd, first, last, remove);
    if (!got)
        ++g_storm.emptyPasses;
    return got;
}

LRESULT WINAPI StormDispatch(const MSG* pMsg)
{
    if (pMsg->message == BURST_END) {
        g_storm.framesDuringBursts += g_storm.presents - g_storm.presentsAtBurst;
        g_storm.presentsAfterBurst = g_storm.presents;
        g_storm.framesWanted = Uniform(1, 3);
        g_storm.burstQueued = false;
    }
    return g_realDispatch(pMsg);
}

BOOL WINAPI CountingUpdateLayeredWindow(HWND hWnd, HDC hdcDst, POINT* pptDst, SIZE* psize,
                                        HDC hdcSrc, POINT* pptSrc, COLORREF crKey,
                                        BLENDFUNCTION* pblend, DWORD dwFlags)
{
    ++g_storm.presents;
    ++g_storm.presentsSinceTick;
    g_storm.passesSinceFrame = 0;
    return g_realUpdateLayeredWindow(hWnd, hdcDst, pptDst, psize, hdcSrc, pptSrc, crKey, pblend,
                                     dwFlags);
}

BOOL WINAPI RecordingSetWindowText(HWND hWnd, LPCWSTR text)
{
    g_texts.push_back({text ? text : L"(null)", g_storm.presentsSinceTick});
    g_storm.presentsSinceTick = 0;
    return g_realSetWindowText(hWnd, text);
}

class Storm : public testing::TestWithParam<StormCase> {};

} // namespace

TEST_P(Storm, NothingButTheEndStopsTheProgramAndEveryTickCountsItsFrames)
{
    g_case = GetParam();
    g_random.seed(g_case.seed);
    g_storm = {};
    g_texts.clear();
    g_frameCount = 0;
    HOOK_IMPORT(peek, PeekMessageW, StormPeek);
    HOOK_IMPORT(dispatch, DispatchMessageW, StormDispatch);
    HOOK_IMPORT(update, UpdateLayeredWindow, CountingUpdateLayeredWindow);
    HOOK_IMPORT(setText, SetWindowTextW, RecordingSetWindowText);
    g_realPeek = peek.Original();
    g_realDispatch = dispatch.Original();
    g_realUpdateLayeredWindow = update.Original();
    g_realSetWindowText = setText.Original();

    const int exitCode = RunWinMain();

    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(g_storm.framesStopped)
        << "no frame in " << PASSES_WITHOUT_FRAME_LIMIT << " passes";
    ASSERT_TRUE(g_storm.endSent) << "the program ended in round " << g_storm.round << " of "
                                 << g_case.rounds;
    EXPECT_EQ(g_storm.framesDuringBursts, 0) << "frames were drawn while a burst was queued";
    EXPECT_EQ(g_storm.presents, g_storm.emptyPasses)
        << "each pass that finds the queue empty draws one frame";
    EXPECT_EQ(g_storm.hitTestsNotCaption, 0) << "of " << g_storm.hitTests << " hit tests";
    EXPECT_GE(static_cast<long>(g_texts.size()), g_storm.postedTimers)
        << "every WM_TIMER, whatever its id, is a tick";
    for (size_t i = 0; i < g_texts.size(); ++i) {
        const std::wstring expected = std::to_wstring(g_texts[i].presentsSincePreviousTick) +
                                      L" FPS";
        EXPECT_EQ(g_texts[i].text, expected) << "tick " << i;
    }
    EXPECT_TRUE(CapturedBoxes().empty());
    EXPECT_EQ(g_hWnd, nullptr);
    printf("%d rounds, %ld messages posted, %ld hit tests, %ld frames, %zu ticks\n", g_storm.round,
           g_storm.postedMessages, g_storm.hitTests, g_storm.presents, g_texts.size());
    DrainThreadQueue();
}

INSTANTIATE_TEST_SUITE_P(Seeded, Storm,
                         testing::Values(StormCase{20240611u, 300, WM_KEYDOWN, VK_ESCAPE},
                                         StormCase{7u, 300, WM_CLOSE, 0}));
