/*
 * Records MessageBoxW calls in one shared list and answers IDOK at once, from static
 * initialisation until exit.
 */
#include "support/message_boxes.h"

#include <windows.h>

#include "support/import_hook.h"

DECLARE_IMPORT(MessageBoxW);

std::vector<CapturedBox>& CapturedBoxes()
{
    // Built on first use, so even a call during static initialisation finds it ready.
    static std::vector<CapturedBox> boxes;
    return boxes;
}

static int WINAPI RecordMessageBox(HWND hOwner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    // A std::wstring cannot be built from null.
    CapturedBoxes().push_back(
        {hOwner != nullptr, text ? text : L"", caption ? caption : L"", type});
    return IDOK;
}

static ImportHook<decltype(MessageBoxW)> g_messageBoxHook(IMPORT_SLOT(MessageBoxW),
                                                          RecordMessageBox);
