#include "chunking/chunker.h"

#include "chunking/rolling_crc.h"

namespace longdup {

// The candidate finders start from the tables' reset value, the rule from
// chunk_h0: written twice, tied here.
static_assert(rolling_crc.h0 == chunk_h0);

}  // namespace longdup
