/*
 * Shows the text and blocks the caller until the user dismisses it.
 */
#include "render/error_box.h"

#include <windows.h>

void ShowErrorBox(const wchar_t* text)
{
    MessageBoxW(nullptr, text, L"Error", MB_OK | MB_ICONERROR);
}
