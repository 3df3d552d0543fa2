// The option form, as zstd users type it. Each case runs through longdup and,
// where zstd is installed, through zstd in a directory of its own, with
// `.ld` and `.zst` for {S} and `-e` and `-z` for {E}: the files each leaves
// behind, and whether it fails, must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/sanitizer.h"
#include "checksum/content_hash.h"
#include "cli_harness.h"
#include "coder/format.h"

namespace longdup::test {
namespace {

// Inputs with a repeat in each, so that their streams hold tokens.
const std::string& data() {
  static const std::string d = noise(200000, 1) + noise(3000, 2) + noise(200000, 1);
  return d;
}

const std::string& other() {
  static const std::string d = noise(150000, 3) + noise(150000, 3);
  return d;
}

struct tool {
  std::string bin;
  std::string suffix;
  std::string encode;
};

tool longdup_tool() { return {quote(LONGDUP_BIN), ".ld", "-e"}; }
tool zstd_tool() { return {"zstd", ".zst", "-z"}; }

std::string expand(std::string s, const tool& t) {
  for (std::size_t at; (at = s.find("{S}")) != std::string::npos;) s.replace(at, 3, t.suffix);
  for (std::size_t at; (at = s.find("{E}")) != std::string::npos;) s.replace(at, 3, t.encode);
  return s;
}

// plain and other hold the two inputs; x{S} is plain's stream, and
// nosuffix the same stream under a name without the suffix.
void fixture(const scratch& d, const tool& t) {
  spit(d / "plain", data());
  spit(d / "other", other());
  ASSERT_EQ(sh("cd " + quote(d.dir) + " && " + t.bin + " " + t.encode + " -q -c plain > x" + t.suffix +
               " && cp x" + t.suffix + " nosuffix"),
            0);
}

cli_result run_in(const scratch& d, const tool& t, const std::string& args, const std::string& env = "") {
  cli_result r;
  r.status = sh("cd " + quote(d.dir) + " && " + env + " " + t.bin + " </dev/null " + expand(args, t) +
                " >.stdout 2>.stderr");
  r.out = slurp(d / ".stdout");
  r.err = slurp(d / ".stderr");
  fs::remove(d / ".stdout");
  fs::remove(d / ".stderr");
  return r;
}

// What a stream decodes to, by the tool that wrote it.
std::string decoded(const scratch& d, const tool& t, const std::string& stream) {
  spit(d / ".check", stream);
  sh("cd " + quote(d.dir) + " && " + t.bin + " -d -q -c .check > .checked 2>/dev/null");
  std::string out = slurp(d / ".checked");
  fs::remove(d / ".check");
  fs::remove(d / ".checked");
  return out;
}

// "name=data", "name=other": the file holds that input; "name~data": a
// stream of it; "name=absent", "name=present"; "stdout=..." and
// "stdout~..." for standard output, "stderr=" for nothing on it; after
// "longdup:", for longdup alone.
void check(const scratch& d, const tool& t, std::string expect, const cli_result& r, const std::string& where) {
  // What longdup does where zstd does otherwise (zstd prints its summary
  // line whatever standard error is).
  if (expect.rfind("longdup:", 0) == 0) {
    if (t.suffix != ".ld") return;
    expect = expect.substr(8);
  }
  const std::size_t op = expect.find_first_of("=~");
  const std::string name = expand(expect.substr(0, op), t), want = expect.substr(op + 1);
  const bool stream = expect[op] == '~';
  if (name == "stderr") {
    EXPECT_EQ(r.err, want) << where;
    return;
  }
  if (want == "absent" || want == "present") {
    EXPECT_EQ(fs::exists(d / name), want == "present") << where << ": " << name;
    return;
  }
  const bool from_stdout = name == "stdout";
  if (!from_stdout && !fs::exists(d / name)) {
    ADD_FAILURE() << where << ": " << name << " is missing";
    return;
  }
  std::string held = from_stdout ? r.out : slurp(d / name);
  if (stream) held = decoded(d, t, held);
  EXPECT_TRUE(held == (want == "data" ? data() : other())) << where << ": " << name << " does not hold " << want;
}

TEST(options, files_named_replaced_and_removed_as_zstd_does) {
  struct {
    const char* name;
    std::string setup;  // run in the directory before
    std::string args;
    int status;  // longdup's; zstd's is only zero or not
    std::vector<std::string> expect;
  } cases[] = {
      {"encode names FILE.ld", "", "{E} plain", 0, {"plain=data", "plain{S}~data", "longdup:stderr="}},
      {"-z encodes", "", "-z other", 0, {"other{S}~other"}},
      {"decode takes .ld off", "", "-d x{S}", 0, {"x=data", "x{S}~data", "longdup:stderr="}},
      {"decode of a name without .ld", "", "-d nosuffix", 1, {"nosuffix~data"}},
      {"-o names the output", "", "-d nosuffix -o out", 0, {"out=data"}},
      {"-o glued to a bundle", "", "-do out x{S}", 0, {"out=data", "x=absent"}},
      {"-c writes to standard output", "", "-dc x{S}", 0, {"stdout=data", "x=absent"}},
      {"an existing output is not overwritten", "cp other x", "-d x{S}", 1, {"x=other"}},
      {"-f replaces it", "cp other x", "-df x{S}", 0, {"x=data"}},
      {"-f replaces any file when encoding", "cp other plain{S}", "{E} -f plain", 0, {"plain{S}~data"}},
      {"two names after -d are two FILEs", "cp other x && cp other y", "-d x{S} y", 1, {"x=other", "y=other"}},
      {"--rm removes the input once the output is in place", "", "{E} --rm plain", 0,
       {"plain=absent", "plain{S}~data"}},
      {"--rm keeps the input of a refused run", "cp other plain{S}", "{E} --rm plain", 1,
       {"plain=data", "plain{S}=other"}},
      {"--rm keeps a stream that does not decode", "printf 'd\\0\\0\\0' > bad{S}", "-d --rm bad{S}", 5,
       {"bad{S}=present", "bad=absent"}},
      {"-k keeps the input", "", "-k {E} plain", 0, {"plain=data", "plain{S}~data"}},
      {"several files, one missing", "", "{E} plain missing other", 2, {"plain{S}~data", "other{S}~other"}},
      {"several files, one not a stream", "cp x{S} y{S} && printf 'hello\\n' > bad{S}", "-d x{S} bad{S} y{S}", 5,
       {"x=data", "y=data", "bad=absent"}},
      {"-o with several files", "", "{E} plain other -o out", 1, {"out=absent", "plain{S}=absent"}},
      {"no FILE: a filter", "", "{E} < plain", 0, {"stdout~data", "plain{S}=absent"}},
      {"- is standard input", "", "-d - < x{S}", 0, {"stdout=data"}},
      {"-q is silent", "", "-q {E} other", 0, {"stderr=", "other{S}~other"}},
      {"-q is silent when decoding", "", "-qd x{S}", 0, {"stderr=", "x=data"}},
      {"-T2 encodes on two threads", "", "{E} -T2 plain", 0, {"plain{S}~data"}},
      {"--threads=0 on every core", "", "{E} --threads=0 other", 0, {"other{S}~other"}},
      {"-T while decoding", "", "-d -T1 x{S}", 0, {"x=data"}},
  };
  std::vector<tool> tools = {longdup_tool()};
  if (have("zstd")) tools.push_back(zstd_tool());
  for (auto& k : cases) {
    for (const tool& t : tools) {
      scratch d;
      fixture(d, t);
      ASSERT_EQ(sh("cd " + quote(d.dir) + " && true " + expand(k.setup.empty() ? "" : "&& " + k.setup, t)), 0);
      cli_result r = run_in(d, t, k.args);
      const std::string where = std::string(k.name) + " (" + t.bin + " " + expand(k.args, t) + ")";
      if (t.suffix == ".ld") {
        EXPECT_EQ(r.status, k.status) << where << "\n" << r.err;
        EXPECT_EQ(temporaries(d), 0) << where;
      } else {
        EXPECT_EQ(r.status == 0, k.status == 0) << where << "\n" << r.err;
      }
      for (const std::string& e : k.expect) check(d, t, e, r, where);
    }
  }
}

// A backup keeps a file's mode and modification time through the round
// trip, as zstd's output and restore do; -o names a file of the user's, which
// keeps what creating it gives.
TEST(options, a_named_output_takes_the_inputs_mode_and_times) {
  std::vector<tool> tools = {longdup_tool()};
  if (have("zstd")) tools.push_back(zstd_tool());
  for (const tool& t : tools) {
    scratch d;
    fixture(d, t);
    const fs::path plain = d / "plain", packed = d / ("plain" + t.suffix);
    fs::permissions(plain, fs::perms(0640));
    ASSERT_EQ(sh("touch -d '2001-02-03 04:05:06' " + quote(plain)), 0);
    const auto when = fs::last_write_time(plain);
    ASSERT_EQ(run_in(d, t, expand("{E} --rm plain", t)).status, 0) << t.bin;
    EXPECT_EQ(fs::status(packed).permissions() & fs::perms::all, fs::perms(0640)) << t.bin;
    EXPECT_EQ(fs::last_write_time(packed), when) << t.bin;
    ASSERT_EQ(run_in(d, t, expand("-d plain{S}", t)).status, 0) << t.bin;
    EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all, fs::perms(0640)) << t.bin;
    EXPECT_EQ(fs::last_write_time(plain), when) << t.bin;
    EXPECT_TRUE(slurp(plain) == data()) << t.bin;
  }
  scratch d;
  fixture(d, longdup_tool());
  fs::permissions(d / "plain", fs::perms(0600));
  ASSERT_EQ(sh("cd " + quote(d.dir) + " && umask 022 && " + quote(LONGDUP_BIN) + " -e plain -o named 2>/dev/null"), 0);
  EXPECT_EQ(fs::status(d / "named").permissions() & fs::perms::all, fs::perms(0644));
}

// The lines that say why, for the refusals zstd users meet first.
TEST(options, refusals_say_what_to_do) {
  scratch d;
  fixture(d, longdup_tool());
  sh("cd " + quote(d.dir) + " && cp other x && cp x.ld backup.tar.ldz");
  struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"-d x.ld", "longdup: x: already exists; not overwritten (-f replaces it)\n"},
      {"-d nosuffix",
       "longdup: nosuffix: does not end in .ld, so its output has no default name; name it with -o FILE, or -c "
       "for standard output\n"},
      {"-d backup.tar.ldz",
       "longdup: backup.tar.ldz: does not end in .ld, so its output has no default name; name it with -o FILE, or "
       "-c for standard output; a .ldz file is a tar through longdup and zstd: tar -I longdup-zstd -xf "
       "backup.tar.ldz extracts it\n"},
      {"-e plain other -o out",
       "longdup: -o: names one output for 2 files; leave it out, and each output is named after its input\n"},
      {"-e -c plain other",
       "longdup: -c: would write 2 streams one after another, which do not decode as one; encode one file at a "
       "time, or a tar of them\n"},
      {"-e --rm -c plain",
       "longdup: --rm: with -c would remove the input while its only copy is in a pipe; name the output with -o, "
       "or leave --rm out\n"},
      {"-e --rm plain -o /dev/null",
       "longdup: /dev/null: is not a regular file, so --rm would leave the data only there; leave --rm out to "
       "write to it\n"},
      {"-e -o out -c plain", "longdup: -o: and -c both name the output; give one of them\n"},
      {"-e - plain -", "longdup: -: names standard input more than once; it can be read only once\n"},
      {"-e plain -o", "longdup: -o: needs a value\n"},
      // An empty value after = is left out, not the next argument.
      {"-e plain --avglen= -c", "longdup: --avglen=: needs a value\n"},
      {"-e --index= plain", "longdup: --index=: needs a value\n"},
      {"-e --window= plain", "longdup: --window=: needs a value\n"},
      {"-d .ld",
       "longdup: .ld: has nothing before .ld to name its output after; name it with -o FILE, or -c for standard "
       "output\n"},
      {"-e -d plain", "longdup: -d: and -e are two modes; give one\n"},
      {"--test -ld plain", "longdup: -l: and --test are two modes; give one\n"},
      {"-k plain", "longdup: mode: none given; add -e to encode, -d to decode, -l to list or -t to test\n"},
      {"-e --window=3X plain",
       "longdup: window size: \"3X\" is not a size; write MiB as a whole number, or with a unit: 3072, 3072M, "
       "3G\n"},
      {"-e --index 5000 plain", "longdup: index size: \"5000\" is not in 1..4095 MiB\n"},
      {"-e --keep=1 plain", "longdup: --keep=1: takes no value\n"},
      {"-e -T x plain", "longdup: -T: \"x\" is not a count of threads in 0..256 (0: one per core)\n"},
      {"-e --threads=257 plain", "longdup: --threads: \"257\" is not a count of threads in 0..256 (0: one per core)\n"},
      {"-e -T-1 plain", "longdup: -T: \"-1\" is not a count of threads in 0..256 (0: one per core)\n"},
      {"-e -T99999999999 plain",
       "longdup: -T: \"99999999999\" is not a count of threads in 0..256 (0: one per core)\n"},
      {"-d -T 2x x.ld", "longdup: -T: \"2x\" is not a count of threads in 0..256 (0: one per core)\n"},
      {"-e plain --threads=", "longdup: --threads=: needs a value\n"},
      {"-e plain -T", "longdup: -T: needs a value\n"},
      {"-e --stdout-please plain",
       "longdup: --stdout-please: unknown option; the mode is -e (encode), -d (decode), -l (list) or -t (test), "
       "and longdup --help lists the options\n"},
  };
  for (auto& k : cases) {
    cli_result r = run_in(d, longdup_tool(), k.args);
    EXPECT_NE(r.status, 0) << k.args;
    EXPECT_EQ(r.err, k.says) << k.args;
    EXPECT_EQ(r.out, "") << k.args;
    EXPECT_FALSE(fs::exists(d / "out")) << k.args;
    EXPECT_FALSE(fs::exists(d / "plain.ld")) << k.args;
    EXPECT_TRUE(fs::exists(d / "plain")) << k.args;
    EXPECT_EQ(slurp(d / "x"), other()) << k.args;
  }
  // Decoding takes its parameters from the stream: one that does not read
  // fails no restore.
  cli_result r = run_in(d, longdup_tool(), "-d --window=3X -c x.ld");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == data());
}

// An endless input shows that a refusal comes before the input is read.
TEST(options, refusals_come_before_the_input_is_read) {
  scratch d;
  spit(d / "kept.ld", std::string("\x64\x00\x00\x04kept\n", 9));
  const std::string bin = quote(LONGDUP_BIN);
  struct {
    std::string args;
    int status;
  } cases[] = {
      {"-e /dev/zero -o kept.ld", 1},
      {"-e --rm /dev/zero -o /dev/null", 1},
      {"-e /dev/zero -o no/such/dir", 3},
      // A device's output would go beside it, as /dev/zero.ld.
      {"-e /dev/zero", 1},
      {"-d /dev/zero", 1},
      {"-e /dev/null", 1},
      // Opening a FIFO waits for a writer, which never comes: refused from
      // its name alone.
      {"-e fifo", 1},
      {"-d fifo.ld", 1},
  };
  ASSERT_EQ(sh("cd " + quote(d.dir) + " && mkfifo fifo fifo.ld"), 0);
  for (auto& k : cases) {
    EXPECT_EQ(sh("cd " + quote(d.dir) + " && timeout 20 " + bin + " " + k.args + " >/dev/null 2>&1"), k.status) << k.args;
    EXPECT_EQ(slurp(d / "kept.ld"), std::string("\x64\x00\x00\x04kept\n", 9)) << k.args;
  }
  EXPECT_EQ(temporaries(d), 0);
  EXPECT_FALSE(fs::exists("/dev/zero.ld"));
  EXPECT_FALSE(fs::exists("/dev/null.ld"));
  // With its output named, a FIFO is read once a writer comes.
  spit(d / "plain", data());
  const std::string cmd = "cd " + quote(d.dir) + " && { (sleep 0.3; cat plain > fifo) & timeout 20 " + bin +
                          " -e -c fifo | timeout 20 " + bin + " -d -c > back; wait; }";
  EXPECT_EQ(sh(cmd), 0);
  EXPECT_TRUE(slurp(d / "back") == data());
}

// Through real pipes no size is known and reads come in pieces; both tools
// restore the bytes.
TEST(options, filters_through_pipes) {
  std::vector<tool> tools = {longdup_tool()};
  if (have("zstd")) tools.push_back(zstd_tool());
  for (const tool& t : tools) {
    scratch d;
    spit(d / "plain", data());
    const std::string cmd = "cd " + quote(d.dir) + " && cat plain | " + t.bin + " " + t.encode + " -q | cat | " + t.bin +
                            " -d -q | cat > back";
    ASSERT_EQ(sh(cmd), 0) << t.bin;
    EXPECT_TRUE(slurp(d / "back") == data()) << t.bin;
  }
}

// The same 64 KiB block four times: all but the first, and the chunks
// across the seams, repeat.
const std::string& blocks() {
  static const std::string b = noise(65536, 5);
  static const std::string d = b + b + b + b;
  return d;
}

// -v says in words what a run did: the parameters, which reach the
// stream's header (without them the front ends' 100 512 3072 do), then
// per file its sizes, the share found as repeats, the checksum and the
// speed. The positional form's report lines stay in that form
// (cli_test.cpp).
TEST(options, verbose_lines_say_what_the_run_did) {
  scratch d;
  spit(d / "blocks", blocks());
  const std::string size = "[0-9.]+ [KM]?B", speed = "[0-9.]+ MB/s\n";
  struct {
    std::string args;
    std::string magic;   // a checked stream's, or none
    std::string header;  // then the plain stream's
    std::string words;   // of the parameters
  } encodes[] = {
      {"-v -e blocks", "\x8CLDc\r\n\x1A\n", std::string("\x64\x00\x00\x0c", 4),
       "average chunk 64 \\+ 100 B, index 512 MiB, window 3072 MiB, checked stream"},
      {"-ve --avglen=2K --index=16M --window 8M blocks", "\x8CLDc\r\n\x1A\n", std::string("\x00\x08\x08\x00", 4),
       "average chunk 64 \\+ 2048 B, index 16 MiB, window 8 MiB, checked stream"},
      {"-v --no-check -e blocks", "", std::string("\x64\x00\x00\x0c", 4),
       "average chunk 64 \\+ 100 B, index 512 MiB, window 3072 MiB, plain stream"},
  };
  for (auto& k : encodes) {
    fs::remove(d / "blocks.ld");
    cli_result r = run_in(d, longdup_tool(), k.args);
    ASSERT_EQ(r.status, 0) << k.args << r.err;
    EXPECT_EQ(slurp(d / "blocks.ld").substr(0, k.magic.size() + 4), k.magic + k.header) << k.args;
    EXPECT_EQ(r.out, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m,
                                 std::regex("longdup: blocks: " + k.words + "\nlongdup: blocks: 262\\.14 KB -> " +
                                            size + " \\([0-9.]+%\\), [0-9]+ chunks of [0-9.]+ B on average, "
                                                   "([0-9.]+)% found as repeats, " + speed)))
        << k.args << "\n" << r.err;
    EXPECT_GT(std::stod(m[1]), 65) << k.args << "\n" << r.err;
    EXPECT_LT(std::stod(m[1]), 75) << k.args << "\n" << r.err;
  }
  // A decode or a test: the plain size, and what vouches for the bytes.
  ASSERT_EQ(run_in(d, longdup_tool(), "-e -q -f blocks").status, 0);
  ASSERT_EQ(run_in(d, longdup_tool(), "-e -q --no-check blocks -o plain.ld").status, 0);
  const std::string verified = "XXH3-64 checksum verified, ";
  // Through a pipe and in a test, first where the history is kept.
  const std::string history = "history in (memory|a file in .*): .*\nlongdup: ";
  struct {
    std::string args;
    std::string line;  // after "longdup: "
  } decodes[] = {
      {"-v -d blocks.ld -o back", "blocks\\.ld: " + size + " -> 262\\.14 KB, " + verified},
      {"-v -d plain.ld -o back", "plain\\.ld: " + size + " -> 262\\.14 KB, plain stream: no checksum, "},
      {"-vdc < blocks.ld", "\\(stdin\\): " + history + "\\(stdin\\): " + size + " -> 262\\.14 KB, " + verified},
      {"-v -t blocks.ld", "blocks\\.ld: " + history + "blocks\\.ld: " + size + " -> 262\\.14 KB tested, " + verified},
      {"-v -t plain.ld", "plain\\.ld: " + history + "plain\\.ld: " + size +
                             " -> 262\\.14 KB tested, plain stream: no checksum, only its structure was checked, "},
  };
  for (auto& k : decodes) {
    fs::remove(d / "back");
    cli_result r = run_in(d, longdup_tool(), k.args);
    ASSERT_EQ(r.status, 0) << k.args << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("longdup: " + k.line + speed))) << k.args << "\n" << r.err;
    const bool to_stdout = k.args.rfind("-vdc", 0) == 0;
    EXPECT_TRUE((to_stdout ? r.out : slurp(d / "back")) == (k.args.find("-t") == std::string::npos ? blocks() : ""))
        << k.args;
  }
}

bool have_script() { return have("script"); }

// On a terminal: one summary line per file, and nothing with -q.
TEST(options, a_summary_line_per_file_on_a_terminal) {
  if (!have_script()) GTEST_SKIP() << "script(1) is not installed";
  scratch d;
  spit(d / "a", data());
  spit(d / "b", other());
  const std::string bin = quote(LONGDUP_BIN);
  auto on_terminal = [&](const std::string& args) {
    sh("cd " + quote(d.dir) + " && script -qec " + quote(bin + " " + args) + " /dev/null </dev/null > tty");
    std::string tty = slurp(d / "tty");
    fs::remove(d / "tty");
    return tty;
  };
  std::string tty = on_terminal("-e a b");
  EXPECT_TRUE(std::regex_search(tty, std::regex("a: 403\\.00 KB -> [0-9.]+ KB \\([0-9.]+%\\)\r\n"))) << tty;
  EXPECT_TRUE(std::regex_search(tty, std::regex("b: 300\\.00 KB -> [0-9.]+ KB \\([0-9.]+%\\)\r\n"))) << tty;
  EXPECT_EQ(on_terminal("-q -d -f a.ld b.ld"), "");
  EXPECT_EQ(slurp(d / "a"), data());
}

// A row per stream, from the header alone.
std::vector<std::string> rows(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// "44.2 MiB" and the like, back in bytes.
double bytes_of(const std::string& figure) {
  std::istringstream in(figure);
  double v;
  std::string unit;
  in >> v >> unit;
  const std::string units[] = {"B", "KiB", "MiB", "GiB"};
  for (const std::string& u : units) {
    if (u == unit) return v;
    v *= 1024;
  }
  return -1;
}

const std::string list_head =
    "    Stream    Restored    Ratio    Check  Avglen     Window  Restore into file  Pipe, in memory  Pipe, in a file  "
    "Chosen  Filename";

TEST(options, list_reads_the_header_and_the_memory_a_restore_takes) {
  scratch d;
  spit(d / "plain", data());
  const double mib = 1 << 20;
  struct {
    std::string params;
    unsigned avglen, window_mib;
    double file_lo, file_hi;  // MiB a restore into a file takes
    double memory_lo, memory_hi;  // and through a pipe with its history in memory
  } cases[] = {
      {"--window=1M", 100, 1, 1, 10, 1, 12},
      {"--avglen=300 --window=64M", 300, 64, 8, 20, 64, 80},
      // Into a file the history is capped: the length cache, 8 MiB of ring
      // and the chunk starts, a 64th of the window.
      {"", 100, 3072, 85, 100, 3072, 3180},
      {"--window=4095M --index=1M", 100, 4095, 100, 115, 4095, 4215},
  };
  for (auto& k : cases) {
    cli_result e = run_in(d, longdup_tool(), "-e -f " + k.params + " plain");
    ASSERT_EQ(e.status, 0) << e.err;
    const std::string stream = slurp(d / "plain.ld");
    // Through a pipe with the history in a file of its own, capped as into
    // a file: the figure is the same but for the slabs of writing behind.
    // In memory, the window more, and a step of the memory file's given
    // back behind it.
    cli_result in_file = run_in(d, longdup_tool(), "-l plain.ld");
    ASSERT_EQ(in_file.status, 0) << in_file.err;
    std::smatch f;
    const std::string listed_row = rows(in_file.out).at(1);
    const std::regex pipe_columns("([0-9.]+ [KMG]iB) +([0-9.]+ [KMG]iB) +([0-9.]+ [KMG]iB) +(memory|file|none)  plain");
    ASSERT_TRUE(std::regex_search(listed_row, f, pipe_columns)) << listed_row;
    EXPECT_LE(bytes_of(f[3]), bytes_of(f[1]) + 16 * mib) << listed_row;
    EXPECT_GE(bytes_of(f[3]), bytes_of(f[1])) << listed_row;
    const double window = k.window_mib * mib, slack = 0.006 * (bytes_of(f[3]) + window);  // three digits shown
    EXPECT_GE(bytes_of(f[2]), bytes_of(f[3]) + window - slack) << listed_row;
    EXPECT_LE(bytes_of(f[2]), bytes_of(f[3]) + window + 8 * mib + slack) << listed_row;
    // Where LONGDUP_TMPDIR takes no file, a restore whose history -M keeps
    // out of memory makes it where it would without the variable, and -l
    // counts the same.
    const std::string cap = " --memory=" + std::to_string(static_cast<int>(bytes_of(f[3]) / mib) + 2) + "M";
    cli_result r = run_in(d, longdup_tool(), "-l plain.ld" + cap, "LONGDUP_TMPDIR=/nonexistent");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("longdup: LONGDUP_TMPDIR: warning: no history file can be made in /nonexistent", 0), 0u)
        << r.err;
    std::vector<std::string> v = rows(r.out);
    ASSERT_EQ(v.size(), 2u) << r.out;
    EXPECT_EQ(v[0], list_head);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(v[1], m,
                                 std::regex(" *([0-9.]+ [KMG]?i?B) +[0-9.]+ KiB +[0-9.]+ +XXH3-64 +([0-9]+) +([0-9]+) "
                                            "MiB +([0-9.]+ [KMG]iB) +([0-9.]+ [KMG]iB) +([0-9.]+ [KMG]iB) +file  "
                                            "plain\\.ld")))
        << v[1];
    EXPECT_NEAR(bytes_of(m[1]), static_cast<double>(stream.size()), stream.size() * 0.01) << v[1];
    // The header's own fields, behind the checked stream's magic: avglen,
    // then the window in MiB.
    EXPECT_EQ(std::stoul(m[2]), k.avglen);
    EXPECT_EQ(std::stoul(m[2]), static_cast<uint8_t>(stream[8]) | static_cast<uint8_t>(stream[9]) << 8);
    EXPECT_EQ(std::stoul(m[3]), k.window_mib);
    EXPECT_EQ(std::stoul(m[3]), static_cast<uint8_t>(stream[10]) | static_cast<uint8_t>(stream[11]) << 8);
    EXPECT_GE(bytes_of(m[4]), k.file_lo * mib) << v[1];
    EXPECT_LE(bytes_of(m[4]), k.file_hi * mib) << v[1];
    EXPECT_EQ(m[5], f[2]) << v[1];
    EXPECT_EQ(m[6], f[3]) << v[1];
    // Under a limit on address space below the history file's mapping (1.5
    // GiB for the smallest window), a restore keeps its history in memory
    // either way, and -l shows that, with a line that says why.
    if (under_asan) continue;  // the sanitizer's shadow memory cannot live under the limit
    cli_result limited = run_in(d, longdup_tool(), "-l plain.ld", "ulimit -v 1000000;");
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.err.rfind("longdup: plain.ld: warning: the address space is limited to 976 MiB (ulimit -v)", 0), 0u)
        << limited.err;
    EXPECT_EQ(std::count(limited.err.begin(), limited.err.end(), '\n'), 1) << limited.err;
    v = rows(limited.out);
    ASSERT_EQ(v.size(), 2u) << limited.out;
    ASSERT_TRUE(std::regex_search(v[1], m, pipe_columns)) << v[1];
    EXPECT_GE(bytes_of(m[2]), k.memory_lo * mib) << v[1];
    EXPECT_LE(bytes_of(m[2]), k.memory_hi * mib) << v[1];
    EXPECT_EQ(m[3], m[2]) << v[1];
    EXPECT_EQ(m[4], "memory") << v[1];
    EXPECT_LE(bytes_of(m[1]), bytes_of(m[2])) << v[1];
    EXPECT_GE(bytes_of(m[1]), bytes_of(m[2]) - 16 * mib) << v[1];
  }
}

// A checked stream's sizes and checksum come from its end record, read in
// place: a pipe has none to show, a plain stream none to tell.
TEST(options, list_tells_the_restored_size_and_the_check) {
  scratch d;
  spit(d / "plain", data());
  ASSERT_EQ(run_in(d, longdup_tool(), "-e -q plain -o checked.ld").status, 0);
  ASSERT_EQ(run_in(d, longdup_tool(), "-e -q --no-check plain -o unchecked.ld").status, 0);
  ASSERT_EQ(sh("cd " + quote(d.dir) + " && head -c 1000 checked.ld > cut.ld"), 0);
  char sum[24];
  std::snprintf(sum, sizeof sum, "%016llx",
                static_cast<unsigned long long>(hash_of(reinterpret_cast<const uint8_t*>(data().data()), data().size())));
  // A stream of a TiB, almost all of it a hole, that ends in a record of
  // 3 TiB: listed from its two ends, or not within the time limit.
  {
    const std::string head = std::string(reinterpret_cast<const char*>(checked_magic), checked_magic_size) +
                             std::string("\x64\x00\x00\x04", 4);
    end_record e = {uint64_t{3} << 40, 0x0123456789abcdefull, {0x64, 0x00, 0x00, 0x04}};
    uint8_t rec[end_record_size];
    end_record_write(rec, e);
    spit(d / "huge.ld", head);
    ASSERT_EQ(sh("cd " + quote(d.dir) + " && truncate -s 1T huge.ld"), 0);
    std::ofstream(d / "huge.ld", std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(rec), end_record_size);
  }
  const std::string stream = "[0-9.]+ KiB", head = list_head;
  struct {
    const char* name;
    std::string args;
    std::string piped;  // the file cat pipes in, if any
    int status;
    std::string rows;  // the table, as a pattern
    std::string err;
  } cases[] = {
      {"checked", "-l checked.ld", "", 0, head + "\n *" + stream + "  +394 KiB +[0-9.]+  XXH3-64 .*  checked\\.ld\n", ""},
      {"checked, -v: its checksum's value and what resident memory adds", "-lv checked.ld", "", 0,
       ".* Check .*\n *" + stream + "  +394 KiB +[0-9.]+  XXH3-64 " + sum +
           " .*  checked\\.ld\nRestore memory is longdup's own; .*\n.*reclaim\\.\n.*\n.*\n.*on this machine now\\.\n",
       ""},
      {"plain", "-l unchecked.ld", "", 0, head + "\n *" + stream + "  +-  +-  +none .*  unchecked\\.ld\n", ""},
      {"checked, from a pipe", "-l", "checked.ld", 0, ".*\n *-  +-  +-  XXH3-64 .*  \\(stdin\\)\n", ""},
      {"plain, from a pipe", "-l -", "unchecked.ld", 0, ".*\n *-  +-  +-  +none .*  \\(stdin\\)\n", ""},
      {"checked, cut: the decode's verdict, and the others listed", "-l cut.ld unchecked.ld", "", 5,
       ".*\n.*  unchecked\\.ld\n", "longdup: cut.ld: truncated: no end record\n"},
      // Restored over stream, as zstd -l has it.
      {"a TiB, read at its two ends", "-lv huge.ld", "", 0,
       ".*\n +1\\.00 TiB  +3\\.00 TiB  +3\\.000  XXH3-64 0123456789abcdef .*  huge\\.ld\n(.*\n){5}", ""},
  };
  for (auto& k : cases) {
    const std::string run = "timeout 20 " + quote(LONGDUP_BIN) + " " + k.args;
    const int status =
        sh("cd " + quote(d.dir) + " && " + (k.piped.empty() ? run : "cat " + k.piped + " | " + run) + " >.stdout 2>.stderr");
    EXPECT_EQ(status, k.status) << k.name;
    EXPECT_TRUE(std::regex_match(slurp(d / ".stdout"), std::regex(k.rows))) << k.name << "\n" << slurp(d / ".stdout");
    EXPECT_EQ(slurp(d / ".stderr"), k.err) << k.name;
  }
}

// -l refuses what a decode refuses, with the decode's own line, and lists
// the other files all the same; zstd -l fails on them too.
TEST(options, list_refuses_what_a_decode_refuses) {
  scratch d;
  spit(d / "plain", data());
  ASSERT_EQ(run_in(d, longdup_tool(), "-e plain").status, 0);
  struct {
    const char* tool;  // needed to make the file, or null
    std::string make;
  } inputs[] = {
      {nullptr, "printf 'hello\\n' > x"},
      {nullptr, "printf 'd\\0\\0\\0' > x"},
      {nullptr, "printf 'd\\0' > x"},
      {nullptr, ": > x"},
      {"gzip", "gzip -c plain > x"},
      {"zstd", "zstd -q -c plain > x"},
      {"tar", "tar cf x plain"},
  };
  for (auto& k : inputs) {
    if (k.tool && !have(k.tool)) continue;
    ASSERT_EQ(sh("cd " + quote(d.dir) + " && " + k.make), 0) << k.make;
    cli_result decode = run_in(d, longdup_tool(), "-d -c x");
    cli_result list = run_in(d, longdup_tool(), "-l x plain.ld");
    EXPECT_EQ(decode.status, 5) << k.make;
    EXPECT_EQ(list.status, 5) << k.make;
    EXPECT_EQ(list.err, decode.err) << k.make;
    EXPECT_EQ(rows(list.out).size(), 2u) << k.make << list.out;
    if (have("zstd") && k.make.find("zstd") == std::string::npos) {
      EXPECT_NE(sh("cd " + quote(d.dir) + " && zstd -l x >/dev/null 2>&1"), 0) << k.make;
    }
  }
  cli_result missing = run_in(d, longdup_tool(), "-l nope");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "longdup: nope: No such file or directory\n");
}

// -t decodes to nowhere: a sound stream passes, a cut or damaged token fails
// as a decode fails, and damage inside a literal passes a plain stream,
// which has no checksum (it says so), but not a checked one. zstd -t agrees
// on the sound and cut streams.
TEST(options, test_checks_every_token_and_distance) {
  scratch d;
  // avglen 1 cuts every 64 bytes: the body is five whole chunks, and a token
  // after it starts a record.
  const std::string header("\x01\x00\x01\x00", 4), marker = "\xEF\x4D\xB6", body(320, 'a');
  auto far = [&](uint32_t dist) {
    std::string s = marker + '\0';
    for (int i = 0; i < 4; i++) s += static_cast<char>(dist >> (8 * i));
    return s;
  };
  std::string literal_damaged = header + body + far(64);
  literal_damaged[100] = 'b';
  // The same records in a checked stream, which also vouches for the bytes
  // they restore: the body and one more chunk of it.
  const std::string restored(384, 'a');
  auto checked = [&](const std::string& plain) {
    end_record e = {restored.size(), hash_of(reinterpret_cast<const uint8_t*>(restored.data()), restored.size()), {}};
    std::memcpy(e.header, header.data(), header_size);
    uint8_t rec[end_record_size];
    end_record_write(rec, e);
    return std::string(reinterpret_cast<const char*>(checked_magic), checked_magic_size) + plain +
           std::string(reinterpret_cast<const char*>(rec), end_record_size);
  };
  const char* plain_note = ": a plain stream carries no checksum; only its structure was checked\n";
  struct {
    const char* name;
    std::string stream;
    int status;
    const char* says;  // how the line ends
  } cases[] = {
      {"sound", header + body + far(64), 0, plain_note},
      {"damaged inside a literal", literal_damaged, 0, plain_note},
      {"checked, sound", checked(header + body + far(64)), 0, ""},
      {"checked, damaged inside a literal", checked(literal_damaged), 5, ": damaged: checksum mismatch\n"},
      {"checked, cut inside its end record", checked(header + body + far(64)).substr(0, 350), 5,
       ": truncated: no end record\n"},
      {"cut inside a token", header + body + far(64).substr(0, 6), 5,
       ": corrupt stream: token cut short by the end of the stream\n"},
      {"a distance before the start", header + body + far(321), 5,
       ": corrupt stream: token points outside the decoded history\n"},
      {"not a stream", "hello, world\n", 5, ": not a longdup stream: it starts like text\n"},
  };
  for (auto& k : cases) {
    spit(d / "s.ld", k.stream);
    cli_result r = run_in(d, longdup_tool(), "-t s.ld");
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.err, *k.says ? std::string("longdup: s.ld") + k.says : "") << k.name;
    EXPECT_EQ(r.out, "") << k.name;
    EXPECT_FALSE(fs::exists(d / "s")) << k.name;
    // The same through a pipe.
    EXPECT_EQ(sh("cd " + quote(d.dir) + " && cat s.ld | " + quote(LONGDUP_BIN) + " -t 2>/dev/null"), k.status) << k.name;
  }
  // Several files: each is tested, the status is the first failure's.
  spit(d / "good.ld", header + body + far(64));
  spit(d / "cut.ld", header + body + far(64).substr(0, 6));
  cli_result both = run_in(d, longdup_tool(), "-t cut.ld good.ld nope.ld");
  EXPECT_EQ(both.status, 5);
  EXPECT_EQ(both.err, "longdup: cut.ld: corrupt stream: token cut short by the end of the stream\n"
                      "longdup: good.ld" + std::string(plain_note) +
                      "longdup: nope.ld: No such file or directory\n");
  if (!have("zstd")) return;
  spit(d / "plain", data());
  ASSERT_EQ(sh("cd " + quote(d.dir) + " && zstd -q -c plain > p.zst && head -c 1000 p.zst > cut.zst"), 0);
  EXPECT_EQ(sh("cd " + quote(d.dir) + " && zstd -q -t p.zst"), 0);
  EXPECT_NE(sh("cd " + quote(d.dir) + " && zstd -q -t cut.zst 2>/dev/null"), 0);
}

}  // namespace
}  // namespace longdup::test
