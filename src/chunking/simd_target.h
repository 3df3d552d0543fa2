// A region of a source file compiled for an instruction set that the build
// as a whole does not assume:
//
//   LONGDUP_TARGET_BEGIN("avx2,gfni")
//   ... every function defined here, templates and lambdas included ...
//   LONGDUP_TARGET_END
//
// Only the dispatcher calls into such a region, after checking the CPU
// (dispatch.h). Headers of code that must run everywhere, the standard ones
// included, go before the region: an inline function that they define would
// otherwise be compiled for the region's instruction set, and the linker may
// keep that copy for every caller.
#pragma once

#define LONGDUP_PRAGMA(x) _Pragma(#x)

#if defined(__clang__)
#define LONGDUP_TARGET_BEGIN(isa) LONGDUP_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define LONGDUP_TARGET_END LONGDUP_PRAGMA(clang attribute pop)
#else
#define LONGDUP_TARGET_BEGIN(isa) LONGDUP_PRAGMA(GCC push_options) LONGDUP_PRAGMA(GCC target(isa))
#define LONGDUP_TARGET_END LONGDUP_PRAGMA(GCC pop_options)
#endif
