#pragma once

#include <windows.h>

extern HWND g_hWnd;

// The three chains that WinMain drives; each link belongs to the part of the program that
// supplies it, and their order is fixed.
bool RunSetUpChain();
void RunFrameStep();
void RunTeardown();
