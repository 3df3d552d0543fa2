// The file a run writes, replaced only by a finished run.
//
// A regular file (new or existing) is written under a temporary name beside
// it and renamed over it once the whole stream is written and the file is
// closed: a failed, interrupted or killed run leaves the user's file as it
// was, or absent if it was absent. Standard output, devices and FIFOs are
// written directly; there is nothing to rename there.
#pragma once

#include <sys/stat.h>

#include <string>

namespace longdup {

struct output_file {
  const char* path = nullptr;  // as the user typed it, for messages
  int fd = -1;
  bool is_stdout = false;      // "-" or another name of standard output
  bool is_regular = false;     // a regular file, written through `temp` or in place
  bool in_place = false;       // no temporary could be made beside it
  bool existed = false;        // the file was there before the run
  std::string target;          // the file to replace, symbolic links followed
  std::string temp;            // the temporary beside it; empty when direct
};

// Whether `path` names the file that standard output is open on ("-",
// /dev/stdout, /dev/fd/1, or the path of the file it is redirected to).
bool names_stdout(const char* path);

// Opens the output for a run that reads `in`; `encoded` refuses a terminal.
// On failure prints the message and returns the exit status; else 0.
int output_open(output_file& o, const char* path, const struct stat& in, bool encoded);

// Whether the output is the run's own temporary: empty, open for reading
// and writing, and written by nothing else, so that the decoder may keep
// its history in it.
inline bool output_is_own_file(const output_file& o) { return o.fd >= 0 && !o.temp.empty(); }

// Finishes a run that succeeded: closes the file and puts it in place.
// Prints the message and returns false when that fails; the temporary is
// then removed.
bool output_commit(output_file& o);

// Ends a failed run: closes the file and removes what the run wrote.
void output_abandon(output_file& o);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT remove what the run wrote before the
// process ends with 128 + the signal's number.
void output_watch_signals();

}  // namespace longdup
