#pragma once

// The program's one way of telling the user that set-up failed: a modal box with no owner,
// captioned "Error".
void ShowErrorBox(const wchar_t* text);
