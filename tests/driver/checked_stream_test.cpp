// A checked stream through the program, as a user meets it: a cut or a
// damaged byte anywhere in a small stream fails a restore into a file, a
// restore through a pipe and a test with status 5, and the file restored
// into stays as it was.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "../support/sanitizer.h"

namespace longdup::test {
namespace {

// A stream of a few KiB with literals, far tokens and a continuation: noise,
// the same noise again, more noise. Every byte of it decides what is
// restored, and no copy can land on bytes equal to its own.
std::string small_checked_stream(const scratch& d) {
  spit(d / "plain", noise(900, 7) + noise(900, 7) + noise(400, 8));
  cli_result r = d.run({"-e", "-q", "--avglen=1", "--index=1M", "--window=1M", (d / "plain").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return slurp(d / "plain.ld");
}

// Runs the three restores of every damaged stream in one shell, which
// prints "<name> <mode> <status>" per run. A failed restore into a file
// must leave the file there as it was, which the shell checks after it. The
// pipe's status is its first stage's, kept in a file: the shell is POSIX,
// without PIPESTATUS.
std::map<std::string, std::string> restore_all(const scratch& d, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += n + "\n";
  spit(d / "names", list);
  spit(d / "old", "the file that was there\n");
  const std::string script =
      "L=" + quote(LONGDUP_BIN) + "; cd " + quote(d.dir) +
      "; while read -r f; do"
      "  cp old out; \"$L\" -dqf \"cuts/$f\" -o out 2>/dev/null; s=$?; echo \"$f file $s\";"
      "  [ $s = 0 ] || cmp -s old out || echo \"$f file changed\";"
      "  { \"$L\" -dqc \"cuts/$f\" 2>/dev/null; echo $? > pipe.status; } | cat >/dev/null;"
      "  echo \"$f pipe $(cat pipe.status)\";"
      "  \"$L\" -tq \"cuts/$f\" 2>/dev/null; echo \"$f test $?\";"
      "done < names > statuses";
  EXPECT_EQ(sh(script), 0);
  std::map<std::string, std::string> got;
  std::istringstream in(slurp(d / "statuses"));
  for (std::string name, mode, what; in >> name >> mode >> what;) got[name + " " + mode] += what;
  return got;
}

TEST(checked_stream, a_cut_or_a_damaged_byte_fails_each_restore) {
  scratch d;
  const std::string stream = small_checked_stream(d);
  ASSERT_GT(stream.size(), 1000u);
  ASSERT_LT(stream.size(), 8192u);
  fs::create_directory(d / "cuts");
  // The library's own test refuses every cut and every changed byte on each
  // of its paths; here, where each case costs three runs of the program,
  // every cut and byte near the ends (the magic, the header, the end record)
  // and a sample of the records between.
  const std::size_t step = under_asan ? 41 : 11;
  auto sampled = [&](std::size_t i) { return i < 16 || i + 40 >= stream.size() || i % step == 0; };
  std::vector<std::string> names;
  for (std::size_t n = 0; n < stream.size(); n++) {
    if (!sampled(n)) continue;
    names.push_back("cut" + std::to_string(n));
    spit(d / "cuts" / names.back(), stream.substr(0, n));
  }
  // Both ends of a bit's range, alternately.
  for (std::size_t i = 0; i < stream.size(); i++) {
    if (!sampled(i)) continue;
    std::string damaged = stream;
    damaged[i] = static_cast<char>(damaged[i] ^ (i % 2 ? 0x80 : 0x01));
    names.push_back("byte" + std::to_string(i));
    spit(d / "cuts" / names.back(), damaged);
  }
  names.push_back("whole");
  spit(d / "cuts" / "whole", stream);
  std::map<std::string, std::string> got = restore_all(d, names);
  for (const std::string& n : names) {
    const char* want = n == "whole" ? "0" : "5";
    EXPECT_EQ(got[n + " file"], want) << n << " into a file (\"changed\": the old file was replaced)";
    EXPECT_EQ(got[n + " pipe"], want) << n << " through a pipe";
    EXPECT_EQ(got[n + " test"], want) << n << " tested";
  }
}

// A stream of a few MiB, whose records past the first block a helper
// thread marks ahead of the decoder on more threads: whole, cut or with a
// byte changed past the first MiB, checked or plain, each restore gives
// the same status, line and bytes on every thread count.
std::string kind_of(const std::string& name) { return name.substr(0, name.find('-')); }

TEST(checked_stream, every_thread_count_restores_alike) {
  scratch d;
  // New bytes and repeats in turn: a literal before each copy, whose end
  // decides where the copy's token is read.
  const std::string part = noise(1000000, 11);
  std::string plain = part;
  for (unsigned i = 0; i < 50; i++) plain += noise(30000 + 97 * i, 12 + i) + part.substr(i * 17011, 20000);
  spit(d / "plain", plain);
  std::vector<std::string> names;
  for (const char* check : {"--check", "--no-check"}) {
    cli_result e = d.run({"-e", "-q", "-f", check, "--window=8M", (d / "plain").string()});
    ASSERT_EQ(e.status, 0) << e.err;
    const std::string stream = slurp(d / "plain.ld");
    const std::string kind = check[2] == 'c' ? "checked" : "plain";
    auto add = [&](const std::string& name, const std::string& bytes) {
      names.push_back(kind + "-" + name);
      spit(d / names.back(), bytes);
    };
    add("whole", stream);
    for (std::size_t cut : {std::size_t{1200001}, std::size_t{2500017}, stream.size() - 5})
      add("cut" + std::to_string(cut), stream.substr(0, cut));
    for (std::size_t at : {std::size_t{1100007}, stream.size() - 4099}) {
      std::string damaged = stream;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
      add("byte" + std::to_string(at), damaged);
    }
  }
  for (const std::string& n : names) {
    const std::string in = (d / n).string();
    cli_result alone[3];
    for (const char* threads : {"-T1", "-T2", "-T3", "-T4", "-T8"}) {
      const std::string what = n + " " + threads;
      cli_result file = d.run({"-dqf", threads, in, "-o", (d / "out").string()});
      EXPECT_EQ(sh("{ " + quote(LONGDUP_BIN) + " -dqc " + threads + " " + quote(in) + " 2>" + quote(d / "pipe.err") +
                   "; echo $? >" + quote(d / "pipe.status") + "; } | cat >" + quote(d / "pipe.out")),
                0);
      const cli_result pipe{std::stoi(slurp(d / "pipe.status")), slurp(d / "pipe.out"), slurp(d / "pipe.err")};
      cli_result test = d.run({"-tq", threads, in});
      if (file.status == 0) file.out = slurp(d / "out");
      if (threads[2] == '1') {
        alone[0] = file, alone[1] = pipe, alone[2] = test;
        // A plain stream has no end record: a cut one may restore.
        if (kind_of(n) == "checked") {
          EXPECT_EQ(file.status, n == "checked-whole" ? 0 : 5) << what << ": " << file.err;
        }
        if (n.ends_with("whole")) {
          EXPECT_TRUE(file.out == slurp(d / "plain")) << what;
        }
        continue;
      }
      const cli_result* runs[] = {&file, &pipe, &test};
      for (int k = 0; k < 3; k++) {
        const std::string how = what + (k == 0 ? " into a file" : k == 1 ? " through a pipe" : " tested");
        EXPECT_EQ(runs[k]->status, alone[k].status) << how;
        EXPECT_EQ(runs[k]->err, alone[k].err) << how;
        EXPECT_TRUE(runs[k]->out == alone[k].out) << how << ": " << runs[k]->out.size() << " bytes against "
                                                  << alone[k].out.size();
      }
    }
  }
}

}  // namespace
}  // namespace longdup::test
