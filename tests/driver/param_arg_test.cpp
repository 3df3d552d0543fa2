// The reading of AVGLEN, INDEX_MIB and WINDOW_MIB as typed: units that
// count in 1024s, and a refusal, quoting the argument, for anything that an
// atoi-like reading would cut short into a different value.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "driver/param_arg.h"

namespace longdup::test {
namespace {

constexpr int avglen = 0, index_size = 1, window_size = 2;

struct param_case {
  int which;
  const char* arg;
  bool number;          // reads as a number (the parameter line shows it)
  int32_t value;        // when it does
  const char* problem;  // "" when encoding may use it, else a part of the line
};

const param_case cases[] = {
    // Units, in any case, with or without "iB".
    {window_size, "3072", true, 3072, ""},
    {window_size, "512M", true, 512, ""},
    {window_size, "512m", true, 512, ""},
    {window_size, "3G", true, 3072, ""},
    {window_size, "3GiB", true, 3072, ""},
    {window_size, "3gib", true, 3072, ""},
    {index_size, "512MiB", true, 512, ""},
    {index_size, "2048K", true, 2, ""},
    {index_size, "1024k", true, 1, ""},
    {index_size, "4095", true, 4095, ""},
    {avglen, "12k", true, 12288, ""},
    {avglen, "2KiB", true, 2048, ""},
    {avglen, "65535", true, 65535, ""},
    // One leading dash is skipped, as old scripts wrote it; not two, nor a plus.
    {avglen, "-64", true, 64, ""},
    {window_size, "-3G", true, 3072, ""},
    {avglen, "--64", false, 0, "\"--64\" is not a length"},
    {avglen, "+64", false, 0, "\"+64\" is not a length"},
    // What atoi would have cut short: refused, with the argument as typed.
    {window_size, "3X", false, 0,
     "\"3X\" is not a size; write MiB as a whole number, or with a unit: 3072, 3072M, 3G"},
    {window_size, "1e3", false, 0, "\"1e3\" is not a size"},
    {avglen, "64,512,3072", false, 0, "\"64,512,3072\" is not a length"},
    {window_size, "1.5G", false, 0, "\"1.5G\" is not a size"},
    {index_size, "0x10", false, 0, "\"0x10\" is not a size"},
    {window_size, "4T", false, 0, "\"4T\" is not a size"},
    {window_size, "3Gi", false, 0, "\"3Gi\" is not a size"},
    // LONGDUP_PARAMS quoted into one word, or white space around a number.
    {avglen, "100 512 3G", false, 0, "\"100 512 3G\" is not a length"},
    {index_size, " 5", false, 0, "\" 5\" is not a size"},
    {index_size, "5 ", false, 0, "\"5 \" is not a size"},
    {avglen, "", false, 0, "\"\" is not a length; write bytes as a whole number, or with a unit: 2048, 2K"},
    {avglen, "-", false, 0, "\"-\" is not a length"},
    // A unit the parameter does not take.
    {avglen, "1M", false, 0, "\"1M\" is not a length"},
    // Units that may mean 1000s.
    {window_size, "512MB", false, 0,
     "\"512MB\" is not a size: MB can mean 1000s, and longdup counts in 1024s; write 512M or 512MiB"},
    {window_size, "3gb", false, 0, "write 3G or 3GiB"},
    {avglen, "2kB", false, 0, "write 2K or 2KiB"},
    // Sizes are whole MiB.
    {index_size, "1536K", false, 0, "\"1536K\" is not a whole number of MiB (a MiB is 1024K)"},
    // Numbers outside the limits: shown as typed, and in the limits' unit
    // when a unit was given.
    {avglen, "0", true, 0, "\"0\" is not in 1..65535"},
    {avglen, "64K", true, 65536, "\"64K\" (65536 bytes) is not in 1..65535"},
    {index_size, "0K", true, 0, "\"0K\" (0 MiB) is not in 1..4095 MiB"},
    {index_size, "4096", true, 4096, "\"4096\" is not in 1..4095 MiB"},
    {window_size, "4G", true, 4096, "\"4G\" (4096 MiB) is not in 1..4095 MiB"},
    // Beyond 32 bits, pinned where every limit refuses it, never wrapped
    // into the limits (4194305G is 2^32 + 1024 MiB).
    {window_size, "4194305G", true, INT32_MAX, "\"4194305G\" (4294968320 MiB) is not in 1..4095 MiB"},
    {avglen, "99999999999999999999", true, INT32_MAX, "\"99999999999999999999\" is not in 1..65535"},
    {index_size, "99999999999999999999K", true, INT32_MAX, "\"99999999999999999999K\" is not in 1..4095 MiB"},
};

TEST(param_arg, reads_lengths_and_sizes_as_people_write_them) {
  for (const param_case& k : cases) {
    param_arg a = read_param(k.which, k.arg);
    SCOPED_TRACE(std::string("\"") + k.arg + "\" for parameter " + std::to_string(k.which));
    EXPECT_EQ(a.number, k.number);
    if (k.number) {
      EXPECT_EQ(a.value, k.value);
    }
    if (*k.problem == '\0') {
      EXPECT_EQ(a.problem, "");
    } else {
      EXPECT_NE(a.problem.find(k.problem), std::string::npos) << a.problem;
    }
  }
}

}  // namespace
}  // namespace longdup::test
