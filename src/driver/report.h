// The lines a run reports: the positional form's parameter, sizes and sum
// lines, as scripts have always read them, the costly-window warning, and
// byte counts for people, as the progress and summary lines show them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "longdup/longdup.h"

namespace longdup {

struct job_figures;

// Above this window the index sweep's span shrinks fast; with a large
// index every chunk then pays for many slots.
inline constexpr uint32_t cheap_window_mib = 3072;

// The chunk length the costly-window warning and --help count sweep steps
// for.
inline constexpr uint32_t quoted_chunk_len = 100;

// Warns on stderr when the window makes every chunk pay for many index
// sweep steps.
void warn_costly_window(const params& p);

// Bytes for people: "6.00 MB", in 1000s, as the progress line shows them.
std::string human(double bytes);

// The first report line: the three parameters, as scripts have always read
// them.
void print_parameter_line(std::FILE* info, const int32_t values[3]);

// The second report line, an encode's, once its index is allocated.
void print_sizes_line(std::FILE* info, const job_figures& f);

// The last report line: the plain bytes, the chunks and their average
// length.
void print_sum_line(std::FILE* info, const result& r);

}  // namespace longdup
