// The ways a user can lose data by driving the program: a failed or killed
// run over an existing file, report lines mixed into the data, a run that
// writes into its own input, a foreign file fed to the decoder, a dash taken
// for a mode, a terminal taken for a stream. Each case runs the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>

#include "cli_harness.h"

namespace longdup::test {
namespace {

std::string mixed_data() {
  std::mt19937 rng(13);
  std::string block(200000, '\0');
  for (char& c : block) c = static_cast<char>(rng() % 64 + 32);
  return block + "some text in between\n" + block;
}

std::string bin() { return quote(LONGDUP_BIN); }

// A longdup stream of its own (it decodes to "precious\n"): an encode may
// replace only such a file, and a failed run must leave it as it was.
const std::string precious("\x64\x00\x00\x04precious\n", 13);

TEST(safety, an_existing_output_survives_every_failed_run) {
  scratch t;
  spit(t / "in", mixed_data());
  spit(t / "bad.ld", std::string("d\0\0\0", 4));
  ASSERT_EQ(t.run({"e", (t / "in").string(), (t / "in.ld").string()}).status, 0);
  const std::string keep = quote(t / "keep");
  // A run that is still going, stopped by a signal once its temporary grows.
  auto stopped_by = [&](const std::string& sig, const std::string& args = " e /dev/zero ") {
    return bin() + args + keep + " >/dev/null 2>&1 & pid=$!; until [ -n \"$(find " + quote(t.dir) +
           " -name '.keep.longdup-tmp-*' -size +0)\" ] || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done; kill -" + sig +
           " $pid; wait $pid";
  };
  struct {
    std::string name;
    std::string cmd;
    int status;
  } cases[] = {
      {"unreadable window", bin() + " e " + quote(t / "in") + " " + keep + " 100 512 3X >/dev/null 2>&1", 4},
      {"window beyond its limit", bin() + " e " + quote(t / "in") + " " + keep + " 100 512 4G >/dev/null 2>&1", 4},
      {"corrupt stream", bin() + " d " + quote(t / "bad.ld") + " " + keep + " 2>/dev/null", 5},
      {"stream from a pipe", "printf 'd\\0\\0\\0' | " + bin() + " d - " + keep + " 2>/dev/null", 5},
      // A file-size limit makes writes fail as a full disk would.
      {"write failure", "ulimit -f 16; " + bin() + " e " + quote(t / "in") + " " + keep + " >/dev/null 2>&1", 6},
      // Decoding into a file writes it from the coding thread itself.
      {"decode write failure", "ulimit -f 16; " + bin() + " d " + quote(t / "in.ld") + " " + keep + " >/dev/null 2>&1", 6},
      {"SIGTERM", stopped_by("TERM"), 143},
      {"SIGHUP", stopped_by("HUP"), 129},
      // The option form replaces a file only with -f, and then the same way.
      {"option form, corrupt stream", bin() + " -d -f " + quote(t / "bad.ld") + " -o " + keep + " 2>/dev/null", 5},
      {"option form, write failure", "ulimit -f 16; " + bin() + " -e -f " + quote(t / "in") + " -o " + keep + " 2>/dev/null", 6},
      // A small window: the stream of zeros then grows fast.
      {"option form, SIGTERM", stopped_by("TERM", " -e -f --index=16M --window=16M /dev/zero -o "), 143},
  };
  for (auto& k : cases) {
    spit(t / "keep", precious);
    EXPECT_EQ(sh(k.cmd), k.status) << k.name;
    EXPECT_EQ(slurp(t / "keep"), precious) << k.name;
    int left = 0;
    for (auto& e : fs::directory_iterator(t.dir)) left += e.path().filename().string().find(".longdup-tmp-") != std::string::npos;
    EXPECT_EQ(left, 0) << k.name << ": the temporary is removed";
  }
}

// A disk that fills up in the middle of a restore: a small file system of
// its own, mounted in a private mount namespace (root only). The decoder
// writes its output, and reads its far history back, in the file there.
TEST(safety, a_full_disk_mid_restore_is_a_clean_failure) {
  scratch t;
  fs::create_directory(t / "disk");
  const std::string disk = quote(t / "disk");
  if (sh("unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs " + disk + "' 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (needs root and unshare)";
  std::string data = mixed_data();
  for (int i = 0; i < 4; i++) data += mixed_data();  // 2 MB, but repeats: a 0.4 MB stream
  spit(t / "in", data);
  ASSERT_EQ(t.run({"e", (t / "in").string(), (t / "in.ld").string(), "100", "16", "16"}).status, 0);
  const std::string run = "mount -t tmpfs -o size=1m tmpfs " + disk + " && echo precious > " + disk +
                          "/keep && cp " + quote(t / "in.ld") + " " + disk + "/in.ld && " + bin() + " d " +
                          disk + "/in.ld " + disk + "/keep >/dev/null 2>" + quote(t / "err") +
                          "; s=$?; ls -A " + disk + " > " + quote(t / "left") + "; cat " + disk + "/keep > " +
                          quote(t / "kept") + "; exit $s";
  EXPECT_EQ(sh("unshare -m sh -c " + quote(run)), 6);
  EXPECT_EQ(slurp(t / "err"), "longdup: " + (t / "disk").string() + "/keep: write error: No space left on device\n");
  EXPECT_EQ(slurp(t / "left"), "in.ld\nkeep\n") << "the temporary is removed";
  EXPECT_EQ(slurp(t / "kept"), "precious\n");
}

// A page of the output that cannot be read back raises SIGBUS in the
// decoder, which reads its far history from the file. Sent by hand here, to
// a restore that waits for more input with its temporary partly written.
TEST(safety, a_bus_error_while_restoring_is_a_write_failure) {
  scratch t;
  ASSERT_EQ(sh("head -c 50000000 /dev/zero | " + bin() + " e - " + quote(t / "z.ld") + " >/dev/null"), 0);
  spit(t / "keep", "precious\n");
  // The stream comes through a FIFO held open by the shell, so the decoder
  // waits for more once it has written what the stream holds.
  const std::string fifo = quote(t / "fifo");
  const std::string cmd = "mkfifo " + fifo + "; " + bin() + " d " + fifo + " " + quote(t / "keep") + " >/dev/null 2>" +
                          quote(t / "err") + " & pid=$!; exec 3>" + fifo + "; cat " + quote(t / "z.ld") +
                          " >&3; until [ -n \"$(find " + quote(t.dir) +
                          " -name '.keep.longdup-tmp-*' -size +1000k)\" ]; do sleep 0.05; done; kill -BUS $pid; " +
                          "wait $pid; s=$?; exec 3>&-; exit $s";
  EXPECT_EQ(sh(cmd), 6);
  EXPECT_EQ(slurp(t / "err"), "longdup: " + (t / "keep").string() +
                                  ": read error: the output could not be read back from its file\n");
  EXPECT_EQ(slurp(t / "keep"), "precious\n");
  int left = 0;
  for (auto& e : fs::directory_iterator(t.dir)) left += e.path().filename().string().find(".longdup-tmp-") != std::string::npos;
  EXPECT_EQ(left, 0);
}

TEST(safety, a_killed_run_leaves_nothing_under_the_output_name) {
  scratch t;
  std::string cmd = bin() + " e /dev/zero " + quote(t / "out") + " >/dev/null 2>&1 & pid=$!; sleep 0.5; kill -KILL $pid; wait $pid";
  EXPECT_EQ(sh(cmd), 137);
  EXPECT_FALSE(fs::exists(t / "out"));
}

TEST(safety, a_finished_run_keeps_links_and_permissions) {
  scratch t;
  std::string data = mixed_data();
  spit(t / "in", data);
  spit(t / "target", precious);
  fs::permissions(t / "target", fs::perms(0640));
  fs::create_symlink("target", t / "link");
  ASSERT_EQ(t.run({"e", (t / "in").string(), (t / "link").string()}).status, 0);
  EXPECT_TRUE(fs::is_symlink(t / "link"));
  EXPECT_EQ(fs::status(t / "target").permissions() & fs::perms::all, fs::perms(0640));
  ASSERT_EQ(t.run({"d", (t / "link").string(), (t / "back").string()}).status, 0);
  EXPECT_EQ(slurp(t / "back"), data);

  // A new file takes the mode that creating it would give.
  ASSERT_EQ(sh("umask 027; " + bin() + " e " + quote(t / "in") + " " + quote(t / "new") + " >/dev/null"), 0);
  EXPECT_EQ(fs::status(t / "new").permissions() & fs::perms::all, fs::perms(0640));
}

TEST(safety, report_lines_never_enter_data_on_standard_output) {
  scratch t;
  std::string data = mixed_data();
  spit(t / "in", data);
  for (std::string name : std::vector<std::string>{"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", (t / "out.ld").string()}) {
    std::string cmd = bin() + " e " + quote(t / "in") + " " + quote(name) + " >" + quote(t / "out.ld") + " 2>" +
                      quote(t / "err");
    ASSERT_EQ(sh(cmd), 0) << name << slurp(t / "err");
    EXPECT_EQ(slurp(t / "err").rfind("fma_args1[] = { ", 0), 0u) << name;
    ASSERT_EQ(t.run({"d", (t / "out.ld").string(), (t / "back").string()}).status, 0) << name;
    EXPECT_EQ(slurp(t / "back"), data) << name;
  }
}

TEST(safety, a_run_never_writes_into_its_own_input) {
  scratch t;
  const std::string data = mixed_data();
  const std::string in = quote(t / "in");
  for (std::string args : std::vector<std::string>{" e " + in + " -", " e " + in + " /dev/stdout",
                                                    " e " + in + " " + quote(t / "other"), " -e -c " + in,
                                                    " -d -c " + in, " -e <" + in}) {
    spit(t / "in", data);
    std::string cmd = bin() + args + " 1<>" + in + " 2>" + quote(t / "err");
    EXPECT_EQ(sh(cmd), 3) << args;
    EXPECT_EQ(slurp(t / "in"), data) << args;
    EXPECT_EQ(slurp(t / "err"), "longdup: (stdout): is the input file; refusing to write into it\n") << args;
  }
}

// A standard descriptor that the caller closed: nothing the program opens
// may take its number (a restore's history file once took descriptor 1,
// the data went into it, and the run said it succeeded), and one that the
// run needs is refused by name. Each descriptor, each form.
TEST(safety, closed_standard_descriptors_are_never_taken_for_files) {
  scratch made;
  const std::string data = mixed_data();
  spit(made / "s", data);
  ASSERT_EQ(made.run({"-e", "-q", (made / "s").string()}).status, 0);
  const std::string stream = slurp(made / "s.ld");
  const std::string in_closed = "longdup: (stdin): is closed; name an input file instead\n";
  const std::string out_closed = "longdup: (stdout): is closed; name an output file instead\n";
  const std::string lines_closed = "longdup: (stdout): is closed; nothing can be printed on it\n";
  const std::string params = "fma_args1[] = { 100, 256, 1024, };\n";
  struct {
    std::string args;
    std::string io;  // the redirections; .out and .err are read back
    int status;
    std::string err;   // all of standard error, where it is open
    std::string made;  // the file the run writes ("back", or ".out" for standard output), if any
    bool made_stream;  // that file is a stream of the data, else the data
  } cases[] = {
      {"-e", "<&- >.out 2>.err", 2, in_closed, "", false},
      {"-d", "<&- >.out 2>.err", 2, in_closed, "", false},
      {"-t", "<&- >.out 2>.err", 2, in_closed, "", false},
      {"-l", "<&- >.out 2>.err", 2, in_closed, "", false},
      {"e - back", "<&- >.out 2>.err", 2, in_closed, "", false},
      {"d - back", "<&- >.out 2>.err", 2, in_closed, "", false},
      {"-d s.ld -o back", "<&- >.out 2>.err", 0, "", "back", false},
      {"d s.ld back", "<&- >.out 2>.err", 0, "", "back", false},
      {"-d", "<s.ld >&- 2>.err", 6, out_closed, "", false},
      {"-dc s.ld", ">&- 2>.err", 6, out_closed, "", false},
      {"-e", "<s >&- 2>.err", 6, out_closed, "", false},
      {"d s.ld -", ">&- 2>.err", 6, params + out_closed, "", false},
      {"e s -", ">&- 2>.err", 6, params + out_closed, "", false},
      // The report lines that scripts read have nowhere to go: no run.
      {"d s.ld back", ">&- 2>.err", 6, lines_closed, "", false},
      {"e s back", ">&- 2>.err", 6, lines_closed, "", false},
      {"-l s.ld", ">&- 2>.err", 6, lines_closed, "", false},
      {"--help", ">&- 2>.err", 6, lines_closed, "", false},
      {"-d s.ld -o back", ">&- 2>.err", 0, "", "back", false},
      {"-e s -o back", ">&- 2>.err", 0, "", "back", true},
      {"-d s.ld -o back", "</dev/null 2>&-", 0, "", "back", false},
      {"-dc s.ld", "</dev/null >.out 2>&-", 0, "", ".out", false},
      {"-e", "<s >.out 2>&-", 0, "", ".out", true},
      {"e s back", "</dev/null >.out 2>&-", 0, "", "back", true},
      {"d s.ld back", "</dev/null >.out 2>&-", 0, "", "back", false},
      // A failure says nothing; its status still tells.
      {"-d nope.ld", "</dev/null >.out 2>&-", 2, "", "", false},
      // With the data on standard output, the report lines go to standard
      // error, and cannot be written there.
      {"e s -", "</dev/null >.out 2>&-", 6, "", "", false},
  };
  for (auto& k : cases) {
    const std::string where = k.args + " " + k.io;
    scratch t;
    fs::copy_file(made / "s", t / "s");
    fs::copy_file(made / "s.ld", t / "s.ld");
    EXPECT_EQ(sh("cd " + quote(t.dir) + " && " + bin() + " " + k.args + " " + k.io), k.status) << where;
    EXPECT_EQ(slurp(t / ".err"), k.err) << where;
    EXPECT_TRUE(slurp(t / "s") == data) << where;
    EXPECT_EQ(slurp(t / "s.ld"), stream) << where;
    for (auto& e : fs::directory_iterator(t.dir)) {
      const std::string name = e.path().filename().string();
      const bool expected = name == "s" || name == "s.ld" || name == ".err" || name == ".out" || name == k.made;
      EXPECT_TRUE(expected) << where << ": left " << name;
    }
    if (k.made.empty()) continue;
    std::string held = slurp(t / k.made);
    if (k.made_stream) {
      spit(t / "check.ld", held);
      ASSERT_EQ(sh(bin() + " -d -c " + quote(t / "check.ld") + " >" + quote(t / "check")), 0) << where;
      held = slurp(t / "check");
    }
    EXPECT_TRUE(held == data) << where << ": " << k.made << " does not hold the data";
  }
}

TEST(safety, foreign_inputs_are_named) {
  scratch t;
  std::string data = mixed_data();
  spit(t / "in", data);
  struct {
    const char* tool;  // needed to make the input, or null
    std::string make;
    std::string says;
  } refused[] = {
      {"zstd", "zstd -q -c in > x", "it starts like a zstd frame (decompress it first)"},
      {"xz", "xz -c in > x", "it starts like an xz stream (decompress it first)"},
      {"bzip2", "bzip2 -c in > x", "it starts like a bzip2 stream (decompress it first)"},
      {"gzip", "gzip -c in > x", "it starts like a gzip stream (decompress it first)"},
      {"zip", "zip -q - in > x", "it starts like a zip archive (extract it first)"},
      {"tar", "tar cf x in", "it starts like a tar archive, which needs no decoding"},
      {nullptr, "printf 'hello\\n' > x", "it starts like text"},
      {nullptr, "cp " + bin() + " x", "it starts like an ELF executable"},
      {nullptr, "printf 'd\\0\\0\\0' > x", "its header holds a window or chunk length that no encoder writes"},
  };
  for (auto& k : refused) {
    if (k.tool && !have(k.tool)) continue;
    ASSERT_EQ(sh("cd " + quote(t.dir) + " && " + k.make), 0) << k.make;
    cli_result r = t.run({"d", (t / "x").string(), (t / "out").string()});
    EXPECT_EQ(r.status, 5) << k.make;
    EXPECT_EQ(r.err, "longdup: " + (t / "x").string() + ": not a longdup stream: " + k.says + "\n") << k.make;
    EXPECT_FALSE(fs::exists(t / "out"));
    // The same from a pipe.
    EXPECT_EQ(sh(bin() + " d - - <" + quote(t / "x") + " >/dev/null 2>/dev/null"), 5) << k.make;
  }

  // gzip's first four bytes are a header an encoder can write (avglen
  // 35615, window 8 MiB): such a stream decodes, without a word, when what
  // follows is no gzip member.
  ASSERT_EQ(t.run({"e", (t / "in").string(), (t / "gz.ld").string(), "35615", "16", "8"}).status, 0);
  EXPECT_EQ(slurp(t / "gz.ld").substr(0, 4), std::string("\x1F\x8B\x08\x00", 4));
  cli_result d = t.run({"d", (t / "gz.ld").string(), (t / "back").string()});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(slurp(t / "back"), data);
  EXPECT_EQ(d.err, "");
  // An input that continues such a header into a gzip member would make a
  // stream that decoders refuse: the encoder says which parameter to change.
  if (!have("gzip")) return;
  ASSERT_EQ(sh("cd " + quote(t.dir) + " && gzip -n -c in | tail -c +5 > member"), 0);
  cli_result e = t.run({"e", (t / "member").string(), (t / "member.ld").string(), "35615", "16", "8"});
  EXPECT_EQ(e.status, 4);
  EXPECT_EQ(e.err, "longdup: avglen: 35615 with a window of 8 MiB writes a stream that starts like a gzip "
                   "member, which decoders refuse; choose another avglen\n");
  EXPECT_FALSE(fs::exists(t / "member.ld"));
}

// A first argument with a dash starts the option form, never a mode word:
// -e and -d take FILEs, and anything unknown is refused before a file is
// touched.
TEST(safety, a_dash_is_an_option_never_a_mode) {
  scratch t;
  std::string data = mixed_data();
  spit(t / "in", data);
  ASSERT_EQ(t.run({"-e", (t / "in").string()}).status, 0);
  for (std::string opt : {"-d", "--decode"}) {
    cli_result r = t.run({opt, (t / "in.ld").string(), "-o", (t / "x.out").string()});
    EXPECT_EQ(r.status, 0) << opt;
    EXPECT_EQ(slurp(t / "x.out"), data) << opt;
    fs::remove(t / "x.out");
  }
  cli_result help = t.run({"--help", (t / "in").string(), (t / "y").string()});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("longdup: remove long-range repeats", 0), 0u);
  EXPECT_FALSE(fs::exists(t / "y"));
  EXPECT_EQ(t.run({"-V", "x", "y"}).out.rfind("longdup ", 0), 0u);
  const std::string unknown = ": unknown option; the mode is -e (encode), -d (decode), -l (list) or -t (test), "
                              "and longdup --help lists the options\n";
  struct {
    std::string opt;
    std::string says;
  } cases[] = {
      {"-x", "longdup: -x" + unknown},
      {"--encode=1", "longdup: --encode=1: takes no value\n"},
      {"-dx", "longdup: -dx" + unknown},
      // A lone dash is standard input, and no mode was given.
      {"-", "longdup: mode: none given; add -e to encode, -d to decode, -l to list or -t to test\n"},
  };
  for (auto& k : cases) {
    cli_result r = t.run({k.opt, (t / "in").string(), (t / "z").string()});
    EXPECT_EQ(r.status, 1) << k.opt;
    EXPECT_EQ(r.err, k.says) << k.opt;
    EXPECT_FALSE(fs::exists(t / "z")) << k.opt;
    EXPECT_FALSE(fs::exists(t / "z.ld")) << k.opt;
  }
}

TEST(safety, a_terminal_is_not_a_stream) {
  if (!have("script")) GTEST_SKIP() << "script(1) is not installed";
  scratch t;
  const std::string out = quote(t / "out");
  for (std::string args : {"e - " + out, "d - " + out, "-e -o " + out, "-d -o " + out, std::string("-l"),
                           std::string("-t")}) {
    // script gives the command a pseudo-terminal as its standard input.
    std::string cmd = "script -qec " + quote(bin() + " " + args) + " /dev/null </dev/null >" + quote(t / "tty");
    EXPECT_EQ(sh(cmd), 2) << args;
    EXPECT_NE(slurp(t / "tty").find("longdup: (stdin): is a terminal"), std::string::npos) << slurp(t / "tty");
    EXPECT_FALSE(fs::exists(t / "out"));
  }
}

// Without write permission in OUTPUT's directory there is no temporary, and
// without one a failed run could not leave an existing OUTPUT as it was:
// the run is refused before it reads a byte, and the message shows how to
// write the file directly, through standard output.
TEST(safety, a_directory_without_write_permission_is_refused) {
  if (geteuid() != 0 || !have("setpriv")) GTEST_SKIP() << "needs root and setpriv to act as another user";
  scratch t;
  spit(t / "in", mixed_data());
  spit(t / "bad.ld", std::string("d\0\0\0", 4));
  fs::create_directory(t / "ro");
  spit(t / "ro" / "f", precious);
  spit(t / "ro" / "-x", mixed_data());
  spit(t / "ro" / "-x.ld", precious);
  fs::permissions(t.dir, fs::perms(0755));
  fs::permissions(t / "ro" / "f", fs::perms(0666));
  fs::permissions(t / "ro" / "-x.ld", fs::perms(0666));
  fs::permissions(t / "ro", fs::perms(0555));
  // The other user runs a copy of the program in the scratch directory: the
  // build tree may lie in a directory only its owner can enter.
  fs::copy_file(LONGDUP_BIN, t / "longdup");
  const std::string exe = quote(t / "longdup");
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string as_nobody = nobody + exe;
  const std::string f = quote(t / "ro/f");
  const std::string kept =
      ": cannot make a temporary file in its directory (Permission denied), without which a "
      "failed run could not leave it as it was; to write it directly: ";
  struct {
    const char* name;
    std::string cmd;
    std::string says;  // how the line goes on after the output's name
  } cases[] = {
      {"encode", as_nobody + " e " + quote(t / "in") + " " + f, kept + "longdup e " + (t / "in").string() + " - > " + (t / "ro/f").string()},
      // The numbers typed, which the offered command must keep.
      {"encode with numbers", as_nobody + " e " + quote(t / "in") + " " + f + " 50 16",
       kept + "longdup e " + (t / "in").string() + " - 50 16 > " + (t / "ro/f").string()},
      {"corrupt input", as_nobody + " d " + quote(t / "bad.ld") + " " + f,
       kept + "longdup d " + (t / "bad.ld").string() + " - > " + (t / "ro/f").string()},
      // An input without end: only a refusal before the first read returns.
      {"endless input", as_nobody + " e /dev/zero " + f, kept + "longdup e /dev/zero - > " + (t / "ro/f").string()},
      {"new file", as_nobody + " e " + quote(t / "in") + " " + quote(t / "ro/new"),
       ": cannot make a temporary file in its directory (Permission denied), without which a failed run would "
       "leave a partial file behind; to write it directly: longdup e " + (t / "in").string() + " - > " +
           (t / "ro/new").string()},
      // The options that shape the stream are kept, and a name that starts
      // with a dash is not taken for an option.
      {"option form, a name with a dash",
       "cd " + quote(t / "ro") + " && " + as_nobody + " -e -f --avglen=50 --no-check -- -x",
       kept + "longdup -e --avglen=50 --no-check -c ./-x > ./-x.ld"},
  };
  for (auto& k : cases) {
    EXPECT_EQ(sh(k.cmd + " >/dev/null 2>" + quote(t / "err")), 3) << k.name;
    std::string err = slurp(t / "err");
    EXPECT_EQ(err.substr(err.find(": cannot make")), k.says + "\n") << k.name;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(slurp(t / "ro/f"), precious) << k.name;
    EXPECT_EQ(slurp(t / "ro/-x.ld"), precious) << k.name;
    EXPECT_FALSE(fs::exists(t / "ro/new")) << k.name;
  }
  // What the message offers works.
  EXPECT_EQ(sh(as_nobody + " e " + quote(t / "in") + " - > " + f + " 2>/dev/null"), 0);
  ASSERT_EQ(t.run({"d", (t / "ro/f").string(), (t / "back").string()}).status, 0);
  EXPECT_EQ(slurp(t / "back"), mixed_data());
  // So does the option form's, run as offered, with its parameters: a
  // plain stream with avglen 50.
  const std::string offered = "longdup -e --avglen=50 --no-check -c ./-x > ./-x.ld";
  const std::string run = exe + offered.substr(std::strlen("longdup"));
  ASSERT_EQ(sh("cd " + quote(t / "ro") + " && " + nobody + "sh -c " + quote(run) + " 2>/dev/null"), 0);
  EXPECT_EQ(slurp(t / "ro/-x.ld").substr(0, 4), std::string("\x32\x00\x00\x0c", 4));
  ASSERT_EQ(t.run({"d", (t / "ro/-x.ld").string(), (t / "back").string()}).status, 0);
  EXPECT_EQ(slurp(t / "back"), mixed_data());
}

}  // namespace
}  // namespace longdup::test
