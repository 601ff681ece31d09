/*
 * Reports the program's global handles to tests as short strings, and checks them against the
 * ledger of the platform watch. The strings read the globals and the current context alone; only
 * the last function needs a PlatformWatch that was alive when the handles were acquired.
 */
#include "support/program_state.h"

#include <gtest/gtest.h>

#include "compose/image.h"
#include "render/pbuffer.h"
#include "render/scene.h"
#include "support/platform_watch.h"

std::string HeldHandles()
{
    std::string held;
    auto add = [&held](bool isHeld, const char* name) {
        if (!isHeld)
            return;
        // The space goes in only before a second or later name, so two set handles give "g_hDC
        // g_hRC" and none gives an empty string.
        if (!held.empty())
            held += ' ';
        held += name;
    };
    add(g_hDC, "g_hDC");
    add(g_hRC, "g_hRC");
    add(g_pbuffer.hPBuffer, "g_pbuffer.hPBuffer");
    add(g_pbuffer.hDC, "g_pbuffer.hDC");
    add(g_pbuffer.hRC, "g_pbuffer.hRC");
    add(g_checkerTexture != 0, "g_checkerTexture");
    add(g_image.hdc, "g_image.hdc");
    add(g_image.hBitmap, "g_image.hBitmap");
    add(g_image.pPixels, "g_image.pPixels");
    return held;
}

std::string CurrentContext()
{
    HGLRC hCurrent = wglGetCurrentContext();
    // Must come before the comparisons: with nothing current and g_hRC still null, the next test
    // would match and answer "bootstrap".
    if (!hCurrent)
        return "none";
    if (hCurrent == g_hRC)
        return "bootstrap";
    if (hCurrent == g_pbuffer.hRC)
        return "pbuffer";
    return "another";
}

void ExpectWatchHoldsTheProgramsHandles()
{
    int held = 0;
    auto expectHeld = [&held](Resource kind, const void* handle, const char* name) {
        if (!handle)
            return;
        ++held;
        EXPECT_TRUE(Holds(kind, handle)) << name << " is set but the watch never saw it acquired";
    };
    expectHeld(Resource::WindowDC, g_hDC, "g_hDC");
    expectHeld(Resource::GLContext, g_hRC, "g_hRC");
    expectHeld(Resource::PBuffer, g_pbuffer.hPBuffer, "g_pbuffer.hPBuffer");
    expectHeld(Resource::PBufferDC, g_pbuffer.hDC, "g_pbuffer.hDC");
    expectHeld(Resource::GLContext, g_pbuffer.hRC, "g_pbuffer.hRC");
    expectHeld(Resource::MemoryDC, g_image.hdc, "g_image.hdc");
    // g_image.pPixels is not counted, as Resource has no kind for it.
    expectHeld(Resource::DIBSection, g_image.hBitmap, "g_image.hBitmap");
    if (g_checkerTexture) {
        ++held;
        EXPECT_TRUE(HoldsTexture(g_checkerTexture)) << "g_checkerTexture was never seen generated";
    }
    // The checks above find program handles missing from the ledger; equal counts catch the
    // reverse, such as a global cleared without a release, where 7 are set but 8 held.
    EXPECT_EQ(HeldCount(), held) << "the watch holds handles the program no longer knows:\n"
                                 << LedgerProblems();
}
