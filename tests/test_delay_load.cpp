#include <gtest/gtest.h>

#include <windows.h>

#include <GL/gl.h>
#include <delayimp.h>
#include <mmsystem.h>

#include <cstring>
#include <string>

#include "support/import_hook.h"

// What any binder of the program's delay-loaded functions must keep, whichever build: the GNU ld
// build binds through dlltool's stubs, the C runtime's __delayLoadHelper2 and the wrapper of
// src/app/delay_load_gnu.cpp around it; the clang build through lld's own stubs and the same C
// runtime binder. Each case binds functions that the program never calls, so their slots still
// hold the executable's stub when it starts, whatever ran before in its process.

DECLARE_IMPORT(timeGetDevCaps);
DECLARE_IMPORT(timeGetSystemTime);
DECLARE_IMPORT(glRecti);
DECLARE_IMPORT(glRectd);

namespace {

MEMORY_BASIC_INFORMATION PageOf(const void* pAddress)
{
    MEMORY_BASIC_INFORMATION page = {};
    VirtualQuery(pAddress, &page, sizeof page);
    return page;
}

// The name of the executable's section that holds an address, or "" if none does.
std::string SectionOf(const void* pAddress)
{
    const auto pImage = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pImage);
    const auto pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pImage + pDos->e_lfanew);
    auto pSection = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const BYTE*>(&pNt->OptionalHeader) + pNt->FileHeader.SizeOfOptionalHeader);
    const auto offset = static_cast<DWORD>(static_cast<const BYTE*>(pAddress) - pImage);
    for (WORD i = 0; i < pNt->FileHeader.NumberOfSections; ++i, ++pSection) {
        if (offset >= pSection->VirtualAddress &&
            offset < pSection->VirtualAddress + pSection->Misc.VirtualSize)
            return std::string(
                reinterpret_cast<const char*>(pSection->Name),
                strnlen(reinterpret_cast<const char*>(pSection->Name), IMAGE_SIZEOF_SHORT_NAME));
    }
    return "";
}

// A delay-loaded function the program never calls, its slot, and the protection its table's
// page has when it is first called: the one the loader gave it, or read-only. GNU ld puts the
// table in .idata, which binutils 2.40 leaves writable and 2.44 makes read-only; lld puts it in
// .data, with the program's variables, and never read-only.
struct FirstCall {
    const char* name;
    void** pSlot;
    void (*call)();
    bool readOnly;
};

const FirstCall FIRST_CALLS[] = {
    {"timeGetDevCaps", &__imp_timeGetDevCaps,
     [] {
         TIMECAPS caps = {};
         timeGetDevCaps(&caps, sizeof caps);
     },
     false},
    {"timeGetSystemTime", &__imp_timeGetSystemTime,
     [] {
         MMTIME time = {};
         timeGetSystemTime(&time, sizeof time);
     },
     true},
};

TEST(DelayLoad, TheBindingGivesTheSlotsPageBackItsProtection)
{
    for (const FirstCall& first : FIRST_CALLS) {
        SCOPED_TRACE(first.name);
        // A table in .data shares its page with variables the program writes: no linker makes
        // that read-only.
        const std::string section = SectionOf(first.pSlot);
        if (first.readOnly && section != ".idata")
            continue;
        ASSERT_TRUE(IsInExecutable(ReadImportSlot(first.pSlot))) << "bound already";
        DWORD linked = 0;
        if (first.readOnly) {
            ASSERT_TRUE(VirtualProtect(first.pSlot, sizeof(void*), PAGE_READONLY, &linked));
        }
        const DWORD before = PageOf(first.pSlot).Protect;

        first.call();

        const DWORD after = PageOf(first.pSlot).Protect;
        EXPECT_FALSE(IsInExecutable(ReadImportSlot(first.pSlot))) << "not bound";
        if (first.readOnly)
            VirtualProtect(first.pSlot, sizeof(void*), linked, &linked);
        EXPECT_EQ(after, before) << "the binding changed the protection of the slot's page, in "
                                 << section;
    }
}

// What the first call of each echo received.
GLint g_integers[4];
GLdouble g_doubles[4];

void APIENTRY EchoIntegers(GLint x1, GLint y1, GLint x2, GLint y2)
{
    const GLint received[] = {x1, y1, x2, y2};
    memcpy(g_integers, received, sizeof g_integers);
}

void APIENTRY EchoDoubles(GLdouble x1, GLdouble y1, GLdouble x2, GLdouble y2)
{
    const GLdouble received[] = {x1, y1, x2, y2};
    memcpy(g_doubles, received, sizeof g_doubles);
}

// Binds glRecti and glRectd to the echoes, and leaves every argument register overwritten as
// the binding returns, as a binding may leave them: what reaches the echoes is then what the
// stub and its binder kept across it. The C runtime's binder calls this hook at each step of a
// binding, and the clang build's binder is that one too.
FARPROC WINAPI OverwritingHook(unsigned note, PDelayLoadInfo pInfo)
{
    if (note == dliNotePreGetProcAddress && pInfo->dlp.fImportByName) {
        if (strcmp(pInfo->dlp.szProcName, "glRecti") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(EchoIntegers));
        if (strcmp(pInfo->dlp.szProcName, "glRectd") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(EchoDoubles));
    }
    if (note == dliNoteEndProcessing) {
        __asm__ __volatile__("movq $-1, %%rcx\n\t"
                             "movq $-1, %%rdx\n\t"
                             "movq $-1, %%r8\n\t"
                             "movq $-1, %%r9\n\t"
                             "pcmpeqd %%xmm0, %%xmm0\n\t"
                             "pcmpeqd %%xmm1, %%xmm1\n\t"
                             "pcmpeqd %%xmm2, %%xmm2\n\t"
                             "pcmpeqd %%xmm3, %%xmm3"
                             :
                             :
                             : "rcx", "rdx", "r8", "r9", "xmm0", "xmm1", "xmm2", "xmm3");
    }
    return nullptr;
}

TEST(DelayLoad, TheArgumentRegistersReachTheFunctionAcrossABindingThatOverwritesThem)
{
    ASSERT_TRUE(IsInExecutable(ReadImportSlot(&__imp_glRecti))) << "bound already";
    ASSERT_TRUE(IsInExecutable(ReadImportSlot(&__imp_glRectd))) << "bound already";
    __pfnDliNotifyHook2 = OverwritingHook;

    // rcx, rdx, r8 and r9; then xmm0 to xmm3.
    glRecti(-123456789, 987654321, 0x5A5A5A5A, -2);
    glRectd(1.5, -2.25, 1e300, 3.141592653589793);

    __pfnDliNotifyHook2 = nullptr;
    EXPECT_EQ(ReadImportSlot(&__imp_glRecti), reinterpret_cast<void*>(EchoIntegers));
    EXPECT_EQ(ReadImportSlot(&__imp_glRectd), reinterpret_cast<void*>(EchoDoubles));
    const GLint integers[] = {-123456789, 987654321, 0x5A5A5A5A, -2};
    const GLdouble doubles[] = {1.5, -2.25, 1e300, 3.141592653589793};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_integers[i], integers[i]) << "integer argument " << i + 1;
        EXPECT_EQ(g_doubles[i], doubles[i]) << "floating argument " << i + 1;
    }
}

} // namespace
