// Memory follows the output in address space too: under a tight limit on
// it, a short stream decodes whatever window it was encoded with, and a run
// that does need more says how much it asked for and what lowers it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "../support/sanitizer.h"

namespace longdup::test {
namespace {

// 128 MiB of address space, less than a fifth of the default window.
cli_result run_limited(const scratch& t, const std::vector<std::string>& args) {
  std::string cmd = "ulimit -v 131072; exec " + quote(LONGDUP_BIN);
  for (const std::string& a : args) cmd.append(" ").append(quote(a));
  cmd.append(" </dev/null >").append(quote(t / ".stdout")).append(" 2>").append(quote(t / ".stderr"));
  int raw = std::system(("sh -c " + quote(cmd)).c_str());
  cli_result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = slurp(t / ".stdout");
  r.err = slurp(t / ".stderr");
  return r;
}

std::string random_text(std::size_t n) {
  std::string s(n, '\0');
  uint64_t x = 88172645463325252u;
  for (char& ch : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    ch = static_cast<char>(x >> 56);
  }
  return s;
}

TEST(memory_limit, short_stream_under_the_largest_window_decodes) {
  if (under_asan) GTEST_SKIP() << "the sanitizer's shadow memory cannot live under the limit";
  scratch t;
  std::string plain = random_text(1000000);
  spit(t / "plain", plain);
  cli_result e = t.run({"e", (t / "plain").string(), (t / "big.ld").string(), "100", "16", "4095"});
  ASSERT_EQ(e.status, 0) << e.err;
  cli_result d = run_limited(t, {"d", (t / "big.ld").string(), (t / "out").string()});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(slurp(t / "out") == plain);
}

// Zeros are cut only by the length cap: one literal chunk of 65535 zeros,
// then copies of it, four bytes each, so a small stream decodes to 200 MB.
std::string expanding_stream() {
  std::string s("\x64\0\xFF\x0F", 4);  // avglen 100, window 4095 MiB
  s += std::string(65535, '\0');
  s += std::string("\xEF\x4D\xB6\x00\xFF\xFF\x00\x00", 8);
  for (int i = 0; i < 3050; i++) s += "\xEF\x4D\xB6\x02";
  return s;
}

TEST(memory_limit, runs_that_need_more_say_how_much_and_what_lowers_it) {
  if (under_asan) GTEST_SKIP() << "the sanitizer's shadow memory cannot live under the limit";
  scratch t;
  spit(t / "plain", random_text(100000));
  spit(t / "expands.ld", expanding_stream());
  struct {
    std::vector<std::string> args;
    std::string line;  // a pattern
  } cases[] = {
      {{"e", (t / "plain").string(), (t / "out").string(), "100", "4000"},
       "longdup: index size: out of memory for the index table: 4000 MiB asked for; a smaller INDEX_MIB "
       "lowers it\n"},
      {{"d", (t / "expands.ld").string(), (t / "out").string()},
       "longdup: .*expands\\.ld: out of memory for the history ring: (33|34|36|40|48|64|96|160) MiB asked "
       "for; it grows up to the stream's window of 4095 MiB, which a smaller WINDOW_MIB when encoding "
       "lowers; the address space is limited to 128 MiB \\(ulimit -v\\), and a history kept in a file maps "
       "[0-9]+ MiB of it besides the program: raise the limit to restore this stream\n"},
  };
  for (auto& k : cases) {
    cli_result r = run_limited(t, k.args);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(k.line))) << r.err;
    EXPECT_FALSE(fs::exists(t / "out")) << r.err;
  }
}

// Through a pipe the history goes to a file of its own, whose mapping the
// limit refuses as well; the line names the address space to raise the limit
// to, which a restorer can do (unlike the stream's window), and with the
// limit raised that far the restore works.
TEST(memory_limit, a_restore_under_the_limit_it_names_works) {
  if (under_asan) GTEST_SKIP() << "the sanitizer's shadow memory cannot live under the limit";
  scratch t;
  spit(t / "expands.ld", expanding_stream());
  const std::string restore = quote(LONGDUP_BIN) + " d " + quote(t / "expands.ld") + " - 2>" + quote(t / "err");
  EXPECT_EQ(sh("(ulimit -v 131072; " + restore + " >/dev/null)"), 7);
  const std::string err = slurp(t / "err");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("limited to 128 MiB \\(ulimit -v\\), and a history kept in a "
                                                   "file maps ([0-9]+) MiB of it besides the program: raise the limit")))
      << err;
  const std::string raised = std::to_string((std::stol(m[1]) + 128) * 1024);
  ASSERT_EQ(sh("(ulimit -v " + raised + "; " + restore + " | cksum >" + quote(t / "got") + ")"), 0);
  EXPECT_EQ(slurp(t / "err").find("out of memory"), std::string::npos) << slurp(t / "err");
  ASSERT_EQ(sh(restore + " | cksum >" + quote(t / "want")), 0);
  EXPECT_EQ(slurp(t / "got"), slurp(t / "want"));
}

// Under a limit on address space that keeps the history out of a file, -l
// shows what a restore then takes, the history in memory, and names the
// limit that lets it use the file; under that limit -l shows the file's
// figures, and a restore does map its history file.
TEST(memory_limit, list_names_the_limit_a_restore_needs) {
  if (under_asan) GTEST_SKIP() << "the sanitizer's shadow memory cannot live under the limit";
  scratch t;
  spit(t / "expands.ld", expanding_stream());
  const std::string list = quote(LONGDUP_BIN) + " -l " + quote(t / "expands.ld") + " >" + quote(t / "out") + " 2>" +
                           quote(t / "err");
  const std::string row = "(?:.*\n)? *[0-9.]+ KiB +- +- +none +100 +4095 MiB +([0-9.]+ [KMG]iB) +([0-9.]+ [KMG]iB)  .*\n";
  ASSERT_EQ(sh("ulimit -v 131072; " + list), 0) << slurp(t / "err");
  std::smatch m;
  const std::string err = slurp(t / "err");
  ASSERT_TRUE(std::regex_match(
      err, m,
      std::regex("longdup: .*expands\\.ld: warning: the address space is limited to 128 MiB \\(ulimit -v\\), below "
                 "the [0-9]+ MiB a restore takes with its history in a file: it keeps the history in memory instead, "
                 "as shown, and fails once that outgrows the limit; ulimit -v ([0-9]+) lets it use the file\n")))
      << err;
  const std::string needed = m[1];
  std::string out = slurp(t / "out");
  ASSERT_TRUE(std::regex_match(out, m, std::regex(row))) << out;
  EXPECT_EQ(m[1], "4.10 GiB");
  EXPECT_EQ(m[2], "4.10 GiB");

  ASSERT_EQ(sh("ulimit -v " + needed + "; " + list), 0) << slurp(t / "err");
  EXPECT_EQ(slurp(t / "err"), "");
  out = slurp(t / "out");
  ASSERT_TRUE(std::regex_match(out, m, std::regex(row))) << out;
  EXPECT_EQ(m[1], "108 MiB");

  // The restore waits on its FIFO with the history file mapped, then
  // restores the stream.
  const std::string fifo = quote(t / "fifo");
  const std::string pid_file = quote(t / "pid");
  const std::string restore =
      "rm -f " + fifo + "; mkfifo " + fifo + "; sh -c " +
      quote("echo $$ >" + pid_file + "; ulimit -v " + needed + "; exec " + quote(LONGDUP_BIN) + " -dc " + fifo) + " 2>" +
      quote(t / "err") + " | cksum >" + quote(t / "got") + " & exec 3>" + fifo + "; pid=$(cat " + pid_file +
      "); head -c 70000 " + quote(t / "expands.ld") + " >&3; until grep -q '(deleted)' /proc/$pid/maps || ! kill -0 " +
      "$pid; do sleep 0.02; done; grep -c '(deleted)' /proc/$pid/maps >" + quote(t / "mapped") + "; tail -c +70001 " +
      quote(t / "expands.ld") + " >&3; exec 3>&-; wait";
  ASSERT_EQ(sh(restore), 0) << slurp(t / "err");
  EXPECT_NE(slurp(t / "mapped"), "") << "the history file is not mapped";
  EXPECT_NE(slurp(t / "mapped"), "0\n") << "the history file is not mapped";
  EXPECT_EQ(slurp(t / "err"), "");
  ASSERT_EQ(sh(quote(LONGDUP_BIN) + " -dc " + quote(t / "expands.ld") + " | cksum >" + quote(t / "want")), 0);
  EXPECT_EQ(slurp(t / "got"), slurp(t / "want"));
}

}  // namespace
}  // namespace longdup::test
