#pragma once

#include <windows.h>

// Substitutes one imported platform function for the length of a test.
//
// mingw-w64 calls every imported function through a pointer named __imp_<name> in the
// executable's import address table. Swapping that pointer reaches every call in the executable,
// the program's own included, so the program itself stays plain Win32. Where the table lives
// depends on the linker: GNU ld leaves it in writable data, while lld (like Microsoft's linker)
// puts it in read-only data that the loader keeps read-only, so every write to a slot opens its
// page for the write and puts the page's protection back after it.

#define DECLARE_IMPORT(name) extern "C" void* __imp_##name

inline void WriteImportSlot(void** pSlot, void* pValue)
{
    DWORD oldProtection = 0;
    VirtualProtect(pSlot, sizeof(*pSlot), PAGE_READWRITE, &oldProtection);
    *pSlot = pValue;
    VirtualProtect(pSlot, sizeof(*pSlot), oldProtection, &oldProtection);
}

template <typename Function>
class ImportHook {
public:
    ImportHook(void** pSlot, Function* pSubstitute) : pSlot_(pSlot), pOriginal_(*pSlot)
    {
        WriteImportSlot(pSlot_, reinterpret_cast<void*>(pSubstitute));
    }
    ~ImportHook() { WriteImportSlot(pSlot_, pOriginal_); }
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    Function* Original() const { return reinterpret_cast<Function*>(pOriginal_); }

private:
    void** pSlot_;
    void* pOriginal_;
};

// HOOK_IMPORT(hook, MessageBoxW, CapturedMessageBox) swaps MessageBoxW until `hook` goes out of
// scope. The import must have been declared with DECLARE_IMPORT(MessageBoxW) at file scope.
#define HOOK_IMPORT(var, name, substitute) \
    ImportHook<decltype(name)> var(&__imp_##name, substitute)
