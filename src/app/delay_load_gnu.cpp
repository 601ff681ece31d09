// Linked into the GNU ld build only, which takes its delay-load stubs from binutils' dlltool.
//
// dlltool 2.40's x86-64 stub saves only the integer argument registers around the call that binds
// a delay-loaded function, and the binding (LoadLibrary, GetProcAddress) uses the SSE registers.
// The first call of every such function would then arrive with its float and double arguments
// (glClearColor, glRotatef, gluPerspective, ...) overwritten. The link sends the stubs' call to
// the binder here instead (--wrap), which keeps the four argument registers xmm0 to xmm3 across it.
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
    call __real___delayLoadHelper2
    movups 0x20(%rsp), %xmm0
    movups 0x30(%rsp), %xmm1
    movups 0x40(%rsp), %xmm2
    movups 0x50(%rsp), %xmm3
    addq $0x68, %rsp
    ret
    .seh_endproc
)");
