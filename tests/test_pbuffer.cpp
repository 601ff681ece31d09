#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/main.h"
#include "common/frame.h"
#include "render/pbuffer.h"
#include "render/wgl_extensions.h"
#include "support/platform_watch.h"
#include "support/program_state.h"
#include "support/test_window.h"

namespace {

const wchar_t PBUFFER_BOX[] = L"Required extension WGL_ARB_pbuffer not supported";
const wchar_t PIXEL_FORMAT_BOX[] = L"Required extension WGL_ARB_pixel_format not supported";

// The eight entry points, in the order they must be looked up.
const std::vector<std::string> ENTRY_POINTS = {
    "wglDestroyPbufferARB",         "wglQueryPbufferARB",           "wglGetPbufferDCARB",
    "wglCreatePbufferARB",          "wglReleasePbufferDCARB",       "wglChoosePixelFormatARB",
    "wglGetPixelFormatAttribfvARB", "wglGetPixelFormatAttribivARB",
};

// InitGL and ReleaseGL on a real window of the program's own procedure, with the platform
// watched from just after the window exists until just before it goes.
class PbufferContext : public testing::Test {
protected:
    void SetUp() override
    {
        g_hWnd = CreateTestWindow();
        ASSERT_NE(g_hWnd, nullptr);
        watch.emplace();
    }

    void TearDown() override
    {
        ReleaseGL();
        watch.reset();
        DestroyTestWindow(g_hWnd);
        g_hWnd = nullptr;
    }

    // From whatever InitGL left, ReleaseGL releases every handle exactly once, in an order the
    // platform accepts, and leaves no context current and nothing standing; a second ReleaseGL
    // releases nothing.
    void ExpectReleaseGLReleasesEverythingOnce()
    {
        ReleaseGL();
        EXPECT_EQ(HeldHandles(), "");
        EXPECT_EQ(CurrentContext(), "none");
        EXPECT_EQ(LedgerProblems(), "");
        EXPECT_EQ(PlatformLeftovers(), "");

        const int releases = ReleaseCount();
        ReleaseGL();
        EXPECT_EQ(ReleaseCount(), releases) << "a second ReleaseGL released something";
    }

    std::optional<PlatformWatch> watch;
};

} // namespace

TEST_F(PbufferContext, InitGLLeavesARealPbufferWithAlphaCurrent)
{
    ASSERT_TRUE(InitGL());
    ExpectOnlyErrorBox(nullptr);
    EXPECT_EQ(HeldHandles(), "g_hRC g_pbuffer.hPBuffer g_pbuffer.hDC g_pbuffer.hRC")
        << "the window's device context is given back, the bootstrap context kept";
    EXPECT_EQ(CurrentContext(), "pbuffer");
    EXPECT_EQ(wglGetCurrentDC(), g_pbuffer.hDC);
    ExpectWatchHoldsTheProgramsHandles();

    int width = 0;
    int height = 0;
    ASSERT_TRUE(g_wgl.wglQueryPbufferARB(g_pbuffer.hPBuffer, WGL_PBUFFER_WIDTH_ARB, &width));
    ASSERT_TRUE(g_wgl.wglQueryPbufferARB(g_pbuffer.hPBuffer, WGL_PBUFFER_HEIGHT_ARB, &height));
    EXPECT_EQ(width, FRAME_WIDTH);
    EXPECT_EQ(height, FRAME_HEIGHT);

    const int format = ChosenPbufferFormat();
    ASSERT_NE(format, 0);
    const int attributes[] = {WGL_DRAW_TO_PBUFFER_ARB, WGL_DOUBLE_BUFFER_ARB, WGL_RED_BITS_ARB,
                              WGL_GREEN_BITS_ARB,      WGL_BLUE_BITS_ARB,     WGL_ALPHA_BITS_ARB,
                              WGL_DEPTH_BITS_ARB};
    std::vector<int> values(std::size(attributes));
    ASSERT_TRUE(g_wgl.wglGetPixelFormatAttribivARB(g_pbuffer.hDC, format, 0, std::size(attributes),
                                                   attributes, values.data()));
    const int formatDepthBits = values.back();
    values.pop_back();
    EXPECT_EQ(values, (std::vector<int>{1, 0, 8, 8, 8, 8}))
        << "a single-buffered pbuffer format with 8 bits in each channel, alpha included";
    // The depth request is a lower bound: llvmpipe under Wine answers it with 32 bits.
    EXPECT_GE(formatDepthBits, 16);

    GLint alphaBits = 0;
    GLint depthBits = 0;
    GLboolean doubleBuffered = GL_TRUE;
    glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
    EXPECT_EQ(alphaBits, 8);
    EXPECT_EQ(depthBits, formatDepthBits) << "the current context is the pbuffer's own format";
    EXPECT_EQ(doubleBuffered, GL_FALSE);

    // What is drawn is what is read back, alpha included and with no buffer swap, up to the
    // pbuffer's far corner.
    glClearColor(64 / 255.0f, 128 / 255.0f, 192 / 255.0f, 32 / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t bgra[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(FRAME_WIDTH - 1, FRAME_HEIGHT - 1, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    EXPECT_EQ(std::vector<int>(bgra, bgra + 4), (std::vector<int>{192, 128, 64, 32}));

    ExpectReleaseGLReleasesEverythingOnce();
}

namespace {

// Where InitGL stops when one platform call fails: what it holds, which context is current and
// which box it showed.
struct SetUpStop {
    const char* call;
    int occurrence;
    const char* held;
    const char* current;
    const wchar_t* box;
};

void PrintTo(const SetUpStop& stop, std::ostream* pOut)
{
    *pOut << stop.call << " #" << stop.occurrence;
}

// One row for each way InitGL can end short. Where two steps end alike, one stands for both:
// setting the pixel format for choosing it and for creating the bootstrap context, choosing the
// pbuffer's format for creating the pbuffer. The failure sweep from WinMain fails every one.
const SetUpStop SET_UP_STOPS[] = {
    {"GetDC", 1, "", "none", nullptr},
    {"SetPixelFormat", 1, "g_hDC", "none", nullptr},
    {"wglMakeCurrent", 1, "g_hDC g_hRC", "none", nullptr},
    {"wglGetProcAddress(wglCreatePbufferARB)", 1, "g_hDC g_hRC", "bootstrap", PBUFFER_BOX},
    {"wglChoosePixelFormatARB", 1, "g_hDC g_hRC", "bootstrap", L"wglChoosePixelFormatARB() failed"},
    {"wglGetPbufferDCARB", 1, "g_hDC g_hRC g_pbuffer.hPBuffer", "bootstrap",
     L"wglGetPbufferDCARB() failed"},
    {"wglCreateContext", 2, "g_hDC g_hRC g_pbuffer.hPBuffer g_pbuffer.hDC", "bootstrap",
     L"wglCreateContext() failed for PBuffer"},
    {"wglMakeCurrent", 3, "g_hRC g_pbuffer.hPBuffer g_pbuffer.hDC g_pbuffer.hRC", "none",
     L"wglMakeCurrent() failed for PBuffer"},
};

class InitGLStop : public PbufferContext, public testing::WithParamInterface<SetUpStop> {};

} // namespace

TEST_P(InitGLStop, HoldsWhatTheStepLeftAndShowsItsBox)
{
    const SetUpStop& stop = GetParam();
    FailCall(stop.call, stop.occurrence);

    EXPECT_FALSE(InitGL());
    EXPECT_EQ(UnreachedFailures(), "");
    EXPECT_EQ(HeldHandles(), stop.held);
    EXPECT_EQ(CurrentContext(), stop.current);
    ExpectWatchHoldsTheProgramsHandles();
    ExpectOnlyErrorBox(stop.box);

    ExpectReleaseGLReleasesEverythingOnce();
}

INSTANTIATE_TEST_SUITE_P(EachStep, InitGLStop, testing::ValuesIn(SET_UP_STOPS),
                         [](const testing::TestParamInfo<SetUpStop>& test) {
                             return FailureTestName(test.param.call, test.param.occurrence);
                         });

// A driver that matches nothing but still answers true leaves the format at 0, and it is the
// pbuffer's creation from that format that fails and says so.
TEST_F(PbufferContext, NoMatchingFormatIsReportedAsFailedPbufferCreation)
{
    MatchNoPbufferFormat();

    EXPECT_FALSE(InitGL());
    ExpectOnlyErrorBox(L"wglCreatePbufferARB() failed");
    EXPECT_EQ(HeldHandles(), "g_hDC g_hRC");
    EXPECT_EQ(CurrentContext(), "bootstrap");

    ExpectReleaseGLReleasesEverythingOnce();
}

namespace {

// Entry points a driver does not offer, and the one box that follows.
struct MissingEntryPoints {
    const char* name;
    std::set<std::string> missing;
    const wchar_t* box;
};

void PrintTo(const MissingEntryPoints& missing, std::ostream* pOut)
{
    *pOut << missing.name;
}

const MissingEntryPoints MISSING_ENTRY_POINTS[] = {
    {"BothExtensions", {ENTRY_POINTS.begin(), ENTRY_POINTS.end()}, PBUFFER_BOX},
    {"QueryPbufferAlone", {"wglQueryPbufferARB"}, PBUFFER_BOX},
    {"AttribfvAlone", {"wglGetPixelFormatAttribfvARB"}, PIXEL_FORMAT_BOX},
    {"AttribivAlone", {"wglGetPixelFormatAttribivARB"}, PIXEL_FORMAT_BOX},
};

class MissingExtension : public PbufferContext,
                         public testing::WithParamInterface<MissingEntryPoints> {};

} // namespace

TEST_P(MissingExtension, AllEightAreLookedUpThenOneBoxNamesTheExtension)
{
    for (const std::string& name : GetParam().missing)
        FailCall("wglGetProcAddress(" + name + ")");

    EXPECT_FALSE(InitGL());
    EXPECT_EQ(LookedUpNames(), ENTRY_POINTS) << "every lookup comes before any check";
    ExpectOnlyErrorBox(GetParam().box);

    // What was found stays stored; set-up stops before any of it is called.
    const bool stored[] = {
        g_wgl.wglDestroyPbufferARB != nullptr,
        g_wgl.wglQueryPbufferARB != nullptr,
        g_wgl.wglGetPbufferDCARB != nullptr,
        g_wgl.wglCreatePbufferARB != nullptr,
        g_wgl.wglReleasePbufferDCARB != nullptr,
        g_wgl.wglChoosePixelFormatARB != nullptr,
        g_wgl.wglGetPixelFormatAttribfvARB != nullptr,
        g_wgl.wglGetPixelFormatAttribivARB != nullptr,
    };
    for (size_t i = 0; i < ENTRY_POINTS.size(); ++i)
        EXPECT_EQ(stored[i], GetParam().missing.count(ENTRY_POINTS[i]) == 0) << ENTRY_POINTS[i];
    EXPECT_EQ(HeldHandles(), "g_hDC g_hRC");

    ExpectReleaseGLReleasesEverythingOnce();
}

INSTANTIATE_TEST_SUITE_P(Missing, MissingExtension, testing::ValuesIn(MISSING_ENTRY_POINTS),
                         [](const testing::TestParamInfo<MissingEntryPoints>& test) {
                             return std::string(test.param.name);
                         });
