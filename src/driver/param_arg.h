// A numeric argument of the command line, read as people write sizes.
#pragma once

#include <cstdint>
#include <string>

namespace longdup {

// What an argument says about one parameter. AVGLEN counts bytes and takes
// K or KiB; INDEX_MIB and WINDOW_MIB count MiB and take K, M or G (KiB, MiB,
// GiB), where the result is a whole MiB. Units count in 1024s and are read
// in any case; KB, MB and GB are refused, since they also mean 1000s. One
// leading '-' is skipped, as old scripts wrote -64; anything else that is
// not a digit or a unit is refused rather than cut off, so that "3X" or a
// quoted "100 512 3G" cannot pass as a 3.
struct param_arg {
  bool number;          // a whole number of the parameter's unit
  int32_t value;        // that number, in bytes (AVGLEN) or MiB; INT32_MAX when larger
  std::string problem;  // "" when encoding may use it; else why not, quoting the argument
};

// `which` indexes param_limits (longdup/longdup.h): 0 avglen, 1 index size,
// 2 window size.
param_arg read_param(int which, const char* arg);

// What a restore may keep in memory (-M, --memory=): a size in MiB, written
// as the index and window sizes are, from 1 MiB to 16 TiB.
param_arg read_memory(const char* arg);

}  // namespace longdup
