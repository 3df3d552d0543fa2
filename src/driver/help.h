// The words of --help and of the usage lines.
#pragma once

#include <string>

namespace longdup {

// The text of --help, its numbers taken from the rules that set them.
std::string help_text();

// The line for a run without arguments: both forms, the filter included.
extern const char usage_line[];

// The line for a positional run with too few arguments (argc < 4): the
// positional form, and the option form's command for what was typed
// (`longdup big.tar` shows `longdup -e big.tar`).
std::string usage_hint(int argc, char** argv);

}  // namespace longdup
