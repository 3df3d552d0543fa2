// Conventions of a Unix filter: standard streams, help, version, refusing a
// terminal, the warning for a costly window, and the progress line.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <sstream>

#include "../support/sanitizer.h"
#include "cli_harness.h"
#include "longdup/longdup.h"

namespace longdup::test {
namespace {

std::string sample() {
  std::string s;
  for (int i = 0; i < 250000; i++) s += static_cast<char>((i * 40503u) >> 7);
  return s + s + s;
}

TEST(unix, standard_streams_round_trip_and_reports_go_to_stderr) {
  scratch t;
  std::string data = sample();
  spit(t / "in", data);
  std::string bin = quote(LONGDUP_BIN);
  // Through pipes, so that no input size is known and reads come in pieces.
  std::string cmd = "cat " + quote(t / "in") + " | " + bin + " e - - 2>" + quote(t / "e.err") +
                    " | " + bin + " d - - 2>" + quote(t / "d.err") + " | cat >" + quote(t / "out");
  ASSERT_EQ(sh(cmd), 0) << slurp(t / "e.err") << slurp(t / "d.err");
  EXPECT_EQ(slurp(t / "out"), data);
  std::string e_err = slurp(t / "e.err");
  EXPECT_EQ(e_err.rfind("fma_args1[] = { 100, 256, 1024, };\nsizeof(this)=", 0), 0u) << e_err;
  EXPECT_NE(e_err.find("\nsum=750000 x="), std::string::npos) << e_err;

  // A file to standard output keeps the reports off the data too.
  cli_result r = t.run({"e", (t / "in").string(), "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 4), std::string("\x64\x00\x00\x04", 4));
  EXPECT_EQ(r.err.rfind("fma_args1[]", 0), 0u);
}

// Inputs and outputs of many 1 MiB slabs, so that the reading and writing
// threads cycle through theirs: file to file, to a pipe, and from a pipe
// (no read-ahead there), and every way restores the same bytes.
TEST(unix, large_files_through_the_io_threads) {
  scratch t;
  std::string block;
  uint32_t x = 12345;
  for (int i = 0; i < 3 << 20; i++) {
    x = x * 1103515245u + 12345u;
    block += static_cast<char>(x >> 23);
  }
  std::string data = block + block.substr(1000) + block;  // repeats far apart, one shifted
  data[5 << 20] ^= 1;
  spit(t / "in", data);
  std::string bin = quote(LONGDUP_BIN), in = quote(t / "in");
  // An index of 64 MiB is large enough for huge pages and the page thread.
  ASSERT_EQ(sh(bin + " e " + in + " " + quote(t / "a.ld") + " 100 64 > /dev/null"), 0);
  ASSERT_EQ(sh(bin + " e " + in + " - 100 64 2>/dev/null | cat > " + quote(t / "b.ld")), 0);
  EXPECT_EQ(slurp(t / "a.ld"), slurp(t / "b.ld"));
  EXPECT_LT(slurp(t / "a.ld").size(), data.size() / 2);
  ASSERT_EQ(sh(bin + " d " + quote(t / "a.ld") + " " + quote(t / "a.out") + " > /dev/null"), 0);
  ASSERT_EQ(sh("cat " + quote(t / "a.ld") + " | " + bin + " d - - 2>/dev/null | cat > " + quote(t / "b.out")), 0);
  EXPECT_TRUE(slurp(t / "a.out") == data);
  EXPECT_TRUE(slurp(t / "b.out") == data);
}

TEST(unix, help_version_and_usage_hint) {
  scratch t;
  for (std::string flag : {"--help", "-h"}) {
    cli_result r = t.run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: longdup e INPUT OUTPUT"), std::string::npos);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  cli_result v = t.run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("longdup ") + longdup::version() + "\n");
  // One line, nothing on standard output, and the option form's command
  // for what was typed.
  struct {
    std::vector<std::string> args;
    std::string shows;
  } few[] = {
      {{}, "longdup -e < IN > IN.ld"},
      {{"e"}, "longdup -e FILE (writes FILE.ld)"},
      {{"e", "x"}, "longdup -e x (writes x.ld)"},
      {{"big.tar"}, "longdup -e big.tar (writes big.tar.ld)"},
      {{"disk.img.ld"}, "longdup -d disk.img.ld (writes disk.img)"},
      {{"d", "a b"}, "longdup -d 'a b' -o OUTPUT"},
  };
  for (auto& k : few) {
    cli_result r = t.run(k.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("usage: longdup ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(k.shows), std::string::npos) << r.err;
  }
}

// Both forms, the option form first; every option the help lists is one the
// program takes (shell completion reads the list from here), one a line;
// and the limits of -t are said plainly.
TEST(unix, help_lists_both_forms_and_every_option) {
  scratch t;
  const std::string help = t.run({"--help"}).out;
  const std::size_t options_form = help.find("usage: longdup -e [OPTIONS] [FILE...]");
  const std::size_t positional_form = help.find("usage: longdup e INPUT OUTPUT");
  ASSERT_NE(options_form, std::string::npos);
  ASSERT_NE(positional_form, std::string::npos);
  EXPECT_LT(options_form, positional_form);
  EXPECT_NE(help.find("A plain stream (--no-check, or the original form below)\nhas neither"), std::string::npos);
  std::istringstream in(help.substr(help.find("\nOptions:\n") + 10));
  int listed = 0;
  for (std::string line; std::getline(in, line) && !line.empty();) {
    ASSERT_EQ(line.rfind("  -", 0), 0u) << line;
    std::istringstream words(line);
    for (std::string word; words >> word && word[0] == '-';) {
      if (word.back() == ',') word.pop_back();
      std::vector<std::string> args = {word};
      if (word == "-o") args.push_back((t / "o").string());
      if (word == "-M") args.push_back("64M");
      if (word == "-T") args.push_back("2");
      if (word == "FILE") continue;
      if (word.find('=') != std::string::npos) args = {word.substr(0, word.find('=') + 1) + "1"};
      if (word == "--") continue;
      // Read before -h ends the reading: an unknown one is refused first.
      args.push_back("-h");
      cli_result r = t.run(args);
      EXPECT_EQ(r.status, 0) << word << ": " << r.err;
      listed++;
    }
  }
  EXPECT_GE(listed, 20) << "the option list was not read:\n" << help;
  // Its numbers are filled in: a mark left over would show as written.
  EXPECT_EQ(help.find('{'), std::string::npos) << help;
  std::istringstream all(help);
  for (std::string line; std::getline(all, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(unix, costly_window_is_announced_and_the_run_goes_on) {
  scratch t;
  spit(t / "in", "abc");
  cli_result big = t.run({"e", (t / "in").string(), (t / "out").string(), "100", "256", "4095"});
  EXPECT_EQ(big.status, 0);
  EXPECT_NE(big.err.find("longdup: window size: 4095 MiB costs 1366 index sweep steps"),
            std::string::npos) << big.err;
  EXPECT_NE(big.err.find("3072 MiB or less keeps it to 2"), std::string::npos) << big.err;
  // --help quotes the same figure for the default index.
  EXPECT_NE(t.run({"--help"}).out.find("(1366 per 100-byte chunk at 4095 MiB"), std::string::npos);
  cli_result fine = t.run({"e", (t / "in").string(), (t / "out").string(), "100", "256", "3072"});
  EXPECT_EQ(fine.err, "");
  // With a small index the sweep stays cheap even at the widest window.
  cli_result small = t.run({"e", (t / "in").string(), (t / "out").string(), "100", "1", "4095"});
  EXPECT_EQ(small.err, "");
}

// A restore through a pipe whose history -M keeps out of memory keeps it
// in an unlinked file of its own, where LONGDUP_TMPDIR says: repeats
// further back than the decoder's ring (8 MiB) come out of that file,
// blocks a window back are given back to the disk, and nothing is left in
// the directory. Where the file cannot be mapped (under a limit on address
// space), the history is kept in memory; the bytes are the same, and so
// they are with the history in memory by choice.
TEST(unix, a_pipe_restore_keeps_its_history_in_a_file_of_its_own) {
  scratch t;
  std::string block(10 << 20, '\0');
  uint32_t x = 99;
  for (char& c : block) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  std::string data;
  for (int i = 0; i < 6; i++) {
    block[static_cast<std::size_t>(i) * 1000003 % block.size()] ^= 1;
    data += block;  // copies 10 to 50 MiB back: past the ring, within the window
  }
  spit(t / "in", data);
  const std::string bin = quote(LONGDUP_BIN);
  ASSERT_EQ(sh(bin + " e " + quote(t / "in") + " " + quote(t / "in.ld") + " 100 64 64 >/dev/null"), 0);
  ASSERT_LT(fs::file_size(t / "in.ld"), data.size() / 4);
  fs::create_directory(t / "tmp");
  // The mapping of a 64 MiB window's file takes 1.6 GiB of address space;
  // the history in memory, 64 MiB.
  std::vector<std::string> limits = {"--memory=64M", ""};
  if (!under_asan) limits.push_back("ulimit -v 600000; --memory=64M");
  for (const std::string& limit : limits) {
    const std::size_t at = limit.find("--");
    const std::string cmd = limit.substr(0, at) + "LONGDUP_TMPDIR=" + quote(t / "tmp") + " " + bin + " -dc " +
                            (at == std::string::npos ? "" : limit.substr(at)) + " " + quote(t / "in.ld") + " 2>" +
                            quote(t / "err") + " | cat > " + quote(t / "back");
    ASSERT_EQ(sh(cmd), 0) << limit << slurp(t / "err");
    EXPECT_TRUE(slurp(t / "back") == data) << limit;
  }
  EXPECT_TRUE(fs::is_empty(t / "tmp"));
}

bool on_tmpfs(const fs::path& dir) {
  struct statfs s;
  return statfs(dir.c_str(), &s) == 0 && s.f_type == TMPFS_MAGIC;
}

// Where the history file lies, as the manual says, for a restore whose
// history -M keeps out of memory: LONGDUP_TMPDIR, else TMPDIR unless unset
// or a tmpfs, else /var/tmp. A LONGDUP_TMPDIR where none can be made is
// said once, however many files are restored, with the directory taken
// instead; the restore goes on.
TEST(unix, the_history_file_lies_where_the_manual_says) {
  scratch t;
  spit(t / "plain", sample());
  ASSERT_EQ(t.run({"-e", (t / "plain").string()}).status, 0);
  fs::create_directory(t / "chosen");
  fs::create_directory(t / "tmp");
  const std::string tmp = on_tmpfs(t / "tmp") ? "/var/tmp" : (t / "tmp").string();
  const std::string missing = (t / "missing").string();
  const std::string warning = "longdup: LONGDUP_TMPDIR: warning: no history file can be made in " + missing +
                              " (No such file or directory); a restore through a pipe keeps its history in " + tmp +
                              " instead\n";
  struct {
    std::string env;
    std::string dir;  // where the history file is
    std::string err;
  } cases[] = {
      {"", "/var/tmp", ""},
      {"TMPDIR=" + quote(t / "tmp"), tmp, ""},
      {"TMPDIR=" + quote(t / "tmp") + " LONGDUP_TMPDIR=" + quote(t / "chosen"), (t / "chosen").string(), ""},
      {"TMPDIR=" + quote(t / "tmp") + " LONGDUP_TMPDIR=" + quote(missing), tmp, warning},
  };
  const std::string fifo = quote(t / "fifo");
  const std::string stream = quote(t / "plain.ld");
  for (auto& k : cases) {
    // The file is made once the stream's header is read: the restore waits
    // on its FIFO for the stream's end while its descriptors are looked at,
    // then restores the stream twice.
    const std::string cmd = "rm -f " + fifo + "; mkfifo " + fifo + "; env -u TMPDIR -u LONGDUP_TMPDIR " + k.env + " " +
                            quote(LONGDUP_BIN) + " -dc --memory=128M " + fifo + " " + stream + " 2>" + quote(t / "err") +
                            " >" + quote(t / "back") + " & pid=$!; exec 3>" + fifo + "; cat " + stream +
                            " >&3; until ls -l /proc/$pid/fd | grep -q '(deleted)' || ! kill -0 $pid; do sleep 0.02; "
                            "done; for fd in /proc/$pid/fd/*; do readlink $fd; done | sed -n 's,/[^/]*(deleted)$,,p' >" +
                            quote(t / "where") + "; exec 3>&-; wait $pid";
    ASSERT_EQ(sh(cmd), 0) << k.env << slurp(t / "err");
    EXPECT_EQ(slurp(t / "where"), k.dir + "\n") << k.env;
    EXPECT_EQ(slurp(t / "err"), k.err) << k.env;
    EXPECT_TRUE(slurp(t / "back") == sample() + sample()) << k.env;
  }
  EXPECT_TRUE(fs::is_empty(t / "chosen"));
  EXPECT_TRUE(fs::is_empty(t / "tmp"));
}

bool have_script() { return sh("command -v script >/dev/null") == 0; }

TEST(unix, encoded_data_is_never_written_to_a_terminal) {
  if (!have_script()) GTEST_SKIP() << "script(1) is not installed";
  scratch t;
  spit(t / "in", "abc");
  // script gives the command a terminal as its standard output.
  std::string cmd = "script -qec " + quote(quote(LONGDUP_BIN) + " e " + quote(t / "in") + " -") +
                    " /dev/null >" + quote(t / "tty");
  EXPECT_EQ(sh(cmd), 3);
  EXPECT_NE(slurp(t / "tty").find("longdup: (stdout): refusing to write encoded data to a terminal"),
            std::string::npos) << slurp(t / "tty");
}

TEST(unix, progress_line_on_a_terminal_is_drawn_and_erased) {
  if (!have_script()) GTEST_SKIP() << "script(1) is not installed";
  scratch t;
  // A slow producer keeps the run going for about two seconds.
  std::string slow = "for i in 1 2 3 4 5 6 7 8; do head -c 1000000 /dev/urandom; sleep 0.3; done";
  std::string inner = "(" + slow + ") | " + quote(LONGDUP_BIN) + " e - " + quote(t / "out") + " 100 8 8";
  std::string cmd = "script -qec " + quote(inner) + " /dev/null >" + quote(t / "tty");
  ASSERT_EQ(sh(cmd), 0) << slurp(t / "tty");
  std::string tty = slurp(t / "tty");
  EXPECT_NE(tty.find("\rlongdup: "), std::string::npos) << tty;
  EXPECT_NE(tty.find("B/s, output "), std::string::npos) << tty;
  EXPECT_NE(tty.find("\r\033[K"), std::string::npos) << "the line is erased at the end";
  EXPECT_NE(tty.find("sum=8000000 x="), std::string::npos);

  // Decoding into a file, where the decoder writes the file itself: the
  // output counts all the same (it read 0.0% throughout).
  std::string feed = "for i in 0 1 2 3 4 5 6 7; do dd if=" + quote(t / "out") +
                     " bs=1000000 skip=$i count=1 2>/dev/null; sleep 0.3; done";
  inner = "(" + feed + ") | " + quote(LONGDUP_BIN) + " d - " + quote(t / "back");
  ASSERT_EQ(sh("script -qec " + quote(inner) + " /dev/null >" + quote(t / "tty")), 0) << slurp(t / "tty");
  tty = slurp(t / "tty");
  EXPECT_NE(tty.find("% of input"), std::string::npos) << tty;
  EXPECT_EQ(tty.find("output 0.0% of input"), std::string::npos) << tty;

  // --no-progress keeps the line off the terminal; the summary line stays.
  inner = "(" + slow + ") | " + quote(LONGDUP_BIN) + " -e --no-progress --index=8M --window=8M -o " + quote(t / "q.ld");
  ASSERT_EQ(sh("script -qec " + quote(inner) + " /dev/null >" + quote(t / "tty")), 0) << slurp(t / "tty");
  tty = slurp(t / "tty");
  EXPECT_EQ(tty.find("\rlongdup: "), std::string::npos) << tty;
  EXPECT_EQ(tty.rfind("(stdin): 8.00 MB -> ", 0), 0u) << tty;

  // Not a terminal: nothing of the sort.
  cli_result r = t.run({"e", (t / "out").string(), (t / "out2").string()});
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace longdup::test
