#include <gtest/gtest.h>

#include <windows.h>

#include <GL/gl.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "common/frame.h"
#include "compose/image.h"
#include "compose/present.h"
#include "support/import_hook.h"
#include "support/rendering.h"
#include "support/test_window.h"

DECLARE_IMPORT(GetDC);
DECLARE_IMPORT(ReleaseDC);
DECLARE_IMPORT(UpdateLayeredWindow);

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

struct PresentCall {
    HWND hWnd;
    HDC hdcDst;
    POINT destination;
    SIZE size;
    HDC hdcSrc;
    POINT source;
    COLORREF key;
    BLENDFUNCTION blend;
    DWORD flags;
    HGDIOBJ bitmapDuringCall;
    BOOL result;
};

std::vector<PresentCall> g_presents;
std::vector<HDC> g_windowDCs;   // handed out by GetDC for the program's window
std::vector<HDC> g_releasedDCs; // given back by ReleaseDC for it
decltype(GetDC)* g_realGetDC;
decltype(ReleaseDC)* g_realReleaseDC;
decltype(UpdateLayeredWindow)* g_realUpdateLayeredWindow;

HDC WINAPI RecordingGetDC(HWND hWnd)
{
    HDC hDC = g_realGetDC(hWnd);
    if (hWnd == g_hWnd)
        g_windowDCs.push_back(hDC);
    return hDC;
}

int WINAPI RecordingReleaseDC(HWND hWnd, HDC hDC)
{
    if (hWnd == g_hWnd)
        g_releasedDCs.push_back(hDC);
    return g_realReleaseDC(hWnd, hDC);
}

BOOL WINAPI RecordingUpdateLayeredWindow(HWND hWnd, HDC hdcDst, POINT* pDestination, SIZE* pSize,
                                         HDC hdcSrc, POINT* pSource, COLORREF key,
                                         BLENDFUNCTION* pBlend, DWORD flags)
{
    PresentCall call = {};
    call.hWnd = hWnd;
    call.hdcDst = hdcDst;
    call.destination = pDestination ? *pDestination : POINT{-9999, -9999};
    call.size = pSize ? *pSize : SIZE{};
    call.hdcSrc = hdcSrc;
    call.source = pSource ? *pSource : POINT{-9999, -9999};
    call.key = key;
    call.blend = pBlend ? *pBlend : BLENDFUNCTION{};
    call.flags = flags;
    call.bitmapDuringCall = GetCurrentObject(hdcSrc, OBJ_BITMAP);
    call.result = g_realUpdateLayeredWindow(hWnd, hdcDst, pDestination, pSize, hdcSrc, pSource,
                                            key, pBlend, flags);
    g_presents.push_back(call);
    return call.result;
}

// The program's window with an image to present; no OpenGL is needed for the present itself.
class Present : public testing::Test {
protected:
    void SetUp() override
    {
        g_hWnd = CreateTestWindow();
        ASSERT_NE(g_hWnd, nullptr);
        ASSERT_TRUE(ImageCreate(g_image, FRAME_WIDTH, FRAME_HEIGHT));
        ShowWindow(g_hWnd, SW_SHOWNOACTIVATE);
    }
    void TearDown() override
    {
        ImageDestroy(g_image);
        DestroyTestWindow(g_hWnd);
        g_hWnd = nullptr;
    }
};

} // namespace

// The user drags the window between frames; every present must follow it, wherever it went,
// and never put it back.
TEST_F(Present, FollowsTheWindowAndHoldsItsDeviceContextsOnlyForTheCall)
{
    HOOK_IMPORT(getDC, GetDC, RecordingGetDC);
    HOOK_IMPORT(releaseDC, ReleaseDC, RecordingReleaseDC);
    HOOK_IMPORT(update, UpdateLayeredWindow, RecordingUpdateLayeredWindow);
    g_realGetDC = getDC.Original();
    g_realReleaseDC = releaseDC.Original();
    g_realUpdateLayeredWindow = update.Original();

    const POINT positions[] = {{0, 0}, {300, 200}, {-40, 700}, {1100, 15}};
    for (const POINT& position : positions) {
        SCOPED_TRACE("window at " + std::to_string(position.x) + ", " +
                     std::to_string(position.y));
        SetWindowPos(g_hWnd, nullptr, position.x, position.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        g_presents.clear();
        g_windowDCs.clear();
        g_releasedDCs.clear();

        PresentImage();

        ASSERT_EQ(g_presents.size(), 1u);
        const PresentCall& call = g_presents[0];
        EXPECT_TRUE(call.result);
        EXPECT_EQ(call.hWnd, g_hWnd);
        ASSERT_EQ(g_windowDCs.size(), 1u);
        EXPECT_EQ(call.hdcDst, g_windowDCs[0]) << "the window's own device context";
        EXPECT_EQ(g_releasedDCs, g_windowDCs);
        EXPECT_EQ(call.destination.x, position.x);
        EXPECT_EQ(call.destination.y, position.y);
        EXPECT_EQ(call.size.cx, FRAME_WIDTH);
        EXPECT_EQ(call.size.cy, FRAME_HEIGHT);
        EXPECT_EQ(call.hdcSrc, g_image.hdc);
        EXPECT_EQ(call.source.x, 0);
        EXPECT_EQ(call.source.y, 0);
        EXPECT_EQ(call.key, 0u);
        EXPECT_EQ(call.blend.BlendOp, AC_SRC_OVER);
        EXPECT_EQ(call.blend.BlendFlags, 0);
        EXPECT_EQ(call.blend.SourceConstantAlpha, 255);
        EXPECT_EQ(call.blend.AlphaFormat, AC_SRC_ALPHA);
        EXPECT_EQ(call.flags, DWORD(ULW_ALPHA));

        // The bitmap is selected for the length of the call only.
        EXPECT_EQ(call.bitmapDuringCall, g_image.hBitmap);
        EXPECT_NE(GetCurrentObject(g_image.hdc, OBJ_BITMAP), g_image.hBitmap);

        RECT rect = {};
        GetWindowRect(g_hWnd, &rect);
        EXPECT_EQ(rect.left, position.x);
        EXPECT_EQ(rect.top, position.y);
    }
}
