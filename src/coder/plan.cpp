#include "coder/plan.h"

#include "chunking/chunk_end.h"
#include "chunking/fp_batch.h"

namespace longdup {

uint32_t plan_cuts(const uint8_t* d, std::size_t n, uint32_t& carry, uint32_t threshold, const plan_room& room) {
  // Offsets from d; the first chunk starts `carry` bytes before it, and
  // those bytes were checked when the block before was planned.
  std::ptrdiff_t s = -static_cast<std::ptrdiff_t>(carry);
  std::size_t checked = carry;
  uint32_t k = 0;
  for (;;) {
    const std::size_t have = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) - s);
    const std::size_t len = chunk_end(d + s, have, checked, threshold);
    if (!len) break;
    room.ptrs[k] = d + s;
    room.lens[k] = static_cast<uint32_t>(len);
    s += static_cast<std::ptrdiff_t>(len);
    room.ends[k] = static_cast<uint32_t>(s);
    k++;
    checked = 0;
  }
  carry = static_cast<uint32_t>(static_cast<std::ptrdiff_t>(n) - s);
  return k;
}

void plan_keys(const plan_room& room, uint32_t n, uint32_t b) {
  const uint32_t per = plan_batch_chunks(n);
  const uint32_t first = b * per;
  const uint32_t count = n - first < per ? n - first : per;
  fp_chunks(room.ptrs + first, room.lens + first, count, room.keys + first);
}

}  // namespace longdup
