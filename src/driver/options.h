// The option form of the command line, read the way zstd and xz read
// theirs: a mode, options anywhere before `--`, short ones bundled (-dcf),
// and any number of FILEs.
#pragma once

#include <string>
#include <vector>

#include "longdup/longdup.h"

namespace longdup {

enum class opt_mode { none, encode, decode, list, test, help, version };

// The front ends' parameters, for backups: a window 3 GiB back and an
// index that remembers its chunks, in a checked stream, so that a restore
// proves it restored every byte.
inline constexpr params backup_params = {100, 512, 3072, 0, true};

// The most threads -T takes.
inline constexpr unsigned threads_most = 256;

struct options {
  opt_mode mode = opt_mode::none;
  bool to_stdout = false;        // -c
  const char* output = nullptr;  // -o FILE
  bool force = false;            // -f: replace an existing output
  bool remove_input = false;     // --rm, undone by -k
  int verbosity = 1;             // 0 with -q, 2 with -v
  bool progress = true;          // the progress line on a terminal; off with --no-progress
  params p = backup_params;
  uint64_t memory_cap = 0;  // -M: bytes a restore may keep in memory; 0 when not given
  unsigned threads = 0;          // -T N: an encode's threads; 0 for one per core
  std::vector<const char*> files;  // none: standard input
};

// The options, or the refusal of the command line that holds them: one line
// `longdup: <what>: <problem>` and an exit status (1 for usage, 4 for an
// encoding parameter that does not read or is outside its limits).
struct options_read {
  options o;
  int status = 0;
  std::string what;
  std::string problem;
};

// Reads argv[1..argc-1]; argv[1] starts with '-'. The parameters are
// checked only when encoding: a restore takes its own from the stream.
options_read read_options(int argc, char** argv);

}  // namespace longdup
