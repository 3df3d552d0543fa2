// call_with_canaries(fn, a0, a1, bad, tag): loads a known value into each
// callee-saved register, calls fn(a0, a1) and counts into *bad the
// registers that came back changed; returns what fn returned. Written in
// assembly so that no compiler choice can hide a clobber; and fn should be
// a switch routine itself, since a compiled function in between would save
// and restore the registers it uses (the frame pointer above all) and so
// hide the switch's faults.
//
// Each register's value is its own pattern exclusive-ored with `tag`. The
// host and the body plant different tags: a switch that failed to restore a
// register would otherwise hand one side the other side's identical value
// and pass by coincidence.
//
//   x86-64:  rbx, rbp, r12 to r15.
//   AArch64: x19 to x28, the frame pointer x29, and d8 to d15 (the low
//            halves of v8 to v15, all that AAPCS64 asks a callee to keep).
//
// The definition is global: include this header in one file of a program.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
asm(R"(
        .macro  canary_plant reg, pattern
        movabsq $\pattern, \reg
        xorq    %r11, \reg
        .endm
        .macro  canary_check reg, pattern
        movabsq $\pattern, %r8
        xorq    %r11, %r8
        cmpq    %r8, \reg
        setne   %r9b
        addb    %r9b, %r10b
        .endm

        .text
        .globl  call_with_canaries
        .type   call_with_canaries, @function
call_with_canaries:
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        pushq   %rcx
        pushq   %r8
        subq    $8, %rsp
        movq    %r8, %r11
        canary_plant %rbx, 0x0b0b0b0b0b0b0b0b
        canary_plant %rbp, 0x0d0d0d0d0d0d0d0d
        canary_plant %r12, 0x1212121212121212
        canary_plant %r13, 0x1313131313131313
        canary_plant %r14, 0x1414141414141414
        canary_plant %r15, 0x1515151515151515
        movq    %rdi, %rax
        movq    %rsi, %rdi
        movq    %rdx, %rsi
        call    *%rax
        movq    8(%rsp), %r11
        movq    16(%rsp), %rdx
        xorl    %r10d, %r10d
        canary_check %rbx, 0x0b0b0b0b0b0b0b0b
        canary_check %rbp, 0x0d0d0d0d0d0d0d0d
        canary_check %r12, 0x1212121212121212
        canary_check %r13, 0x1313131313131313
        canary_check %r14, 0x1414141414141414
        canary_check %r15, 0x1515151515151515
        movq    %r10, (%rdx)
        addq    $24, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .size   call_with_canaries, .-call_with_canaries
        .section .note.GNU-stack,"",@progbits
        .text
)");
#elif defined(__aarch64__)
asm(R"(
        .macro  canary_plant reg, pattern
        ldr     \reg, =\pattern
        eor     \reg, \reg, x4
        .endm
        .macro  canary_plant_d reg, pattern
        ldr     x10, =\pattern
        eor     x10, x10, x4
        fmov    \reg, x10
        .endm
        .macro  canary_check reg, pattern
        ldr     x10, =\pattern
        eor     x10, x10, x4
        cmp     \reg, x10
        cinc    x11, x11, ne
        .endm
        .macro  canary_check_d reg, pattern
        fmov    x12, \reg
        canary_check x12, \pattern
        .endm

        .text
        .globl  call_with_canaries
        .type   call_with_canaries, %function
        .p2align 2
call_with_canaries:
        stp     x29, x30, [sp, #-176]!
        stp     x19, x20, [sp, #16]
        stp     x21, x22, [sp, #32]
        stp     x23, x24, [sp, #48]
        stp     x25, x26, [sp, #64]
        stp     x27, x28, [sp, #80]
        stp     d8, d9, [sp, #96]
        stp     d10, d11, [sp, #112]
        stp     d12, d13, [sp, #128]
        stp     d14, d15, [sp, #144]
        stp     x3, x4, [sp, #160]
        canary_plant x19, 0x1919191919191919
        canary_plant x20, 0x2020202020202020
        canary_plant x21, 0x2121212121212121
        canary_plant x22, 0x2222222222222222
        canary_plant x23, 0x2323232323232323
        canary_plant x24, 0x2424242424242424
        canary_plant x25, 0x2525252525252525
        canary_plant x26, 0x2626262626262626
        canary_plant x27, 0x2727272727272727
        canary_plant x28, 0x2828282828282828
        canary_plant x29, 0x2929292929292929
        canary_plant_d d8, 0xd8d8d8d8d8d8d8d8
        canary_plant_d d9, 0xd9d9d9d9d9d9d9d9
        canary_plant_d d10, 0xdadadadadadadada
        canary_plant_d d11, 0xdbdbdbdbdbdbdbdb
        canary_plant_d d12, 0xdcdcdcdcdcdcdcdc
        canary_plant_d d13, 0xdddddddddddddddd
        canary_plant_d d14, 0xdededededededede
        canary_plant_d d15, 0xdfdfdfdfdfdfdfdf
        mov     x9, x0
        mov     x0, x1
        mov     x1, x2
        blr     x9
        ldp     x3, x4, [sp, #160]
        mov     x11, #0
        canary_check x19, 0x1919191919191919
        canary_check x20, 0x2020202020202020
        canary_check x21, 0x2121212121212121
        canary_check x22, 0x2222222222222222
        canary_check x23, 0x2323232323232323
        canary_check x24, 0x2424242424242424
        canary_check x25, 0x2525252525252525
        canary_check x26, 0x2626262626262626
        canary_check x27, 0x2727272727272727
        canary_check x28, 0x2828282828282828
        canary_check x29, 0x2929292929292929
        canary_check_d d8, 0xd8d8d8d8d8d8d8d8
        canary_check_d d9, 0xd9d9d9d9d9d9d9d9
        canary_check_d d10, 0xdadadadadadadada
        canary_check_d d11, 0xdbdbdbdbdbdbdbdb
        canary_check_d d12, 0xdcdcdcdcdcdcdcdc
        canary_check_d d13, 0xdddddddddddddddd
        canary_check_d d14, 0xdededededededede
        canary_check_d d15, 0xdfdfdfdfdfdfdfdf
        str     x11, [x3]
        ldp     x19, x20, [sp, #16]
        ldp     x21, x22, [sp, #32]
        ldp     x23, x24, [sp, #48]
        ldp     x25, x26, [sp, #64]
        ldp     x27, x28, [sp, #80]
        ldp     d8, d9, [sp, #96]
        ldp     d10, d11, [sp, #112]
        ldp     d12, d13, [sp, #128]
        ldp     d14, d15, [sp, #144]
        ldp     x29, x30, [sp], #176
        ret
        .ltorg
        .size   call_with_canaries, .-call_with_canaries
        .section .note.GNU-stack,"",%progbits
        .text
)");
#else
#error "no register canaries for this architecture"
#endif

extern "C" uint64_t call_with_canaries(void* fn, void* a0, uint64_t a1, uint64_t* bad, uint64_t tag);

inline constexpr uint64_t host_tag = 0;
inline constexpr uint64_t body_tag = ~uint64_t{0};
