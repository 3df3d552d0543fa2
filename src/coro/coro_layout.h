/* The coroutine object's layout as the assembly switch sees it: byte
   offsets from the start of a coro_object, and the sizes it works with.
   Plain numbers, so that both the switch (an assembly file run through the
   preprocessor) and the C++ record can include this one header; coro.cpp
   ties every value to the record with static_assert. */
#pragma once

#define CORO_OFF_CO 64 /* two 32-byte streams come first */
#define CORO_OFF_STATUS (CORO_OFF_CO + 0)
#define CORO_OFF_RESUMER_PC (CORO_OFF_CO + 8)
#define CORO_OFF_RESUMER_SP (CORO_OFF_CO + 16)
#define CORO_OFF_CORO_PC (CORO_OFF_CO + 24)
#define CORO_OFF_CORO_SP (CORO_OFF_CO + 32)
#define CORO_OFF_STACK_BASE (CORO_OFF_CO + 40)
#define CORO_OFF_STACK_LOW (CORO_OFF_CO + 48)
#define CORO_OFF_BODY (CORO_OFF_CO + 56)
#define CORO_OFF_SAVE_AREA (CORO_OFF_CO + 72)
#define CORO_SAVE_SIZE 16408
#define CORO_GAP_SIZE 65536
#define CORO_PAGE_SIZE 4096
