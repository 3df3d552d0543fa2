// `longdup -l`: what each stream is and what its restore will take, from
// its header alone, in a table like zstd -l's.
#pragma once

#include "driver/options.h"

namespace longdup {

// Lists o.files, or standard input when there are none. A file that is not
// a stream is refused as a decode refuses it (status 5); the others are
// listed all the same. The status is the first failure's, else 0.
int list_streams(const options& o);

}  // namespace longdup
