// One run of the coder between an input and an output the command line has
// opened: its threads, where a restore keeps its history, and the one line
// of a failed run. Both forms of the command line run a file through here.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/file_io.h"
#include "driver/output_file.h"
#include "driver/progress.h"
#include "longdup/longdup.h"

namespace longdup {

struct run_files {
  const char* in_path;
  file_io in;
  file_io out;
  output_file dst;
  bool in_regular;  // the input is a regular file
  bool discard;     // the output goes nowhere: the stream is only checked
  uint64_t plain;   // a finished run's plain bytes
  bool checked;     // a finished run's stream was a checked one, and it verified
  uint64_t chunks;  // a finished run's chunks
  uint64_t copied;  // of its plain bytes, those coded as copies
  double seconds;   // how long it ran, its output in place
  uint64_t memory_cap;  // -M in bytes: what a restore may keep in memory; 0 when not given
  bool say_history;     // -v: a restore says where it keeps its history
  unsigned threads; // an encode's threads, this one included; 0 for one per core
};

// The files of a run from `in_path` to `out_path`, nothing opened yet.
run_files run_files_for(const char* in_path, const char* out_path, bool decode, progress& pg);

// Opens the input; returns 0, or the errno of the failure, which the
// caller reports when its form of the command line says: EBADF for "-"
// when standard input was closed at start.
int open_input(run_files& f, struct stat& st);

// Whether standard output is the very file being read, by its descriptor.
bool stdout_is_input(const struct stat& in);

// What a restore through a pipe takes at most: the decoder's own memory,
// the command line's slabs, and with the history in memory, the window of
// it and a step of the relay's. In a file the history takes no memory of
// the program's.
uint64_t pipe_restore_bytes(uint32_t window_mib, bool history_in_memory);

// What a restore into a file of its own takes at most, its history in
// that file.
uint64_t file_restore_bytes(uint32_t window_mib);

// Codes f.in into f.out, which are open (f.out.fd, or nothing when
// f.discard); for a regular output, commits it once the run has finished.
// The positional form's report lines go to `info` (none when null).
// Returns the exit status; a failed run has printed its line and left no
// output behind.
int run(run_files& f, bool decode, const params& p, std::FILE* info, progress& pg);

}  // namespace longdup
