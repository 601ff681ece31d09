#include "render/cube_mesh.h"

// clang-format off: the faces read as a table, a face a line.
// A cube of edge 1 about the origin. Each face has corners P0..P3 and is drawn as the triangles
// P0 P1 P2 and P2 P1 P3, with texture coordinates P0 (0, 0), P1 (0, 1), P2 (1, 0), P3 (1, 1).
// A corner is given by the signs of its coordinates, each half an edge from the origin.
#define FACE(nx, ny, nz, p0, p1, p2, p3)                                                         \
    {p0, {nx, ny, nz}, {0, 0}}, {p1, {nx, ny, nz}, {0, 1}}, {p2, {nx, ny, nz}, {1, 0}},          \
    {p2, {nx, ny, nz}, {1, 0}}, {p1, {nx, ny, nz}, {0, 1}}, {p3, {nx, ny, nz}, {1, 1}}
#define P(x, y, z) {0.5f * (x), 0.5f * (y), 0.5f * (z)}

const CubeVertex g_cubeVertices[CUBE_VERTEX_COUNT] = {
    //    normal       P0             P1             P2             P3
    FACE( 0,  0,  1,   P( 1,  1,  1),  P( 1, -1,  1),  P(-1,  1,  1),  P(-1, -1,  1)),
    FACE( 0,  0, -1,   P(-1,  1, -1),  P(-1, -1, -1),  P( 1,  1, -1),  P( 1, -1, -1)),
    FACE( 0,  1,  0,   P(-1,  1,  1),  P(-1,  1, -1),  P( 1,  1,  1),  P( 1,  1, -1)),
    FACE( 0, -1,  0,   P(-1, -1, -1),  P(-1, -1,  1),  P( 1, -1, -1),  P( 1, -1,  1)),
    FACE( 1,  0,  0,   P( 1,  1, -1),  P( 1, -1, -1),  P( 1,  1,  1),  P( 1, -1,  1)),
    FACE(-1,  0,  0,   P(-1,  1,  1),  P(-1, -1,  1),  P(-1,  1, -1),  P(-1, -1, -1)),
};
// clang-format on

#undef P
#undef FACE
