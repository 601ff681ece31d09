#pragma once

#include <windows.h>

// A real window of the program's own class and procedure, for driving WindowProc directly.
HWND CreateTestWindow();
void DestroyTestWindow(HWND hWnd);

// Runs the program's real WinMain to its end, the way the platform's start-up calls it.
int RunWinMain();

// Whether "VitreonClass" is still registered for this module.
bool WindowClassIsRegistered();

// Removes whatever the thread's queue holds, WM_QUIT included; returns the code of the last
// WM_QUIT seen, or -1 when there was none.
int DrainThreadQueue();
