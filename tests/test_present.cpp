#include <gtest/gtest.h>

#include <windows.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/main.h"
#include "common/frame.h"
#include "compose/image.h"
#include "compose/present.h"
#include "support/import_hook.h"
#include "support/platform_watch.h"
#include "support/rendering.h"
#include "support/test_window.h"

DECLARE_IMPORT(GetDC);

namespace {

// Clears one rectangle of the pbuffer, in OpenGL's coordinates (y = 0 at the bottom).
void ClearRegion(int x, int y, int width, int height, float r, float g, float b)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

} // namespace

using FrameTransfer = RenderingTest;

TEST_F(FrameTransfer, PbufferRowsArriveTopDownInTheImage)
{
    const int half = FRAME_WIDTH / 2;
    ClearRegion(0, 0, FRAME_WIDTH, FRAME_HEIGHT, 0, 0, 1);
    ClearRegion(0, half, half, half, 1, 0, 0); // top left
    ClearRegion(0, 0, half, half, 0, 1, 0);    // bottom left

    memset(g_image.pPixels, 0x55, FRAME_BYTES);
    CopyPBufferToImage();

    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const uint8_t* p = g_image.pPixels + y * g_image.pitch + x * BGRA_BYTES;
            const uint8_t red = x < half && y < half ? 255 : 0;
            const uint8_t green = x < half && y >= half ? 255 : 0;
            const uint8_t blue = x >= half ? 255 : 0;
            ASSERT_EQ(p[BGRA_RED], red) << "at " << x << ", " << y;
            ASSERT_EQ(p[BGRA_GREEN], green) << "at " << x << ", " << y;
            ASSERT_EQ(p[BGRA_BLUE], blue) << "at " << x << ", " << y;
            ASSERT_EQ(p[BGRA_ALPHA], 255) << "at " << x << ", " << y;
        }
    }
}

namespace {

// A colour no picture here holds, for the backdrop that shows through the transparent pixels.
constexpr uint8_t BACKDROP_BGR[3] = {0xC0, 0x10, 0xB0};
// A screen read is retaken a moment later while it does not show the window as it must: Wine 10
// now and then flushes a layered window's picture to X half updated, and the other runs of this
// test (the other driver's, the other build's) share the display. A later read shows it whole.
constexpr int SCREEN_READS = 40;
constexpr DWORD SCREEN_READ_PAUSE_MS = 50;

std::vector<HDC> g_windowDCs; // handed out by GetDC for the program's window
decltype(GetDC)* g_realGetDC;

HDC WINAPI RecordingGetDC(HWND hWnd)
{
    HDC hDC = g_realGetDC(hWnd);
    if (hWnd == g_hWnd && hDC)
        g_windowDCs.push_back(hDC);
    return hDC;
}

// Fills the image with the picture presented at step `step`: colours no other step or pixel
// repeats, with whole squares of it transparent, premultiplied as the program's frames are. The
// transparent squares stay where they are from step to step: under Wine 10 (on both drivers),
// pixels that a present turned from transparent to opaque stayed black on the screen, through two
// seconds of reads, until a later present, where Wine 8 showed them at once. The program's next
// frame follows at once; a test that judges a single present would see the black.
void PaintPicture(Image& image, int step)
{
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint8_t* p = image.pPixels + y * image.pitch + x * BGRA_BYTES;
            const bool opaque = (x / 32 + y / 32) % 3 != 0;
            p[BGRA_BLUE] = opaque ? uint8_t(x) : 0;
            p[BGRA_GREEN] = opaque ? uint8_t(y) : 0;
            p[BGRA_RED] = opaque ? uint8_t(40 + 50 * step) : 0;
            p[BGRA_ALPHA] = opaque ? 255 : 0;
        }
    }
}

// The user's view at the window's place: the program's window above an opaque backdrop window of
// the test's own, so that its transparent pixels show a colour of their own. The backdrop is not
// topmost, so the platform keeps it below the program's topmost window: a topmost one, placed
// below it with SetWindowPos, came out above it now and then under Wine 8.
class Present : public testing::Test {
protected:
    void SetUp() override
    {
        g_hWnd = CreateTestWindow();
        ASSERT_NE(g_hWnd, nullptr);
        ASSERT_TRUE(ImageCreate(g_image, FRAME_WIDTH, FRAME_HEIGHT));
        ASSERT_TRUE(ImageCreate(backdrop_, FRAME_WIDTH, FRAME_HEIGHT));
        ASSERT_TRUE(ImageCreate(screen_, FRAME_WIDTH, FRAME_HEIGHT));
        for (int i = 0; i < FRAME_WIDTH * FRAME_HEIGHT; ++i) {
            uint8_t* p = backdrop_.pPixels + i * BGRA_BYTES;
            memcpy(p, BACKDROP_BGR, 3);
            p[BGRA_ALPHA] = 255;
        }
        hBackdrop_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_NOACTIVATE, L"STATIC", L"", WS_POPUP, 0,
                                     0, FRAME_WIDTH, FRAME_HEIGHT, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(hBackdrop_, nullptr);
        ShowWindow(hBackdrop_, SW_SHOWNOACTIVATE);
        ShowWindow(g_hWnd, SW_SHOWNOACTIVATE);
    }
    void TearDown() override
    {
        if (hBackdrop_)
            DestroyWindow(hBackdrop_);
        ImageDestroy(screen_);
        ImageDestroy(backdrop_);
        ImageDestroy(g_image);
        DestroyTestWindow(g_hWnd);
        g_hWnd = nullptr;
    }

    // Puts the backdrop at `at`, then the program's window there above it, as a drag would.
    void MoveTo(POINT at)
    {
        HDC hScreen = GetDC(nullptr);
        SIZE size = {FRAME_WIDTH, FRAME_HEIGHT};
        POINT source = {0, 0};
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        HGDIOBJ hPrevious = SelectObject(backdrop_.hdc, backdrop_.hBitmap);
        UpdateLayeredWindow(hBackdrop_, hScreen, &at, &size, backdrop_.hdc, &source, 0, &blend,
                            ULW_ALPHA);
        SelectObject(backdrop_.hdc, hPrevious);
        ReleaseDC(nullptr, hScreen);
        SetWindowPos(g_hWnd, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    }

    // What the screen shows of the window's square at `at` differs from the picture: returns the
    // first pixel that does, or an empty text when none does. Transparent pixels must show the
    // backdrop. Only the part of the square within the screen is read.
    std::string ScreenMismatch(POINT at)
    {
        const int left = std::max(0L, -at.x);
        const int top = std::max(0L, -at.y);
        const int right = std::min(FRAME_WIDTH, int(GetSystemMetrics(SM_CXSCREEN) - at.x));
        const int bottom = std::min(FRAME_HEIGHT, int(GetSystemMetrics(SM_CYSCREEN) - at.y));
        HDC hScreen = GetDC(nullptr);
        HGDIOBJ hPrevious = SelectObject(screen_.hdc, screen_.hBitmap);
        const BOOL read = BitBlt(screen_.hdc, left, top, right - left, bottom - top, hScreen,
                                 at.x + left, at.y + top, SRCCOPY);
        SelectObject(screen_.hdc, hPrevious);
        ReleaseDC(nullptr, hScreen);
        if (!read)
            return "the screen could not be read";
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const uint8_t* shown = screen_.pPixels + y * screen_.pitch + x * BGRA_BYTES;
                const uint8_t* picture = g_image.pPixels + y * g_image.pitch + x * BGRA_BYTES;
                const uint8_t* expected = picture[BGRA_ALPHA] ? picture : BACKDROP_BGR;
                if (memcmp(shown, expected, 3) != 0) {
                    return "pixel " + std::to_string(x) + ", " + std::to_string(y) + " shows " +
                           std::to_string(shown[BGRA_BLUE]) + "," +
                           std::to_string(shown[BGRA_GREEN]) + "," +
                           std::to_string(shown[BGRA_RED]) + " (blue, green, red) where " +
                           (picture[BGRA_ALPHA] ? "the picture has " : "the backdrop has ") +
                           std::to_string(expected[BGRA_BLUE]) + "," +
                           std::to_string(expected[BGRA_GREEN]) + "," +
                           std::to_string(expected[BGRA_RED]);
                }
            }
        }
        return "";
    }

    // The screen's view of the square at `at`, retaken while it is not yet the picture.
    std::string SettledScreenMismatch(POINT at)
    {
        std::string mismatch = ScreenMismatch(at);
        for (int read = 1; read < SCREEN_READS && !mismatch.empty(); ++read) {
            Sleep(SCREEN_READ_PAUSE_MS);
            mismatch = ScreenMismatch(at);
        }
        return mismatch;
    }

    HWND hBackdrop_ = nullptr;
    Image backdrop_ = {};
    Image screen_ = {};
};

} // namespace

// The user drags the window between frames; every present must show the new frame where the
// window now is, and never put it back. Judged by where the platform has the window and by what
// the screen shows there, since the platform lets a present name the position or leave it out.
// No place is at 0, 0, where the other tests' windows appear.
TEST_F(Present, ShowsTheFrameWhereTheWindowIsAndHoldsItsDeviceContextsOnlyForTheCall)
{
    HOOK_IMPORT(getDC, GetDC, RecordingGetDC);
    g_realGetDC = getDC.Original();

    const POINT positions[] = {{300, 200}, {-40, 700}, {1100, 15}, {640, 480}};
    int step = 0;
    for (const POINT& position : positions) {
        SCOPED_TRACE("window moved to " + std::to_string(position.x) + ", " +
                     std::to_string(position.y));
        MoveTo(position);
        // A second frame at the same place must replace the first without moving the window.
        for (int frame = 0; frame < 2; ++frame, ++step) {
            SCOPED_TRACE("frame " + std::to_string(frame + 1) + " there");
            PaintPicture(g_image, step);
            g_windowDCs.clear();

            PresentImage();

            RECT rect = {};
            ASSERT_TRUE(GetWindowRect(g_hWnd, &rect));
            EXPECT_EQ(rect.left, position.x);
            EXPECT_EQ(rect.top, position.y);
            EXPECT_EQ(rect.right - rect.left, FRAME_WIDTH);
            EXPECT_EQ(rect.bottom - rect.top, FRAME_HEIGHT);
            EXPECT_EQ(SettledScreenMismatch(position), "");

            // Nothing of the present's stays held once it returns: the platform takes back no
            // window device context a second time, and the bitmap is selected again only by
            // the next present.
            for (HDC hDC : g_windowDCs)
                EXPECT_EQ(ReleaseDC(g_hWnd, hDC), 0) << "the window's device context is held";
            EXPECT_NE(GetCurrentObject(g_image.hdc, OBJ_BITMAP), g_image.hBitmap);
        }
    }
}

namespace {

// UpdateLayeredWindow's arguments as PresentImage gives them, for a row to change one of them.
// The two extra source DCs hold a 24 bpp DIB section and nothing but the DC's own stock bitmap.
struct PresentArguments {
    POINT destination;
    POINT* pDestination;
    SIZE size;
    SIZE* pSize;
    HDC hSourceDC;
    BLENDFUNCTION blend;
    BLENDFUNCTION* pBlend;
    DWORD flags;
    HDC h24BitSourceDC;
    HDC hEmptySourceDC;
};

// A present changed from the program's, and the words of the strict driver's refusal; null where
// the documentation leaves the change free, so that the present must pass.
struct PresentRule {
    const char* name;
    void (*change)(PresentArguments&);
    const char* refusal;
};

void PrintTo(const PresentRule& rule, std::ostream* pOut)
{
    *pOut << rule.name;
}

const PresentRule PRESENT_RULES[] = {
    {"AsTheProgramPresents", [](PresentArguments&) {}, nullptr},
    {"NoDestinationPoint", [](PresentArguments& a) { a.pDestination = nullptr; }, nullptr},
    {"NoSize", [](PresentArguments& a) { a.pSize = nullptr; }, nullptr},
    {"ConstantAlphaBelowOpaque", [](PresentArguments& a) { a.blend.SourceConstantAlpha = 128; },
     nullptr},
    {"ConstantAlphaOnly", [](PresentArguments& a) { a.blend.AlphaFormat = 0; }, nullptr},
    {"BlendFlagsNotZero", [](PresentArguments& a) { a.blend.BlendFlags = AC_SRC_ALPHA; },
     "BLENDFUNCTION.BlendFlags is 1, and it must be zero"},
    {"BlendOpNotSourceOver", [](PresentArguments& a) { a.blend.BlendOp = 1; },
     "BLENDFUNCTION.BlendOp is 1"},
    {"NoBlendFunction", [](PresentArguments& a) { a.pBlend = nullptr; },
     "ULW_ALPHA with no BLENDFUNCTION"},
    {"SourceOf24Bits", [](PresentArguments& a) { a.hSourceDC = a.h24BitSourceDC; },
     "a source bitmap of 24 bpp"},
    {"SourceWithoutTheBitmap", [](PresentArguments& a) { a.hSourceDC = a.hEmptySourceDC; },
     "a source bitmap of 1 bpp"},
};

class StrictPresent : public testing::TestWithParam<PresentRule> {};

} // namespace

// The strict driver's present refuses what UpdateLayeredWindow's and BLENDFUNCTION's documentation
// forbids and nothing else, so that a test that fails on it fails on a present Windows may
// refuse. Real presents on a real layered window, from real DIB sections.
TEST_P(StrictPresent, RefusesOnlyWhatTheDocumentationForbids)
{
    g_hWnd = CreateTestWindow();
    ASSERT_NE(g_hWnd, nullptr);
    ASSERT_TRUE(ImageCreate(g_image, FRAME_WIDTH, FRAME_HEIGHT));
    PaintPicture(g_image, 0);
    HDC h24BitDC = CreateCompatibleDC(nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = FRAME_WIDTH;
    info.bmiHeader.biHeight = -FRAME_HEIGHT;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* pBits = nullptr;
    HBITMAP h24Bit = CreateDIBSection(h24BitDC, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    ASSERT_NE(h24Bit, nullptr);
    HGDIOBJ hPrevious24 = SelectObject(h24BitDC, h24Bit);
    HDC hEmptyDC = CreateCompatibleDC(nullptr);

    PresentArguments a = {};
    a.destination = {0, 0};
    a.pDestination = &a.destination;
    a.size = {FRAME_WIDTH, FRAME_HEIGHT};
    a.pSize = &a.size;
    a.hSourceDC = g_image.hdc;
    a.blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    a.pBlend = &a.blend;
    a.flags = ULW_ALPHA;
    a.h24BitSourceDC = h24BitDC;
    a.hEmptySourceDC = hEmptyDC;
    GetParam().change(a);

    BOOL presented = FALSE;
    std::string refusals;
    {
        PlatformWatch watch;
        PlayStrictDriver();
        HDC hWindowDC = GetDC(g_hWnd);
        HGDIOBJ hPrevious = SelectObject(g_image.hdc, g_image.hBitmap);
        POINT source = {0, 0};
        presented = UpdateLayeredWindow(g_hWnd, hWindowDC, a.pDestination, a.pSize, a.hSourceDC,
                                        &source, 0, a.pBlend, a.flags);
        SelectObject(g_image.hdc, hPrevious);
        ReleaseDC(g_hWnd, hWindowDC);
        refusals = StrictDriverRefusals();
    }

    if (GetParam().refusal) {
        EXPECT_NE(refusals.find(GetParam().refusal), std::string::npos)
            << "refused for another reason, or not at all: " << refusals;
        EXPECT_FALSE(presented);
    } else {
        EXPECT_EQ(refusals, "");
    }

    DeleteDC(hEmptyDC);
    SelectObject(h24BitDC, hPrevious24);
    DeleteObject(h24Bit);
    DeleteDC(h24BitDC);
    ImageDestroy(g_image);
    DestroyTestWindow(g_hWnd);
    g_hWnd = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Each, StrictPresent, testing::ValuesIn(PRESENT_RULES),
                         [](const testing::TestParamInfo<PresentRule>& test) {
                             return std::string(test.param.name);
                         });
