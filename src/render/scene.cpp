#include "render/scene.h"

#include <GL/glext.h>
#include <GL/glu.h>
#include <mmsystem.h>

#include "common/frame.h"
#include "render/checker.h"
#include "render/cube_mesh.h"

GLuint g_checkerTexture = 0;
SpinClock g_spinClock = {};

// One turn takes 18 s at 20 degrees a second.
constexpr uint64_t SPIN_PERIOD_MS = 18000;
constexpr double SPIN_MS_PER_DEGREE = 50.0;

// The unsigned difference is the time that passed even when the reading wrapped in between, so
// until the first wrap the 64-bit clock is the reading itself.
uint64_t SpinClockRead()
{
    const uint32_t readingMs = timeGetTime();
    if (!g_spinClock.started) {
        g_spinClock.started = true;
        g_spinClock.ms = readingMs;
    } else {
        g_spinClock.ms += static_cast<uint32_t>(readingMs - g_spinClock.lastReadingMs);
    }
    g_spinClock.lastReadingMs = readingMs;
    return g_spinClock.ms;
}

// The clock is reduced to one turn in whole milliseconds before it becomes a float: t / 50 as a
// float of its own would step by 2 degrees after ten days of uptime and by 8 near the wrap.
float SpinAngle(uint64_t clockMs)
{
    return static_cast<float>(static_cast<double>(clockMs % SPIN_PERIOD_MS) / SPIN_MS_PER_DEGREE);
}

// Sets the state every frame draws with: depth test, OpenGL's default light and material, and
// the checkerboard bound for good. The spin clock starts again from its next reading.
void InitScene()
{
    g_spinClock = {};
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_TEXTURE_2D);
    CreateCheckerTexture();
}

// Uploads the checkerboard. Its texels are only needed until OpenGL has its own copy.
void CreateCheckerTexture()
{
    uint8_t texels[CHECKER_BYTES] = {};
    BuildCheckerTexels(texels);

    glGenTextures(1, &g_checkerTexture);
    glBindTexture(GL_TEXTURE_2D, g_checkerTexture);
    // Nearest filtering on both sides, so level 0 is the only level the texture needs.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // The texel colour multiplies the lit colour; the texels' alpha of 1 keeps the cube opaque.
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, CHECKER_SIZE, CHECKER_SIZE, 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, texels);
}

// Draws one frame into the current context: the cube turned by the clock, on a background of
// alpha 0 that the desktop will show through.
void DrawScene()
{
    glViewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 1.0, 1.0, 100.0);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
    glRotatef(SpinAngle(SpinClockRead()), 0.0f, 1.0f, 0.0f);

    const GLsizei stride = sizeof(CubeVertex);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, g_cubeVertices[0].texCoord);
    glNormalPointer(GL_FLOAT, stride, g_cubeVertices[0].normal);
    glVertexPointer(3, GL_FLOAT, stride, g_cubeVertices[0].position);
    glDrawArrays(GL_TRIANGLES, 0, CUBE_VERTEX_COUNT);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Deletes the texture; runs while the pbuffer's context is still current, or the name would
// be deleted in no context at all.
void ReleaseScene()
{
    if (g_checkerTexture) {
        glDeleteTextures(1, &g_checkerTexture);
        g_checkerTexture = 0;
    }
}
