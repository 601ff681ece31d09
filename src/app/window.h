#pragma once

#include <windows.h>

// The window's one timer: it turns the frame count into the window text once a second.
constexpr UINT_PTR FPS_TIMER_ID = 1;
constexpr UINT FPS_TIMER_PERIOD_MS = 1000;
constexpr int FPS_TEXT_CHARS = 32;

extern int g_frameCount;
extern wchar_t g_fpsText[FPS_TEXT_CHARS];

// Counts one presented frame for the next frame-rate tick.
void CountFrame();

LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
