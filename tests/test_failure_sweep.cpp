#include <gtest/gtest.h>

#include <ostream>

#include "app/main.h"
#include "support/platform_watch.h"
#include "support/program_state.h"
#include "support/test_window.h"

namespace {

const wchar_t PBUFFER_BOX[] = L"Required extension WGL_ARB_pbuffer not supported";
const wchar_t PIXEL_FORMAT_BOX[] = L"Required extension WGL_ARB_pixel_format not supported";

// A platform call that can fail on the way from WinMain to the first frame, and the box its
// failure must bring; null for a silent failure.
struct FallibleCall {
    const char* call;
    int occurrence;
    const wchar_t* box;
};

void PrintTo(const FallibleCall& fallible, std::ostream* pOut)
{
    *pOut << fallible.call << " #" << fallible.occurrence;
}

// In the order WinMain first reaches them. A new fallible call on the way is one more row. Calls
// whose result the program rightly leaves unexamined are not set-up failures and are not here:
// the icon and cursor loads, the timer and its resolution, and giving up the bootstrap context
// before the pbuffer's is made current.
const FallibleCall FALLIBLE_CALLS[] = {
    {"SetDefaultDllDirectories", 1, nullptr},
    {"RegisterClassExW", 1, nullptr},
    {"CreateWindowExW", 1, nullptr},
    {"GetDC", 1, nullptr},
    {"ChoosePixelFormat", 1, nullptr},
    {"SetPixelFormat", 1, nullptr},
    {"wglCreateContext", 1, nullptr},
    {"wglMakeCurrent", 1, nullptr},
    {"wglGetProcAddress(wglDestroyPbufferARB)", 1, PBUFFER_BOX},
    {"wglGetProcAddress(wglQueryPbufferARB)", 1, PBUFFER_BOX},
    {"wglGetProcAddress(wglGetPbufferDCARB)", 1, PBUFFER_BOX},
    {"wglGetProcAddress(wglCreatePbufferARB)", 1, PBUFFER_BOX},
    {"wglGetProcAddress(wglReleasePbufferDCARB)", 1, PBUFFER_BOX},
    {"wglGetProcAddress(wglChoosePixelFormatARB)", 1, PIXEL_FORMAT_BOX},
    {"wglGetProcAddress(wglGetPixelFormatAttribfvARB)", 1, PIXEL_FORMAT_BOX},
    {"wglGetProcAddress(wglGetPixelFormatAttribivARB)", 1, PIXEL_FORMAT_BOX},
    {"wglChoosePixelFormatARB", 1, L"wglChoosePixelFormatARB() failed"},
    {"wglCreatePbufferARB", 1, L"wglCreatePbufferARB() failed"},
    {"wglGetPbufferDCARB", 1, L"wglGetPbufferDCARB() failed"},
    {"wglCreateContext", 2, L"wglCreateContext() failed for PBuffer"},
    {"wglMakeCurrent", 3, L"wglMakeCurrent() failed for PBuffer"},
    {"CreateCompatibleDC", 1, nullptr},
    {"CreateDIBSection", 1, nullptr},
};

class FailureSweep : public testing::TestWithParam<FallibleCall> {};

} // namespace

TEST_P(FailureSweep, WinMainEndsWithZeroHavingReleasedEverythingOnce)
{
    PlatformWatch watch;
    FailCall(GetParam().call, GetParam().occurrence);

    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(UnreachedFailures(), "");
    EXPECT_FALSE(WindowWasShown());
    ExpectOnlyErrorBox(GetParam().box);

    EXPECT_EQ(LedgerProblems(), "");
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
                             return FailureTestName(test.param.call, test.param.occurrence);
                         });
