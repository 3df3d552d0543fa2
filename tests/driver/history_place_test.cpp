// Where a restore through a pipe keeps its history: the rule that weighs
// the window against -M and the memory the machine and the cgroup leave,
// what is read of them, and what the program does with it.
#include "driver/history_place.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "cli_harness.h"

namespace longdup::test {
namespace {

constexpr uint64_t mib = uint64_t{1} << 20, gib = uint64_t{1} << 30;

TEST(history_place, memory_is_chosen_within_the_cap_and_three_quarters_of_the_room) {
  struct {
    uint64_t need, cap;
    memory_room room;
    bool in_memory;
    std::string reason;  // a part of it
    std::string raise;   // what limit_to_raise says, where no file can be had
  } cases[] = {
      {3 * gib, 0, {24 * gib, false}, true, "within three quarters of the 24.0 GiB available (MemAvailable)", ""},
      // Three quarters exactly, and a byte less of room.
      {3 * gib, 0, {4 * gib, false}, true, "within three quarters", ""},
      {3 * gib, 0, {4 * gib - 4, false}, false, "more than three quarters of the 4.00 GiB available", ""},
      // A small room keeps 64 MiB back, more than its quarter.
      {36 * mib, 0, {100 * mib, false}, true, "", ""},
      {37 * mib, 0, {100 * mib, false}, false, "", ""},
      {3 * gib, 128 * mib, {24 * gib, false}, false, "3.00 GiB in memory is above --memory=128M",
       "raise -M to 3072 MiB or more"},
      {3 * gib, 3 * gib, {24 * gib, false}, true, "and within --memory=3072M", ""},
      {3 * gib, 0, {2 * gib, true}, false, "of the 2.00 GiB left under the cgroup's memory.max",
       "raise the cgroup's memory.max by 1.00 GiB or more"},
      {3 * gib, 0, {2 * gib, false}, false, "", "free 1.00 GiB of memory or more"},
  };
  for (auto& k : cases) {
    const history_choice c = choose_history(k.need, k.cap, k.room);
    EXPECT_EQ(c.in_memory, k.in_memory) << k.need << " " << k.room.bytes;
    EXPECT_NE(c.reason.find(k.reason), std::string::npos) << c.reason;
    EXPECT_EQ(limit_to_raise(c), k.raise) << c.reason;
  }
}

// A tree of cgroup files under a scratch directory, as the kernel mounts
// them under /sys/fs/cgroup.
void plant(const scratch& t, const std::map<std::string, std::string>& files) {
  for (auto& [path, text] : files) {
    fs::create_directories((t / path).parent_path());
    spit(t / path, text + "\n");
  }
}

TEST(history_place, the_cgroup_room_is_the_tightest_limit_over_the_process) {
  const uint64_t none = UINT64_MAX;
  struct {
    const char* name;
    std::string self;  // /proc/self/cgroup
    std::map<std::string, std::string> files;
    uint64_t room;
  } cases[] = {
      {"v2 alone", "0::/a/b",
       {{"cgroup.controllers", "memory"}, {"a/b/memory.max", "1000"}, {"a/b/memory.current", "400"}},
       600},
      {"v2, a parent tighter", "0::/a/b",
       {{"cgroup.controllers", "memory"},
        {"a/b/memory.max", "1000"},
        {"a/b/memory.current", "400"},
        {"a/memory.max", "500"},
        {"a/memory.current", "450"}},
       50},
      {"v2 without a limit", "0::/a", {{"cgroup.controllers", "memory"}, {"a/memory.max", "max"}}, none},
      {"v2 over its limit", "0::/a",
       {{"cgroup.controllers", "memory"}, {"a/memory.max", "1000"}, {"a/memory.current", "1200"}},
       0},
      {"v1 beside an empty v2", "9:name=systemd:/\n4:cpu,memory:/x\n0::/",
       {{"unified/cgroup.procs", ""},
        {"memory/x/memory.limit_in_bytes", "2000"},
        {"memory/x/memory.usage_in_bytes", "500"}},
       1500},
      {"v1 without a limit", "4:memory:/x",
       {{"memory/x/memory.limit_in_bytes", "9223372036854771712"}, {"memory/x/memory.usage_in_bytes", "500"}},
       none},
      {"no cgroup files", "0::/a", {}, none},
  };
  for (auto& k : cases) {
    scratch t;
    plant(t, k.files);
    EXPECT_EQ(cgroup_room(k.self, t.dir.string()), k.room) << k.name;
  }
  EXPECT_EQ(meminfo_available("MemTotal:       24683572 kB\nMemFree:        20177332 kB\n"
                              "MemAvailable:   23358100 kB\nBuffers: 1 kB\n"),
            uint64_t{23358100} << 10);
  EXPECT_EQ(meminfo_available("MemTotal: 1 kB\n"), 0u);
}

std::string bin() { return quote(LONGDUP_BIN); }

// A stream with a 64 MiB window: its history in memory takes about 90 MiB,
// in a file under 32 MiB, so that -M 64M sends it to a file, and without
// -M it is kept in memory on any machine that runs the tests.
struct window_64 {
  scratch t;
  std::string plain;
  window_64() {
    plain = noise(3 << 20, 7);
    plain += plain;
    spit(t / "plain", plain);
    EXPECT_EQ(t.run({"-e", "-q", "--window=64M", (t / "plain").string()}).status, 0);
  }
};

// The restore is held part way, its input a FIFO still open, while its
// descriptors are read: a memory file shows as /memfd:longdup-history, a
// file on disk as its directory's entry. It then restores the stream, and
// its -v line says where the history went and why.
TEST(history_place, the_restore_keeps_its_history_where_the_rule_says) {
  window_64 w;
  scratch& t = w.t;
  fs::create_directory(t / "tmp");
  const std::string memfd = "/memfd:longdup-history (deleted)\n";
  const std::string disk = (t / "tmp").string() + "/";
  struct {
    std::string args;
    std::string where;  // the start of the deleted file's path
    std::string line;   // the -v line, a pattern
  } cases[] = {
      {"-dcv", memfd, "history in memory: [0-9.]+ MiB, within three quarters of the .* available .*"},
      {"-dcv --memory=4G", memfd, "history in memory: .* and within --memory=4096M"},
      {"-dcv --memory=64M", disk,
       "history in a file in " + (t / "tmp").string() + ": [0-9.]+ MiB in memory is above --memory=64M"},
      {"-tv -M 64M", disk, "history in a file in .*"},
      {"-tv", memfd, "history in memory: .*"},
  };
  const std::string fifo = quote(t / "fifo");
  for (auto& k : cases) {
    const std::string cmd = "rm -f " + fifo + "; mkfifo " + fifo + "; LONGDUP_TMPDIR=" + quote(t / "tmp") + " " +
                            bin() + " " + k.args + " " + fifo + " 2>" + quote(t / "err") + " >" + quote(t / "back") +
                            " & pid=$!; exec 3>" + fifo + "; cat " + quote(t / "plain.ld") +
                            " >&3; until ls -l /proc/$pid/fd | grep -q '(deleted)' || ! kill -0 $pid; do sleep "
                            "0.02; done; for fd in /proc/$pid/fd/*; do readlink $fd; done | grep '(deleted)$' >" +
                            quote(t / "where") + "; exec 3>&-; wait $pid";
    ASSERT_EQ(sh(cmd), 0) << k.args << slurp(t / "err");
    EXPECT_EQ(slurp(t / "where").rfind(k.where, 0), 0u) << k.args << ": " << slurp(t / "where");
    const std::string err = slurp(t / "err");
    EXPECT_TRUE(std::regex_search(err, std::regex("^longdup: " + (t / "fifo").string() + ": " + k.line + "\n")))
        << k.args << ": " << err;
    if (k.args[1] == 'd') {
      EXPECT_TRUE(slurp(t / "back") == w.plain) << k.args;
    }
  }
  EXPECT_TRUE(fs::is_empty(t / "tmp"));
}

// A memory file is held to a limit on a file's size as a file on disk is:
// under one, a history kept in memory is the decoder's own ring, and an
// output past the limit restores.
TEST(history_place, a_limit_on_a_file_size_keeps_the_history_in_the_decoders_memory) {
  window_64 w;
  const std::string cmd = "(ulimit -f 2048; exec " + bin() + " -dcv " + quote(w.t / "plain.ld") + " 2>" +
                          quote(w.t / "err") + ") | cat >" + quote(w.t / "back");
  ASSERT_EQ(sh(cmd), 0) << slurp(w.t / "err");
  EXPECT_TRUE(slurp(w.t / "back") == w.plain);
  EXPECT_NE(slurp(w.t / "err").find("history in the decoder's memory: "), std::string::npos) << slurp(w.t / "err");
}

// -M reads as the other sizes do; a restore that takes more than it even
// with its history in a file is refused before it writes a byte, with the
// limit that would do.
TEST(history_place, memory_limits_that_do_not_read_or_do_not_do_are_refused) {
  window_64 w;
  scratch& t = w.t;
  const std::string ld = (t / "plain.ld").string();
  struct {
    std::vector<std::string> args;
    int status;
    std::string line;  // a pattern
  } cases[] = {
      {{"-dc", "-M"}, 1, "longdup: -M: needs a value\n"},
      {{"-dc", "--memory=", ld}, 1, "longdup: --memory=: needs a value\n"},
      {{"-dc", "-Mx", ld}, 4, "longdup: memory limit: \"x\" is not a size; .*\n"},
      {{"-dc", "--memory=3MB", ld}, 4, "longdup: memory limit: \"3MB\" is not a size: MB can mean 1000s.*\n"},
      {{"-dc", "-M0", ld}, 4, "longdup: memory limit: \"0\" is not in 1\\.\\.16777216 MiB\n"},
      {{"-dc", "-M", "512K", ld}, 4, "longdup: memory limit: \"512K\" is not a whole number of MiB.*\n"},
      {{"-dc", "-M4M", ld}, 7,
       "longdup: .*plain\\.ld: restoring it takes [0-9.]+ MiB of memory with its history in a file, above "
       "--memory=4M; raise -M to [0-9]+M or more\n"},
      {{"-d", "-M4M", ld, "-o", (t / "out").string()}, 7, "longdup: .*plain\\.ld: restoring it takes .*\n"},
      {{"-t", "-M4M", ld}, 7, "longdup: .*plain\\.ld: restoring it takes .*\n"},
  };
  for (auto& k : cases) {
    cli_result r = t.run(k.args);
    EXPECT_EQ(r.status, k.status) << k.args[1];
    EXPECT_TRUE(std::regex_match(r.err, std::regex(k.line))) << k.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, "") << k.args[1];
    EXPECT_FALSE(fs::exists(t / "out")) << k.args[1];
  }
  // The figure it names does.
  cli_result r = t.run({"-dc", "-M4M", ld});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("raise -M to ([0-9]+M)")));
  cli_result enough = t.run({"-dc", "-M" + m[1].str(), ld});
  EXPECT_EQ(enough.status, 0) << enough.err;
  EXPECT_TRUE(enough.out == w.plain);
}

// With no directory for a history file (a read-only /var/tmp, mounted in
// a user namespace where that is allowed), a history -M keeps out of
// memory has nowhere to go: the restore is refused before it starts, and
// its line says which limit to raise; within -M it is kept in memory.
TEST(history_place, with_no_file_and_no_memory_the_limit_to_raise_is_named) {
  window_64 w;
  const std::string ro = "mount -t tmpfs -o ro tmpfs /var/tmp && exec env -u TMPDIR -u LONGDUP_TMPDIR ";
  if (sh("unshare -rm sh -c " + quote(ro + "true") + " 2>/dev/null") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted in a user namespace here";
  struct {
    std::string limit;
    int status;
    std::string line;  // a pattern
  } cases[] = {
      {"-M64M", 7,
       "longdup: .*plain\\.ld: out of memory for the history: [0-9.]+ MiB in memory, and no file for it could be "
       "made in LONGDUP_TMPDIR, TMPDIR or /var/tmp; raise -M to [0-9]+ MiB or more, or name a directory with room "
       "in LONGDUP_TMPDIR\n"},
      {"-M1024M", 0, ""},
  };
  for (auto& k : cases) {
    const std::string cmd = "unshare -rm sh -c " + quote(ro + bin() + " -dc " + k.limit + " " +
                                                         quote(w.t / "plain.ld") + " >" + quote(w.t / "back") +
                                                         " 2>" + quote(w.t / "err"));
    EXPECT_EQ(sh(cmd), k.status) << k.limit << slurp(w.t / "err");
    EXPECT_TRUE(std::regex_match(slurp(w.t / "err"), std::regex(k.line))) << k.limit << ": " << slurp(w.t / "err");
    EXPECT_TRUE(slurp(w.t / "back") == (k.status ? "" : w.plain)) << k.limit;
  }
}

// -l shows which a restore through a pipe would choose under -M.
TEST(history_place, list_shows_the_choice_under_the_memory_limit) {
  window_64 w;
  for (auto [limit, chosen] : {std::pair{"--memory=16G", "memory"}, {"-M64M", "file"}, {"-M4M", "none"}}) {
    cli_result r = w.t.run({"-l", limit, (w.t / "plain.ld").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string(" ") + chosen + "  .*plain\\.ld\n"))) << r.out;
  }
}

}  // namespace
}  // namespace longdup::test
