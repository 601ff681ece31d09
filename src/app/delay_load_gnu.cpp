// Linked into the GNU ld build only, which takes its delay-load stubs from binutils' dlltool. The
// link sends the stubs' call of the binder, the C runtime's __delayLoadHelper2, here instead
// (--wrap), for two faults of that pair.
#include <windows.h>

#include <delayimp.h>

// The C runtime's binder, by the name that the link's --wrap gives it. The linker makes the name,
// reserved as it is.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's name
extern "C" FARPROC WINAPI __real___delayLoadHelper2(PCImgDelayDescr pDescriptor, FARPROC* pSlot);
// Called by the wrapper at the end of this file.
extern "C" FARPROC BindDelayLoadedFunction(PCImgDelayDescr pDescriptor, FARPROC* pSlot);

// mingw-w64's binder writes the bound address into the function's slot of the delay-load address
// table with no change of the page's protection, but dlltool puts that table in .idata, which
// binutils 2.44's ld marks read-only: the first call of every delay-loaded function would fault
// there. So the slot's page is made writable for the binding and given its protection back after,
// as Windows' own binder does. The only other thing the binder writes is the DLL's handle, which
// dlltool puts in .data with the program's variables. The program binds from its one thread, so
// no other binding can find the page's protection changed under it.
extern "C" FARPROC BindDelayLoadedFunction(PCImgDelayDescr pDescriptor, FARPROC* pSlot)
{
    DWORD protection = 0;
    const bool unprotected =
        VirtualProtect(static_cast<void*>(pSlot), sizeof *pSlot, PAGE_READWRITE, &protection);
    FARPROC pFunction = __real___delayLoadHelper2(pDescriptor, pSlot);
    if (unprotected)
        VirtualProtect(static_cast<void*>(pSlot), sizeof *pSlot, protection, &protection);
    return pFunction;
}

// dlltool 2.40's x86-64 stub saves only the integer argument registers around the call that binds
// a delay-loaded function, and the binding (LoadLibrary, GetProcAddress) uses the SSE registers.
// The first call of every such function would then arrive with its float and double arguments
// (glClearColor, glRotatef, gluPerspective, ...) overwritten. So the binding keeps the four
// argument registers xmm0 to xmm3 across it.
asm(R"(
    .text
    .globl __wrap___delayLoadHelper2
    .def __wrap___delayLoadHelper2; .scl 2; .type 32; .endef
    .seh_proc __wrap___delayLoadHelper2
__wrap___delayLoadHelper2:
    subq $0x68, %rsp
    .seh_stackalloc 0x68
    .seh_endprologue
    movups %xmm0, 0x20(%rsp)
    movups %xmm1, 0x30(%rsp)
    movups %xmm2, 0x40(%rsp)
    movups %xmm3, 0x50(%rsp)
    call BindDelayLoadedFunction
    movups 0x20(%rsp), %xmm0
    movups 0x30(%rsp), %xmm1
    movups 0x40(%rsp), %xmm2
    movups 0x50(%rsp), %xmm3
    addq $0x68, %rsp
    ret
    .seh_endproc
)");
