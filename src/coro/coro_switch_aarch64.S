// The coroutine switch for 64-bit ARM under the AAPCS64 calling convention.
//
// The same scheme as the x86-64 switch, with the same record: each switching
// routine stores the callee-saved registers in its own frame and records a
// resume point, a stack pointer and a code address. The host's registers
// stay in the frame of coro_switch_resume, which remains in place on the
// host's stack; the body's are in the frame of coro_switch_yield, which lies
// inside the region that a yield copies away and a resume copies back.
//
// Callee-saved here: x19 to x28, the frame pointer x29, the link register
// x30 (the return address, which a call leaves in a register rather than on
// the stack), and the low 64 bits of v8 to v15, that is d8 to d15. One frame
// of 20 eight-byte slots holds them all:
//
//     sp + 0     x29, x30
//     sp + 16    x19 ... x28
//     sp + 96    d8 ... d15
//
// 160 bytes keep sp 16-byte aligned, as the architecture checks at every
// access through it. Since both ends of a saved region are such stack
// pointers, the region is a whole number of 16-byte pairs, and the copies
// move pairs of registers. They need no stack: the region being saved or
// written back is never touched by the copy itself.
//
// Nothing below sp is live under AAPCS64 (there is no red zone), so the
// region from the yield's sp up to stack_base is all that the body has.
//
// Offsets into the coroutine object, from the one header that the C++
// record is checked against.
#include "coro/coro_layout.h"

#if defined(__aarch64__)
        .set STATUS,        CORO_OFF_STATUS
        .set RESUMER_PC,    CORO_OFF_RESUMER_PC
        .set RESUMER_SP,    CORO_OFF_RESUMER_SP
        .set CORO_PC,       CORO_OFF_CORO_PC
        .set CORO_SP,       CORO_OFF_CORO_SP
        .set STACK_BASE,    CORO_OFF_STACK_BASE
        .set STACK_LOW,     CORO_OFF_STACK_LOW
        .set SAVE_AREA,     CORO_OFF_SAVE_AREA
        .set SAVE_SIZE,     CORO_SAVE_SIZE
        .set GAP,           CORO_GAP_SIZE
        .set PAGE,          CORO_PAGE_SIZE
        .set FRAME,         160

        .macro save_callee_saved
        stp     x29, x30, [sp, #-FRAME]!
        mov     x29, sp
        stp     x19, x20, [sp, #16]
        stp     x21, x22, [sp, #32]
        stp     x23, x24, [sp, #48]
        stp     x25, x26, [sp, #64]
        stp     x27, x28, [sp, #80]
        stp     d8, d9, [sp, #96]
        stp     d10, d11, [sp, #112]
        stp     d12, d13, [sp, #128]
        stp     d14, d15, [sp, #144]
        .endm

        .macro restore_callee_saved_and_return
        ldp     x19, x20, [sp, #16]
        ldp     x21, x22, [sp, #32]
        ldp     x23, x24, [sp, #48]
        ldp     x25, x26, [sp, #64]
        ldp     x27, x28, [sp, #80]
        ldp     d8, d9, [sp, #96]
        ldp     d10, d11, [sp, #112]
        ldp     d12, d13, [sp, #128]
        ldp     d14, d15, [sp, #144]
        ldp     x29, x30, [sp], #FRAME
        ret
        .endm

        .text

// uint32_t coro_switch_resume(coro_object* obj)
        .globl  coro_switch_resume
        .type   coro_switch_resume, %function
        .p2align 4
coro_switch_resume:
        save_callee_saved
        mov     x19, x0                 // the object, kept across the calls
        // Record the resume point on every call, so the body always returns
        // to the current resume call.
        mov     x9, sp
        str     x9, [x0, #RESUMER_SP]
        adr     x9, .Lresumed
        str     x9, [x0, #RESUMER_PC]
        ldr     w9, [x0, #STATUS]
        cbnz    w9, .Lcontinue
        bl      coro_start
        // Only a body that returned without ever yielding gets here.
        ldr     w0, [x19, #STATUS]
        b       .Lresumed
.Lcontinue:
        bl      coro_before_continue    // x0: the object; see coro.cpp
        // Write the body's region back to the addresses it came from. This
        // frame lies above stack_base by the gap, so the copy cannot reach it.
        ldr     x9, [x19, #STACK_LOW]
        ldr     x10, [x19, #STACK_BASE]
        add     x11, x19, #SAVE_AREA
.Lwrite_back:
        ldp     x12, x13, [x11], #16
        stp     x12, x13, [x9], #16
        cmp     x9, x10
        b.lo    .Lwrite_back
        ldr     x9, [x19, #CORO_SP]
        ldr     x10, [x19, #CORO_PC]
        mov     sp, x9
        br      x10
.Lresumed:
        // Entered by coro_switch_yield with the yield code in w0.
        restore_callee_saved_and_return
        .size   coro_switch_resume, .-coro_switch_resume

// void coro_start(coro_object* obj), called by coro_switch_resume only.
//
// Lowers the stack by a gap that is never used, so that a later resume call
// and its copy run above the body's region while they write it back; a
// signal that arrives meanwhile also finds its frame room in the gap. The gap
// is probed a page at a time from the top down, so the stack grows in order
// through the guard area. 4 KiB is the smallest page that 64-bit ARM Linux
// runs with; on larger pages the extra probes cost nothing.
        .type   coro_start, %function
        .p2align 4
coro_start:
        stp     x29, x30, [sp, #-16]!
        mov     x29, sp
        mov     x9, #(GAP / PAGE)
.Lprobe:
        sub     sp, sp, #PAGE
        str     xzr, [sp]
        subs    x9, x9, #1
        b.ne    .Lprobe
        mov     x9, sp
        str     x9, [x0, #STACK_BASE]
        bl      coro_invoke_body
        mov     sp, x29
        ldp     x29, x30, [sp], #16
        ret
        .size   coro_start, .-coro_start

// void coro_switch_yield(coro_object* obj, uint32_t code)
        .globl  coro_switch_yield
        .type   coro_switch_yield, %function
        .p2align 4
coro_switch_yield:
        save_callee_saved
        // The live region runs from here up to stack_base: this frame's saved
        // registers, with the return address among them, and the body's
        // frames above.
        ldr     x9, [x0, #STACK_BASE]
        mov     x10, sp
        sub     x11, x9, x10
        mov     x12, #SAVE_SIZE
        cmp     x11, x12
        b.hi    .Loverrun
        str     x10, [x0, #STACK_LOW]
        str     x10, [x0, #CORO_SP]
        adr     x12, .Lcontinued
        str     x12, [x0, #CORO_PC]
        str     w1, [x0, #STATUS]
        add     x12, x0, #SAVE_AREA
.Lsave:
        ldp     x13, x14, [x10], #16
        stp     x13, x14, [x12], #16
        cmp     x10, x9
        b.lo    .Lsave
        ldr     x9, [x0, #RESUMER_SP]
        ldr     x10, [x0, #RESUMER_PC]
        mov     w0, w1
        mov     sp, x9
        br      x10
.Lcontinued:
        // Entered by coro_switch_resume after it wrote the region back.
        restore_callee_saved_and_return
.Loverrun:
        mov     x1, x11
        bl      coro_overrun            // does not return
        udf     #0
        .size   coro_switch_yield, .-coro_switch_yield

#endif  // __aarch64__

// Outside the guard: an object without this note would ask the linker for
// an executable stack, even where the file assembles to nothing.
        .section .note.GNU-stack,"",%progbits
