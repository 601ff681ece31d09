#include <gtest/gtest.h>

#include <windows.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/rendering.h"

namespace {

// Wine writes this mark just past the DOS header of each of its builtin modules, where a native
// module has its DOS stub.
const char WINE_BUILTIN_MARK[] = "Wine builtin DLL";
const size_t WINE_BUILTIN_MARK_OFFSET = 0x40;

bool IsWineBuiltin(HMODULE hModule)
{
    const char* pImage = reinterpret_cast<const char*>(hModule);
    return std::memcmp(pImage + WINE_BUILTIN_MARK_OFFSET, WINE_BUILTIN_MARK,
                       sizeof(WINE_BUILTIN_MARK) - 1) == 0;
}

// The driver the run is registered for (tests/CMakeLists.txt): "wine" or "mesa".
std::string ExpectedDriver()
{
    const char* pDriver = std::getenv("VITREON_DRIVER");
    return pDriver ? pDriver : "wine";
}

// The Wine the run is registered for (tests/CMakeLists.txt): VITREON_WINE names its major
// version, the host's or the other Debian release's; 0 when no registration named one.
int ExpectedWineMajor()
{
    const char* pWine = std::getenv("VITREON_WINE");
    return pWine ? std::atoi(pWine) : 0;
}

std::string GLString(GLenum name)
{
    const GLubyte* pText = glGetString(name);
    return pText ? reinterpret_cast<const char*>(pText) : "";
}

using OpenGLDriver = RenderingTest;

} // namespace

// The unit tests run once on Wine's own WGL and once on Mesa's Windows WGL, native in a prefix of
// its own. Should that prefix lose its override or its DLLs, Wine would quietly load its builtin,
// and every other test would pass on the wrong driver: this one fails instead.
TEST_F(OpenGLDriver, TheLoadedDriverIsTheOneThisRunIsFor)
{
    const HMODULE hOpenGL = GetModuleHandleW(L"opengl32.dll");
    ASSERT_NE(hOpenGL, nullptr) << "the set-up left opengl32.dll unloaded";
    const bool builtin = IsWineBuiltin(hOpenGL);
    const bool gallium = GetModuleHandleW(L"libgallium_wgl.dll") != nullptr;
    const std::string renderer = GLString(GL_RENDERER);
    std::printf("opengl32.dll is %s, libgallium_wgl.dll %s; GL_VENDOR %s, GL_RENDERER %s, "
                "GL_VERSION %s\n",
                builtin ? "Wine's builtin" : "native", gallium ? "loaded" : "not loaded",
                GLString(GL_VENDOR).c_str(), renderer.c_str(), GLString(GL_VERSION).c_str());

    const std::string driver = ExpectedDriver();
    if (driver == "mesa") {
        EXPECT_FALSE(builtin) << "Wine's builtin opengl32.dll was loaded, not Mesa's";
        EXPECT_TRUE(gallium) << "Mesa's libgallium_wgl.dll was not loaded";
        // scripts/mesa-wgl.sh builds softpipe as the only driver.
        EXPECT_NE(renderer.find("softpipe"), std::string::npos);
    } else {
        ASSERT_EQ(driver, "wine") << "VITREON_DRIVER names no driver known here";
        EXPECT_TRUE(builtin) << "a native opengl32.dll was loaded, not Wine's builtin";
        EXPECT_FALSE(gallium) << "Mesa's libgallium_wgl.dll was loaded";
    }
}

// The mingw-w64 build's unit tests run under the host's Wine and again under the other Debian
// release's, in a sandbox of their own. Should a run meant for the other quietly reach the host's
// Wine, every other test would pass under the wrong Wine: this one fails instead. The version is
// Wine's own, from its ntdll.
TEST(Wine, TheRunningWineIsTheOneThisRunIsFor)
{
    using WineGetVersion = const char*(CDECL*)();
    using AnyFunction = void (*)();
    const HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    ASSERT_NE(hNtdll, nullptr);
    // Through void (*)(), which GCC's -Wcast-function-type accepts as matching every signature.
    const auto getVersion = reinterpret_cast<WineGetVersion>(
        reinterpret_cast<AnyFunction>(GetProcAddress(hNtdll, "wine_get_version")));
    ASSERT_NE(getVersion, nullptr) << "ntdll.dll has no wine_get_version: this is not Wine";
    const std::string version = getVersion();
    std::printf("Wine %s\n", version.c_str());
    ASSERT_NE(ExpectedWineMajor(), 0) << "VITREON_WINE names no Wine for this run";
    EXPECT_EQ(std::atoi(version.c_str()), ExpectedWineMajor())
        << "this run expects Wine " << ExpectedWineMajor() << ", but runs under Wine " << version;
}
