#include "support/platform_watch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <GL/gl.h>
#include <GL/wglext.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "support/import_hook.h"
#include "support/message_boxes.h"

DECLARE_IMPORT(SetDefaultDllDirectories);
DECLARE_IMPORT(RegisterClassExW);
DECLARE_IMPORT(CreateWindowExW);
DECLARE_IMPORT(ShowWindow);
DECLARE_IMPORT(GetDC);
DECLARE_IMPORT(ReleaseDC);
DECLARE_IMPORT(ChoosePixelFormat);
DECLARE_IMPORT(SetPixelFormat);
DECLARE_IMPORT(wglCreateContext);
DECLARE_IMPORT(wglDeleteContext);
DECLARE_IMPORT(wglMakeCurrent);
DECLARE_IMPORT(wglGetProcAddress);
DECLARE_IMPORT(CreateCompatibleDC);
DECLARE_IMPORT(DeleteDC);
DECLARE_IMPORT(CreateDIBSection);
DECLARE_IMPORT(DeleteObject);
DECLARE_IMPORT(glGenTextures);
DECLARE_IMPORT(glDeleteTextures);
DECLARE_IMPORT(glFlush);
DECLARE_IMPORT(glFinish);
DECLARE_IMPORT(UpdateLayeredWindow);

namespace {

struct Failure {
    std::string call;
    int occurrence;
    bool reached;
};

std::vector<Failure> g_failures;
std::map<std::string, int> g_callCounts;
bool g_matchNoFormat;
int g_chosenFormat;
std::vector<std::string> g_lookedUp;
bool g_strictDriver;
bool g_shortOfMemory;
std::set<int> g_windowOnlyFormats;
// Each refusal's line, in the order first made, with the number of times it was made.
std::vector<std::pair<std::string, int>> g_refusals;
bool g_windowShown;
bool g_letTheLoopRun;
int g_escAfterFrames;
int g_presentedFrames;
int g_flushesAndFinishes;

std::set<std::pair<Resource, uintptr_t>> g_held;
std::set<std::pair<Resource, uintptr_t>> g_everAcquired;
std::vector<std::string> g_ledgerFaults;
int g_releases;

// The window each window DC held was got for, null for the screen's.
std::map<uintptr_t, HWND> g_windowDCWindows;

// What the watched wglMakeCurrent and wglDeleteContext left current on this thread.
HDC g_currentDC;
HGLRC g_currentRC;

// The context that was current when each texture was generated.
std::map<GLuint, HGLRC> g_textureContexts;

// The windows a driver made for each pbuffer, or null where it made none, and the window each
// pbuffer DC belongs to, or null for a DC of its own.
std::map<uintptr_t, HWND> g_pbufferWindows;
std::map<uintptr_t, HWND> g_pbufferDCWindows;

// What the platform held when the watch began.
std::vector<HWND> g_threadWindowsAtStart;
HGLRC g_contextAtStart;

// The real entry points behind the wrappers that wglGetProcAddress hands out.
PFNWGLCHOOSEPIXELFORMATARBPROC g_realChoosePixelFormatARB;
PFNWGLCREATEPBUFFERARBPROC g_realCreatePbufferARB;
PFNWGLGETPBUFFERDCARBPROC g_realGetPbufferDCARB;
PFNWGLRELEASEPBUFFERDCARBPROC g_realReleasePbufferDCARB;
PFNWGLDESTROYPBUFFERARBPROC g_realDestroyPbufferARB;
PFNWGLQUERYPBUFFERARBPROC g_realQueryPbufferARB;

std::optional<ImportHook<decltype(SetDefaultDllDirectories)>> g_setDefaultDllDirectories;
std::optional<ImportHook<decltype(RegisterClassExW)>> g_registerClassExW;
std::optional<ImportHook<decltype(CreateWindowExW)>> g_createWindowExW;
std::optional<ImportHook<decltype(ShowWindow)>> g_showWindow;
std::optional<ImportHook<decltype(GetDC)>> g_getDC;
std::optional<ImportHook<decltype(ReleaseDC)>> g_releaseDC;
std::optional<ImportHook<decltype(ChoosePixelFormat)>> g_choosePixelFormat;
std::optional<ImportHook<decltype(SetPixelFormat)>> g_setPixelFormat;
std::optional<ImportHook<decltype(wglCreateContext)>> g_wglCreateContext;
std::optional<ImportHook<decltype(wglDeleteContext)>> g_wglDeleteContext;
std::optional<ImportHook<decltype(wglMakeCurrent)>> g_wglMakeCurrent;
std::optional<ImportHook<decltype(wglGetProcAddress)>> g_wglGetProcAddress;
std::optional<ImportHook<decltype(CreateCompatibleDC)>> g_createCompatibleDC;
std::optional<ImportHook<decltype(DeleteDC)>> g_deleteDC;
std::optional<ImportHook<decltype(CreateDIBSection)>> g_createDIBSection;
std::optional<ImportHook<decltype(DeleteObject)>> g_deleteObject;
std::optional<ImportHook<decltype(glGenTextures)>> g_glGenTextures;
std::optional<ImportHook<decltype(glDeleteTextures)>> g_glDeleteTextures;
std::optional<ImportHook<decltype(glFlush)>> g_glFlush;
std::optional<ImportHook<decltype(glFinish)>> g_glFinish;
std::optional<ImportHook<decltype(UpdateLayeredWindow)>> g_updateLayeredWindow;

// Counts the call and tells whether this occurrence is one armed to fail.
bool Fails(const std::string& call)
{
    const int occurrence = ++g_callCounts[call];
    for (Failure& failure : g_failures) {
        if (failure.call == call && failure.occurrence == occurrence) {
            failure.reached = true;
            return true;
        }
    }
    return false;
}

const char* ResourceName(Resource kind)
{
    switch (kind) {
    case Resource::WindowDC:
        return "window DC";
    case Resource::GLContext:
        return "rendering context";
    case Resource::PBuffer:
        return "pbuffer";
    case Resource::PBufferDC:
        return "pbuffer DC";
    case Resource::MemoryDC:
        return "memory DC";
    case Resource::DIBSection:
        return "DIB section";
    case Resource::Texture:
        return "texture";
    }
    return "?";
}

std::string Describe(Resource kind, uintptr_t handle)
{
    char text[64];
    snprintf(text, sizeof(text), "%s 0x%llx", ResourceName(kind),
             static_cast<unsigned long long>(handle));
    return text;
}

uintptr_t Key(const void* handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

// A null result acquired nothing, so it has nothing to be paired with.
void Acquired(Resource kind, uintptr_t handle)
{
    if (!handle)
        return;
    g_everAcquired.insert({kind, handle});
    if (!g_held.insert({kind, handle}).second)
        g_ledgerFaults.push_back(Describe(kind, handle) + " acquired again while held");
}

void Released(Resource kind, uintptr_t handle)
{
    ++g_releases;
    if (g_held.erase({kind, handle}) == 0)
        g_ledgerFaults.push_back(Describe(kind, handle) + " released while not held");
}

std::string HandleText(const void* handle)
{
    char text[32];
    snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(Key(handle)));
    return text;
}

// A device context may be given back only once no context is current on it. The platform's own
// answer is asked first; the watched wglMakeCurrent's record stands in where a driver's
// wglGetCurrentDC would not name the device context it was given.
void ExpectNothingCurrentOn(const char* call, Resource kind, HDC hDC)
{
    HGLRC hCurrent = wglGetCurrentContext();
    if (hCurrent && wglGetCurrentDC() == hDC) {
        g_ledgerFaults.push_back(std::string(call) + " gave back " + Describe(kind, Key(hDC)) +
                                 " while rendering context " + HandleText(hCurrent) +
                                 " is current on it (wglGetCurrentDC)");
    } else if (g_currentRC && g_currentDC == hDC) {
        g_ledgerFaults.push_back(std::string(call) + " gave back " + Describe(kind, Key(hDC)) +
                                 " while rendering context " + HandleText(g_currentRC) +
                                 " was made current on it and never given up");
    }
}

// A release the platform refuses leaves the handle held, however the program forgets it.
void ExpectAccepted(const char* call, Resource kind, uintptr_t handle, bool accepted)
{
    if (!accepted) {
        g_ledgerFaults.push_back(std::string(call) + " refused to release " +
                                 Describe(kind, handle) + ": it returned 0");
    }
}

// The windows of this thread, in the order the platform lists them.
std::vector<HWND> ThreadWindows()
{
    std::vector<HWND> windows;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hWnd, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(hWnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

BOOL WINAPI WatchedSetDefaultDllDirectories(DWORD flags)
{
    if (Fails("SetDefaultDllDirectories")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return g_setDefaultDllDirectories->Original()(flags);
}

ATOM WINAPI WatchedRegisterClassExW(const WNDCLASSEXW* pClass)
{
    if (Fails("RegisterClassExW"))
        return 0;
    return g_registerClassExW->Original()(pClass);
}

HWND WINAPI WatchedCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style,
                                   int x, int y, int width, int height, HWND hParent, HMENU hMenu,
                                   HINSTANCE hInstance, LPVOID pParam)
{
    if (Fails("CreateWindowExW"))
        return nullptr;
    return g_createWindowExW->Original()(exStyle, className, title, style, x, y, width, height,
                                         hParent, hMenu, hInstance, pParam);
}

BOOL WINAPI WatchedShowWindow(HWND, int)
{
    g_windowShown = true;
    if (!g_letTheLoopRun)
        PostQuitMessage(0);
    return FALSE;
}

int WINAPI WatchedChoosePixelFormat(HDC hDC, const PIXELFORMATDESCRIPTOR* pDescriptor)
{
    if (Fails("ChoosePixelFormat"))
        return 0;
    return g_choosePixelFormat->Original()(hDC, pDescriptor);
}

BOOL WINAPI WatchedSetPixelFormat(HDC hDC, int format, const PIXELFORMATDESCRIPTOR* pDescriptor)
{
    if (Fails("SetPixelFormat"))
        return FALSE;
    return g_setPixelFormat->Original()(hDC, format, pDescriptor);
}

HGLRC WINAPI WatchedWglCreateContext(HDC hDC)
{
    if (Fails("wglCreateContext"))
        return nullptr;
    HGLRC hRC = g_wglCreateContext->Original()(hDC);
    Acquired(Resource::GLContext, Key(hRC));
    return hRC;
}

// Deleting the current context makes it not current first.
BOOL WINAPI WatchedWglDeleteContext(HGLRC hRC)
{
    Released(Resource::GLContext, Key(hRC));
    const BOOL deleted = g_wglDeleteContext->Original()(hRC);
    ExpectAccepted("wglDeleteContext", Resource::GLContext, Key(hRC), deleted != FALSE);
    if (deleted && hRC == g_currentRC) {
        g_currentRC = nullptr;
        g_currentDC = nullptr;
    }
    return deleted;
}

// A refused wglMakeCurrent leaves the thread's current context as it was.
BOOL WINAPI WatchedWglMakeCurrent(HDC hDC, HGLRC hRC)
{
    if (Fails("wglMakeCurrent"))
        return FALSE;
    const BOOL made = g_wglMakeCurrent->Original()(hDC, hRC);
    if (made) {
        g_currentRC = hRC;
        g_currentDC = hRC ? hDC : nullptr;
    }
    return made;
}

// The strict driver: what Wine's and Mesa's WGL and Wine's UpdateLayeredWindow and ReleaseDC let
// slide and a GPU driver or Windows may not. Each rule is one function, named after the document
// it is from.

// The room a driver short of memory has for a pbuffer: a quarter of the frame.
constexpr int SHORT_OF_MEMORY_SIDE = 128;

// The value an attribute list of (attribute, value) pairs ended by 0 gives `attribute`, if any.
std::optional<int> AttributeValue(const int* pAttributes, int attribute)
{
    for (const int* p = pAttributes; p && p[0] != 0; p += 2) {
        if (p[0] == attribute)
            return p[1];
    }
    return std::nullopt;
}

// A refused present comes back every frame: each refusal is one line, with its count.
void Refuse(const std::string& call, const std::string& why)
{
    const std::string line = call + " refused: " + why;
    for (auto& [made, count] : g_refusals) {
        if (made == line) {
            ++count;
            return;
        }
    }
    g_refusals.emplace_back(line, 1);
}

// WGL_ARB_pixel_format: wglChoosePixelFormatARB matches the attributes asked for, and any it is
// not asked about are "don't care". Wine's and Mesa's WGL list first, for a request that leaves
// pbuffers out, a format that can back one all the same; a GPU driver's first may be a window's
// alone. So a request that does not ask for WGL_DRAW_TO_PBUFFER_ARB gets first a format that
// cannot back a pbuffer: the real driver's first match, which stays a window's alone while
// watched. A request that asks for it never gets such a format.
BOOL ChooseAsWglArbPixelFormatAllows(HDC hDC, const int* pIntAttributes,
                                     const FLOAT* pFloatAttributes, UINT maxFormats, int* pFormats,
                                     UINT* pFormatCount)
{
    constexpr UINT MOST_MATCHED = 256;
    int matched[MOST_MATCHED] = {};
    UINT matchedCount = 0;
    if (!g_realChoosePixelFormatARB(hDC, pIntAttributes, pFloatAttributes, MOST_MATCHED, matched,
                                    &matchedCount))
        return FALSE;
    std::vector<int> listed(matched, matched + std::min(matchedCount, MOST_MATCHED));
    if (AttributeValue(pIntAttributes, WGL_DRAW_TO_PBUFFER_ARB).value_or(0) != 0) {
        listed.erase(std::remove_if(listed.begin(), listed.end(),
                                    [](int format) { return g_windowOnlyFormats.count(format); }),
                     listed.end());
    } else if (!listed.empty()) {
        g_windowOnlyFormats.insert(listed.front());
    }
    const UINT given = std::min(maxFormats, static_cast<UINT>(listed.size()));
    std::copy(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(given), pFormats);
    *pFormatCount = static_cast<UINT>(listed.size());
    return TRUE;
}

// WGL_ARB_pbuffer: wglCreatePbufferARB fails for a pixel format that cannot back a pbuffer, and
// when the resources for one that large are not there. Asked for WGL_PBUFFER_LARGEST_ARB, it then
// hands back the largest it can instead, no wider and no taller than asked, and only
// wglQueryPbufferARB tells its size.
HPBUFFERARB CreateAsWglArbPbufferRequires(HDC hDC, int format, int width, int height,
                                          const int* pAttributes)
{
    if (g_windowOnlyFormats.count(format)) {
        Refuse("wglCreatePbufferARB", "pixel format " + std::to_string(format) +
                                          " is a window's alone and cannot back a pbuffer "
                                          "(WGL_ARB_pbuffer)");
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return nullptr;
    }
    if (g_shortOfMemory && (width > SHORT_OF_MEMORY_SIDE || height > SHORT_OF_MEMORY_SIDE)) {
        if (AttributeValue(pAttributes, WGL_PBUFFER_LARGEST_ARB).value_or(0) == 0) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return nullptr;
        }
        width = std::min(width, SHORT_OF_MEMORY_SIDE);
        height = std::min(height, SHORT_OF_MEMORY_SIDE);
    }
    return g_realCreatePbufferARB(hDC, format, width, height, pAttributes);
}

// Microsoft's documentation of UpdateLayeredWindow and BLENDFUNCTION: with ULW_ALPHA the blend
// function is used, its BlendOp must be AC_SRC_OVER and its BlendFlags zero, and with AC_SRC_ALPHA
// the source must be a 32 bpp bitmap, selected into the source DC. Wine presents whatever it is
// given; Windows may refuse. What the documentation leaves free passes: a null destination point
// or size (neither changes), and any constant alpha, whose effect is for the picture to show.
// The broken rule, or empty when the call keeps them all.
std::string BreakOfUpdateLayeredWindowDocumentation(HDC hSourceDC, const BLENDFUNCTION* pBlend,
                                                    DWORD flags)
{
    if (!(flags & ULW_ALPHA))
        return "";
    if (!pBlend)
        return "ULW_ALPHA with no BLENDFUNCTION";
    if (pBlend->BlendOp != AC_SRC_OVER)
        return "BLENDFUNCTION.BlendOp is " + std::to_string(pBlend->BlendOp) +
               ", and AC_SRC_OVER is the only one defined";
    if (pBlend->BlendFlags != 0)
        return "BLENDFUNCTION.BlendFlags is " + std::to_string(pBlend->BlendFlags) +
               ", and it must be zero";
    if (pBlend->AlphaFormat == AC_SRC_ALPHA) {
        BITMAP bitmap = {};
        HGDIOBJ hBitmap = hSourceDC ? GetCurrentObject(hSourceDC, OBJ_BITMAP) : nullptr;
        if (!hBitmap || !GetObjectW(hBitmap, sizeof(bitmap), &bitmap))
            return "AC_SRC_ALPHA with no bitmap in the source DC";
        if (bitmap.bmBitsPixel != 32)
            return "AC_SRC_ALPHA with a source bitmap of " + std::to_string(bitmap.bmBitsPixel) +
                   " bpp, where it must be 32 bpp";
    }
    return "";
}

// Microsoft's documentation of ReleaseDC: its hWnd is the window whose DC is released, the one
// GetDC was given for that DC (null for the screen's). Wine finds the DC by its handle alone and
// releases it whatever window is named; Windows may refuse the pair, and the DC then stays taken.
// The broken rule, or empty when the call keeps it.
std::string BreakOfReleaseDCDocumentation(HWND hWnd, HDC hDC)
{
    const auto got = g_windowDCWindows.find(Key(hDC));
    if (got == g_windowDCWindows.end() || got->second == hWnd)
        return "";
    return "window DC " + HandleText(hDC) + " was got for window " + HandleText(got->second) +
           " and given back for window " + HandleText(hWnd);
}

HDC WINAPI WatchedGetDC(HWND hWnd)
{
    if (Fails("GetDC"))
        return nullptr;
    HDC hDC = g_getDC->Original()(hWnd);
    Acquired(Resource::WindowDC, Key(hDC));
    if (hDC)
        g_windowDCWindows[Key(hDC)] = hWnd;
    return hDC;
}

// The strict driver refuses a DC given back for a window other than its own, as Windows may.
int WINAPI WatchedReleaseDC(HWND hWnd, HDC hDC)
{
    Released(Resource::WindowDC, Key(hDC));
    ExpectNothingCurrentOn("ReleaseDC", Resource::WindowDC, hDC);
    const std::string broken = g_strictDriver ? BreakOfReleaseDCDocumentation(hWnd, hDC) : "";
    int released = 0;
    if (broken.empty()) {
        released = g_releaseDC->Original()(hWnd, hDC);
    } else {
        Refuse("ReleaseDC", broken + " (Microsoft's documentation of ReleaseDC)");
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    ExpectAccepted("ReleaseDC", Resource::WindowDC, Key(hDC), released != 0);
    if (released)
        g_windowDCWindows.erase(Key(hDC));
    return released;
}

BOOL WINAPI WatchedChoosePixelFormatARB(HDC hDC, const int* pIntAttributes,
                                        const FLOAT* pFloatAttributes, UINT maxFormats,
                                        int* pFormats, UINT* pFormatCount)
{
    if (Fails("wglChoosePixelFormatARB"))
        return FALSE;
    if (g_matchNoFormat) {
        *pFormatCount = 0;
        return TRUE;
    }
    const BOOL chosen = g_strictDriver
                            ? ChooseAsWglArbPixelFormatAllows(hDC, pIntAttributes, pFloatAttributes,
                                                              maxFormats, pFormats, pFormatCount)
                            : g_realChoosePixelFormatARB(hDC, pIntAttributes, pFloatAttributes,
                                                         maxFormats, pFormats, pFormatCount);
    if (chosen && *pFormatCount > 0)
        g_chosenFormat = pFormats[0];
    return chosen;
}

HPBUFFERARB WINAPI WatchedCreatePbufferARB(HDC hDC, int format, int width, int height,
                                           const int* pAttributes)
{
    if (Fails("wglCreatePbufferARB"))
        return nullptr;
    const std::vector<HWND> windowsBefore = ThreadWindows();
    HPBUFFERARB hPBuffer =
        g_strictDriver ? CreateAsWglArbPbufferRequires(hDC, format, width, height, pAttributes)
                       : g_realCreatePbufferARB(hDC, format, width, height, pAttributes);
    Acquired(Resource::PBuffer, Key(hPBuffer));
    if (hPBuffer) {
        HWND hNewWindow = nullptr;
        for (HWND hWnd : ThreadWindows()) {
            if (std::find(windowsBefore.begin(), windowsBefore.end(), hWnd) == windowsBefore.end())
                hNewWindow = hWnd;
        }
        g_pbufferWindows[Key(hPBuffer)] = hNewWindow;
    }
    return hPBuffer;
}

HDC WINAPI WatchedGetPbufferDCARB(HPBUFFERARB hPBuffer)
{
    if (Fails("wglGetPbufferDCARB"))
        return nullptr;
    HDC hDC = g_realGetPbufferDCARB(hPBuffer);
    Acquired(Resource::PBufferDC, Key(hDC));
    if (hDC)
        g_pbufferDCWindows[Key(hDC)] = WindowFromDC(hDC);
    return hDC;
}

int WINAPI WatchedReleasePbufferDCARB(HPBUFFERARB hPBuffer, HDC hDC)
{
    Released(Resource::PBufferDC, Key(hDC));
    ExpectNothingCurrentOn("wglReleasePbufferDCARB", Resource::PBufferDC, hDC);
    const int released = g_realReleasePbufferDCARB(hPBuffer, hDC);
    ExpectAccepted("wglReleasePbufferDCARB", Resource::PBufferDC, Key(hDC), released != 0);
    return released;
}

BOOL WINAPI WatchedDestroyPbufferARB(HPBUFFERARB hPBuffer)
{
    Released(Resource::PBuffer, Key(hPBuffer));
    const BOOL destroyed = g_realDestroyPbufferARB(hPBuffer);
    ExpectAccepted("wglDestroyPbufferARB", Resource::PBuffer, Key(hPBuffer), destroyed != FALSE);
    return destroyed;
}

// Keeps the real entry point and hands back its wrapper in its place.
template <typename Proc>
PROC Wrap(PROC real, Proc& keep, Proc wrapper)
{
    keep = reinterpret_cast<Proc>(reinterpret_cast<void*>(real));
    return reinterpret_cast<PROC>(reinterpret_cast<void*>(wrapper));
}

PROC WINAPI WatchedWglGetProcAddress(LPCSTR name)
{
    g_lookedUp.push_back(name);
    if (Fails(std::string("wglGetProcAddress(") + name + ")"))
        return nullptr;
    PROC real = g_wglGetProcAddress->Original()(name);
    if (!real)
        return nullptr;
    if (strcmp(name, "wglChoosePixelFormatARB") == 0)
        return Wrap(real, g_realChoosePixelFormatARB, WatchedChoosePixelFormatARB);
    if (strcmp(name, "wglCreatePbufferARB") == 0)
        return Wrap(real, g_realCreatePbufferARB, WatchedCreatePbufferARB);
    if (strcmp(name, "wglGetPbufferDCARB") == 0)
        return Wrap(real, g_realGetPbufferDCARB, WatchedGetPbufferDCARB);
    if (strcmp(name, "wglReleasePbufferDCARB") == 0)
        return Wrap(real, g_realReleasePbufferDCARB, WatchedReleasePbufferDCARB);
    if (strcmp(name, "wglDestroyPbufferARB") == 0)
        return Wrap(real, g_realDestroyPbufferARB, WatchedDestroyPbufferARB);
    if (strcmp(name, "wglQueryPbufferARB") == 0)
        g_realQueryPbufferARB =
            reinterpret_cast<PFNWGLQUERYPBUFFERARBPROC>(reinterpret_cast<void*>(real));
    return real;
}

HDC WINAPI WatchedCreateCompatibleDC(HDC hDC)
{
    if (Fails("CreateCompatibleDC"))
        return nullptr;
    HDC hMemoryDC = g_createCompatibleDC->Original()(hDC);
    Acquired(Resource::MemoryDC, Key(hMemoryDC));
    return hMemoryDC;
}

BOOL WINAPI WatchedDeleteDC(HDC hDC)
{
    Released(Resource::MemoryDC, Key(hDC));
    ExpectNothingCurrentOn("DeleteDC", Resource::MemoryDC, hDC);
    const BOOL deleted = g_deleteDC->Original()(hDC);
    ExpectAccepted("DeleteDC", Resource::MemoryDC, Key(hDC), deleted != FALSE);
    return deleted;
}

HBITMAP WINAPI WatchedCreateDIBSection(HDC hDC, const BITMAPINFO* pInfo, UINT usage, void** ppBits,
                                       HANDLE hSection, DWORD offset)
{
    if (Fails("CreateDIBSection")) {
        *ppBits = nullptr;
        return nullptr;
    }
    HBITMAP hBitmap = g_createDIBSection->Original()(hDC, pInfo, usage, ppBits, hSection, offset);
    Acquired(Resource::DIBSection, Key(hBitmap));
    return hBitmap;
}

// A bitmap still selected into a device context is in use: Wine then defers the deletion and
// answers TRUE, so the selection is asked of every memory DC held.
BOOL WINAPI WatchedDeleteObject(HGDIOBJ hObject)
{
    Released(Resource::DIBSection, Key(hObject));
    for (const auto& [kind, handle] : g_held) {
        if (kind == Resource::MemoryDC &&
            GetCurrentObject(reinterpret_cast<HDC>(handle), OBJ_BITMAP) == hObject) {
            g_ledgerFaults.push_back("DeleteObject deleted " +
                                     Describe(Resource::DIBSection, Key(hObject)) +
                                     " while it is selected into " + Describe(kind, handle));
        }
    }
    const BOOL deleted = g_deleteObject->Original()(hObject);
    ExpectAccepted("DeleteObject", Resource::DIBSection, Key(hObject), deleted != FALSE);
    return deleted;
}

void WINAPI WatchedGlGenTextures(GLsizei count, GLuint* pNames)
{
    g_glGenTextures->Original()(count, pNames);
    for (GLsizei i = 0; i < count; ++i) {
        Acquired(Resource::Texture, pNames[i]);
        g_textureContexts[pNames[i]] = wglGetCurrentContext();
    }
}

// A texture name means something only in the context that made it: deleted anywhere else, the
// texture stays until its context goes.
void WINAPI WatchedGlDeleteTextures(GLsizei count, const GLuint* pNames)
{
    HGLRC hCurrent = wglGetCurrentContext();
    for (GLsizei i = 0; i < count; ++i) {
        Released(Resource::Texture, pNames[i]);
        const auto made = g_textureContexts.find(pNames[i]);
        if (made != g_textureContexts.end() && made->second != hCurrent) {
            g_ledgerFaults.push_back(
                "glDeleteTextures deleted " + Describe(Resource::Texture, pNames[i]) +
                (hCurrent ? " in rendering context " + HandleText(hCurrent)
                          : std::string(" with no rendering context current")) +
                ", not in " + HandleText(made->second) + " that made it");
        }
    }
    g_glDeleteTextures->Original()(count, pNames);
}

// The frame needs neither: a read sees every command issued before it (docs/design.md).
void WINAPI WatchedGlFlush()
{
    ++g_flushesAndFinishes;
    g_glFlush->Original()();
}

void WINAPI WatchedGlFinish()
{
    ++g_flushesAndFinishes;
    g_glFinish->Original()();
}

// Counts the frames presented and, when asked to, presses Esc after the last one wanted. The
// strict driver refuses a present that breaks the documentation, as Windows may.
BOOL WINAPI WatchedUpdateLayeredWindow(HWND hWnd, HDC hDestDC, POINT* pDestination, SIZE* pSize,
                                       HDC hSourceDC, POINT* pSource, COLORREF key,
                                       BLENDFUNCTION* pBlend, DWORD flags)
{
    const std::string broken =
        g_strictDriver ? BreakOfUpdateLayeredWindowDocumentation(hSourceDC, pBlend, flags) : "";
    BOOL updated = FALSE;
    if (broken.empty()) {
        updated = g_updateLayeredWindow->Original()(hWnd, hDestDC, pDestination, pSize, hSourceDC,
                                                    pSource, key, pBlend, flags);
    } else {
        Refuse("UpdateLayeredWindow",
               broken + " (Microsoft's documentation of UpdateLayeredWindow and BLENDFUNCTION)");
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    if (++g_presentedFrames == g_escAfterFrames)
        PostMessageW(hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
    return updated;
}

} // namespace

PlatformWatch::PlatformWatch()
{
    g_failures.clear();
    g_callCounts.clear();
    g_matchNoFormat = false;
    g_chosenFormat = 0;
    g_lookedUp.clear();
    g_strictDriver = false;
    g_shortOfMemory = false;
    g_windowOnlyFormats.clear();
    g_refusals.clear();
    g_windowShown = false;
    g_letTheLoopRun = false;
    g_escAfterFrames = 0;
    g_presentedFrames = 0;
    g_flushesAndFinishes = 0;
    g_held.clear();
    g_everAcquired.clear();
    g_ledgerFaults.clear();
    g_releases = 0;
    g_windowDCWindows.clear();
    g_currentDC = wglGetCurrentDC();
    g_currentRC = wglGetCurrentContext();
    g_textureContexts.clear();
    g_pbufferWindows.clear();
    g_pbufferDCWindows.clear();
    g_threadWindowsAtStart = ThreadWindows();
    g_contextAtStart = g_currentRC;

    g_setDefaultDllDirectories.emplace(IMPORT_SLOT(SetDefaultDllDirectories),
                                       WatchedSetDefaultDllDirectories);
    g_registerClassExW.emplace(IMPORT_SLOT(RegisterClassExW), WatchedRegisterClassExW);
    g_createWindowExW.emplace(IMPORT_SLOT(CreateWindowExW), WatchedCreateWindowExW);
    g_showWindow.emplace(IMPORT_SLOT(ShowWindow), WatchedShowWindow);
    g_getDC.emplace(IMPORT_SLOT(GetDC), WatchedGetDC);
    g_releaseDC.emplace(IMPORT_SLOT(ReleaseDC), WatchedReleaseDC);
    g_choosePixelFormat.emplace(IMPORT_SLOT(ChoosePixelFormat), WatchedChoosePixelFormat);
    g_setPixelFormat.emplace(IMPORT_SLOT(SetPixelFormat), WatchedSetPixelFormat);
    g_wglCreateContext.emplace(IMPORT_SLOT(wglCreateContext), WatchedWglCreateContext);
    g_wglDeleteContext.emplace(IMPORT_SLOT(wglDeleteContext), WatchedWglDeleteContext);
    g_wglMakeCurrent.emplace(IMPORT_SLOT(wglMakeCurrent), WatchedWglMakeCurrent);
    g_wglGetProcAddress.emplace(IMPORT_SLOT(wglGetProcAddress), WatchedWglGetProcAddress);
    g_createCompatibleDC.emplace(IMPORT_SLOT(CreateCompatibleDC), WatchedCreateCompatibleDC);
    g_deleteDC.emplace(IMPORT_SLOT(DeleteDC), WatchedDeleteDC);
    g_createDIBSection.emplace(IMPORT_SLOT(CreateDIBSection), WatchedCreateDIBSection);
    g_deleteObject.emplace(IMPORT_SLOT(DeleteObject), WatchedDeleteObject);
    g_glGenTextures.emplace(IMPORT_SLOT(glGenTextures), WatchedGlGenTextures);
    g_glDeleteTextures.emplace(IMPORT_SLOT(glDeleteTextures), WatchedGlDeleteTextures);
    g_glFlush.emplace(IMPORT_SLOT(glFlush), WatchedGlFlush);
    g_glFinish.emplace(IMPORT_SLOT(glFinish), WatchedGlFinish);
    g_updateLayeredWindow.emplace(IMPORT_SLOT(UpdateLayeredWindow), WatchedUpdateLayeredWindow);
}

// The substitutes go in reverse order, each putting back what it found.
PlatformWatch::~PlatformWatch()
{
    g_updateLayeredWindow.reset();
    g_glFinish.reset();
    g_glFlush.reset();
    g_glDeleteTextures.reset();
    g_glGenTextures.reset();
    g_deleteObject.reset();
    g_createDIBSection.reset();
    g_deleteDC.reset();
    g_createCompatibleDC.reset();
    g_wglGetProcAddress.reset();
    g_wglMakeCurrent.reset();
    g_wglDeleteContext.reset();
    g_wglCreateContext.reset();
    g_setPixelFormat.reset();
    g_choosePixelFormat.reset();
    g_releaseDC.reset();
    g_getDC.reset();
    g_showWindow.reset();
    g_createWindowExW.reset();
    g_registerClassExW.reset();
    g_setDefaultDllDirectories.reset();
}

void FailCall(const std::string& call, int occurrence)
{
    g_failures.push_back({call, occurrence, false});
}

std::string UnreachedFailures()
{
    std::string unreached;
    for (const Failure& failure : g_failures) {
        if (!failure.reached)
            unreached += failure.call + " #" + std::to_string(failure.occurrence) + "\n";
    }
    return unreached;
}

std::string FailureTestName(const std::string& call, int occurrence)
{
    std::string name;
    for (char c : call) {
        if (isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (c == '(')
            name += '_';
    }
    if (occurrence > 1)
        name += "_" + std::to_string(occurrence);
    return name;
}

void PlayStrictDriver()
{
    g_strictDriver = true;
}

void PlayStrictDriverShortOfMemory()
{
    g_strictDriver = true;
    g_shortOfMemory = true;
}

std::string StrictDriverRefusals()
{
    std::string refusals;
    for (const auto& [line, count] : g_refusals)
        refusals += line + (count > 1 ? ", " + std::to_string(count) + " times\n" : "\n");
    return refusals;
}

void MatchNoPbufferFormat()
{
    g_matchNoFormat = true;
}

int ChosenPbufferFormat()
{
    return g_chosenFormat;
}

const std::vector<std::string>& LookedUpNames()
{
    return g_lookedUp;
}

bool Holds(Resource kind, const void* handle)
{
    return g_held.count({kind, Key(handle)}) != 0;
}

bool HoldsTexture(unsigned name)
{
    return g_held.count({Resource::Texture, name}) != 0;
}

int HeldCount()
{
    return static_cast<int>(g_held.size());
}

int ReleaseCount()
{
    return g_releases;
}

std::string LedgerProblems()
{
    std::string problems;
    for (const std::string& fault : g_ledgerFaults)
        problems += fault + "\n";
    for (const auto& [kind, handle] : g_held)
        problems += Describe(kind, handle) + " never released\n";
    return problems;
}

// A driver that backs a pbuffer with a window of its own (Mesa's does) is asked through that
// window: its pbuffer handles are pointers, and a query after destruction would read freed
// memory. Where there is no such window the handle is the driver's own, checked on every call.
// Window DCs are judged by the answers to their releases alone: the platform keeps a released
// common DC as a valid handle in its cache. GetGuiResources would count GDI objects, but under
// Wine 8 and 10 it is a stub that answers 0 with ERROR_CALL_NOT_IMPLEMENTED.
std::string PlatformLeftovers()
{
    std::string leftovers;
    auto add = [&leftovers](Resource kind, uintptr_t handle, const std::string& why) {
        leftovers += Describe(kind, handle) + " " + why + "\n";
    };
    for (const auto& [kind, handle] : g_everAcquired) {
        switch (kind) {
        case Resource::PBufferDC:
            // A DC of the driver's pbuffer window goes with that window.
            if (g_pbufferDCWindows[handle])
                break;
            [[fallthrough]];
        case Resource::MemoryDC:
        case Resource::DIBSection:
            if (const DWORD type = GetObjectType(reinterpret_cast<HGDIOBJ>(handle)))
                add(kind, handle, "still exists: GetObjectType answers " + std::to_string(type));
            break;
        case Resource::GLContext:
            if (g_wglDeleteContext->Original()(reinterpret_cast<HGLRC>(handle)))
                add(kind, handle, "still existed: wglDeleteContext accepted it afterwards");
            break;
        case Resource::PBuffer: {
            HWND hWindow = g_pbufferWindows[handle];
            int width = 0;
            if (hWindow && IsWindow(hWindow)) {
                add(kind, handle, "still stands: its window " + HandleText(hWindow) + " exists");
            } else if (!hWindow && g_realQueryPbufferARB &&
                       g_realQueryPbufferARB(reinterpret_cast<HPBUFFERARB>(handle),
                                             WGL_PBUFFER_WIDTH_ARB, &width)) {
                add(kind, handle, "still stands: wglQueryPbufferARB answers for it");
            }
            break;
        }
        case Resource::WindowDC:
        case Resource::Texture:
            break;
        }
    }
    for (HWND hWnd : ThreadWindows()) {
        if (std::find(g_threadWindowsAtStart.begin(), g_threadWindowsAtStart.end(), hWnd) ==
            g_threadWindowsAtStart.end()) {
            char className[64] = {};
            GetClassNameA(hWnd, className, sizeof(className));
            leftovers += "window " + HandleText(hWnd) + " of class " + className +
                         " still exists on this thread\n";
        }
    }
    HGLRC hCurrent = wglGetCurrentContext();
    if (hCurrent != g_contextAtStart)
        leftovers += "rendering context " + HandleText(hCurrent) + " is current, where " +
                     HandleText(g_contextAtStart) + " was\n";
    return leftovers;
}

void LetTheLoopRun()
{
    g_letTheLoopRun = true;
}

void PressEscAfterFrames(int frames)
{
    g_letTheLoopRun = true;
    g_escAfterFrames = frames;
}

int PresentedFrames()
{
    return g_presentedFrames;
}

int FlushesAndFinishes()
{
    return g_flushesAndFinishes;
}

bool WindowWasShown()
{
    return g_windowShown;
}

void ExpectOnlyErrorBox(const wchar_t* text)
{
    const std::vector<CapturedBox>& boxes = CapturedBoxes();
    if (!text) {
        EXPECT_TRUE(boxes.empty()) << "a box appeared: " << testing::PrintToString(boxes[0].text);
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].caption, L"Error");
    EXPECT_FALSE(boxes[0].hasOwner);
    EXPECT_EQ(boxes[0].type, static_cast<unsigned>(MB_OK | MB_ICONERROR));
}
