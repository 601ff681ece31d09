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

} // namespace

// The ledger and the platform's answers prove the teardown's order: a device context given back
// while current, a pbuffer destroyed before its DC or a texture deleted outside its context each
// leave a line in LedgerProblems, and what the platform still holds afterwards is asked of it.
TEST_P(FailureSweep, WinMainEndsWithZeroHavingReleasedEverythingOnce)
{
    const FallibleCall& fallible = GetParam();
    PlatformWatch watch;
    if (fallible.call)
        FailCall(fallible.call, fallible.occurrence);
    if (fallible.frames > 0)
        PressEscAfterFrames(fallible.frames);

    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(UnreachedFailures(), "");
    EXPECT_EQ(WindowWasShown(), fallible.frames > 0);
    EXPECT_GE(PresentedFrames(), fallible.frames);
    ExpectOnlyErrorBox(fallible.box);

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

INSTANTIATE_TEST_SUITE_P(EachCall, FailureSweep, testing::ValuesIn(FALLIBLE_CALLS),
                         [](const testing::TestParamInfo<FallibleCall>& test) {
                             if (!test.param.call)
                                 return std::string("NothingFails");
                             return FailureTestName(test.param.call, test.param.occurrence);
                         });
