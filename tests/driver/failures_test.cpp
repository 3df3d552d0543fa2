// Every failure a user can cause: one line on stderr naming the file or
// parameter, a documented status, and no output file left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include "cli_harness.h"
#include "../support/sanitizer.h"

namespace longdup::test {
namespace {

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// One line, of the form "longdup: <what>: <problem>".
void expect_one_line(const cli_result& r, const std::string& what) {
  EXPECT_TRUE(starts_with(r.err, "longdup: " + what + ": ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

std::string encoded_sample(const scratch& t) {
  std::string data;
  for (int i = 0; i < 300000; i++) data += static_cast<char>((i * 2654435761u) >> 13);
  data += data.substr(0, 100000);
  spit(t / "plain", data);
  cli_result r = t.run({"e", (t / "plain").string(), (t / "sample.ld").string(), "100", "1", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  return slurp(t / "sample.ld");
}

TEST(failures, parameters_outside_their_limits_or_unreadable) {
  scratch t;
  spit(t / "in", "abc");
  struct {
    std::vector<std::string> nums;
    std::string what;
    std::string problem;  // how the line goes on, quoting the argument as typed
  } cases[] = {
      {{"0"}, "avglen", "\"0\" is not in 1..65535"},
      {{"65536"}, "avglen", "\"65536\" is not in 1..65535"},
      {{"64K"}, "avglen", "\"64K\" (65536 bytes) is not in 1..65535"},
      {{"--5"}, "avglen", "\"--5\" is not a length"},
      {{"100", "0"}, "index size", "\"0\" is not in 1..4095 MiB"},
      {{"100", "4096"}, "index size", "\"4096\" is not in 1..4095 MiB"},
      {{"100", "256", "0"}, "window size", "\"0\" is not in 1..4095 MiB"},
      {{"100", "256", "4096"}, "window size", "\"4096\" is not in 1..4095 MiB"},
      {{"100", "256", "8192"}, "window size", "\"8192\" is not in 1..4095 MiB"},
      {{"100", "256", "4G"}, "window size", "\"4G\" (4096 MiB) is not in 1..4095 MiB"},
      // Read like atoi, these were 1, 64 and 3: a run with other parameters
      // than the user's.
      {{"1e3"}, "avglen", "\"1e3\" is not a length"},
      {{"64,512,3072"}, "avglen", "\"64,512,3072\" is not a length"},
      {{"100", "512", "3X"}, "window size",
       "\"3X\" is not a size; write MiB as a whole number, or with a unit: 3072, 3072M, 3G"},
      {{"100", "512MB"}, "index size", "\"512MB\" is not a size: MB can mean 1000s"},
      {{"100", "1536K"}, "index size", "\"1536K\" is not a whole number of MiB"},
  };
  for (auto& k : cases) {
    std::vector<std::string> args = {"e", (t / "in").string(), (t / "out").string()};
    args.insert(args.end(), k.nums.begin(), k.nums.end());
    cli_result r = t.run(args);
    EXPECT_EQ(r.status, 4) << k.problem;
    expect_one_line(r, k.what);
    EXPECT_TRUE(starts_with(r.err, "longdup: " + k.what + ": " + k.problem)) << r.err;
    EXPECT_FALSE(fs::exists(t / "out")) << "checked before any file is opened";
  }
  // Decoding takes its parameters from the stream, so the numbers do not matter.
  std::string enc = encoded_sample(t);
  cli_result d = t.run({"d", (t / "sample.ld").string(), (t / "out").string(), "0", "0", "0"});
  EXPECT_EQ(d.status, 0) << d.err;
}

TEST(failures, output_that_is_the_input_is_refused_before_truncation) {
  scratch t;
  spit(t / "in", "precious");
  fs::create_hard_link(t / "in", t / "link");
  for (std::string out : {"in", "link"}) {
    cli_result r = t.run({"e", (t / "in").string(), (t / out).string()});
    EXPECT_EQ(r.status, 3);
    expect_one_line(r, (t / out).string());
    EXPECT_EQ(slurp(t / "in"), "precious");
  }
}

TEST(failures, directory_as_input) {
  scratch t;
  cli_result r = t.run({"e", t.dir.string(), (t / "out").string()});
  EXPECT_EQ(r.status, 2);
  expect_one_line(r, t.dir.string());
  EXPECT_FALSE(fs::exists(t / "out"));
}

TEST(failures, corrupt_streams) {
  scratch t;
  std::string enc = encoded_sample(t);
  // avglen 1 cuts every 64 bytes, so the body below is five whole chunks and
  // a token after it starts a record.
  std::string header("\x01\x00\x01\x00", 4);
  std::string marker = "\xEF\x4D\xB6";
  auto far = [&](uint32_t d) {
    std::string s = marker + '\0';
    for (int i = 0; i < 4; i++) s += static_cast<char>(d >> (8 * i));
    return s;
  };
  std::string body(320, 'a');
  struct {
    std::string name;
    std::string stream;
  } cases[] = {
      {"empty", ""},
      {"short_header", header.substr(0, 3)},
      {"far_token_cut_short", header + body + marker + '\0' + "\x05\x01"},
      {"distance_0", header + body + far(0)},
      {"distance_of_the_window", header + body + far(1 << 20)},
      {"distance_before_the_start", header + body + far(321)},
      {"next_token_first", header + marker + '\x02'},
  };
  // The same shapes with sound distances decode, so the cases above fail
  // for the reason they name.
  for (uint32_t d : {64u, 320u}) {
    spit(t / "good.ld", header + body + far(d));
    cli_result ok = t.run({"d", (t / "good.ld").string(), (t / "out").string()});
    EXPECT_EQ(ok.status, 0) << d << ok.err;
    EXPECT_EQ(slurp(t / "out"), body + body.substr(0, 64));
  }
  fs::remove(t / "out");
  for (auto& k : cases) {
    spit(t / "bad.ld", k.stream);
    cli_result r = t.run({"d", (t / "bad.ld").string(), (t / "out").string()});
    EXPECT_EQ(r.status, 5) << k.name;
    expect_one_line(r, (t / "bad.ld").string());
    EXPECT_NE(r.err.find("corrupt"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(t / "out")) << k.name;
  }
}

TEST(failures, full_disk_and_read_errors) {
  scratch t;
  std::string enc = encoded_sample(t);
  cli_result full = t.run({"e", (t / "plain").string(), "/dev/full"});
  EXPECT_EQ(full.status, 6);
  expect_one_line(full, "/dev/full");
  EXPECT_TRUE(fs::exists("/dev/full")) << "a device is never removed";
  cli_result full_d = t.run({"d", (t / "sample.ld").string(), "/dev/full"});
  EXPECT_EQ(full_d.status, 6);

  // Reading this process's memory from address 0 fails with an I/O error.
  cli_result rd = t.run({"e", "/proc/self/mem", (t / "out").string()});
  EXPECT_EQ(rd.status, 6);
  expect_one_line(rd, "/proc/self/mem");
  EXPECT_FALSE(fs::exists(t / "out"));
}

// A name with a newline or a tab would split the line or hide what it
// holds: a message shows it as the shell reads it back, within one line.
// Standard input and output, and an empty name, have one spelling each,
// whichever message names them.
TEST(failures, names_show_on_one_line_as_a_shell_reads_them) {
  scratch t;
  encoded_sample(t);
  const std::string no_file = ": No such file or directory\n";
  const std::string no_suffix =
      ": does not end in .ld, so its output has no default name; name it with -o FILE, or -c for standard output\n";
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-e", "n\nl"}, 2, "longdup: 'n'$'\\n''l'" + no_file},
      {{"-d", "n\nl.ld"}, 2, "longdup: 'n'$'\\n''l.ld'" + no_file},
      {{"-d", "tab\there"}, 1, "longdup: 'tab'$'\\t''here'" + no_suffix},
      {{"-t", "it's\n"}, 2, "longdup: 'it'\\''s'$'\\n'" + no_file},
      {{"-l", "\x1b[2Jclear"}, 2, "longdup: ''$'\\033''[2Jclear'" + no_file},
      {{"-e", "--", "-x"}, 2, "longdup: -x" + no_file},
      {{"-d", "--", "-x"}, 1, "longdup: -x" + no_suffix},
      {{"-e", ""}, 2, "longdup: ''" + no_file},
      {{"-d", ""}, 2, "longdup: ''" + no_file},
      {{"-e", "plain", "-o", ""}, 3, "longdup: '': an empty name; name the output file, or - for standard output\n"},
      {{"-e", "plain", "-o", "no\nsuch/out"}, 3, "longdup: 'no'$'\\n''such/out'" + no_file},
      {{"-e", "-q\n", "plain"}, 1,
       "longdup: '-q'$'\\n': unknown option; the mode is -e (encode), -d (decode), -l (list) or -t (test), and "
       "longdup --help lists the options\n"},
      {{"-e", "--window=8\n", "plain"}, 4,
       "longdup: window size: '8'$'\\n' is not a size; write MiB as a whole number, or with a unit: 3072, 3072M, 3G\n"},
      {{"e", "plain", "out", "1\n2"}, 4,
       "longdup: avglen: '1'$'\\n''2' is not a length; write bytes as a whole number, or with a unit: 2048, 2K\n"},
  };
  for (auto& k : cases) {
    std::string cmd = "cd " + quote(t.dir) + " && " + quote(LONGDUP_BIN);
    for (const std::string& a : k.args) cmd.append(" ").append(quote(a));
    EXPECT_EQ(sh(cmd + " </dev/null >/dev/null 2>.err"), k.status) << cmd;
    EXPECT_EQ(slurp(t / ".err"), k.err) << cmd;
  }
  EXPECT_FALSE(fs::exists(t / "out"));
  EXPECT_FALSE(fs::exists(t / "plain.ld"));
  EXPECT_EQ(temporaries(t), 0);
}

// A line asked for (--help, --version, -l, the report lines, -v) that
// cannot be written fails the run as lost data would: status 6, and the
// line that says so where standard error still works. The positional
// form's first report line is written before anything is opened, so a
// run whose lines cannot go out does not start.
TEST(failures, lines_that_cannot_be_written_fail_the_run) {
  scratch t;
  encoded_sample(t);
  ASSERT_EQ(t.run({"-e", "-q", (t / "plain").string(), "-o", (t / "checked.ld").string()}).status, 0);
  const std::string no_space = "longdup: (stdout): write error: No space left on device\n";
  struct {
    std::string args;
    std::string io;
    std::string err;  // "" where standard error is the full one
  } cases[] = {
      {"--help", ">/dev/full 2>.err", no_space},
      {"-h", ">/dev/full 2>.err", no_space},
      {"--version", ">/dev/full 2>.err", no_space},
      {"-V", ">/dev/full 2>.err", no_space},
      {"-l checked.ld", ">/dev/full 2>.err", no_space},
      {"-lv checked.ld sample.ld", ">/dev/full 2>.err", no_space},
      {"e plain out", ">/dev/full 2>.err", no_space},
      {"d sample.ld out", ">/dev/full 2>.err", no_space},
      // Data on standard output, named as every line names it.
      {"-dc checked.ld", ">/dev/full 2>.err", no_space},
      {"e plain -", ">.out 2>/dev/full", ""},
      {"d sample.ld -", ">.out 2>/dev/full", ""},
      {"-ev plain -o out", "2>/dev/full", ""},
      {"-dv checked.ld -o out", "2>/dev/full", ""},
      {"-tv checked.ld", "2>/dev/full", ""},
  };
  for (auto& k : cases) {
    fs::remove(t / "out");
    fs::remove(t / ".out");
    fs::remove(t / ".err");
    EXPECT_EQ(sh("cd " + quote(t.dir) + " && " + quote(LONGDUP_BIN) + " " + k.args + " </dev/null " + k.io), 6) << k.args;
    EXPECT_EQ(slurp(t / ".err"), k.err) << k.args;
    EXPECT_EQ(slurp(t / ".out"), "") << k.args;
    // The positional form stops before it opens the output.
    if (k.args[0] != '-') {
      EXPECT_FALSE(fs::exists(t / "out")) << k.args;
    }
  }
  EXPECT_EQ(temporaries(t), 0);
}

// A restore through a pipe, and a test, whose history -M keeps out of
// memory keep it in a file of their own: when it cannot grow, the line names its directory and the
// variable that chooses another, not the output, which is fine. A limit on
// a file's size stands for one cause and a full tmpfs, mounted where a user
// namespace allows it, for the other.
TEST(failures, a_history_file_that_cannot_grow_is_named) {
  scratch t;
  spit(t / "plain", noise(6000000, 3));
  ASSERT_EQ(t.run({"-e", "--window=64M", (t / "plain").string()}).status, 0);
  fs::create_directory(t / "hist");
  const std::string bin = quote(LONGDUP_BIN);
  const std::string stream = quote(t / "plain.ld");
  const std::string err = quote(t / "err");
  const std::string in_dir = "LONGDUP_TMPDIR=" + quote(t / "hist") + " ";
  const std::string in_file = " -M 64M";
  const std::string named = "longdup: " + (t / "hist").string() +
                            ": write error: (File too large|No space left on device), in the history file of this "
                            "restore kept here \\(LONGDUP_TMPDIR chooses another directory\\); ";
  const std::string too_large =
      "it grows as long as the output, past the limit on a file's size \\(ulimit -f\\) of "
      "2 MiB: raise the limit\n";
  const bool can_mount =
      sh("unshare -rm sh -c " + quote("mount -t tmpfs -o size=1m tmpfs " + quote(t / "hist")) + " 2>/dev/null") == 0;
  struct {
    const char* name;
    std::string cmd;  // its status goes to the file "status"
    std::string ends;
    bool needs_mount;
  } cases[] = {
      {"a pipe restore past ulimit -f",
       "ulimit -f 4096; { " + in_dir + bin + in_file + " -d <" + stream + " 2>" + err + "; echo $? >" + quote(t / "status") +
           "; } | cat >/dev/null",
       too_large, false},
      {"a test past ulimit -f", "ulimit -f 4096; " + in_dir + bin + in_file + " -t " + stream + " 2>" + err + "; echo $? >" + quote(t / "status"),
       too_large, false},
      {"a pipe restore in a full tmpfs",
       "unshare -rm sh -c " + quote("mount -t tmpfs -o size=1m tmpfs " + quote(t / "hist") + " && { " + in_dir + bin + in_file +
                                    " -d <" + stream + " 2>" + err + "; echo $? >" + quote(t / "status") +
                                    "; } | cat >/dev/null"),
       "it takes up to the stream's window of room, 64 MiB\n", true},
  };
  for (auto& k : cases) {
    if (k.needs_mount && !can_mount) continue;
    fs::remove(t / "status");
    sh(k.cmd);
    EXPECT_EQ(slurp(t / "status"), "6\n") << k.name << ": " << slurp(t / "err");
    EXPECT_TRUE(std::regex_match(slurp(t / "err"), std::regex(named + k.ends))) << k.name << ": " << slurp(t / "err");
  }
  EXPECT_TRUE(fs::is_empty(t / "hist"));
  if (!can_mount) GTEST_SKIP() << "no tmpfs can be mounted in a user namespace here; the full directory is not tried";
}

// The address-space limit stands for a machine without the memory.
TEST(failures, out_of_memory_is_reported) {
  if (under_asan) GTEST_SKIP() << "the sanitizer's shadow memory cannot live under the limit";
  scratch t;
  std::string enc = encoded_sample(t);
  std::string limit = "ulimit -v 1000000; ";  // about 1 GB of address space
  // A decode takes memory as its output grows, so a short stream under a
  // large window does not run out; memory_limit_test has the decodes that do.
  struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"e", (t / "plain").string(), (t / "out").string(), "100", "4000"}},
  };
  for (auto& k : cases) {
    std::string cmd = limit + quote(LONGDUP_BIN);
    for (auto& a : k.args) cmd.append(" ").append(quote(a));
    cmd.append(" >/dev/null 2>").append(quote(t / "err"));
    int raw = std::system(("sh -c " + quote(cmd)).c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 7) << slurp(t / "err");
    EXPECT_NE(slurp(t / "err").find("out of memory"), std::string::npos) << slurp(t / "err");
    EXPECT_FALSE(fs::exists(t / "out"));
  }
}

TEST(failures, signals_remove_the_partial_output) {
  scratch t;
  struct {
    const char* sig;
    int status;
  } cases[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}, {"QUIT", 131}};
  for (auto k : cases) {
    // /dev/zero never ends, so the run is surely still going when the
    // signal arrives; it writes under a temporary name until it finishes.
    std::string cmd = quote(LONGDUP_BIN) + " e /dev/zero " + quote(t / "out") +
                      " >/dev/null 2>&1 & pid=$!; "
                      "until [ -n \"$(find " + quote(t.dir) + " -name '.out.longdup-tmp-*' -size +0)\" ]; "
                      "do sleep 0.05; done; "
                      "kill -" + k.sig + " $pid; wait $pid; exit $?";
    EXPECT_EQ(sh(cmd), k.status) << k.sig;
    EXPECT_TRUE(fs::is_empty(t.dir)) << k.sig << ": neither the output nor its temporary is left";
  }
}

}  // namespace
}  // namespace longdup::test
