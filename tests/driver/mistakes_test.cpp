// The mistakes people make with files, tried through the program the way
// they make them: names swapped, the wrong tool's file, links that lead
// somewhere odd, standard output that is also the output, and a file
// changed behind a restore's back. Each case checks the status, the line
// on stderr, and that every file that was there before is as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <string>

#include "cli_harness.h"
#include "coder/format.h"

namespace longdup::test {
namespace {

std::string bin() { return quote(LONGDUP_BIN); }

// An image with a repeat, so that its stream is a real one.
std::string image() {
  std::string a = noise(300000, 1);
  return a + noise(5000, 2) + a;
}

TEST(mistakes, an_encode_replaces_only_a_longdup_stream) {
  scratch t;
  spit(t / "disk.img", image());
  ASSERT_EQ(t.run({"e", (t / "disk.img").string(), (t / "disk.img.ld").string()}).status, 0);
  const std::string stream = slurp(t / "disk.img.ld");
  spit(t / "other", noise(1000, 3));
  const std::string img = (t / "disk.img").string(), ld = (t / "disk.img.ld").string();
  const std::string other = (t / "other").string();
  const std::string remove_first = "; to replace it, remove it first\n";
  auto refused = [&](const std::string& name) {
    const std::string path = (t / name).string();
    return "longdup: " + path + ": exists and is not a longdup stream, so encoding will not replace it" + remove_first;
  };
  ASSERT_EQ(sh("gzip -c " + quote(t / "disk.img") + " > " + quote(t / "b.gz")), 0);
  // A tar's first member's name is its first bytes: "abc\0" reads as avglen
  // 25185 with a window of 99 MiB.
  ASSERT_EQ(sh("cd " + quote(t.dir) + " && printf 'hello\\n' > abc && tar cf abc.tar abc"), 0);
  const std::string checked(reinterpret_cast<const char*>(checked_magic), checked_magic_size);
  // A program's DOS header: 144 bytes in its last page read as a window of
  // 144 MiB, behind avglen 23117.
  const std::string dos_exe = std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0\xB8", 17) + std::string(47, '\0');
  struct {
    const char* name;
    std::string in;
    std::string out;
    std::string out_holds;  // what OUTPUT holds before the run
    bool reads_as_header;   // its first four bytes pass the decoder's header check
    std::string says;       // the line on stderr; empty when the run replaces OUTPUT
  } cases[] = {
      {"swapped names", ld, img, image(), false,
       "longdup: " + img + ": exists and is not a longdup stream, so encoding will not replace it; to decode " + ld +
           " into it: longdup d " + ld + " " + img + remove_first},
      {"another file's data", other, img, image(), false, refused("disk.img")},
      {"three bytes", other, (t / "short").string(), "abc", false, refused("short")},
      // The header has no magic: each of these starts with four bytes that an
      // encoder could write, and is still not a stream.
      {"a gzip file", other, (t / "b.gz").string(), slurp(t / "b.gz"), true, refused("b.gz")},
      {"YAML", other, (t / "conf.yaml").string(), "---\nname: x\n", true, refused("conf.yaml")},
      {"lines of three", other, (t / "list").string(), "foo\nbar\n", true, refused("list")},
      {"CR LF lines", other, (t / "dos.txt").string(), "ab\r\ncd\r\n", true, refused("dos.txt")},
      {"a tar whose first member is abc", other, (t / "abc.tar").string(), slurp(t / "abc.tar"), true,
       refused("abc.tar")},
      {"a DOS or Windows program", other, (t / "setup.exe").string(), dos_exe, true, refused("setup.exe")},
      {"yesterday's stream", other, (t / "old.ld").string(), stream, true, ""},
      // Only the start decides: the magic, any stream, then bytes where its end
      // record would be.
      {"a checked stream", other, (t / "old.ldc").string(), checked + stream + noise(20, 4), false, ""},
      {"an empty file", other, (t / "empty").string(), "", false, ""},
  };
  for (auto& k : cases) {
    const auto* head = reinterpret_cast<const uint8_t*>(k.out_holds.data());
    EXPECT_EQ(k.out_holds.size() >= header_size && header_ok(header_read(head)), k.reads_as_header) << k.name;
    spit(k.out, k.out_holds);
    cli_result r = t.run({"e", k.in, k.out});
    if (k.says.empty()) {
      EXPECT_EQ(r.status, 0) << k.name << r.err;
      ASSERT_EQ(t.run({"e", k.in, (t / "fresh.ld").string()}).status, 0) << k.name;
      EXPECT_EQ(slurp(k.out), slurp(t / "fresh.ld")) << k.name;
      fs::remove(t / "fresh.ld");
      ASSERT_EQ(t.run({"d", k.out, (t / "back").string()}).status, 0) << k.name;
      EXPECT_EQ(slurp(t / "back"), slurp(k.in)) << k.name;
      continue;
    }
    EXPECT_EQ(r.status, 1) << k.name;
    EXPECT_EQ(r.err, k.says) << k.name;
    EXPECT_EQ(slurp(k.out), k.out_holds) << k.name;
  }

  // A stream that went through zstd, given to the encoder: the message says
  // how to restore it.
  if (have("zstd")) {
    ASSERT_EQ(sh("zstd -q -c " + quote(ld) + " > " + quote(t / "disk.img.ld.zst")), 0);
    cli_result r = t.run({"e", (t / "disk.img.ld.zst").string(), img});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("to restore it into " + img + ": zstd -dc " + (t / "disk.img.ld.zst").string() +
                         " | longdup d - " + img),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(t / "disk.img"), image());
  }
  EXPECT_EQ(temporaries(t), 0);
}

// Names the kernel will not resolve to a file to write are refused before
// the input is read: an endless input shows that nothing waits for it.
TEST(mistakes, names_that_lead_nowhere_are_refused_before_the_input_is_read) {
  scratch t;
  fs::create_symlink("loop", t / "loop");
  fs::create_symlink("nowhere", t / "dangling");
  fs::create_directory(t / "dir");
  const std::string long_name = (t / std::string(300, 'x')).string();
  struct {
    const char* name;
    std::string out;
    std::string says;
  } cases[] = {
      {"a loop of links", (t / "loop").string(), (t / "loop").string() + ": Too many levels of symbolic links"},
      {"a link to nothing", (t / "dangling").string(),
       (t / "dangling").string() + ": is a symbolic link to a file that does not exist; not writing through it"},
      {"an empty name", "", "'': an empty name; name the output file, or - for standard output"},
      {"a name too long", long_name, long_name + ": File name too long"},
      {"a directory", (t / "dir").string(), (t / "dir").string() + ": Is a directory"},
      {"a missing directory", (t / "none/out").string(), (t / "none/out").string() + ": No such file or directory"},
  };
  for (auto& k : cases) {
    const std::string cmd = "timeout 20 " + bin() + " e /dev/zero " + quote(k.out) + " >/dev/null 2>" + quote(t / "err");
    EXPECT_EQ(sh(cmd), 3) << k.name;
    EXPECT_EQ(slurp(t / "err"), "longdup: " + k.says + "\n") << k.name;
  }
  EXPECT_EQ(fs::read_symlink(t / "dangling"), "nowhere");
  EXPECT_FALSE(fs::exists(t / "nowhere"));
  EXPECT_EQ(temporaries(t), 0);
}

// With fs.protected_symlinks on, the kernel refuses to follow a link that
// another user planted in a sticky, world-writable directory; the program
// must let it, not follow the link by hand.
TEST(mistakes, a_planted_link_in_a_shared_directory_is_not_followed) {
  std::ifstream sysctl("/proc/sys/fs/protected_symlinks");
  int on = 0;
  sysctl >> on;
  if (!on || geteuid() != 0) GTEST_SKIP() << "needs root and fs.protected_symlinks = 1";
  scratch t;
  spit(t / "in", image());
  ASSERT_EQ(t.run({"e", (t / "in").string(), (t / "precious.ld").string()}).status, 0);
  const std::string precious = slurp(t / "precious.ld");
  fs::create_directory(t / "shared");
  fs::permissions(t.dir, fs::perms(0755));
  fs::permissions(t / "shared", fs::perms(01777));
  fs::create_symlink(t / "precious.ld", t / "shared/out.ld");
  ASSERT_EQ(lchown((t / "shared/out.ld").c_str(), 65534, 65534), 0);
  cli_result r = t.run({"e", (t / "in").string(), (t / "shared/out.ld").string()});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "longdup: " + (t / "shared/out.ld").string() + ": Permission denied\n");
  EXPECT_EQ(slurp(t / "precious.ld"), precious);
}

// OUTPUT named while standard output is open on the same file, without
// truncation (1<>) and at its start: the file is replaced whole, not written
// over through descriptor 1 with the old tail left behind.
TEST(mistakes, output_that_is_standard_outputs_file_is_replaced_whole) {
  scratch t;
  const std::string data = image();
  spit(t / "in", data);
  spit(t / "big", noise(2000000, 4));
  ASSERT_EQ(t.run({"e", (t / "big").string(), (t / "big.ld").string()}).status, 0);
  for (std::string name : {(t / "out").string(), std::string("/dev/stdout")}) {
    fs::copy_file(t / "big.ld", t / "out", fs::copy_options::overwrite_existing);
    const std::string cmd = bin() + " e " + quote(t / "in") + " " + quote(name) + " 1<>" + quote(t / "out") + " 2>" +
                            quote(t / "err");
    ASSERT_EQ(sh(cmd), 0) << name << slurp(t / "err");
    EXPECT_EQ(slurp(t / "err").rfind("fma_args1[] = { ", 0), 0u) << "the report lines go to stderr";
    cli_result d = t.run({"d", (t / "out").string(), (t / "back").string()});
    EXPECT_EQ(d.status, 0) << name;
    EXPECT_TRUE(slurp(t / "back") == data) << name;
  }
}

// A restore keeps its history in the file it writes. Another process that
// cuts that file or grows it mid-restore must fail the run, never let it
// finish with wrong bytes; the existing OUTPUT stays as it was.
TEST(mistakes, a_restore_whose_file_is_changed_behind_its_back_fails) {
  scratch t;
  // Long enough that the temporary holds whole MiB written while the
  // restore waits for the rest of its input.
  std::string data = noise(6000000, 5);
  data += data.substr(0, 3000000);
  spit(t / "in", data);
  ASSERT_EQ(t.run({"e", (t / "in").string(), (t / "in.ld").string(), "100", "16", "16"}).status, 0);
  const std::string fifo = quote(t / "fifo");
  struct {
    const char* name;
    std::string change;  // done to the temporary while the restore waits
  } cases[] = {
      {"cut", "truncate -s 0"},
      {"cut short", "truncate -s 1000"},
      {"grown", "truncate -s +9000000"},
  };
  for (auto& k : cases) {
    spit(t / "keep", "precious\n");
    // The stream comes through a FIFO held open by the shell: the decoder
    // has written a good part of the temporary and waits for the rest.
    const std::string cmd =
        "rm -f " + fifo + "; mkfifo " + fifo + "; " + bin() + " d " + fifo + " " + quote(t / "keep") + " >/dev/null 2>" +
        quote(t / "err") + " & pid=$!; exec 3>" + fifo + "; head -c 2500000 " + quote(t / "in.ld") +
        " >&3; until tmp=$(find " + quote(t.dir) + " -name '.keep.longdup-tmp-*' -size +1000k) && [ -n \"$tmp\" ]; " +
        "do sleep 0.05; done; stat -c %a \"$tmp\" > " + quote(t / "mode") + "; " + k.change + " \"$tmp\"; tail -c +2500001 " +
        quote(t / "in.ld") + " >&3; exec 3>&-; wait $pid";
    EXPECT_EQ(sh(cmd), 6) << k.name << slurp(t / "err");
    const std::string err = slurp(t / "err");
    EXPECT_EQ(err.rfind("longdup: " + (t / "keep").string() + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("another process"), std::string::npos) << err;
    EXPECT_EQ(slurp(t / "mode"), "600\n") << "the temporary is the owner's alone";
    EXPECT_EQ(slurp(t / "keep"), "precious\n") << k.name;
    EXPECT_EQ(temporaries(t), 0) << k.name;
  }
}

// An encode's temporary changed while the run is stopped: writing on at
// the same offsets would leave a hole of zeros in a stream of the right
// length, which -t would pass. A cut fails at the next write, growth at the
// length check before the rename.
TEST(mistakes, an_encode_whose_file_is_changed_behind_its_back_fails) {
  scratch t;
  const std::string data = noise(9000000, 6);
  spit(t / "in", data);
  spit(t / "old.ld", "");
  ASSERT_EQ(t.run({"-e", "-f", (t / "in").string(), "-o", (t / "old.ld").string()}).status, 0);
  const std::string old = slurp(t / "old.ld");
  const std::string fifo = quote(t / "fifo");
  struct {
    const char* name;
    std::string change;  // done to the temporary while the run is stopped
    bool existing;       // the output is there before the run
    const char* says;
  } cases[] = {
      {"cut", "truncate -s 4096", false, "write error: the file was cut short by another process while it was written\n"},
      {"cut, over a stream", "truncate -s 0", true, "write error: the file was cut short by another process while it was written\n"},
      {"grown", "truncate -s +20000000", true, "holds [0-9]+ bytes where the run wrote [0-9]+: another process changed it; not putting it in place\n"},
  };
  for (auto& k : cases) {
    const fs::path out = t / (k.existing ? "old.ld" : "new.ld");
    // The input comes through a FIFO held open by the shell: the encoder
    // has written a good part of the temporary and waits for the rest.
    const std::string cmd =
        "rm -f " + fifo + "; mkfifo " + fifo + "; " + bin() + " -e -f " + fifo + " -o " + quote(out) + " 2>" +
        quote(t / "err") + " & pid=$!; exec 3>" + fifo + "; head -c 6000000 " + quote(t / "in") + " >&3; until tmp=$(find " +
        quote(t.dir) + " -name '.*.longdup-tmp-*' -size +3000k) && [ -n \"$tmp\" ]; do sleep 0.05; done; kill -STOP $pid; " +
        k.change + " \"$tmp\"; kill -CONT $pid; tail -c +6000001 " + quote(t / "in") + " >&3; exec 3>&-; wait $pid";
    EXPECT_EQ(sh(cmd), 6) << k.name << slurp(t / "err");
    const std::string err = slurp(t / "err");
    EXPECT_TRUE(std::regex_match(err, std::regex("longdup: " + out.string() + ": " + k.says))) << k.name << ": " << err;
    EXPECT_EQ(fs::exists(out), k.existing) << k.name;
    if (k.existing) {
      EXPECT_TRUE(slurp(out) == old) << k.name;
    }
    EXPECT_EQ(temporaries(t), 0) << k.name;
  }
}

}  // namespace
}  // namespace longdup::test
