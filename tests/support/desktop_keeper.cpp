// Holds Wine's desktop for the length of a test run.
//
// The first process that needs the desktop's window has Wine start explorer.exe /desktop, which
// inherits that process's standard error and lives on while any process uses the desktop. Started
// by a test, it would keep the test's output pipe open, and ctest would wait on that test until
// every other test had ended. The test script starts this first, with its output elsewhere, and
// ends it with the Wine session.

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    GetDesktopWindow();
    Sleep(INFINITE);
    return 0;
}
