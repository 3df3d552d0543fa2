// The command line's top: its two forms, told apart by the first argument.
#pragma once

namespace longdup {

// longdup e|d INPUT OUTPUT [AVGLEN [INDEX_MIB [WINDOW_MIB]]], or
// longdup -e|-d|-l|-t [OPTIONS] [FILE...]; returns the exit status, once
// the printed lines are known to be out.
int cli_main(int argc, char** argv);

}  // namespace longdup
