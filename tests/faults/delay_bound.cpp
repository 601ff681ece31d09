// Calls one delay-loaded function, timeGetTime, through binutils' dlltool stub and the C runtime's
// own binder, __delayLoadHelper2, with nothing of vitreon.exe's wrapper around it. The binder
// writes the bound address into the delay-load address table, which dlltool puts in .idata: with
// that section read-only, as binutils 2.44's ld makes it, the write faults. Its exit code is 7
// once the call has returned.

#include <windows.h>

#include <mmsystem.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    timeGetTime();
    return 7;
}
