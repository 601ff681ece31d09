// An ordinary exe that imports opengl32, glu32 and winmm the usual way: the loader takes them
// before any of its code runs, from the exe's own folder first. The planted-DLL test runs it to
// show that its plants are loaded where nothing keeps them out.

#include <windows.h>

#include <GL/gl.h>
#include <GL/glu.h>
#include <mmsystem.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const bool looked = glGetError() == GL_NO_ERROR && gluErrorString(GL_NO_ERROR) != nullptr;
    return looked && timeGetTime() != 0 ? 0 : 1;
}
