#pragma once

#include <windows.h>

#include <cstring>

// Substitutes one imported platform function for the length of a test.
//
// mingw-w64 calls every imported function through a pointer named __imp_<name> in the
// executable's import address table. Swapping that pointer reaches every call in the executable,
// the program's own included, so the program itself stays plain Win32. Where the table lives
// depends on the linker: GNU ld leaves it in writable data, while lld (like Microsoft's linker)
// puts it in read-only data that the loader keeps read-only, so every write to a slot opens its
// page for the write and puts the page's protection back after it.
//
// The program delay-loads opengl32, glu32 and winmm. Until its first call, a delay-loaded slot
// holds a stub of the executable's own that loads the DLL and writes the function's address into
// the slot, over whatever the slot then holds. A substitute that called that stub as the original
// would be written over by it, and every later call would bypass the test. So a hook binds such a
// slot first, to the same function the stub would bind it to.
//
// A slot need not lie on an 8-byte boundary: mingw-w64's import libraries align their table
// entries to 4 bytes only, and lld, unlike GNU ld, packs them so. A slot is therefore read and
// written as bytes, never through a void* that would claim the alignment.

#define DECLARE_IMPORT(name) extern "C" void* __imp_##name

inline void* ReadImportSlot(void** pSlot)
{
    void* pValue = nullptr;
    memcpy(&pValue, static_cast<const void*>(pSlot), sizeof(pValue));
    return pValue;
}

inline void WriteImportSlot(void** pSlot, void* pValue)
{
    DWORD oldProtection = 0;
    VirtualProtect(pSlot, sizeof(pValue), PAGE_READWRITE, &oldProtection);
    memcpy(static_cast<void*>(pSlot), &pValue, sizeof(pValue));
    VirtualProtect(pSlot, sizeof(pValue), oldProtection, &oldProtection);
}

// The slots that hooks stand on now, each hook's own entry linked into one list: a slot that holds
// a substitute is bound already, although the substitute lies in the executable too. Nothing here
// allocates, since a hook may stand on the allocator itself.
struct HookedSlot {
    void** pSlot;
    HookedSlot* pNext;
};

inline HookedSlot*& HookedSlots()
{
    static HookedSlot* pFirst = nullptr;
    return pFirst;
}

inline bool IsHooked(void** pSlot)
{
    for (const HookedSlot* pHooked = HookedSlots(); pHooked; pHooked = pHooked->pNext) {
        if (pHooked->pSlot == pSlot)
            return true;
    }
    return false;
}

inline bool IsInExecutable(const void* pAddress)
{
    HMODULE hModule = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(pAddress), &hModule);
    return hModule == GetModuleHandleW(nullptr);
}

inline void BindDelayLoadedSlot(void** pSlot, const char* name)
{
    if (IsHooked(pSlot) || !IsInExecutable(ReadImportSlot(pSlot)))
        return;
    for (const wchar_t* dll : {L"opengl32.dll", L"glu32.dll", L"winmm.dll"}) {
        HMODULE hModule = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        FARPROC pFunction = hModule ? GetProcAddress(hModule, name) : nullptr;
        if (pFunction) {
            WriteImportSlot(pSlot, reinterpret_cast<void*>(pFunction));
            return;
        }
    }
}

template <typename Function>
class ImportHook {
public:
    ImportHook(void** pSlot, const char* name, Function* pSubstitute)
    {
        BindDelayLoadedSlot(pSlot, name);
        pOriginal_ = ReadImportSlot(pSlot);
        hooked_ = {pSlot, HookedSlots()};
        HookedSlots() = &hooked_;
        WriteImportSlot(pSlot, reinterpret_cast<void*>(pSubstitute));
    }
    ~ImportHook()
    {
        WriteImportSlot(hooked_.pSlot, pOriginal_);
        for (HookedSlot** ppHooked = &HookedSlots(); *ppHooked; ppHooked = &(*ppHooked)->pNext) {
            if (*ppHooked == &hooked_) {
                *ppHooked = hooked_.pNext;
                break;
            }
        }
    }
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    Function* Original() const { return reinterpret_cast<Function*>(pOriginal_); }

private:
    HookedSlot hooked_;
    void* pOriginal_;
};

// The slot of an import declared with DECLARE_IMPORT, and its name, for an ImportHook's first two
// arguments.
#define IMPORT_SLOT(name) &__imp_##name, #name

// HOOK_IMPORT(hook, MessageBoxW, CapturedMessageBox) swaps MessageBoxW until `hook` goes out of
// scope. The import must have been declared with DECLARE_IMPORT(MessageBoxW) at file scope.
#define HOOK_IMPORT(var, name, substitute)                                                         \
    ImportHook<decltype(name)> var(IMPORT_SLOT(name), substitute)
