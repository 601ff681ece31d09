/*
 * Surrounds each test with a real window and the program's own set-up and teardown, and captures a
 * scene drawn at a chosen clock value as a pixel copy.
 */
#include "support/rendering.h"

#include <windows.h>

#include <mmsystem.h>

#include "app/main.h"
#include "common/frame.h"
#include "compose/image.h"
#include "compose/present.h"
#include "render/scene.h"
#include "support/import_hook.h"
#include "support/test_window.h"

DECLARE_IMPORT(timeGetTime);

namespace {

uint32_t g_fixedClock;

DWORD WINAPI FixedClock()
{
    return g_fixedClock;
}

} // namespace

void RenderingTest::SetUp()
{
    g_hWnd = CreateTestWindow();
    ASSERT_NE(g_hWnd, nullptr);
    ASSERT_TRUE(RunSetUpChain());
}

void RenderingTest::TearDown()
{
    // Runs while the window still exists, since what it releases was made on that window.
    RunTeardown();
    DestroyTestWindow(g_hWnd);
    g_hWnd = nullptr;
}

const uint8_t* Frame::At(int x, int y) const
{
    return bytes.data() + y * FRAME_PITCH + x * BGRA_BYTES;
}

uint8_t* Frame::At(int x, int y)
{
    return bytes.data() + y * FRAME_PITCH + x * BGRA_BYTES;
}

bool Frame::Opaque(int x, int y) const
{
    return At(x, y)[BGRA_ALPHA] != 0;
}

Frame DrawFrameAt(uint32_t clockMs)
{
    HOOK_IMPORT(clock, timeGetTime, FixedClock);
    g_fixedClock = clockMs;
    DrawScene();
    CopyPBufferToImage();
    // A copy, so the frame outlives the next draw and the teardown that releases the image.
    return Frame{std::vector<uint8_t>(g_image.pPixels, g_image.pPixels + FRAME_BYTES)};
}
