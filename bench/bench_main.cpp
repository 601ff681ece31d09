// Measures what each frame costs the program itself against what moving its bytes costs, and the
// frame rate of the real frame step against the same loop without the program's own pixel work.
// It runs the program's own window, pbuffer, scene and present; it is never part of a test.

#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/main.h"
#include "app/window.h"
#include "common/frame.h"
#include "compose/image.h"
#include "compose/pixels.h"
#include "compose/present.h"
#include "render/scene.h"

namespace {

const wchar_t BENCH_CLASS_NAME[] = L"VitreonBenchClass";

// Pixel work: every variant runs once per round, in an order that turns by one each round, so a
// drift of the machine's speed or a variant's place after another touches all of them alike.
const int PIXEL_ROUNDS = 4000;
// Frame rates: the platform's pace (the X server, the compositor and the software renderer's
// threads) wanders by several percent from one second to the next, several times what the pixel
// work costs. So the two loops alternate in short blocks, which see the same conditions, and each
// loop's rate is its frames over its time summed across all its blocks.
const double WARM_UP_SECONDS = 1.0;
const double BLOCK_SECONDS = 0.25;
const int BLOCKS_EACH = 40;

double g_ticksPerSecond;

// The real frame as the step leaves it before the premultiply, and the same colours with every
// alpha strictly between 0 and 255, the case no real frame of the cube has.
uint8_t g_savedFrame[FRAME_BYTES];
uint8_t g_partialFrame[FRAME_BYTES];

LONGLONG Now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

double Seconds(LONGLONG ticks)
{
    return static_cast<double>(ticks) / g_ticksPerSecond;
}

double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// The program's window as WinMain makes it, under a class of the benchmark's own.
bool CreateBenchWindow()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = BENCH_CLASS_NAME;
    if (!RegisterClassExW(&windowClass))
        return false;
    g_hWnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST, BENCH_CLASS_NAME, L"Vitreon Bench",
                             WS_POPUP, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    return g_hWnd != nullptr;
}

void DestroyBenchWindow()
{
    if (g_hWnd) {
        if (IsWindow(g_hWnd))
            DestroyWindow(g_hWnd);
        g_hWnd = nullptr;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    UnregisterClassW(BENCH_CLASS_NAME, GetModuleHandleW(nullptr));
}

// The frame step less the program's own pixel work (no flip, no premultiply): the same drawing,
// read-back into the same staging buffer, and present of the same window.
void RunPlatformBoundStep()
{
    DrawScene();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, FRAME_WIDTH, FRAME_HEIGHT, GL_BGRA, GL_UNSIGNED_BYTE, g_readbackPixels);
    PresentImage();
    CountFrame();
}

struct FrameTally {
    long frames;
    double seconds;
};

// Runs frames the way WinMain's loop does, messages first, for about `seconds`, and adds them to
// the tally; returns false when the window was closed.
bool RunFrameBlock(void (*step)(), double seconds, FrameTally& tally)
{
    MSG msg = {};
    const LONGLONG start = Now();
    const LONGLONG end = start + static_cast<LONGLONG>(seconds * g_ticksPerSecond);
    LONGLONG now = start;
    while (now < end) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return false;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            step();
            ++tally.frames;
        }
        now = Now();
    }
    tally.seconds += Seconds(now - start);
    return true;
}

// Draws one real frame of the turning cube and keeps it as the step has it before the premultiply.
void CaptureFrame()
{
    DrawScene();
    CopyPBufferToImage();
    memcpy(g_savedFrame, g_image.pPixels, FRAME_BYTES);
    memcpy(g_partialFrame, g_savedFrame, FRAME_BYTES);
    for (int i = 0; i < FRAME_WIDTH * FRAME_HEIGHT; ++i)
        g_partialFrame[i * BGRA_BYTES + BGRA_ALPHA] = static_cast<uint8_t>(1 + i % 254);

    int transparent = 0, opaque = 0;
    for (int i = 0; i < FRAME_WIDTH * FRAME_HEIGHT; ++i) {
        const uint8_t a = g_savedFrame[i * BGRA_BYTES + BGRA_ALPHA];
        transparent += a == 0;
        opaque += a == 255;
    }
    const double total = FRAME_WIDTH * FRAME_HEIGHT / 100.0;
    printf("frame of the cube: %.1f%% transparent, %.1f%% opaque, %.1f%% partly transparent\n",
           transparent / total, opaque / total,
           (FRAME_WIDTH * FRAME_HEIGHT - transparent - opaque) / total);
}

enum PixelVariant { PREMULTIPLY, PREMULTIPLY_PARTIAL, FLIP, COPY, PIXEL_VARIANTS };

// Times one variant once. The premultiplies start from the same unpremultiplied pixels each
// time; only the call itself is timed.
double TimePixelVariant(PixelVariant variant)
{
    if (variant == PREMULTIPLY)
        memcpy(g_image.pPixels, g_savedFrame, FRAME_BYTES);
    else if (variant == PREMULTIPLY_PARTIAL)
        memcpy(g_image.pPixels, g_partialFrame, FRAME_BYTES);

    const LONGLONG start = Now();
    if (variant == PREMULTIPLY || variant == PREMULTIPLY_PARTIAL) {
        ImagePreMultAlpha(g_image);
    } else if (variant == FLIP) {
        // The flip exactly as CopyPBufferToImage makes it, after its read-back.
        CopyRowsFlipped(g_image.pPixels, g_image.pitch, g_readbackPixels, FRAME_PITCH, FRAME_PITCH,
                        FRAME_HEIGHT);
    } else {
        memcpy(g_image.pPixels, g_readbackPixels, FRAME_BYTES);
    }
    return Seconds(Now() - start);
}

struct Results {
    double premultiply, premultiplyPartial, flip, copy;
    double frames, platformBound;
};

void MeasurePixelWork(Results& results)
{
    std::vector<double> samples[PIXEL_VARIANTS];
    for (std::vector<double>& s : samples)
        s.reserve(PIXEL_ROUNDS);
    for (int round = 0; round < PIXEL_ROUNDS; ++round) {
        for (int k = 0; k < PIXEL_VARIANTS; ++k) {
            const PixelVariant variant = static_cast<PixelVariant>((round + k) % PIXEL_VARIANTS);
            samples[variant].push_back(TimePixelVariant(variant));
        }
    }
    results.premultiply = Median(samples[PREMULTIPLY]);
    results.premultiplyPartial = Median(samples[PREMULTIPLY_PARTIAL]);
    results.flip = Median(samples[FLIP]);
    results.copy = Median(samples[COPY]);

    printf("median of %d runs each, interleaved:\n", PIXEL_ROUNDS);
    printf("  ImagePreMultAlpha, frame of the cube       %8.2f us\n", results.premultiply * 1e6);
    printf("  ImagePreMultAlpha, every alpha partial     %8.2f us  (no real frame is like this)\n",
           results.premultiplyPartial * 1e6);
    printf("  row flip of CopyPBufferToImage             %8.2f us\n", results.flip * 1e6);
    printf("  memcpy of the same %d bytes            %8.2f us\n", FRAME_BYTES, results.copy * 1e6);
}

// Returns false when the window was closed before the blocks were done.
bool MeasureFrameRates(Results& results)
{
    FrameTally frames = {}, platformBound = {};
    for (int block = 0; block < BLOCKS_EACH; ++block) {
        if (!RunFrameBlock(RunFrameStep, BLOCK_SECONDS, frames))
            return false;
        if (!RunFrameBlock(RunPlatformBoundStep, BLOCK_SECONDS, platformBound))
            return false;
    }
    results.frames = frames.frames / frames.seconds;
    results.platformBound = platformBound.frames / platformBound.seconds;

    printf("%d alternating blocks of %.2f s each, frames over time summed:\n", BLOCKS_EACH,
           BLOCK_SECONDS);
    printf("  frame step                                 %8.1f frames/s\n", results.frames);
    printf("  platform bound (no flip, no premultiply)   %8.1f frames/s\n", results.platformBound);
    return true;
}

} // namespace

int main()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g_ticksPerSecond = static_cast<double>(frequency.QuadPart);

    if (!CreateBenchWindow()) {
        fprintf(stderr, "vitreon-bench: the window could not be created\n");
        DestroyBenchWindow();
        return 1;
    }
    if (!RunSetUpChain()) {
        fprintf(stderr, "vitreon-bench: the pbuffer or the image could not be set up\n");
        RunTeardown();
        DestroyBenchWindow();
        return 1;
    }
    ShowWindow(g_hWnd, SW_SHOWNORMAL);
    UpdateWindow(g_hWnd);

    Results results = {};
    // The first presents settle the window on the X server; they are not measured.
    FrameTally warmUp = {};
    bool finished = RunFrameBlock(RunFrameStep, WARM_UP_SECONDS, warmUp);
    if (finished) {
        CaptureFrame();
        MeasurePixelWork(results);
        finished = MeasureFrameRates(results);
    }

    RunTeardown();
    DestroyBenchWindow();
    if (!finished) {
        fprintf(stderr, "vitreon-bench: the window was closed before the end\n");
        return 1;
    }

    printf("ratio premultiply/memcpy %.2f\n", results.premultiply / results.copy);
    printf("ratio flip/memcpy %.2f\n", results.flip / results.copy);
    printf("ratio frames/platform-bound %.2f\n", results.frames / results.platformBound);
    return 0;
}
