// The option form's runs: each FILE encoded, decoded or tested on its own,
// its output named after it (FILE.ld, or FILE.ld back to FILE) unless -o or
// -c names it, an existing output replaced only with -f, and the input
// removed with --rm once its output is in place.
#pragma once

#include "driver/options.h"

namespace longdup {

// Runs o.mode (encode, decode or test) on each of o.files, or on standard
// input when there are none. A failed file does not stop the others; the
// status is the first failure's, else 0.
int file_runs(const options& o);

}  // namespace longdup
