#pragma once

#include <cstddef>
#include <cstdint>

// What any frame of the turning cube must show, at whatever angle it was drawn: the checkerboard
// under one white light, over full transparency. Only the faces turned to the viewer show, and
// at most two of them at once.
//
// Every pixel is clear (alpha 0, colour 0, as premultiplied) or opaque (alpha 255); the cube's
// edges are not smoothed. An opaque pixel is grey, since the light and the texels are, and it is
// either a black check, which the texture's modulation keeps at 0 whatever the light, or a white
// check lit with the one shade of its face: each face is flat, so the light meets all of it at one
// angle. Only pixels on the outline may show another level: there the top and bottom faces, seen
// along their planes, win a pixel now and then, lit by the ambient light alone. A frame therefore
// holds at most two lit shades inside its outline, and the brighter face, turned at most 45
// degrees from the light that comes from the viewer, is lit well above the ambient light. A blur
// of the checks, or a face seen from behind, shows as greys in between.
struct CubeFrameVerdict {
    int partialAlpha;       // pixels with an alpha other than 0 or 255
    int colourAboveAlpha;   // clear pixels that still carry colour
    int notGrey;            // opaque pixels whose blue, green and red differ
    int inBetween;          // opaque greys that are neither black nor one of the lit shades
    int outlineStrays;      // outline pixels of another level, allowed: see JudgeCubeFrame
    int litShades;          // runs of neighbouring grey levels among the lit pixels
    int brightestShade;     // the brightest lit level; 0 when nothing is lit
    int cornerPixelsShown;  // opaque pixels in the corners, which the cube never reaches
    int middlePixelsClear;  // clear pixels in the middle, which the cube always covers
    int rowsWithoutChecks;  // rows across the cube that lack a black or a lit pixel
    int firstBadX, firstBadY; // the first pixel that failed, or -1

    bool Good() const;
};

// Judges one 256 x 256 frame of BGRA pixels, top row first, rows `pitch` bytes apart. Nothing
// here allocates, so it may judge every frame of a run whose allocations are counted.
CubeFrameVerdict JudgeCubeFrame(const uint8_t* pPixels, ptrdiff_t pitch);

// Writes what failed into `text`, which holds `size` bytes; nothing is allocated.
void DescribeCubeFrameVerdict(const CubeFrameVerdict& verdict, char* text, size_t size);

// A frame drawn at a known angle held against the cube itself: a unit cube two units in front of
// the viewer, seen through 45 degrees and turned `degrees` about the vertical, its side faces each
// carrying 8 x 8 equal checks with the top-right one black, under OpenGL's default light and
// material (the light at the viewer, 0.2 x 0.2 ambient, 0.8 diffuse). Each pixel is judged at its
// centre, where OpenGL samples it; a pixel within half a pixel of a check's edge or of the cube's
// outline may show either side, and nothing else.
struct CubeModelVerdict {
    int coverageWrong;   // clear where the cube is, or opaque where it is not
    int checkWrong;      // black where a white check is, or lit where a black one is
    int shadeWrong;      // a white check lit more than 3 levels off its face's shade
    int edgeWrong;       // a pixel on an edge that shows neither side
    int firstBadX, firstBadY;
    int faces;            // faces seen, at least one whole check deep
    float faceCosine[2];  // of the faces seen, the angle between each and the light
    float faceShade[2];   // the mean lit level of each face's white checks, away from edges

    bool Good() const;
};

CubeModelVerdict CompareWithCube(const uint8_t* pPixels, ptrdiff_t pitch, float degrees);

// The lit level of a white check whose face is turned from the light by an angle of this cosine.
float LitShade(float cosine);
