// Another program looking for Vitreon's window the way automation and scripts do: by its class
// name alone, with FindWindowW. Prints the window's text and its screen rectangle
// ("left top right bottom"), a line each, and exits with 0; exits with 1 when no top-level window
// has that class. The window end-to-end test runs it beside the real program in the same prefix.

#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    // The class names this is asked about are ASCII, which widens character by character.
    const std::string narrow = argv[1];
    const std::wstring className(narrow.begin(), narrow.end());

    HWND hWnd = FindWindowW(className.c_str(), nullptr);
    if (!hWnd)
        return 1;

    wchar_t text[64] = {};
    GetWindowTextW(hWnd, text, 64);
    RECT rect = {};
    GetWindowRect(hWnd, &rect);
    printf("%ls\n%ld %ld %ld %ld\n", text, rect.left, rect.top, rect.right, rect.bottom);
    return 0;
}
