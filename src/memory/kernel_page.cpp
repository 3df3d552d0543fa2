#include "memory/kernel_page.h"

#include <unistd.h>

namespace longdup {

uint64_t kernel_page_size() {
  static const uint64_t size = [] {
    long s = sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<uint64_t>(s) : uint64_t{4096};  // x86-64's, should sysconf fail
  }();
  return size;
}

}  // namespace longdup
