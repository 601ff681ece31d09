#pragma once

#include <cstddef>

// One corner of a cube face as OpenGL's client arrays read it: 32 bytes, no padding.
struct CubeVertex {
    float position[3];
    float normal[3];
    float texCoord[2];
};

static_assert(sizeof(CubeVertex) == 32, "the client arrays use a stride of 32 bytes");
static_assert(offsetof(CubeVertex, position) == 0, "position starts each vertex");
static_assert(offsetof(CubeVertex, normal) == 12, "normal follows position");
static_assert(offsetof(CubeVertex, texCoord) == 24, "texCoord follows normal");

constexpr int CUBE_VERTEX_COUNT = 36;

extern const CubeVertex g_cubeVertices[CUBE_VERTEX_COUNT];
