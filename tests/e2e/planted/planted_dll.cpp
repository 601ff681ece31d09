// Stands in for a DLL that a download left beside an exe under a system DLL's name. Whatever loads
// it runs its code: it leaves a mark beside itself and ends the process with a code of its own.
// It exports the functions that plain_imports.exe takes from the system DLL it is named after, so
// that the loader finds them in it.

// Without mmsystem.h, which windows.h would otherwise bring in: it declares timeGetTime imported.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>

// Declared here rather than taken from the platform's headers, which declare them imported.
extern "C" {
__declspec(dllexport) unsigned WINAPI glGetError();
__declspec(dllexport) const unsigned char* WINAPI gluErrorString(unsigned);
__declspec(dllexport) DWORD WINAPI timeGetTime();
BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID);
}

extern "C" __declspec(dllexport) unsigned WINAPI glGetError()
{
    return 0;
}

extern "C" __declspec(dllexport) const unsigned char* WINAPI gluErrorString(unsigned)
{
    return nullptr;
}

extern "C" __declspec(dllexport) DWORD WINAPI timeGetTime()
{
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t path[MAX_PATH + 8] = {};
    GetModuleFileNameW(hInstance, path, MAX_PATH);
    wcscat(path, L".ran");
    HANDLE hMark =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hMark != INVALID_HANDLE_VALUE)
        CloseHandle(hMark);
    TerminateProcess(GetCurrentProcess(), PLANTED_EXIT_CODE);
    return FALSE;
}
