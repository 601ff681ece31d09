#include "support/cube_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/frame.h"

namespace {

// A black check under any light: the texture's modulation makes 0 of it, give or take rounding.
const int BLACK_MAX = 2;
// One face's lit level may round to a neighbouring level here and there; 2 is room for it.
const int SHADE_SPREAD = 2;
// Most a lit level may lie off the light's prediction, for the drivers' rounding of colours.
const int SHADE_TOLERANCE = 3;
// Mesa's softpipe now and then gives a pixel inside the outline a level of its own, one or two in
// a frame, in about one frame of a thousand, where it was not found out whose rounding it is; a
// blur of the checks makes thousands.
const int IN_BETWEEN_ALLOWED = 4;
// The cube never reaches this far into a corner, and always covers this much of the middle.
const int CORNER = 16;
const int MIDDLE_FIRST = 96;
const int MIDDLE_LAST = 159;
// A face seen from this many pixels of white checks away from any edge counts as seen.
const int FACE_PIXELS_SEEN = 64;

const double PI = 3.14159265358979323846;

// Of the lit levels, the most frequent one outside `excludedLevel`'s spread, or -1.
int MostFrequentLevel(const int (&histogram)[256], int excludedLevel)
{
    int best = -1;
    for (int level = BLACK_MAX + 1; level < 256; ++level) {
        if (excludedLevel >= 0 && std::abs(level - excludedLevel) <= SHADE_SPREAD)
            continue;
        if (histogram[level] > 0 && (best < 0 || histogram[level] > histogram[best]))
            best = level;
    }
    return best;
}

// Clear, and an opaque black check, as 32-bit values of BGRA bytes.
const uint32_t CLEAR_PIXEL = 0;
const uint32_t BLACK_PIXEL = 0xFF000000u;

// Whether a pixel has a clear pixel among its eight neighbours, or lies on the frame's border.
bool OnOutline(const uint8_t* pPixels, ptrdiff_t pitch, int x, int y)
{
    if (x == 0 || y == 0 || x == FRAME_WIDTH - 1 || y == FRAME_HEIGHT - 1)
        return true;
    const uint8_t* p = pPixels + y * pitch + x * BGRA_BYTES + BGRA_ALPHA;
    for (const ptrdiff_t row : {-pitch, ptrdiff_t{0}, pitch}) {
        if (p[row - BGRA_BYTES] == 0 || p[row] == 0 || p[row + BGRA_BYTES] == 0)
            return true;
    }
    return false;
}

void NoteFirstBad(int& firstX, int& firstY, int x, int y)
{
    if (firstX < 0) {
        firstX = x;
        firstY = y;
    }
}

} // namespace

bool CubeFrameVerdict::Good() const
{
    // The face turned most to the light is turned from it by 45 degrees at most.
    const int dimmestBrightest = static_cast<int>(LitShade(std::sqrt(0.5f))) - SHADE_TOLERANCE;
    const int brightestLit = static_cast<int>(LitShade(1.0f)) + SHADE_TOLERANCE;
    return partialAlpha == 0 && colourAboveAlpha == 0 && notGrey == 0 &&
           inBetween <= IN_BETWEEN_ALLOWED && brightestShade >= dimmestBrightest &&
           brightestShade <= brightestLit && cornerPixelsShown == 0 && middlePixelsClear == 0 &&
           rowsWithoutChecks == 0;
}

CubeFrameVerdict JudgeCubeFrame(const uint8_t* pPixels, ptrdiff_t pitch)
{
    CubeFrameVerdict verdict = {};
    verdict.firstBadX = verdict.firstBadY = -1;
    int histogram[256] = {};
    short blackInRow[FRAME_HEIGHT] = {};
    short litInRow[FRAME_HEIGHT] = {};
    int top = -1;
    int bottom = -1;
    // The level of the last lit pixel inside the outline: its neighbours mostly share it.
    int lastLit = -1;

    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        const uint8_t* pRow = pPixels + y * pitch;
        const bool cornerRow = y < CORNER || y >= FRAME_HEIGHT - CORNER;
        const bool middleRow = y >= MIDDLE_FIRST && y <= MIDDLE_LAST;
        bool opaqueRow = false;
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const uint8_t* p = pRow + x * BGRA_BYTES;
            // Most pixels are clear or a black check: those two are told apart at one compare.
            uint32_t pixel;
            memcpy(&pixel, p, sizeof(pixel));
            if (pixel == CLEAR_PIXEL) {
                verdict.middlePixelsClear += middleRow && x >= MIDDLE_FIRST && x <= MIDDLE_LAST;
                continue;
            }
            const bool corner = cornerRow && (x < CORNER || x >= FRAME_WIDTH - CORNER);
            if (pixel == BLACK_PIXEL) {
                opaqueRow = true;
                ++blackInRow[y];
                verdict.cornerPixelsShown += corner;
                continue;
            }
            const int alpha = p[BGRA_ALPHA];
            const int blue = p[BGRA_BLUE];
            const int green = p[BGRA_GREEN];
            const int red = p[BGRA_RED];
            const bool bad = (alpha != 0 && alpha != 255) || blue > alpha || green > alpha ||
                             red > alpha || (alpha != 0 && (blue != green || red != green));
            if (bad)
                NoteFirstBad(verdict.firstBadX, verdict.firstBadY, x, y);
            if (blue > alpha || green > alpha || red > alpha)
                ++verdict.colourAboveAlpha;
            if (alpha == 0) {
                verdict.middlePixelsClear += middleRow && x >= MIDDLE_FIRST && x <= MIDDLE_LAST;
                continue;
            }
            if (alpha != 255) {
                ++verdict.partialAlpha;
                continue;
            }
            opaqueRow = true;
            verdict.cornerPixelsShown += corner;
            if (blue != green || red != green)
                ++verdict.notGrey;
            if (green <= BLACK_MAX) {
                ++blackInRow[y];
            } else if (green != lastLit && OnOutline(pPixels, pitch, x, y)) {
                // The top or the bottom face, lit by the ambient light alone, may win a pixel
                // on the outline where the eye looks along its plane, and the drivers round the
                // colour of an outline pixel their own way now and then.
                ++verdict.outlineStrays;
            } else {
                lastLit = green;
                ++litInRow[y];
                ++histogram[green];
            }
        }
        if (opaqueRow) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }

    // The lit pixels belong to at most two faces, each with one level and its neighbours.
    const int first = MostFrequentLevel(histogram, -1);
    const int second = first < 0 ? -1 : MostFrequentLevel(histogram, first);
    for (int level = BLACK_MAX + 1; level < 256; ++level) {
        const bool lit = (first >= 0 && std::abs(level - first) <= SHADE_SPREAD) ||
                         (second >= 0 && std::abs(level - second) <= SHADE_SPREAD);
        if (!lit)
            verdict.inBetween += histogram[level];
        if (histogram[level] > 0 && (level == BLACK_MAX + 1 || histogram[level - 1] == 0))
            ++verdict.litShades;
    }
    verdict.brightestShade = first > second ? first : second;
    if (verdict.brightestShade < 0)
        verdict.brightestShade = 0;

    // Every row across the cube crosses a row of checks on each face, black and white in turn.
    // The silhouette's top and bottom rows may lie within one check, so those eighths of its
    // height are judged as a whole.
    if (top >= 0) {
        const int eighth = (bottom - top + 1) / 8;
        int blackInBand[2] = {};
        int litInBand[2] = {};
        for (int y = top; y <= bottom; ++y) {
            if (y < top + eighth || y > bottom - eighth) {
                const int band = y < top + eighth ? 0 : 1;
                blackInBand[band] += blackInRow[y];
                litInBand[band] += litInRow[y];
            } else if (blackInRow[y] == 0 || litInRow[y] == 0) {
                ++verdict.rowsWithoutChecks;
            }
        }
        for (int band = 0; band < 2; ++band)
            verdict.rowsWithoutChecks += blackInBand[band] == 0 || litInBand[band] == 0;
    }
    return verdict;
}

void DescribeCubeFrameVerdict(const CubeFrameVerdict& v, char* text, size_t size)
{
    snprintf(text, size,
             "%d pixels of partial alpha, %d with colour above alpha, %d opaque but not grey, "
             "%d greys in between, %d lit shades (brightest %d), %d corner pixels shown, "
             "%d middle pixels clear, %d rows across the cube without black and lit checks; "
             "first bad pixel %d, %d",
             v.partialAlpha, v.colourAboveAlpha, v.notGrey, v.inBetween, v.litShades,
             v.brightestShade, v.cornerPixelsShown, v.middlePixelsClear, v.rowsWithoutChecks,
             v.firstBadX, v.firstBadY);
}

float LitShade(float cosine)
{
    const float ambient = 0.2f * 0.2f;
    const float diffuse = 0.8f * (cosine > 0 ? cosine : 0.0f);
    return 255.0f * (ambient + diffuse);
}

namespace {

// What one ray from the eye meets: nothing (face -1), or a side face and the colour of its check.
// Faces are numbered by their outward normal: +z, +x, -z, -x, then +y and -y.
struct CubeHit {
    int face;
    bool white;

    bool operator==(const CubeHit& other) const
    {
        return face == other.face && (face < 0 || white == other.white);
    }
};

// The ray through the frame point (fx, fy), in pixels from the top-left corner, into the cube
// turned by the angle whose cosine and sine are given.
CubeHit CastRay(double fx, double fy, double c, double s)
{
    const double spread = std::tan(22.5 * PI / 180.0);
    const double dx = (fx / (FRAME_WIDTH / 2.0) - 1.0) * spread;
    const double dy = (1.0 - fy / (FRAME_HEIGHT / 2.0)) * spread;
    const double dz = -1.0;
    // The eye and the ray in the cube's own frame: turned back by the angle.
    const double origin[3] = {-2.0 * s, 0.0, 2.0 * c};
    const double direction[3] = {c * dx - s * dz, dy, s * dx + c * dz};

    double nearT = -1e30;
    double farT = 1e30;
    int axis = -1;
    for (int i = 0; i < 3; ++i) {
        if (direction[i] == 0.0) {
            if (std::fabs(origin[i]) > 0.5)
                return {-1, false};
            continue;
        }
        double t1 = (-0.5 - origin[i]) / direction[i];
        double t2 = (0.5 - origin[i]) / direction[i];
        if (t1 > t2)
            std::swap(t1, t2);
        if (t1 > nearT) {
            nearT = t1;
            axis = i;
        }
        farT = std::min(farT, t2);
    }
    if (axis < 0 || nearT > farT || nearT <= 0)
        return {-1, false};

    const double p[3] = {origin[0] + nearT * direction[0], origin[1] + nearT * direction[1],
                         origin[2] + nearT * direction[2]};
    const double normalSign = direction[axis] < 0 ? 1.0 : -1.0;
    if (axis == 1)
        return {normalSign > 0 ? 4 : 5, false};
    const double nx = axis == 0 ? normalSign : 0.0;
    const double nz = axis == 2 ? normalSign : 0.0;
    const int face = nz > 0 ? 0 : nx > 0 ? 1 : nz < 0 ? 2 : 3;
    // Seen from outside, upright: its right is up x normal, and its checks are counted from the
    // top-right corner, which is black.
    const double across = p[0] * nz - p[2] * nx + 0.5; // 0 at the left edge, 1 at the right
    const double down = 0.5 - p[1];
    const int column = std::clamp(static_cast<int>(std::floor(8.0 * (1.0 - across))), 0, 7);
    const int row = std::clamp(static_cast<int>(std::floor(8.0 * down)), 0, 7);
    return {face, ((row ^ column) & 1) != 0};
}

// The cosine between a side face, as turned, and the light, which shines along the view.
double FaceCosine(int face, double c, double s)
{
    const double nx = face == 1 ? 1.0 : face == 3 ? -1.0 : 0.0;
    const double nz = face == 0 ? 1.0 : face == 2 ? -1.0 : 0.0;
    return -s * nx + c * nz;
}

} // namespace

bool CubeModelVerdict::Good() const
{
    return coverageWrong == 0 && checkWrong == 0 && shadeWrong == 0 && edgeWrong == 0;
}

CubeModelVerdict CompareWithCube(const uint8_t* pPixels, ptrdiff_t pitch, float degrees)
{
    CubeModelVerdict verdict = {};
    verdict.firstBadX = verdict.firstBadY = -1;
    const double c = std::cos(static_cast<double>(degrees) * PI / 180.0);
    const double s = std::sin(static_cast<double>(degrees) * PI / 180.0);
    double shade[6];
    for (int face = 0; face < 6; ++face)
        shade[face] = static_cast<double>(
            LitShade(static_cast<float>(face < 4 ? FaceCosine(face, c, s) : 0.0)));
    double litSum[6] = {};
    int litCount[6] = {};

    const double offsets[5][2] = {{0.5, 0.5}, {0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            CubeHit hits[5];
            bool certain = true;
            for (int k = 0; k < 5; ++k) {
                hits[k] = CastRay(x + offsets[k][0], y + offsets[k][1], c, s);
                certain = certain && hits[k] == hits[0];
            }
            const uint8_t* p = pPixels + y * pitch + x * BGRA_BYTES;
            const bool opaque = p[BGRA_ALPHA] != 0;
            const int level = p[BGRA_GREEN];
            const bool black = level <= BLACK_MAX;
            int* pWrong = nullptr;
            if (certain) {
                const CubeHit& hit = hits[0];
                if (opaque != (hit.face >= 0)) {
                    pWrong = &verdict.coverageWrong;
                } else if (hit.face >= 0 && black == hit.white) {
                    pWrong = &verdict.checkWrong;
                } else if (hit.face >= 0 && hit.white) {
                    if (std::fabs(level - shade[hit.face]) > SHADE_TOLERANCE)
                        pWrong = &verdict.shadeWrong;
                    litSum[hit.face] += level;
                    ++litCount[hit.face];
                }
            } else {
                // On the outline, the top or bottom face may show, lit by the ambient light.
                const bool ambient = std::fabs(level - shade[4]) <= SHADE_TOLERANCE;
                bool shown = false;
                for (const CubeHit& hit : hits) {
                    if (hit.face < 0)
                        shown = shown || !opaque || ambient;
                    else if (!hit.white)
                        shown = shown || (opaque && black);
                    else
                        shown = shown ||
                                (opaque && std::fabs(level - shade[hit.face]) <= SHADE_TOLERANCE);
                }
                if (!shown)
                    pWrong = &verdict.edgeWrong;
            }
            if (pWrong) {
                ++*pWrong;
                NoteFirstBad(verdict.firstBadX, verdict.firstBadY, x, y);
            }
        }
    }

    // The two faces seen most, the brighter first.
    for (int face = 0; face < 4; ++face) {
        if (litCount[face] < FACE_PIXELS_SEEN || verdict.faces == 2)
            continue;
        verdict.faceCosine[verdict.faces] = static_cast<float>(FaceCosine(face, c, s));
        verdict.faceShade[verdict.faces] = static_cast<float>(litSum[face] / litCount[face]);
        ++verdict.faces;
    }
    if (verdict.faces == 2 && verdict.faceCosine[1] > verdict.faceCosine[0]) {
        std::swap(verdict.faceCosine[0], verdict.faceCosine[1]);
        std::swap(verdict.faceShade[0], verdict.faceShade[1]);
    }
    return verdict;
}
