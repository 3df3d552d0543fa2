// The file a run writes, replaced only by a finished run.
//
// A regular file (new or existing) is written under a temporary name in the
// directory that holds it and renamed over it once the whole stream is
// written, checked and closed: a failed, interrupted or killed run leaves
// the user's file as it was, or absent if it was absent. Where no temporary
// can be made there, the run is refused before it reads a byte, since any
// other way would write into the user's file before the run has succeeded.
// Standard output, devices and FIFOs are written directly; there is nothing
// to rename there.
//
// The file is found by the kernel, as any program opening it would find
// it: symbolic links are followed with the kernel's own permission checks
// and link protections, a loop or an over-long name is refused, and the
// directory it lies in is held open, so that the temporary and the rename
// land beside the very file that was checked.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace longdup {

struct output_file {
  const char* path = nullptr;  // as the user typed it, for messages
  int fd = -1;
  bool is_stdout = false;      // "-": standard output itself
  bool is_regular = false;     // a regular file, written through `temp`
  bool existed = false;        // the file was there before the run
  struct stat old = {};        // what it was, when it existed
  int dir_fd = -1;             // the directory that holds the file
  std::string name;            // the file's name in that directory
  std::string temp;            // the temporary's name there; empty when direct
  // The input, when the output is named after it (the option form): the
  // finished file takes its mode and times, as a compressor's output does,
  // so that a restore gets back the original's.
  const struct stat* source = nullptr;
};

// Whether `path` names the file that standard output is open on ("-",
// /dev/stdout, /dev/fd/1, or the path of the file it is redirected to):
// the report lines then go to standard error.
bool names_stdout(const char* path);

// Finds the output for a run that reads `in`: refuses what may not be
// written (the input, a directory, a loop of links, a link to nothing, an
// empty or over-long name), and opens a device or FIFO directly. Nothing
// is created yet. On failure prints the message and returns the exit
// status; else 0. `encoded` refuses a terminal.
int output_find(output_file& o, const char* path, const struct stat& in, bool encoded);

// The first bytes of an existing regular output, up to n, for deciding
// whether it may be replaced. Returns the count, or -1 with errno set.
long output_peek(const output_file& o, uint8_t* buf, std::size_t n);

// Creates the temporary for a regular output, readable and writable by the
// owner alone until the rename. `how_direct` is the command that would
// write the output through standard output instead, for the message when
// the directory takes no temporary. Returns 0 or the exit status.
int output_create(output_file& o, const std::string& how_direct);

// Whether the output is the run's own temporary: empty, open for reading
// and writing, and written by nothing else, so that the decoder may keep
// its history in it.
inline bool output_is_own_file(const output_file& o) { return o.fd >= 0 && !o.temp.empty(); }

// Finishes a run that succeeded: checks that the file holds the `length`
// bytes the run wrote (another process may have cut or grown it), gives it
// its final mode, closes it and puts it in place. Prints the message and
// returns false when that fails; the temporary is then removed.
bool output_commit(output_file& o, uint64_t length);

// Ends a failed or refused run: closes the file and removes what the run
// wrote, and lets go of the directory. Any state output_find or
// output_create left, and a second call, are fine.
void output_abandon(output_file& o);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT remove what the run wrote before the
// process ends with 128 + the signal's number.
void output_watch_signals();

// The run keeps its history in a file of its own in `dir` (a restore
// through a pipe), not in the output: a page of it that does not read back
// is that file's failure, and the line names its directory. Until the next
// output_find.
void output_history_in(const char* dir);

}  // namespace longdup
