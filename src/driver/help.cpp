/*
 * Builds the text of --help and the one-line usage messages. help_text fills a fixed template
 * whose numbers are marks in braces, taking each value from the parameter limits, the defaults,
 * the backup parameters, the exit codes and sweep_cost, so the help quotes those values as the
 * code defines them. usage_hint looks at what was typed in the positional form and builds the
 * option form's command for it, with names passed through shell_word. Each call builds a fresh
 * string, and no state is kept between calls.
 */
#include "driver/help.h"

#include <cstring>
#include <iterator>

#include "driver/messages.h"
#include "driver/options.h"
#include "driver/report.h"
#include "longdup/longdup.h"

namespace longdup {

namespace {

// The numbers are marks ({name}), filled in from the rules that define
// them, so that the help says what the program does.
const char help_template[] =
    "longdup: remove long-range repeats from a stream, and put them back\n"
    "\n"
    "usage: longdup -e [OPTIONS] [FILE...]   encode each FILE to FILE.ld\n"
    "       longdup -d [OPTIONS] [FILE...]   decode each FILE.ld to FILE\n"
    "       longdup -l [FILE...]             list streams and what restoring takes\n"
    "       longdup -t [FILE...]             test streams: decode them to nowhere\n"
    "       longdup --help | --version\n"
    "\n"
    "With no FILE, or -, standard input goes to standard output:\n"
    "longdup -e < IN > IN.ld and longdup -d < IN.ld > IN are filters. Options\n"
    "and FILEs may come in any order; short options bundle (-dcf).\n"
    "\n"
    "Options:\n"
    "  -e, -z, --encode  encode, with the parameters {backup} unless given\n"
    "  -d, --decode      decode; a FILE without .ld needs -o or -c\n"
    "  -l, --list        list streams: sizes, checksum, what restoring takes\n"
    "  -t, --test        decode to nowhere, checking the checksum and every token\n"
    "  -c, --stdout      write to standard output\n"
    "  -o FILE           write to FILE (one input only)\n"
    "  -f, --force       replace an existing output, which is refused without it\n"
    "  -k, --keep        keep the input (the default)\n"
    "  --rm              remove the input once its output is in place\n"
    "  -q, --quiet       no summary, progress line or costly-window warning\n"
    "  --no-progress     no progress line on a terminal\n"
    "  -v, --verbose     say what each run did: parameters, sizes, repeats, speed\n"
    "  --no-check        encode a plain stream: no magic, size or checksum\n"
    "  --check           encode a checked stream (the default)\n"
    "  --avglen=N        average chunk length beyond 64 bytes, {avglen_range} ({backup_avglen})\n"
    "  --index=SIZE      index size, {index_range} MiB ({backup_index})\n"
    "  --window=SIZE     how far back a repeat may lie, {window_range} MiB ({backup_window})\n"
    "  -M, --memory=SIZE what a restore may keep in memory (see below)\n"
    "  -T, --threads=N   code on N threads, the same output; 0 (default): all cores\n"
    "  -h, --help        this help\n"
    "  -V, --version     the version\n"
    "  --                the arguments after it are FILEs\n"
    "\n"
    "Several FILEs are each a run of their own: one that fails does not stop\n"
    "the others, and the exit status is the first failure's. On a terminal,\n"
    "each file ends with a summary line on standard error (6.00 MB -> 3.07 MB);\n"
    "-v fuller lines, terminal or not, and -q nothing. -e and -d followed by two\n"
    "names (longdup -d IN OUT) read them as two FILEs, as zstd does: use -o OUT,\n"
    "or the original form below.\n"
    "\n"
    "-e writes a checked stream: a magic in front, and at its end the size and\n"
    "an XXH3-64 checksum of the input, which -d and -t verify, so that a\n"
    "stream cut short or damaged fails with status 5 instead of restoring\n"
    "wrong bytes. A plain stream (--no-check, or the original form below)\n"
    "has neither: -t finds a damaged token or distance in it, but not a byte\n"
    "damaged inside a literal chunk. Every decode reads both kinds.\n"
    "\n"
    "The original form, kept as it was for scripts:\n"
    "\n"
    "usage: longdup e INPUT OUTPUT [AVGLEN [INDEX_MIB [WINDOW_MIB]]]   encode\n"
    "       longdup d INPUT OUTPUT                                    decode\n"
    "\n"
    "The first argument is the mode when it does not start with -: a word\n"
    "starting with d decodes, any other word encodes. INPUT or OUTPUT may be\n"
    "- for standard input or output. The report lines go to standard output,\n"
    "or to standard error whenever the output is standard output. An existing\n"
    "OUTPUT is replaced without -f; encoding replaces it only when it is empty\n"
    "or a longdup stream: remove any other file first. It encodes plain\n"
    "streams, byte for byte as it always has.\n"
    "\n"
    "  AVGLEN      average chunk length in bytes beyond the 64-byte minimum,\n"
    "              {avglen_range} (default {default_avglen}); stored in the stream\n"
    "  INDEX_MIB   index size, {index_range} MiB (default {default_index}): 20 bytes per chunk\n"
    "              remembered; memory is committed only as the index fills\n"
    "  WINDOW_MIB  how far back a repeat may lie, {window_range} MiB (default {default_window});\n"
    "              stored in the stream; decoding keeps this much history, up\n"
    "              to the length of the output\n"
    "\n"
    "Units count in 1024s, in any case: sizes take M, G or K (512M, 3G, 3GiB,\n"
    "2048K; a whole MiB), AVGLEN takes K (2K = 2048). KB, MB and GB are refused.\n"
    "\n"
    "The index is swept once per (4096 MiB - window) of input. Above {cheap_window} MiB\n"
    "every chunk costs many sweep steps ({widest_steps} per {chunk_len}-byte chunk at {widest_window} MiB\n"
    "with the default index): keep the window at {cheap_window} MiB or less.\n"
    "\n"
    "Both forms: encoded data is never written to a terminal, nor read from\n"
    "one. A file output is written under a temporary name beside it and takes\n"
    "its name only when the run has finished: a failed or interrupted run\n"
    "leaves an existing output as it was; where no temporary can be made, the\n"
    "run is refused. Decoding refuses input that is not a longdup stream (gzip\n"
    "and zip included), and names the format it looks like.\n"
    "\n"
    "A restore through a pipe, and -t, keep the history in memory where it fits\n"
    "within -M and three quarters of the memory available (MemAvailable, a\n"
    "cgroup's memory.max), else in a file of their own in LONGDUP_TMPDIR, else\n"
    "TMPDIR unless unset or a tmpfs, else /var/tmp; -l shows both figures.\n"
    "\n"
    "Exit status: {exit_ok} done, {exit_usage} usage, an existing output that is not replaced\n"
    "(no -f, or an encode over a file that is not a longdup stream), or a\n"
    "FILE to decode without .ld and without -o or -c, {exit_input} input cannot be opened,\n"
    "is a terminal or a closed standard input, or cannot be removed (--rm),\n"
    "{exit_output} output cannot be created (or is the input, or a terminal), {exit_params} a parameter\n"
    "that does not read or is outside its limits, {exit_corrupt} not a longdup stream or a\n"
    "corrupt one, {exit_io} read or write error (a line that cannot be printed and a closed\n"
    "standard output included), {exit_memory} out of memory, 128 + N killed by signal N\n"
    "(130 SIGINT, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT).\n"
    "\n"
    "File names: .ld for a longdup stream, .tar.ldz for a tar through longdup\n"
    "and zstd (tar -I longdup-zstd), .tar.ldx through longdup and xz\n"
    "(tar -I longdup-xz). Extracting needs the same -I.\n"
    "\n"
    "examples:\n"
    "  longdup -e disk.img                  writes disk.img.ld\n"
    "  longdup -d disk.img.ld -o disk.img.restored\n"
    "  longdup -l disk.img.ld\n"
    "  tar cf - dir | longdup -e | zstd -T0 > backup.tar.ldz\n"
    "  zstd -dc backup.tar.ldz | longdup -d | tar xf -\n"
    "  tar -I longdup-zstd -cf backup.tar.ldz dir\n"
    "  tar -I longdup-zstd -xf backup.tar.ldz\n"
    "  longdup e disk.img disk.img.ld       the original form\n";

// A mark's name as it is written in the template, braces included, and the text that replaces it.
struct mark {
  const char* name;
  std::string value;
};

// The closed range of a limit as lo..hi, so a limit with lo 2 and hi 9 reads 2..9.
std::string range(const param_limit& l) { return std::to_string(l.lo) + ".." + std::to_string(l.hi); }

// A size as the options take it: 3G for whole GiB, else 512M.
std::string size_word(uint32_t mib) {
  // A whole number of GiB takes G and anything else stays in M: 3072 gives 3G, 1536 gives 1536M
  // and 512 gives 512M.
  return mib % 1024 ? std::to_string(mib) + "M" : std::to_string(mib / 1024) + "G";
}

// Marks are applied in array order, and each one is replaced at every place it occurs, since
// {avglen_range}, {index_range}, {window_range} and {cheap_window} each appear twice in the
// template. A mark the text does not contain leaves it unchanged.
std::string filled(std::string text, const mark* marks, std::size_t n) {
  for (const mark* m = marks; m != marks + n; m++) {
    // The length removed is the mark's, whatever the length of the value put in its place.
    const std::size_t len = std::strlen(m->name);
    // Each search resumes at the position where the last value was put, not at the start of the
    // text.
    for (std::size_t at = text.find(m->name); at != std::string::npos; at = text.find(m->name, at))
      text.replace(at, len, m->value);
  }
  return text;
}

}  // namespace

// Built on each call from the current rules, so any change to a default, a limit or an exit code
// shows up in the help with no edit to the template.
std::string help_text() {
  const params& b = backup_params;
  // The parameters the help's costly-window example is worked out for: the default chunk length
  // and index, with the window at its upper limit (param_limits[2] holds the window limits, as
  // {window_range} shows).
  const params widest = {default_avglen, default_index_mib, param_limits[2].hi, 0};
  // The closing brace in each name keeps {backup} from matching inside {backup_avglen} or
  // {backup_window}. The last four exit codes go through exit_code on the library's statuses,
  // while exit_ok, exit_usage, exit_input and exit_output are used directly.
  const mark marks[] = {
      {"{backup}", std::to_string(b.avglen) + " " + std::to_string(b.index_mib) + " " + std::to_string(b.window_mib)},
      {"{backup_avglen}", std::to_string(b.avglen)},
      {"{backup_index}", size_word(b.index_mib)},
      {"{backup_window}", size_word(b.window_mib)},
      {"{avglen_range}", range(param_limits[0])},
      {"{index_range}", range(param_limits[1])},
      {"{window_range}", range(param_limits[2])},
      {"{default_avglen}", std::to_string(default_avglen)},
      {"{default_index}", std::to_string(default_index_mib)},
      {"{default_window}", std::to_string(default_window_mib)},
      {"{cheap_window}", std::to_string(cheap_window_mib)},
      {"{widest_steps}", std::to_string(sweep_cost(widest, quoted_chunk_len))},
      {"{chunk_len}", std::to_string(quoted_chunk_len)},
      {"{widest_window}", std::to_string(widest.window_mib)},
      {"{exit_ok}", std::to_string(exit_ok)},
      {"{exit_usage}", std::to_string(exit_usage)},
      {"{exit_input}", std::to_string(exit_input)},
      {"{exit_output}", std::to_string(exit_output)},
      {"{exit_params}", std::to_string(exit_code(status::bad_params))},
      {"{exit_corrupt}", std::to_string(exit_code(status::corrupt))},
      {"{exit_io}", std::to_string(exit_code(status::io))},
      {"{exit_memory}", std::to_string(exit_code(status::memory))},
  };
  return filled(help_template, marks, std::size(marks));
}

// The newline is part of the string, so callers print it as it is.
const char usage_line[] =
    "usage: longdup -e|-d [OPTIONS] FILE..., longdup -e < IN > IN.ld, or "
    "longdup e|d INPUT OUTPUT [AVGLEN [INDEX_MIB [WINDOW_MIB]]]; longdup --help for more\n";

namespace {

// A name needs more than three characters to count, so x.ld does and a bare .ld does not, and
// there is always something left to name the output after.
bool ends_in_ld(const std::string& s) { return s.size() > 3 && s.compare(s.size() - 3, 3, ".ld") == 0; }

// A single letter, or a mode spelled out, is the mode; any other lone word
// is more likely a file typed the way other tools take one.
bool mode_word(const char* w) {
  // e, d, x and any other single character count as mode words, and so do encode and decode. A
  // word like big.tar or dump does not.
  return std::strlen(w) == 1 || std::strcmp(w, "encode") == 0 || std::strcmp(w, "decode") == 0;
}

}  // namespace

std::string usage_hint(int argc, char** argv) {
  // This follows the positional form's rule that a first argument starting with d decodes: d and
  // dump decode, while e, an empty word or anything else encodes. The argc check keeps argv[1]
  // from being read when there are no arguments.
  bool decode = argc >= 2 && argv[1][0] == 'd';
  // With three arguments, argv[2] is the INPUT of the positional form: longdup d x.ld gives the
  // file x.ld.
  const char* file = argc == 3 ? argv[2] : nullptr;
  // A lone word that is not a mode is taken as the file, and its suffix picks the direction.
  // longdup big.tar suggests longdup -e big.tar (writes big.tar.ld), and longdup big.tar.ld
  // suggests longdup -d big.tar.ld (writes big.tar).
  if (argc == 2 && !mode_word(argv[1])) {
    file = argv[1];
    decode = ends_in_ld(file);
  }
  // Every name that ends up in the hint goes through shell_word, so the suggested command can be
  // copied as it is. With no file, the placeholder FILE is used.
  const std::string word = file ? shell_word(file) : "FILE";
  std::string hint;
  if (!decode) {
    hint = "longdup -e " + word + " (writes " + (file ? shell_word((std::string(file) + ".ld").c_str()) : "FILE.ld") + ")";
  } else if (!file) {
    // A bare decode such as longdup d names no file, so the hint uses placeholders.
    hint = "longdup -d FILE.ld (writes FILE)";
  } else if (ends_in_ld(file)) {
    // Dropping the three characters of .ld always leaves at least one, because ends_in_ld checked
    // the length.
    const std::string plain(file, std::strlen(file) - 3);
    hint = "longdup -d " + word + " (writes " + shell_word(plain.c_str()) + ")";
  } else {
    // A decode of a name without .ld has no default output name, so the hint asks for -o, just as
    // the option form refuses such a name without -o or -c.
    hint = "longdup -d " + word + " -o OUTPUT";
  }
  // The positional form is shown first, then the option form's command for what was typed.
  return "usage: longdup e|d INPUT OUTPUT [AVGLEN [INDEX_MIB [WINDOW_MIB]]], or " + hint + "; longdup --help for more\n";
}

}  // namespace longdup
