#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include <mmsystem.h>

#include "app/main.h"
#include "common/frame.h"
#include "render/checker.h"
#include "render/cube_mesh.h"
#include "render/pbuffer.h"
#include "render/scene.h"
#include "support/cube_picture.h"
#include "support/import_hook.h"
#include "support/rendering.h"

DECLARE_IMPORT(glDeleteTextures);
DECLARE_IMPORT(timeGetTime);

namespace {

float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// What the picture cannot show: the lighting needs unit normals that point away from the cube,
// one for each of its six sides, also for the top and bottom that the viewer never sees; and the
// two triangles must cover the whole face, their shared edge a diagonal. Where the faces lie and
// how their checks run, the picture judges (Picture.ShowsTheCheckerboardLitFaceByFaceAtEveryAngle).
TEST(CubeMesh, NormalsAreUnitAndOutwardAndTrianglesCoverEachFace)
{
    int sidesSeen[3][2] = {};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE("face " + std::to_string(f + 1));
        const CubeVertex* pFace = &g_cubeVertices[f * 6];
        EXPECT_EQ(Dot(pFace[0].normal, pFace[0].normal), 1.0f);
        for (int i = 0; i < 3; ++i) {
            if (pFace[0].normal[i] != 0)
                ++sidesSeen[i][pFace[0].normal[i] > 0];
        }
        // Every corner lies on the plane half an edge out along the normal.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(Dot(pFace[k].normal, pFace[k].position), 0.5f) << "vertex " << k;

        const float* p0 = pFace[0].position;
        const float* p3 = pFace[5].position;
        int differing = 0;
        for (int i = 0; i < 3; ++i)
            differing += p0[i] != p3[i];
        EXPECT_EQ(differing, 2) << "P0 and P3 are opposite corners";
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sidesSeen[i][0], 1) << "faces facing down axis " << i;
        EXPECT_EQ(sidesSeen[i][1], 1) << "faces facing up axis " << i;
    }
}

TEST(Checkerboard, CellsOfEightTexelsStartingBlack)
{
    std::vector<uint8_t> texels(CHECKER_BYTES);
    BuildCheckerTexels(texels.data());

    struct Texel {
        int row, column;
        uint8_t value;
    };
    const Texel cases[] = {
        {0, 0, 0}, {7, 7, 0},   {0, 8, 255},  {7, 8, 255}, {8, 0, 255},
        {8, 8, 0}, {15, 15, 0}, {63, 0, 255}, {63, 63, 0}, {0, 63, 255},
    };
    for (const Texel& t : cases) {
        const uint8_t* p = texels.data() + (t.row * CHECKER_SIZE + t.column) * BGRA_BYTES;
        EXPECT_EQ(p[BGRA_GREEN], t.value) << "row " << t.row << " column " << t.column;
    }

    int white = 0;
    for (int i = 0; i < CHECKER_SIZE * CHECKER_SIZE; ++i) {
        const uint8_t* p = texels.data() + i * BGRA_BYTES;
        ASSERT_TRUE(p[BGRA_GREEN] == 0 || p[BGRA_GREEN] == 255) << "texel " << i;
        ASSERT_EQ(p[BGRA_BLUE], p[BGRA_GREEN]) << "texel " << i;
        ASSERT_EQ(p[BGRA_RED], p[BGRA_GREEN]) << "texel " << i;
        ASSERT_EQ(p[BGRA_ALPHA], 255) << "texel " << i;
        white += p[BGRA_GREEN] == 255;
    }
    EXPECT_EQ(white, CHECKER_SIZE * CHECKER_SIZE / 2);
}

TEST(SpinAngle, TwentyDegreesASecondFromZero)
{
    struct Reading {
        uint64_t clockMs;
        float degrees;
    };
    const Reading readings[] = {
        {0, 0}, // square-on
        {50, 1},
        {1000, 20},
        {4500, 90},
        {9000, 180},
        {17999, 359.98f},
        {18000, 0},
        {19000, 20},
        // The last reading before timeGetTime wraps: 85,899,345.9 degrees, less whole turns.
        {UINT32_MAX, 105.9f},
        // The next millisecond, which the 64-bit clock carries on to.
        {uint64_t{1} << 32, 105.92f},
    };
    for (const Reading& r : readings)
        EXPECT_NEAR(SpinAngle(r.clockMs), r.degrees, 1e-3) << "at " << r.clockMs << " ms";
}

// Every millisecond must turn the cube by 1/50 degree, however long Windows has been running.
TEST(SpinAngle, StepsWithTheClockAtAnyUptime)
{
    const uint64_t starts[] = {0, 864'000'000 /* ten days */, 4'294'867'295 /* 100 s to the wrap */,
                               uint64_t{1} << 40 /* 35 years */};
    for (uint64_t start : starts) {
        for (uint64_t t = start; t != start + 199'999; ++t) {
            float step = SpinAngle(t + 1) - SpinAngle(t);
            if (step < 0)
                step += 360;
            ASSERT_NEAR(step, 0.02f, 1e-4) << "from " << t << " ms";
        }
    }
}

namespace {

uint32_t g_clockReading;

DWORD WINAPI SteppedClock()
{
    return g_clockReading;
}

// The spin clock's readings of a substituted timeGetTime, from `first` on, `stepMs` apart, until
// `count` have been taken; the angle after the last one.
float AngleAfterReadings(uint32_t first, uint32_t stepMs, uint32_t count)
{
    HOOK_IMPORT(clock, timeGetTime, SteppedClock);
    g_spinClock = {};
    uint64_t clockMs = 0;
    for (uint32_t i = 0; i < count; ++i) {
        g_clockReading = first + i * stepMs;
        clockMs = SpinClockRead();
    }
    return SpinAngle(clockMs);
}

} // namespace

// Before the first wrap the clock is the reading itself, so the cube shows the angle it always
// showed at that reading; across the wrap it goes on by 1/50 degree a millisecond instead of
// jumping back by 105.9 degrees.
TEST(SpinClock, CarriesTheTurnOnAcrossTheWrapOfTimeGetTime)
{
    HOOK_IMPORT(clock, timeGetTime, SteppedClock);
    const uint32_t firsts[] = {0, 4'294'867'296 /* 100 s before the wrap */};
    for (uint32_t first : firsts) {
        g_spinClock = {};
        g_clockReading = first;
        uint64_t previous = SpinClockRead();
        ASSERT_EQ(previous, first) << "the first reading is the clock";
        for (uint32_t i = 1; i < 200'000; ++i) {
            g_clockReading = first + i;
            const uint64_t now = SpinClockRead();
            ASSERT_EQ(now, previous + 1) << "at the reading " << g_clockReading;
            float step = SpinAngle(now) - SpinAngle(previous);
            if (step < 0)
                step += 360;
            ASSERT_NEAR(step, 0.02f, 1e-4) << "at the reading " << g_clockReading;
            previous = now;
        }
        EXPECT_EQ(previous, uint64_t{first} + 199'999);
    }
}

// Frames come when they come: one every millisecond, one every 7 s, or a reading taken twice,
// all reach the same angle at the same time, before and after the wrap.
TEST(SpinClock, TheAngleDependsOnTheTimeAloneNotOnTheFrames)
{
    struct Run {
        uint32_t first, stepMs, count;
    };
    // Each run ends 70,000 ms after 4,294,930,000, 32,704 ms past the wrap.
    const Run runs[] = {
        {4'294'930'000, 1, 70'001},
        {4'294'930'000, 7'000, 11},
        {4'294'930'000, 70'000, 2},
        {4'294'930'000 + 35'000, 35'000, 2},
    };
    const float expected = SpinAngle(uint64_t{4'294'930'000} + 70'000);
    EXPECT_NEAR(expected, 40.0f, 1e-3);
    for (const Run& run : runs) {
        EXPECT_NEAR(AngleAfterReadings(run.first, run.stepMs, run.count), expected, 1e-3)
            << run.count << " readings " << run.stepMs << " ms apart";
    }
    // The same reading twice moves nothing.
    EXPECT_NEAR(AngleAfterReadings(1000, 0, 5), 20.0f, 1e-3);
}

namespace {

// Two drawings of one angle differ in no pixel here, while a turn of one degree changes some
// 3,000; rounding at the cube's edges may differ between renderers.
const int SAME_PICTURE = 100;
const int ONE_DEGREE = 1000;

// The cube looks the same after every quarter turn.
const uint32_t QUARTER_TURN_MS = 4500;

struct Box {
    int left, top, right, bottom; // inclusive
};

Box Silhouette(const Frame& frame)
{
    Box box = {FRAME_WIDTH, FRAME_HEIGHT, -1, -1};
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            if (!frame.Opaque(x, y))
                continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

int Grey(const Frame& frame, int x, int y)
{
    return frame.At(x, y)[BGRA_GREEN];
}

// Pixels that a viewer would see differ: coverage, or a clear step in brightness.
int CountDifferences(const Frame& a, const Frame& b)
{
    int count = 0;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            count += a.Opaque(x, y) != b.Opaque(x, y) ||
                     std::abs(Grey(a, x, y) - Grey(b, x, y)) > 24;
        }
    }
    return count;
}

// Pixels whose coverage differs from the other frame's mirror image.
int CountMirrorDifferences(const Frame& a, const Frame& b)
{
    int count = 0;
    for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x)
            count += a.Opaque(x, y) != b.Opaque(FRAME_WIDTH - 1 - x, y);
    return count;
}

// The brightest lit value in the `width` columns inside the silhouette's left or right edge.
int BrightestNearEdge(const Frame& frame, bool rightEdge, int width = 20)
{
    const Box box = Silhouette(frame);
    const int first = rightEdge ? box.right - width + 1 : box.left;
    int brightest = 0;
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = first; x < first + width; ++x)
            if (frame.Opaque(x, y))
                brightest = std::max(brightest, Grey(frame, x, y));
    return brightest;
}

} // namespace

using Picture = RenderingTest;

namespace {

// What a judgement found wrong, for the failure message.
std::string Described(const CubeFrameVerdict& verdict)
{
    char text[512];
    DescribeCubeFrameVerdict(verdict, text, sizeof(text));
    return text;
}

std::string PixelAt(const Frame& frame, int x, int y)
{
    if (x < 0)
        return "none";
    const uint8_t* p = frame.At(x, y);
    return std::to_string(x) + ", " + std::to_string(y) + " (BGRA " + std::to_string(p[0]) + " " +
           std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]) + ")";
}

} // namespace

// The real frames, square-on, a quarter turn on, and with two faces at a slant, held against the
// cube itself: 8 x 8 equal checks with straight edges on each face, every pixel black or lit with
// its face's one shade, no grey of a blur in between, and the face turned further from the light
// the darker. And each frame shows what any frame of the cube must (JudgeCubeFrame).
TEST_F(Picture, ShowsTheCheckerboardLitFaceByFaceAtEveryAngle)
{
    struct View {
        uint32_t clockMs;
        int faces;
        const char* what;
    };
    const View views[] = {
        {0, 1, "square-on"},
        {4500, 1, "a quarter turn on: the next face square-on"},
        {13500, 1, "three quarters on: the last side face square-on"},
        {1000, 2, "20 degrees: the next face comes in narrow"},
        {1500, 2, "30 degrees: two faces at a slant"},
        {2250, 2, "45 degrees: two faces alike"},
        {7000, 2, "140 degrees: the third face and the second"},
        {16500, 2, "330 degrees: the first face and the last"},
    };
    for (const View& view : views) {
        const float degrees = SpinAngle(view.clockMs);
        SCOPED_TRACE(std::string(view.what) + ", at " + std::to_string(view.clockMs) + " ms");
        g_spinClock = {};
        const Frame frame = DrawFrameAt(view.clockMs);

        const CubeFrameVerdict any = JudgeCubeFrame(frame.bytes.data(), FRAME_PITCH);
        EXPECT_TRUE(any.Good()) << Described(any) << "; there "
                                << PixelAt(frame, any.firstBadX, any.firstBadY);

        const CubeModelVerdict cube = CompareWithCube(frame.bytes.data(), FRAME_PITCH, degrees);
        EXPECT_EQ(cube.coverageWrong, 0) << "pixels clear on the cube or opaque off it";
        EXPECT_EQ(cube.checkWrong, 0) << "pixels of the wrong check";
        EXPECT_EQ(cube.shadeWrong, 0) << "white checks lit off their face's shade";
        EXPECT_EQ(cube.edgeWrong, 0) << "edge pixels that show neither side";
        EXPECT_TRUE(cube.Good()) << "first at " << PixelAt(frame, cube.firstBadX, cube.firstBadY);

        ASSERT_EQ(cube.faces, view.faces);
        for (int f = 0; f < cube.faces; ++f) {
            EXPECT_NEAR(cube.faceShade[f], LitShade(cube.faceCosine[f]), 2)
                << "face at cosine " << cube.faceCosine[f];
        }
        // Lighting shades the faces: the one turned further from the light is the darker, by
        // about as much as the light's angle says.
        if (cube.faces == 2 && cube.faceCosine[0] - cube.faceCosine[1] > 0.1f) {
            const float expected = LitShade(cube.faceCosine[0]) - LitShade(cube.faceCosine[1]);
            EXPECT_GT(cube.faceShade[0] - cube.faceShade[1], expected / 2)
                << "shades " << cube.faceShade[0] << " and " << cube.faceShade[1];
        }
    }
}

// The judgement of any frame, which the steady run applies to every frame it presents, must fail
// the ways a frame can go wrong; a real frame, changed in one way each, shows that it does.
TEST_F(Picture, TheJudgementOfAnyFrameCatchesWhatABrokenFrameShows)
{
    g_spinClock = {};
    const Frame real = DrawFrameAt(1500);
    ASSERT_TRUE(JudgeCubeFrame(real.bytes.data(), FRAME_PITCH).Good());

    using Change = void (*)(Frame&);
    struct Case {
        const char* what;
        Change change;
    };
    const Case cases[] = {
        {"the lower rows black, as a half-updated window shows them",
         [](Frame& f) {
             for (int y = 170; y < FRAME_HEIGHT; ++y)
                 for (int x = 0; x < FRAME_WIDTH; ++x)
                     for (int i = 0; i < 3; ++i)
                         f.At(x, y)[i] = 0;
         }},
        {"the checks blurred by a pixel",
         [](Frame& f) {
             const Frame sharp = f;
             for (int y = 0; y < FRAME_HEIGHT; ++y) {
                 for (int x = 1; x + 1 < FRAME_WIDTH; ++x) {
                     if (!sharp.Opaque(x - 1, y) || !sharp.Opaque(x, y) || !sharp.Opaque(x + 1, y))
                         continue;
                     for (int i = 0; i < 3; ++i) {
                         const int sum = sharp.At(x - 1, y)[i] + sharp.At(x, y)[i] +
                                         sharp.At(x + 1, y)[i];
                         f.At(x, y)[i] = static_cast<uint8_t>(sum / 3);
                     }
                 }
             }
         }},
        {"lit as if there were no light",
         [](Frame& f) {
             for (size_t i = 0; i < f.bytes.size(); ++i)
                 if (i % BGRA_BYTES != BGRA_ALPHA && f.bytes[i] > 2)
                     f.bytes[i] = 255;
         }},
        {"one edge pixel smoothed",
         [](Frame& f) {
             int x = 0;
             while (!f.Opaque(x, 128))
                 ++x;
             f.At(x, 128)[BGRA_ALPHA] = 128;
         }},
        {"colour left in a clear pixel, not premultiplied",
         [](Frame& f) { f.At(2, 128)[BGRA_GREEN] = 40; }},
        {"a corner covered", [](Frame& f) { f.At(2, 2)[BGRA_ALPHA] = 255; }},
        {"blue and alpha swapped",
         [](Frame& f) {
             for (size_t i = 0; i < f.bytes.size(); i += BGRA_BYTES)
                 std::swap(f.bytes[i + BGRA_BLUE], f.bytes[i + BGRA_ALPHA]);
         }},
    };
    for (const Case& c : cases) {
        Frame broken = real;
        c.change(broken);
        EXPECT_FALSE(JudgeCubeFrame(broken.bytes.data(), FRAME_PITCH).Good()) << c.what;
    }
}

TEST_F(Picture, AtClockZeroTheFirstFaceIsSquareOnOverTransparency)
{
    const Frame frame = DrawFrameAt(0);

    EXPECT_EQ(frame.At(128, 128)[BGRA_ALPHA], 255);
    const int corners[4][2] = {{0, 0}, {255, 0}, {0, 255}, {255, 255}};
    for (const auto& c : corners)
        EXPECT_EQ(frame.At(c[0], c[1])[BGRA_ALPHA], 0) << "corner " << c[0] << ", " << c[1];

    // Square-on, the face hides the rest of the cube: a filled square, centred.
    const Box box = Silhouette(frame);
    const int width = box.right - box.left + 1;
    const int height = box.bottom - box.top + 1;
    EXPECT_EQ(box.left, FRAME_WIDTH - 1 - box.right);
    EXPECT_EQ(box.top, FRAME_HEIGHT - 1 - box.bottom);
    EXPECT_EQ(width, height);
    EXPECT_NEAR(width, 206, 2) << "a face of edge 1 seen from 1.5 away through 45 degrees";
    int opaque = 0;
    for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x)
            opaque += frame.Opaque(x, y);
    EXPECT_EQ(opaque, width * height);

    // Texel row 0 runs along the top edge and column 0 down the right edge, so the cell in the
    // top-right corner is black and its neighbours are white.
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int x = box.right - static_cast<int>((c + 0.5) * width / 8);
            const int y = box.top + static_cast<int>((r + 0.5) * height / 8);
            const uint8_t* p = frame.At(x, y);
            EXPECT_EQ(p[BGRA_BLUE], p[BGRA_GREEN]) << "cell " << r << ", " << c;
            EXPECT_EQ(p[BGRA_RED], p[BGRA_GREEN]) << "cell " << r << ", " << c;
            if ((r ^ c) & 1)
                EXPECT_GT(p[BGRA_GREEN], 200) << "cell " << r << ", " << c << ": white, lit";
            else
                EXPECT_LT(p[BGRA_GREEN], 8) << "cell " << r << ", " << c << " is black";
        }
    }
}

// A quarter turn brings the next face square-on, and all four side faces carry the same
// checkerboard the same way up: the picture at 4.5 s is the picture at 0. What proves the turn
// lies between: halfway an edge faces the viewer, and the light, which comes from the viewer,
// shows which face is turned towards it.
TEST_F(Picture, TurnsNinetyDegreesInFourAndAHalfSeconds)
{
    const Frame at0 = DrawFrameAt(0);
    const Frame at1125 = DrawFrameAt(1125);
    const Frame at2250 = DrawFrameAt(2250);
    const Frame at3375 = DrawFrameAt(3375);
    const Frame at4500 = DrawFrameAt(4500);

    EXPECT_LT(CountDifferences(at4500, at0), SAME_PICTURE);
    EXPECT_GT(CountDifferences(at2250, at0), 10 * ONE_DEGREE);

    // At 45 degrees two faces show alike, each dimmer than a face seen square-on.
    EXPECT_LT(CountMirrorDifferences(at2250, at2250), SAME_PICTURE);
    EXPECT_NEAR(BrightestNearEdge(at2250, false), BrightestNearEdge(at2250, true), 2);
    EXPECT_LT(BrightestNearEdge(at2250, true), BrightestNearEdge(at0, true) - 30);

    // At 22.5 degrees the first face has turned to the right and still faces the light most;
    // at 67.5 degrees the picture is the mirror image, the next face having come in from the left.
    EXPECT_GT(BrightestNearEdge(at1125, true), BrightestNearEdge(at1125, false) + 50);
    EXPECT_LT(CountMirrorDifferences(at1125, at3375), SAME_PICTURE);
    EXPECT_GT(BrightestNearEdge(at3375, false), BrightestNearEdge(at3375, true) + 50);
}

// Ten days after Windows started, and just short of the clock's wrap after 49.7 days, where
// t / 50 as a float would step by 2 and by 8 degrees: the cube must look as it does at the same
// angle on a fresh clock, one degree further every 50 ms and 20 degrees further a second later.
// High and low readings take turns on purpose, each on a clock started afresh: before any wrap
// the picture depends on the reading alone.
TEST_F(Picture, KeepsTurningTwentyDegreesASecondAtHighUptime)
{
    const uint32_t starts[] = {864'000'000, 4'294'900'000};
    const uint32_t offsets[] = {0, 50, 100, 150, 200, 1000};
    for (uint32_t start : starts) {
        Frame previous;
        for (uint32_t offset : offsets) {
            const uint32_t t = start + offset;
            g_spinClock = {};
            const Frame high = DrawFrameAt(t);
            g_spinClock = {};
            const Frame fresh = DrawFrameAt(t % QUARTER_TURN_MS);
            EXPECT_LT(CountDifferences(high, fresh), SAME_PICTURE) << "at " << t << " ms";
            if (offset != 0) {
                EXPECT_GT(CountDifferences(high, previous), ONE_DEGREE) << "at " << t << " ms";
            }
            previous = high;
        }
    }
}

// The frames drawn as timeGetTime wraps: 50 ms after its last reading before the wrap the cube
// has turned one degree further, not jumped back to where a fresh clock would show it.
TEST_F(Picture, TurnsOnByOneDegreeAcrossTheWrapOfTimeGetTime)
{
    const Frame before = DrawFrameAt(UINT32_MAX - 49);
    const Frame after = DrawFrameAt(0);
    // 2^32 ms is 105.92 degrees past a whole number of turns, and 105.92 less a quarter turn is
    // 15.92 degrees: the picture at 796 ms on a fresh clock.
    g_spinClock = {};
    const Frame expected = DrawFrameAt(796);
    g_spinClock = {};
    const Frame jumpedBack = DrawFrameAt(0);

    EXPECT_LT(CountDifferences(after, expected), SAME_PICTURE);
    EXPECT_GT(CountDifferences(after, before), ONE_DEGREE);
    EXPECT_GT(CountDifferences(after, jumpedBack), 5 * ONE_DEGREE);
}

namespace {

int g_deleteCalls;
GLuint g_deletedName;
HGLRC g_contextAtDelete;
HGLRC g_pbufferContextAtDelete;
decltype(glDeleteTextures)* g_realDeleteTextures;

void WINAPI RecordingDeleteTextures(GLsizei count, const GLuint* pNames)
{
    ++g_deleteCalls;
    g_deletedName = count == 1 ? pNames[0] : 0;
    g_contextAtDelete = wglGetCurrentContext();
    g_pbufferContextAtDelete = g_pbuffer.hRC;
    g_realDeleteTextures(count, pNames);
}

} // namespace

TEST_F(Picture, TeardownDeletesTheTextureWhileThePbufferContextIsCurrent)
{
    HOOK_IMPORT(deleteTextures, glDeleteTextures, RecordingDeleteTextures);
    g_realDeleteTextures = deleteTextures.Original();
    const GLuint texture = g_checkerTexture;
    ASSERT_NE(texture, 0u);

    RunTeardown();
    EXPECT_EQ(g_deleteCalls, 1);
    EXPECT_EQ(g_deletedName, texture);
    EXPECT_NE(g_contextAtDelete, nullptr);
    EXPECT_EQ(g_contextAtDelete, g_pbufferContextAtDelete);
    EXPECT_EQ(g_checkerTexture, 0u);

    RunTeardown();
    EXPECT_EQ(g_deleteCalls, 1) << "a second teardown deletes nothing";
}
