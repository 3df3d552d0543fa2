// The kernel's page size, on which the ranges given to madvise and mmap
// must start: 4 KiB on x86-64, but 16 or 64 KiB on some 64-bit ARM kernels.
// The blocks of page_alloc.h keep their 4 KiB layout whatever it is.
#pragma once

#include <cstdint>

namespace longdup {

uint64_t kernel_page_size();

}  // namespace longdup
