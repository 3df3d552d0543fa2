// The driver's ground floor: the one line of a failure, the exit statuses,
// how a message shows a name and a suggested command quotes one, the
// refusals that more than one command words alike, the standard
// descriptors held from the start, and the check that every printed line
// got out. Every other file of the driver stands on it; it stands on the
// library's face alone.
#pragma once

#include <cstdio>
#include <string>

#include "longdup/longdup.h"

namespace longdup {

// Exit statuses of the command line's own refusals, before a run starts.
// 0 to 3 are what scripts have always seen.
enum exit_status : int {
  exit_ok = 0,
  exit_usage = 1,   // too few arguments, an unknown option, or an existing output not replaced
  exit_input = 2,   // the input cannot be opened, is a terminal, or cannot be removed (--rm)
  exit_output = 3,  // the output cannot be created, is the input, or is a terminal
};

// The one line of a failure: "longdup: <what>: <problem>", in one write.
// Safe in a signal handler.
void fail_line(const char* what, const char* problem);

// How a run ended, as an exit status: the library's status is the number
// scripts see. Safe in a signal handler.
constexpr int exit_code(status s) { return static_cast<int>(s); }

// A path as a shell word, quoted where the shell would split or expand it,
// for the commands that messages suggest; a name that starts with a dash
// gets ./ in front, so that the command does not take it for an option.
std::string shell_word(const char* path);

// Which standard stream "-" stands for where a message names it.
enum class dash_is { input, output };

// A name as every message shows it: "(stdin)" or "(stdout)" for "-", ''
// for an empty name, and a name with a control character quoted as a shell
// would read it back ('n'$'\n''l.ld'), so that a message stays one line.
// Any other name is shown as typed.
std::string shown(const char* name, dash_is dash = dash_is::input);

// s in single quotes, a control character in a $'...' part of its own, as
// shown() and shell_word() write a name that needs quoting.
std::string quoted_word(const char* s);

// Whether s holds a control character, which a message shows quoted.
bool has_control(const char* s);

// The input's refusal before a byte of it is read: `err`, the errno of its
// open (EBADF: standard input was closed at start), or a terminal at fd,
// from which no stream is read. Its line is out and the status returned;
// 0 when neither.
int refuse_input(const char* path, int err, int fd);

// The refusal of a run whose standard output is the file it reads: its
// line is out, and the status returned.
int refuse_stdout_is_input();

// Descriptors 0 to 2 that are closed at start are held open on /dev/null,
// the wrong way round (standard input for writing, the others for
// reading): a file the program opens can then never take their place, and
// a read or write on them still fails as it would on a closed one. False
// when /dev/null cannot be opened.
bool hold_standard_descriptors();

// Whether standard input (0), output (1) or error (2) was closed at start.
bool standard_closed(int fd);

// Lines a user or a script asked for (--help, -l, the report, summary and
// -v lines) are output like any other: flushes f (stdout or stderr) and,
// when a write to it failed, says so once and returns true. The run then
// ends with status 6 (lines_checked). A failure's own line, written by
// fail_line, is not counted: there would be nowhere to say that it failed.
bool lines_lost(std::FILE* f);

// The program's status once standard output and error are flushed: 6 for
// a line that was not written, unless the run had already failed.
int lines_checked(int status);

}  // namespace longdup
