#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/frame.h"
#include "compose/image.h"
#include "compose/pixels.h"

namespace {

struct Bgra {
    uint8_t b, g, r, a;
};

bool operator==(const Bgra& x, const Bgra& y)
{
    return x.b == y.b && x.g == y.g && x.r == y.r && x.a == y.a;
}

void PrintTo(const Bgra& p, std::ostream* os)
{
    *os << "(" << int(p.b) << ", " << int(p.g) << ", " << int(p.r) << ", " << int(p.a) << ")";
}

struct PreMultiplyCase {
    Bgra in;
    Bgra out;
};

const PreMultiplyCase PREMULTIPLY_CASES[] = {
    {{200, 100, 50, 128}, {100, 50, 25, 128}},
    {{12, 34, 56, 255}, {12, 34, 56, 255}},   // opaque: unchanged
    {{255, 255, 255, 255}, {255, 255, 255, 255}},
    {{200, 100, 50, 0}, {0, 0, 0, 0}},        // transparent: black
    {{1, 254, 255, 254}, {0, 253, 254, 254}}, // rounds down, not to nearest
    {{255, 255, 255, 1}, {1, 1, 1, 1}},
    {{0, 0, 0, 0}, {0, 0, 0, 0}},
};

} // namespace

TEST(PreMultiply, GivenCases)
{
    for (const PreMultiplyCase& c : PREMULTIPLY_CASES) {
        Bgra pixel = c.in;
        PreMultiplyPixels(reinterpret_cast<uint8_t*>(&pixel), 1);
        EXPECT_EQ(pixel, c.out);
    }
}

// Every (colour, alpha) pair, in every channel and at every position within a run, so a
// vectorised body and its scalar tail are both held to the integer quotient.
TEST(PreMultiply, MatchesIntegerQuotientForEveryPair)
{
    std::vector<uint8_t> pixels;
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            const uint8_t other = static_cast<uint8_t>(255 - c);
            pixels.insert(pixels.end(), {static_cast<uint8_t>(c), other,
                                         static_cast<uint8_t>(c ^ 0x5a), static_cast<uint8_t>(a)});
        }
    }
    const std::vector<uint8_t> original = pixels;
    // An odd count leaves a tail after any whole blocks.
    const size_t count = pixels.size() / BGRA_BYTES - 3;
    PreMultiplyPixels(pixels.data(), count);

    for (size_t i = 0; i < pixels.size(); i += BGRA_BYTES) {
        const unsigned a = original[i + BGRA_ALPHA];
        for (size_t ch = 0; ch < 3; ++ch) {
            const unsigned expected = i / BGRA_BYTES < count ? original[i + ch] * a / 255
                                                             : original[i + ch];
            ASSERT_EQ(pixels[i + ch], expected) << "pixel " << i / BGRA_BYTES << " channel " << ch;
        }
        ASSERT_EQ(pixels[i + BGRA_ALPHA], a);
    }
}

TEST(PreMultiply, RowWalkSkipsTheGapBetweenRows)
{
    // A pitch wider than the row: the gap bytes must come through untouched.
    const int width = 3, height = 4, pitch = width * BGRA_BYTES + 8;
    std::vector<uint8_t> memory(pitch * height, 0xC8);
    Image image = {};
    image.width = width;
    image.height = height;
    image.pitch = pitch;
    image.pPixels = memory.data();
    for (int y = 0; y < height; ++y) {
        uint8_t* pRow = memory.data() + y * pitch;
        for (int x = 0; x < width; ++x)
            pRow[x * BGRA_BYTES + BGRA_ALPHA] = 128;
    }

    ImagePreMultAlpha(image);

    for (int y = 0; y < height; ++y) {
        const uint8_t* pRow = memory.data() + y * pitch;
        for (int x = 0; x < width * BGRA_BYTES; ++x)
            EXPECT_EQ(pRow[x], x % BGRA_BYTES == BGRA_ALPHA ? 128 : 100);
        for (int x = width * BGRA_BYTES; x < pitch; ++x)
            EXPECT_EQ(pRow[x], 0xC8) << "gap byte changed in row " << y;
    }
}

namespace {

// The alphas a run draws from, one pick per pixel, so that every block mixes them: clear beside
// opaque as at the cube's edges, and either of them beside alphas in between.
const std::vector<std::vector<uint8_t>> ALPHA_MIXES = {
    {0, 255},
    {255, 255, 255, 255, 255, 255, 255, 128},
    {0, 0, 0, 0, 0, 0, 0, 1},
    {0, 255, 1, 254},
};

} // namespace

TEST(PreMultiply, MatchesIntegerQuotientWhereBlocksMixAlphas)
{
    uint32_t random = 12345;
    auto next = [&random] {
        random = random * 1664525u + 1013904223u;
        return random >> 8;
    };
    for (const std::vector<uint8_t>& mix : ALPHA_MIXES) {
        // One pixel in from the start and short of a whole block at the end: loads are
        // unaligned and the run ends in a tail.
        std::vector<uint8_t> memory((1 + 4099) * BGRA_BYTES);
        for (size_t i = 0; i < memory.size(); i += BGRA_BYTES) {
            for (size_t ch = 0; ch < 3; ++ch)
                memory[i + ch] = static_cast<uint8_t>(next());
            memory[i + BGRA_ALPHA] = mix[next() % mix.size()];
        }
        const std::vector<uint8_t> original = memory;
        PreMultiplyPixels(memory.data() + BGRA_BYTES, 4099);

        for (size_t i = BGRA_BYTES; i < memory.size(); i += BGRA_BYTES) {
            const unsigned a = original[i + BGRA_ALPHA];
            for (size_t ch = 0; ch < 3; ++ch)
                ASSERT_EQ(memory[i + ch], original[i + ch] * a / 255)
                    << "alpha " << a << " in mix " << &mix - ALPHA_MIXES.data() << ", pixel "
                    << i / BGRA_BYTES - 1 << " channel " << ch;
            ASSERT_EQ(memory[i + BGRA_ALPHA], a);
        }
        EXPECT_EQ(memcmp(memory.data(), original.data(), BGRA_BYTES), 0)
            << "the pixel before the run changed";
    }
}

namespace {

struct FlipCase {
    size_t rowBytes;
    int rows;
    ptrdiff_t srcPitch;
    ptrdiff_t dstPitch;
};

const FlipCase FLIP_CASES[] = {
    {FRAME_PITCH, FRAME_HEIGHT, FRAME_PITCH, FRAME_PITCH}, // the frame
    {FRAME_PITCH, FRAME_HEIGHT, FRAME_PITCH, FRAME_PITCH + 48}, // gaps in the destination
    {100, 5, 112, 100}, // rows that end inside a cache line, gaps in the source
    {40, 3, 40, 44},    // rows shorter than a cache line
    {64, 1, 64, 64},    // one row
    {64, 0, 64, 64},    // none
};

} // namespace

TEST(RowFlip, CopiesEveryRowUpsideDownAndNothingElse)
{
    const uint8_t untouched = 0xC8;
    for (const FlipCase& c : FLIP_CASES) {
        const size_t rows = static_cast<size_t>(c.rows);
        const size_t srcPitch = static_cast<size_t>(c.srcPitch);
        const size_t dstPitch = static_cast<size_t>(c.dstPitch);
        std::vector<uint8_t> source(srcPitch * rows);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<uint8_t>(i / srcPitch * 37 + i % srcPitch + 1);
        // One more row than is copied, to see that nothing is written past the last.
        std::vector<uint8_t> destination(dstPitch * (rows + 1), untouched);

        CopyRowsFlipped(destination.data(), c.dstPitch, source.data(), c.srcPitch, c.rowBytes,
                        c.rows);

        for (size_t i = 0; i < destination.size(); ++i) {
            const size_t row = i / dstPitch, column = i % dstPitch;
            const bool copied = row < rows && column < c.rowBytes;
            const uint8_t expected = copied ? source[(rows - 1 - row) * srcPitch + column]
                                            : untouched;
            ASSERT_EQ(destination[i], expected) << "row bytes " << c.rowBytes << ", rows " << c.rows
                                                << ": row " << row << " byte " << column;
        }
    }
}

namespace {

bool IsAllZero(const Image& image)
{
    static const Image zero = {};
    return memcmp(&image, &zero, sizeof(Image)) == 0;
}

} // namespace

TEST(ImageLifecycle, CreateMakesTopDown32BitSection)
{
    Image image = {};
    ASSERT_TRUE(ImageCreate(image, FRAME_WIDTH, FRAME_HEIGHT));
    EXPECT_EQ(image.width, 256);
    EXPECT_EQ(image.height, 256);
    EXPECT_EQ(image.pitch, 1024);
    ASSERT_NE(image.hdc, nullptr);
    ASSERT_NE(image.hBitmap, nullptr);
    ASSERT_NE(image.pPixels, nullptr);
    EXPECT_EQ(image.info.bmiHeader.biHeight, -256);

    // Ask GDI what it made, not the record.
    DIBSECTION section = {};
    ASSERT_EQ(GetObjectW(image.hBitmap, sizeof(section), &section), int(sizeof(section)));
    EXPECT_EQ(section.dsBm.bmWidth, 256);
    EXPECT_EQ(section.dsBm.bmHeight, 256);
    EXPECT_EQ(section.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(section.dsBm.bmWidthBytes, 1024);
    EXPECT_EQ(section.dsBm.bmBits, image.pPixels);
    EXPECT_EQ(section.dsBmih.biCompression, DWORD(BI_RGB));

    // The first bytes in memory are the top row: a pixel written there is read back by GDI at
    // (0, 0) once the bitmap is selected.
    image.pPixels[BGRA_RED] = 255;
    HGDIOBJ hPrevious = SelectObject(image.hdc, image.hBitmap);
    EXPECT_EQ(GetPixel(image.hdc, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(image.hdc, 0, 255), RGB(0, 0, 0));
    SelectObject(image.hdc, hPrevious);

    ImageDestroy(image);
    EXPECT_TRUE(IsAllZero(image));
}

TEST(ImageLifecycle, DestroyIsHarmlessWhenNothingIsHeld)
{
    Image image = {};
    ImageDestroy(image);
    EXPECT_TRUE(IsAllZero(image));

    ASSERT_TRUE(ImageCreate(image, FRAME_WIDTH, FRAME_HEIGHT));
    ImageDestroy(image);
    ImageDestroy(image);
    EXPECT_TRUE(IsAllZero(image));
}
