#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/main.h"
#include "support/platform_watch.h"
#include "support/program_state.h"
#include "support/test_window.h"

namespace {

const wchar_t PBUFFER_BOX[] = L"Required extension WGL_ARB_pbuffer not supported";
const wchar_t PIXEL_FORMAT_BOX[] = L"Required extension WGL_ARB_pixel_format not supported";

// A platform call that can fail on the way from WinMain to the first frame, and the box its
// failure must bring; null for a silent failure. The row with no call is the whole run: set-up
// succeeds, that many frames are presented, Esc ends the loop and the teardown runs.
struct FallibleCall {
    const char* call;
    int occurrence;
    const wchar_t* box;
    int frames;
};

void PrintTo(const FallibleCall& fallible, std::ostream* pOut)
{
    if (fallible.call)
        *pOut << fallible.call << " #" << fallible.occurrence;
    else
        *pOut << "nothing fails, " << fallible.frames << " frames";
}

// In the order WinMain first reaches them, after the run in which nothing fails. A new fallible
// call on the way is one more row. Calls whose result the program rightly leaves unexamined are
// not set-up failures and are not here: the icon and cursor loads, the timer and its resolution,
// and giving up the bootstrap context before the pbuffer's is made current.
const FallibleCall FALLIBLE_CALLS[] = {
    {nullptr, 0, nullptr, 20},
    {"SetDefaultDllDirectories", 1, nullptr, 0},
    {"RegisterClassExW", 1, nullptr, 0},
    {"CreateWindowExW", 1, nullptr, 0},
    {"GetDC", 1, nullptr, 0},
    {"ChoosePixelFormat", 1, nullptr, 0},
    {"SetPixelFormat", 1, nullptr, 0},
    {"wglCreateContext", 1, nullptr, 0},
    {"wglMakeCurrent", 1, nullptr, 0},
    {"wglGetProcAddress(wglDestroyPbufferARB)", 1, PBUFFER_BOX, 0},
    {"wglGetProcAddress(wglQueryPbufferARB)", 1, PBUFFER_BOX, 0},
    {"wglGetProcAddress(wglGetPbufferDCARB)", 1, PBUFFER_BOX, 0},
    {"wglGetProcAddress(wglCreatePbufferARB)", 1, PBUFFER_BOX, 0},
    {"wglGetProcAddress(wglReleasePbufferDCARB)", 1, PBUFFER_BOX, 0},
    {"wglGetProcAddress(wglChoosePixelFormatARB)", 1, PIXEL_FORMAT_BOX, 0},
    {"wglGetProcAddress(wglGetPixelFormatAttribfvARB)", 1, PIXEL_FORMAT_BOX, 0},
    {"wglGetProcAddress(wglGetPixelFormatAttribivARB)", 1, PIXEL_FORMAT_BOX, 0},
    {"wglChoosePixelFormatARB", 1, L"wglChoosePixelFormatARB() failed", 0},
    {"wglCreatePbufferARB", 1, L"wglCreatePbufferARB() failed", 0},
    {"wglGetPbufferDCARB", 1, L"wglGetPbufferDCARB() failed", 0},
    {"wglCreateContext", 2, L"wglCreateContext() failed for PBuffer", 0},
    {"wglMakeCurrent", 3, L"wglMakeCurrent() failed for PBuffer", 0},
    {"CreateCompatibleDC", 1, nullptr, 0},
    {"CreateDIBSection", 1, nullptr, 0},
};

class FailureSweep : public testing::TestWithParam<FallibleCall> {};

// The whole of a run from WinMain, as the rows below and the strict driver's own judge it: exit
// code 0, whether the window was shown and frames presented, the one box or none, and everything
// released once, as the ledger and the platform's answers say. The ledger and the platform prove
// the teardown's order: a device context given back while current, a pbuffer destroyed before its
// DC or a texture deleted outside its context each leave a line in LedgerProblems, and what the
// platform still holds afterwards is asked of it.
void ExpectRunEndsWithZeroHavingReleasedEverythingOnce(const wchar_t* box, int frames)
{
    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(UnreachedFailures(), "");
    EXPECT_EQ(StrictDriverRefusals(), "");
    EXPECT_EQ(WindowWasShown(), frames > 0)
        << (frames > 0 ? "the set-up stopped short" : "the set-up went on to show the window");
    EXPECT_GE(PresentedFrames(), frames);
    EXPECT_EQ(FlushesAndFinishes(), 0)
        << "the read-back sees every command issued before it: no frame needs a flush";
    ExpectOnlyErrorBox(box);

    EXPECT_EQ(LedgerProblems(), "");
    EXPECT_EQ(PlatformLeftovers(), "");
    EXPECT_EQ(HeldHandles(), "");
    EXPECT_EQ(CurrentContext(), "none");
    EXPECT_EQ(g_hWnd, nullptr);
    EXPECT_FALSE(WindowClassIsRegistered());

    const int releases = ReleaseCount();
    RunTeardown();
    EXPECT_EQ(ReleaseCount(), releases) << "a second teardown released something";
    DrainThreadQueue();
}

} // namespace

// Every row runs on the strict driver, so the run in which nothing fails also proves that the
// program keeps the rules that Wine and Mesa do not enforce.
TEST_P(FailureSweep, WinMainEndsWithZeroHavingReleasedEverythingOnce)
{
    const FallibleCall& fallible = GetParam();
    PlatformWatch watch;
    PlayStrictDriver();
    if (fallible.call)
        FailCall(fallible.call, fallible.occurrence);
    if (fallible.frames > 0)
        PressEscAfterFrames(fallible.frames);

    ExpectRunEndsWithZeroHavingReleasedEverythingOnce(fallible.box, fallible.frames);
}

INSTANTIATE_TEST_SUITE_P(EachCall, FailureSweep, testing::ValuesIn(FALLIBLE_CALLS),
                         [](const testing::TestParamInfo<FallibleCall>& test) {
                             if (!test.param.call)
                                 return std::string("NothingFails");
                             return FailureTestName(test.param.call, test.param.occurrence);
                         });

// A GPU driver short of memory has no 256 x 256 pbuffer to give: the program must say so and end,
// not draw into whatever smaller pbuffer the driver could give instead.
TEST(StrictDriver, ShortOfMemoryForThePbufferShowsItsBoxAndReleasesEverything)
{
    PlatformWatch watch;
    PlayStrictDriverShortOfMemory();

    ExpectRunEndsWithZeroHavingReleasedEverythingOnce(L"wglCreatePbufferARB() failed", 0);
}
