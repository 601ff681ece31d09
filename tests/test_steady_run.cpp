#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include <windows.h>
#include <psapi.h>

#include "app/main.h"
#include "common/frame.h"
#include "compose/image.h"
#include "support/cube_picture.h"
#include "support/import_hook.h"
#include "support/test_window.h"

DECLARE_IMPORT(PeekMessageW);
DECLARE_IMPORT(GetDC);
DECLARE_IMPORT(ReleaseDC);
DECLARE_IMPORT(SelectObject);
DECLARE_IMPORT(UpdateLayeredWindow);
DECLARE_IMPORT(malloc);
DECLARE_IMPORT(calloc);
DECLARE_IMPORT(realloc);

// While g_countAllocations is set, every operator new of this executable is counted, the
// program's own included. The C allocators are counted by substituting their imports: the
// program, the statically linked C++ runtime and the C runtime's static parts all reach msvcrt's
// malloc, calloc and realloc through them.
namespace {
bool g_countAllocations = false;
long g_newCalls = 0;
long g_mallocCalls = 0;

void* CountedNew(std::size_t size)
{
    if (g_countAllocations)
        ++g_newCalls;
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

// clang-format off: the replacements read as a list, the one-line ones a line each.
void* operator new(std::size_t size) { return CountedNew(size); }
void* operator new[](std::size_t size) { return CountedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_countAllocations)
        ++g_newCalls;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// <new> declares the sized forms only where sized deallocation is on, and clang leaves it off
// for this target; the replacements stay, for every build in which the runtime calls them.
void operator delete(void* p, std::size_t) noexcept;
void operator delete[](void* p, std::size_t) noexcept;
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// clang-format on

namespace {

// Enough frames that a leak of a few bytes a frame shows above the allocator's noise. Under Wine
// on llvmpipe the program draws about two hundred frames a second, so this takes about 100 s. A
// slower driver's run may measure fewer (VITREON_STEADY_FRAMES); the growth allowed shrinks with
// them, so the same leak a frame still fails it. A platform whose heap or driver takes longer to
// settle may warm up for more frames (VITREON_STEADY_WARM_UP).
const long DEFAULT_WARM_UP_FRAMES = 1000;
const long FULL_MEASURED_FRAMES = 20000;
long g_warmUpFrames = DEFAULT_WARM_UP_FRAMES;
long g_measuredFrames = FULL_MEASURED_FRAMES;

// The platform's heap and the driver may still settle after the warm-up: where they did, and by
// how much, stands beside the registration that met it, in tests/CMakeLists.txt. 256 KiB over the
// full measured frames is 13.1 bytes a frame, so a growth of 14 bytes a frame fails. A block left
// on the process heap every frame costs more than that: under Wine a HeapAlloc of 1, 8 or 14 bytes
// took 48, and each, planted once in the present, failed the run on both drivers. Any malloc or
// new in the measured frames fails it through the counters.
const SIZE_T FULL_PRIVATE_GROWTH_TOLERANCE = 256 * 1024;

// A count of frames from the environment, or the default when it names none.
long FramesFrom(const char* pName, long defaultFrames)
{
    const char* pFrames = std::getenv(pName);
    const long frames = pFrames ? std::strtol(pFrames, nullptr, 10) : defaultFrames;
    return frames > 0 ? frames : defaultFrames;
}

SIZE_T PrivateGrowthTolerance()
{
    return FULL_PRIVATE_GROWTH_TOLERANCE * static_cast<SIZE_T>(g_measuredFrames) /
           static_cast<SIZE_T>(FULL_MEASURED_FRAMES);
}

decltype(PeekMessageW)* g_realPeek;
decltype(GetDC)* g_realGetDC;
decltype(ReleaseDC)* g_realReleaseDC;
decltype(SelectObject)* g_realSelectObject;
decltype(UpdateLayeredWindow)* g_realUpdateLayeredWindow;

// The C allocators' own declarations carry attributes that a template argument cannot keep.
using MallocFunction = void*(size_t);
using CallocFunction = void*(size_t, size_t);
using ReallocFunction = void*(void*, size_t);

MallocFunction* g_realMalloc;
CallocFunction* g_realCalloc;
ReallocFunction* g_realRealloc;

// What the frame in progress has acquired and given back.
struct FrameLedger {
    int getDCs;
    int releaseDCs;
    HDC hGotten;
    bool releasedOther;
    int bitmapSelects;
    int restores;
    HGDIOBJ hReplaced;
};

FrameLedger g_frame;
bool g_frameRunning = false;
long g_frames = 0;
long g_unbalancedFrames = 0;
long g_firstUnbalancedFrame = -1;
long g_bitmapLeftSelected = 0;

// Every frame handed to the present, judged by what any frame of the cube must show.
long g_framesJudged = 0;
long g_badFrames = 0;
long g_firstBadFrame = -1;
CubeFrameVerdict g_firstBadVerdict = {};
long g_unreadableFrames = 0;
LONGLONG g_judgingTicks = 0;

SIZE_T g_privateAfterWarmUp = 0;
SIZE_T g_privateAtEnd = 0;
SIZE_T g_workingSetAfterWarmUp = 0;
SIZE_T g_workingSetAtEnd = 0;
DWORD g_measureStart = 0;
DWORD g_measureEnd = 0;
bool g_escapeSent = false;

HDC WINAPI CountingGetDC(HWND hWnd)
{
    HDC hDC = g_realGetDC(hWnd);
    ++g_frame.getDCs;
    g_frame.hGotten = hDC;
    return hDC;
}

int WINAPI CountingReleaseDC(HWND hWnd, HDC hDC)
{
    ++g_frame.releaseDCs;
    if (hDC != g_frame.hGotten)
        g_frame.releasedOther = true;
    return g_realReleaseDC(hWnd, hDC);
}

// A select of the image's bitmap into its device context, and the select that puts back what it
// replaced, are the pair the present must balance.
HGDIOBJ WINAPI CountingSelectObject(HDC hDC, HGDIOBJ hObject)
{
    HGDIOBJ hPrevious = g_realSelectObject(hDC, hObject);
    if (hDC == g_image.hdc) {
        if (hObject == g_image.hBitmap) {
            ++g_frame.bitmapSelects;
            g_frame.hReplaced = hPrevious;
        } else if (hObject == g_frame.hReplaced) {
            ++g_frame.restores;
        }
    }
    return hPrevious;
}

// The pixels the window will show: the 256 x 256 32-bit DIB section selected into the source
// device context, read the way its header says its rows run. Null when there is none to read.
const uint8_t* PresentedPixels(HDC hdcSource, const POINT* pSource, const SIZE* pSize,
                               ptrdiff_t& pitch)
{
    DIBSECTION section = {};
    HGDIOBJ hBitmap = GetCurrentObject(hdcSource, OBJ_BITMAP);
    if (!hBitmap || GetObjectW(hBitmap, sizeof(section), &section) != sizeof(section))
        return nullptr;
    const BITMAPINFOHEADER& header = section.dsBmih;
    const bool whole = pSource && pSource->x == 0 && pSource->y == 0 && pSize &&
                       pSize->cx == FRAME_WIDTH && pSize->cy == FRAME_HEIGHT;
    if (!whole || !section.dsBm.bmBits || header.biBitCount != 32 ||
        header.biWidth != FRAME_WIDTH ||
        (header.biHeight != FRAME_HEIGHT && header.biHeight != -FRAME_HEIGHT))
        return nullptr;
    const uint8_t* pBits = static_cast<const uint8_t*>(section.dsBm.bmBits);
    pitch = section.dsBm.bmWidthBytes;
    if (header.biHeight > 0) {
        pBits += (FRAME_HEIGHT - 1) * pitch;
        pitch = -pitch;
    }
    return pBits;
}

// Judges the frame that the present hands over, then lets the real call show it. Nothing here
// allocates.
BOOL WINAPI JudgingUpdateLayeredWindow(HWND hWnd, HDC hdcDestination, POINT* pDestination,
                                       SIZE* pSize, HDC hdcSource, POINT* pSource, COLORREF key,
                                       BLENDFUNCTION* pBlend, DWORD flags)
{
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&start);
    ptrdiff_t pitch = 0;
    const uint8_t* pPixels = PresentedPixels(hdcSource, pSource, pSize, pitch);
    if (!pPixels) {
        ++g_unreadableFrames;
    } else {
        const CubeFrameVerdict verdict = JudgeCubeFrame(pPixels, pitch);
        if (!verdict.Good()) {
            if (g_firstBadFrame < 0) {
                g_firstBadFrame = g_frames;
                g_firstBadVerdict = verdict;
            }
            ++g_badFrames;
        }
    }
    ++g_framesJudged;
    QueryPerformanceCounter(&end);
    g_judgingTicks += end.QuadPart - start.QuadPart;
    return g_realUpdateLayeredWindow(hWnd, hdcDestination, pDestination, pSize, hdcSource, pSource,
                                     key, pBlend, flags);
}

void* CountingMalloc(size_t size)
{
    if (g_countAllocations)
        ++g_mallocCalls;
    return g_realMalloc(size);
}

void* CountingCalloc(size_t count, size_t size)
{
    if (g_countAllocations)
        ++g_mallocCalls;
    return g_realCalloc(count, size);
}

void* CountingRealloc(void* p, size_t size)
{
    if (g_countAllocations)
        ++g_mallocCalls;
    return g_realRealloc(p, size);
}

// The private bytes are read as the commit charge, PagefileUsage, which Windows gives the same
// value as PrivateUsage: Wine leaves PrivateUsage at 0 and fills PagefileUsage only.
void ReadMemory(SIZE_T& privateBytes, SIZE_T& workingSet)
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    privateBytes = counters.PagefileUsage;
    workingSet = counters.WorkingSetSize;
}

// Closes the books on the frame step that ran since the previous pass found the queue empty.
void CloseFrame()
{
    const FrameLedger& f = g_frame;
    const bool balanced = f.getDCs == 1 && f.releaseDCs == 1 && !f.releasedOther &&
                          f.bitmapSelects == 1 && f.restores == 1;
    if (!balanced) {
        ++g_unbalancedFrames;
        if (g_firstUnbalancedFrame < 0)
            g_firstUnbalancedFrame = g_frames;
    }
    if (GetCurrentObject(g_image.hdc, OBJ_BITMAP) == g_image.hBitmap)
        ++g_bitmapLeftSelected;
    ++g_frames;
}

// Drives the run: counts the frames, reads the memory after the warm-up and at the end, and
// counts allocations only while the measured frames run. Nothing here allocates.
BOOL WINAPI SteadyPeek(LPMSG pMsg, HWND hWnd, UINT first, UINT last, UINT remove)
{
    if (g_frameRunning) {
        CloseFrame();
        g_frameRunning = false;
        if (g_frames == g_warmUpFrames) {
            ReadMemory(g_privateAfterWarmUp, g_workingSetAfterWarmUp);
            g_measureStart = GetTickCount();
            g_newCalls = 0;
            g_mallocCalls = 0;
            g_countAllocations = true;
        } else if (g_frames == g_warmUpFrames + g_measuredFrames && !g_escapeSent) {
            g_countAllocations = false;
            g_measureEnd = GetTickCount();
            ReadMemory(g_privateAtEnd, g_workingSetAtEnd);
            PostMessageW(g_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
            g_escapeSent = true;
        }
    }
    const BOOL got = g_realPeek(pMsg, hWnd, first, last, remove);
    if (!got) {
        g_frame = {};
        g_frameRunning = true;
    }
    return got;
}

} // namespace

// The counters would pass any run if they saw nothing: they must see an allocation of each kind.
TEST(SteadyRun, AllocationCountersSeeTheProgramsAllocations)
{
    ImportHook<MallocFunction> mallocHook(IMPORT_SLOT(malloc), CountingMalloc);
    ImportHook<CallocFunction> callocHook(IMPORT_SLOT(calloc), CountingCalloc);
    ImportHook<ReallocFunction> reallocHook(IMPORT_SLOT(realloc), CountingRealloc);
    g_realMalloc = mallocHook.Original();
    g_realCalloc = callocHook.Original();
    g_realRealloc = reallocHook.Original();

    // Kept in volatile places so that the compiler cannot drop the pairs as unused.
    static int* volatile pNumber;
    static void* volatile pBlock;
    static void* volatile pZeroed;
    g_newCalls = 0;
    g_mallocCalls = 0;
    g_countAllocations = true;
    pNumber = new int(7);
    pBlock = malloc(64);
    pBlock = realloc(pBlock, 128);
    pZeroed = calloc(4, 16);
    g_countAllocations = false;

    EXPECT_EQ(g_newCalls, 1);
    EXPECT_GE(g_mallocCalls, 4) << "operator new reaches malloc too";
    free(pZeroed);
    free(pBlock);
    delete pNumber;
}

// Twenty thousand real frames (or VITREON_STEADY_FRAMES) through the real loop: each gives back the
// device context and the bitmap it took, none allocates, and the process does not grow. Every
// frame that goes to UpdateLayeredWindow, the warm-up's too, shows what a frame of the cube must:
// so a screenshot test that takes its shot again where the platform showed a frame half-updated
// cannot hide a bad frame of the program's.
TEST(SteadyRun, TwentyThousandFramesBalanceAllocateNothingAndHoldMemorySteady)
{
    g_warmUpFrames = FramesFrom("VITREON_STEADY_WARM_UP", DEFAULT_WARM_UP_FRAMES);
    g_measuredFrames = FramesFrom("VITREON_STEADY_FRAMES", FULL_MEASURED_FRAMES);
    HOOK_IMPORT(peek, PeekMessageW, SteadyPeek);
    HOOK_IMPORT(getDC, GetDC, CountingGetDC);
    HOOK_IMPORT(releaseDC, ReleaseDC, CountingReleaseDC);
    HOOK_IMPORT(select, SelectObject, CountingSelectObject);
    HOOK_IMPORT(present, UpdateLayeredWindow, JudgingUpdateLayeredWindow);
    ImportHook<MallocFunction> mallocHook(IMPORT_SLOT(malloc), CountingMalloc);
    ImportHook<CallocFunction> callocHook(IMPORT_SLOT(calloc), CountingCalloc);
    ImportHook<ReallocFunction> reallocHook(IMPORT_SLOT(realloc), CountingRealloc);
    g_realPeek = peek.Original();
    g_realGetDC = getDC.Original();
    g_realReleaseDC = releaseDC.Original();
    g_realSelectObject = select.Original();
    g_realUpdateLayeredWindow = present.Original();
    g_realMalloc = mallocHook.Original();
    g_realCalloc = callocHook.Original();
    g_realRealloc = reallocHook.Original();

    const int exitCode = RunWinMain();
    g_countAllocations = false;

    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(g_escapeSent) << "the run ended after " << g_frames << " frames";
    EXPECT_EQ(g_unbalancedFrames, 0) << "first at frame " << g_firstUnbalancedFrame;
    EXPECT_EQ(g_bitmapLeftSelected, 0) << "frames that left the bitmap selected";
    EXPECT_EQ(g_newCalls, 0) << "operator new calls in the measured frames";
    EXPECT_EQ(g_mallocCalls, 0) << "malloc, calloc and realloc calls in the measured frames";

    char verdict[512] = "";
    DescribeCubeFrameVerdict(g_firstBadVerdict, verdict, sizeof(verdict));
    EXPECT_EQ(g_framesJudged, g_frames) << "frames presented of the frames drawn";
    EXPECT_EQ(g_unreadableFrames, 0) << "frames whose source held no 256 x 256 32-bit DIB section";
    EXPECT_EQ(g_badFrames, 0) << "frames that show no whole cube; the first, frame "
                              << g_firstBadFrame << ": " << verdict;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double judgingMs = 1000.0 * static_cast<double>(g_judgingTicks) /
                             static_cast<double>(frequency.QuadPart);
    const double judgingUs = g_framesJudged ? 1000.0 * judgingMs / g_framesJudged : 0.0;
    printf("judged %ld presented frames in %.0f ms (%.1f us a frame)\n", g_framesJudged, judgingMs,
           judgingUs);

    const double seconds = (g_measureEnd - g_measureStart) / 1000.0;
    printf("measured %ld frames after %ld to warm up, in %.1f s (%.0f frames a second)\n",
           g_measuredFrames, g_warmUpFrames, seconds,
           static_cast<double>(g_measuredFrames) / seconds);
    printf("private bytes: %zu after warm-up, %zu at the end (%+lld)\n", g_privateAfterWarmUp,
           g_privateAtEnd,
           static_cast<long long>(g_privateAtEnd) - static_cast<long long>(g_privateAfterWarmUp));
    printf("working set: %zu after warm-up, %zu at the end (%+lld)\n", g_workingSetAfterWarmUp,
           g_workingSetAtEnd,
           static_cast<long long>(g_workingSetAtEnd) -
               static_cast<long long>(g_workingSetAfterWarmUp));
    EXPECT_GT(g_privateAfterWarmUp, 0u);
    EXPECT_LE(g_privateAtEnd, g_privateAfterWarmUp + PrivateGrowthTolerance());
}
