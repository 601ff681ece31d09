#include "render/wgl_extensions.h"

#include "render/error_box.h"

WglExtensions g_wgl = {};

// wglGetProcAddress hands back an untyped PROC; each entry point gets its published signature.
// The cast goes through void (*)(), which C++ lets any function pointer pass through and back
// and which GCC's -Wcast-function-type accepts as matching every signature.
template <typename Proc>
static void LookUp(Proc& entryPoint, const char* name)
{
    using AnyFunction = void (*)();
    entryPoint = reinterpret_cast<Proc>(reinterpret_cast<AnyFunction>(wglGetProcAddress(name)));
}

// Looks up all eight entry points, then refuses to go on without either extension. A missing
// extension shows only as a missing entry point; the extension string is not read.
bool LoadWglExtensions()
{
    LookUp(g_wgl.wglDestroyPbufferARB, "wglDestroyPbufferARB");
    LookUp(g_wgl.wglQueryPbufferARB, "wglQueryPbufferARB");
    LookUp(g_wgl.wglGetPbufferDCARB, "wglGetPbufferDCARB");
    LookUp(g_wgl.wglCreatePbufferARB, "wglCreatePbufferARB");
    LookUp(g_wgl.wglReleasePbufferDCARB, "wglReleasePbufferDCARB");
    LookUp(g_wgl.wglChoosePixelFormatARB, "wglChoosePixelFormatARB");
    LookUp(g_wgl.wglGetPixelFormatAttribfvARB, "wglGetPixelFormatAttribfvARB");
    LookUp(g_wgl.wglGetPixelFormatAttribivARB, "wglGetPixelFormatAttribivARB");

    if (!g_wgl.wglDestroyPbufferARB || !g_wgl.wglQueryPbufferARB || !g_wgl.wglGetPbufferDCARB ||
        !g_wgl.wglCreatePbufferARB || !g_wgl.wglReleasePbufferDCARB) {
        ShowErrorBox(L"Required extension WGL_ARB_pbuffer not supported");
        return false;
    }
    if (!g_wgl.wglChoosePixelFormatARB || !g_wgl.wglGetPixelFormatAttribfvARB ||
        !g_wgl.wglGetPixelFormatAttribivARB) {
        ShowErrorBox(L"Required extension WGL_ARB_pixel_format not supported");
        return false;
    }
    return true;
}
