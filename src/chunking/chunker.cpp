#include "chunking/chunker.h"

#include <cstring>

#include "chunking/rolling_crc.h"

namespace longdup {

static_assert(rolling_crc.h0 == chunk_h0);
static_assert(sizeof rolling_crc.in == sizeof chunker::crc_tab && sizeof rolling_crc.out == sizeof chunker::crc_out_tab);

void chunker_reset(chunker& c, uint32_t avglen) {
  std::memcpy(c.crc_tab, rolling_crc.in, sizeof c.crc_tab);
  std::memcpy(c.crc_out_tab, rolling_crc.out, sizeof c.crc_out_tab);
  c.threshold = 0xFFFFFFFFu / (avglen ? avglen : 1);
  c.win_len = chunk_win_len;
  std::memset(c.win_ring, 0, sizeof c.win_ring);
  c.rhash = chunk_h0;
  std::memset(c.fp_block, 0, sizeof c.fp_block);
  c.chunk_len = 0;
  c.byte_cnt = 0;
}

}  // namespace longdup
