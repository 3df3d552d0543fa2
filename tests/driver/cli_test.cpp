// The command line as scripts see it: exact stdout lines and exit statuses.
#include <gtest/gtest.h>

#include <regex>

#include "cli_harness.h"

namespace longdup::test {
namespace {

const std::string default_params = "fma_args1[] = { 100, 256, 1024, };\n";

// Builds 400000 bytes: a 200000-byte cycle of (i * 7919) % 251 written twice, so the second half
// repeats the first, the encoder can find long matches and the output comes out smaller; the
// "sum=400000" line counts exactly these bytes.
std::string some_data() {
  std::string s;
  for (int i = 0; i < 200000; i++) s += static_cast<char>((i * 7919) % 251);
  return s + s;
}

// Runs with zero, one and two arguments; each must exit with status 1 and print usage on stderr
// only.
TEST(cli, too_few_arguments_print_nothing_on_stdout) {
  scratch t;
  for (auto args : std::vector<std::vector<std::string>>{{}, {"e"}, {"e", "in"}}) {
    cli_result r = t.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage"), std::string::npos);
  }
}

TEST(cli, parameter_line) {
  scratch t;
  spit(t / "in", "hello");
  // The line shows AVGLEN in bytes and the sizes in MiB whatever unit was
  // typed, and the stream's header holds the same values.
  struct {
    std::vector<std::string> extra;
    std::string line;
    std::string header;
  } cases[] = {
      {{}, default_params, std::string("\x64\x00\x00\x04", 4)},
      {{"-300"}, "fma_args1[] = { 300, 256, 1024, };\n", std::string("\x2c\x01\x00\x04", 4)},
      {{"64", "1", "8"}, "fma_args1[] = { 64, 1, 8, };\n", std::string("\x40\x00\x08\x00", 4)},
      {{"64", "1", "8", "999", "junk"}, "fma_args1[] = { 64, 1, 8, };\n", std::string("\x40\x00\x08\x00", 4)},
      {{"100", "512M", "3G"}, "fma_args1[] = { 100, 512, 3072, };\n", std::string("\x64\x00\x00\x0c", 4)},
      {{"2k", "2048K", "3GiB"}, "fma_args1[] = { 2048, 2, 3072, };\n", std::string("\x00\x08\x00\x0c", 4)},
  };
  // Each case also checks that "-300" reads as 300 and that a fourth or later argument ("999",
  // "junk") changes nothing.
  for (auto& k : cases) {
    std::vector<std::string> args = {"e", (t / "in").string(), (t / "out").string()};
    args.insert(args.end(), k.extra.begin(), k.extra.end());
    cli_result r = t.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), k.line);
    // The header's four bytes are AVGLEN and the window in MiB, each as 16-bit little-endian: 300
    // gives 2c 01 and 3072 gives 00 0c. The middle size never reaches the header.
    EXPECT_EQ(slurp(t / "out").substr(0, 4), k.header) << k.line;
  }
}

// Decoding prints the numbers it can read and ignores the rest: the stream
// carries its parameters, and a restore must not fail over an argument.
TEST(cli, decoding_prints_the_numbers_and_minds_none) {
  scratch t;
  spit(t / "in", some_data());
  // The stream is encoded once with the defaults, so every decode below reads the same header
  // whatever numbers it is given.
  ASSERT_EQ(t.run({"e", (t / "in").string(), (t / "enc").string()}).status, 0);
  struct {
    std::vector<std::string> extra;
    std::string line;
  } cases[] = {
      {{"12k", "512M", "3G"}, "fma_args1[] = { 12288, 512, 3072, };\n"},
      {{"0", "0", "4G"}, "fma_args1[] = { 0, 0, 4096, };\n"},
      {{"3X", "1e3", "*"}, default_params},
  };
  // "12k" prints as 12288 (12 * 1024). "3X", "1e3" and "*" parse as nothing, so the default line
  // comes back, and the restored bytes must still match the input.
  for (auto& k : cases) {
    std::vector<std::string> args = {"d", (t / "enc").string(), (t / "dec").string()};
    args.insert(args.end(), k.extra.begin(), k.extra.end());
    cli_result r = t.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), k.line);
    EXPECT_EQ(slurp(t / "dec"), slurp(t / "in")) << k.line;
  }
}

TEST(cli, encode_prints_sizes_and_statistics_then_decode_restores) {
  scratch t;
  std::string data = some_data();
  spit(t / "in", data);
  cli_result e = t.run({"e", (t / "in").string(), (t / "enc").string()});
  ASSERT_EQ(e.status, 0) << e.err;
  // cfg_decwinsize is the 1024 MiB window in bytes, 1024 * 1048576 = 1073741824.
  std::regex lines(
      "fma_args1\\[\\] = \\{ 100, 256, 1024, \\};\n"
      "sizeof\\(this\\)=[0-9]+ cfg_tblsize=13421772 cfg_decwinsize=1073741824 sizeof\\(hinf\\)=28 "
      "htbl=[0-9A-F]+\n"
      "sum=400000 x=[0-9]+ avglen=[0-9]+\\.[0-9]\n");
  EXPECT_TRUE(std::regex_match(e.out, lines)) << e.out;
  EXPECT_EQ(e.err, "");
  std::string enc = slurp(t / "enc");
  EXPECT_EQ(enc.substr(0, 4), std::string("\x64\x00\x00\x04", 4));
  EXPECT_LT(enc.size(), data.size());

  cli_result d = t.run({"d", (t / "enc").string(), (t / "dec").string()});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(slurp(t / "dec"), data);
  // Same statistics in both directions, and no sizes line when decoding.
  std::string stats_e = e.out.substr(e.out.rfind("sum="));
  EXPECT_EQ(d.out, default_params + stats_e);
}

TEST(cli, modes_by_first_character) {
  scratch t;
  spit(t / "in", "abc");
  struct {
    std::string mode;
    bool decodes;
  } cases[] = {{"e", false}, {"x", false}, {"D", false}, {"", false}, {"d", true}, {"decode", true}};
  // Only a mode starting with lowercase 'd' decodes; "D", "x", "e" and even the empty string
  // encode and print the sizes line.
  for (auto& k : cases) {
    cli_result r = t.run({k.mode, (t / "in").string(), (t / "out").string()});
    bool sizes_line = r.out.find("sizeof(this)=") != std::string::npos;
    EXPECT_EQ(sizes_line, !k.decodes) << "mode '" << k.mode << "'";
  }
}

TEST(cli, empty_input_and_wide_window) {
  scratch t;
  spit(t / "empty", "");
  // The window of 2048 MiB shows as 2147483648 bytes, and in the header as 00 08. Empty input
  // yields a stream of just those four header bytes, with "x=1" and "avglen=0.0".
  cli_result r = t.run({"e", (t / "empty").string(), (t / "out").string(), "100", "1", "2048"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" cfg_decwinsize=2147483648 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sum=0 x=1 avglen=0.0\n"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(t / "out"), std::string("\x64\x00\x00\x08", 4));
}

TEST(cli, unopenable_files) {
  scratch t;
  spit(t / "in", "abc");
  // A missing input exits with 2 after the parameter line, stderr starts "longdup: <path>: ", and
  // no output file is created.
  cli_result missing = t.run({"e", (t / "nope").string(), (t / "out").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, default_params);
  EXPECT_EQ(missing.err.rfind("longdup: " + (t / "nope").string() + ": ", 0), 0u) << missing.err;
  EXPECT_FALSE(fs::exists(t / "out"));

  // An output path under a directory that does not exist exits with 3.
  cli_result no_dir = t.run({"e", (t / "in").string(), (t / "no/such/dir").string()});
  EXPECT_EQ(no_dir.status, 3);
  EXPECT_EQ(no_dir.out, default_params);
}

}  // namespace
}  // namespace longdup::test
