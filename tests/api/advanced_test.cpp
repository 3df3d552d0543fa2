// The library's advanced calls: a job's figures, a decode that writes its
// own file, and a stream's start judged without decoding it.
#define LONGDUP_ADVANCED
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "longdup/longdup.h"

namespace {

using bytes = std::vector<uint8_t>;

struct mem_in {
  const bytes* data;
  std::size_t at = 0;
};

std::ptrdiff_t mem_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto* s = static_cast<mem_in*>(ctx);
  n = std::min(n, s->data->size() - s->at);
  if (n) std::memcpy(buf, s->data->data() + s->at, n);
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool mem_write(void* ctx, const uint8_t* buf, std::size_t n) {
  static_cast<bytes*>(ctx)->insert(static_cast<bytes*>(ctx)->end(), buf, buf + n);
  return true;
}

// Repeats far enough apart that the stream holds far tokens, and long
// enough that a decode takes several steps.
bytes sample() {
  std::mt19937 rng(7);
  bytes block(300000);
  for (auto& b : block) b = static_cast<uint8_t>(rng());
  bytes v;
  for (int i = 0; i < 4; i++) v.insert(v.end(), block.begin(), block.end());
  return v;
}

const longdup::params small = {100, 8, 8};

bytes encoded(const bytes& plain) {
  bytes enc;
  EXPECT_TRUE(longdup::encode(small, plain.data(), plain.size(), enc));
  return enc;
}

// An empty file of its own, unlinked at once: only the descriptor holds it.
int scratch_file() {
  char name[] = "/tmp/longdup-advanced-XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}

bytes file_bytes(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  bytes v(static_cast<std::size_t>(st.st_size));
  if (pread(fd, v.data(), v.size(), 0) != static_cast<ssize_t>(v.size())) return {};
  return v;
}

// The figures come from the job's own state: a field read from the wrong
// place shows as a count that does not grow, or ends off the result's.
TEST(advanced, figures_follow_a_job) {
  const bytes plain = sample();
  bytes enc;
  mem_in in{&plain};
  longdup::job* j = longdup::job_open_encode(small, {&in, mem_read}, {&enc, mem_write});
  longdup::job_figures f = longdup::figures(j);
  EXPECT_EQ(f.code, longdup::status::ok);
  EXPECT_EQ(f.plain_bytes, 0u);
  EXPECT_EQ(f.window_mib, small.window_mib);
  EXPECT_EQ(f.index_slots, (small.index_mib << 20) / 20);
  EXPECT_NE(f.index_table, nullptr);
  EXPECT_FALSE(f.history_in_file);
  uint64_t last = 0;
  while (longdup::job_step(j)) {
    f = longdup::figures(j);
    EXPECT_GE(f.plain_bytes, last);
    last = f.plain_bytes;
  }
  f = longdup::figures(j);
  longdup::result r = longdup::job_close(j);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(f.plain_bytes, plain.size());
  EXPECT_EQ(f.plain_bytes, r.bytes);
  EXPECT_EQ(f.chunks, r.chunks);

  // A decode learns its window from the header, which it reads at the step
  // after the one that hands it the first block.
  bytes out;
  mem_in enc_in{&enc};
  j = longdup::job_open_decode({&enc_in, mem_read}, {&out, mem_write});
  EXPECT_EQ(longdup::figures(j).window_mib, 0u);
  ASSERT_TRUE(longdup::job_step(j) && longdup::job_step(j));
  EXPECT_EQ(longdup::figures(j).window_mib, small.window_mib);
  while (longdup::job_step(j)) {
  }
  EXPECT_EQ(longdup::figures(j).plain_bytes, plain.size());
  EXPECT_TRUE(longdup::job_close(j));

  // Refused parameters show before the first step, with no table.
  longdup::params bad = small;
  bad.window_mib = 0;
  j = longdup::job_open_encode(bad, {&in, mem_read}, {&enc, mem_write});
  f = longdup::figures(j);
  EXPECT_EQ(f.code, longdup::status::bad_params);
  EXPECT_EQ(f.index_table, nullptr);
  longdup::job_close(j);
}

// Into a file, the sink sees nothing and the file holds the whole output;
// with a history file, the output descriptor gets every byte in order too.
TEST(advanced, a_decode_writes_its_own_file) {
  const bytes plain = sample();
  const bytes enc = encoded(plain);
  for (bool history_only : {false, true}) {
    SCOPED_TRACE(history_only ? "history file" : "output file");
    int file = scratch_file();
    int output = history_only ? scratch_file() : -1;
    ASSERT_GE(file, 0);
    bytes through_sink;
    mem_in in{&enc};
    longdup::job* j = longdup::job_open_decode({&in, mem_read}, {&through_sink, mem_write});
    if (history_only) {
      ASSERT_GE(output, 0);
      longdup::job_history_file(j, file, output);
    } else {
      longdup::job_output_file(j, file);
    }
    while (longdup::job_step(j)) {
      EXPECT_TRUE(longdup::figures(j).history_in_file);
    }
    longdup::job_figures f = longdup::figures(j);
    longdup::result r = longdup::job_close(j);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(f.file_written, plain.size());
    EXPECT_TRUE(through_sink.empty());
    EXPECT_TRUE(file_bytes(file) == plain);
    if (history_only) {
      EXPECT_TRUE(file_bytes(output) == plain);
    }
    close(file);
    if (output >= 0) close(output);
  }
}

// A negative descriptor is an open that failed, not "no output": a job
// given one must fail, not succeed with its output thrown away. The sink
// sees nothing either.
TEST(advanced, a_negative_descriptor_fails_the_job) {
  const bytes enc = encoded(sample());
  int file = scratch_file();
  ASSERT_GE(file, 0);
  struct {
    const char* name;
    void (*give)(longdup::job* j, int file);
    const char* problem;
  } cases[] = {
      {"output file", [](longdup::job* j, int) { longdup::job_output_file(j, -1); },
       "job_output_file: the file is -1, no file descriptor"},
      {"history file", [](longdup::job* j, int f) { longdup::job_history_file(j, -1, f); },
       "job_history_file: the file is -1, no file descriptor"},
      {"history file's output", [](longdup::job* j, int f) { longdup::job_history_file(j, f, -1); },
       "job_history_file: the output is -1, no file descriptor"},
      {"history file, no output", [](longdup::job* j, int) { longdup::job_history_file_no_output(j, -2); },
       "job_history_file_no_output: the file is -2, no file descriptor"},
  };
  for (const auto& k : cases) {
    bytes through_sink;
    mem_in in{&enc};
    longdup::job* j = longdup::job_open_decode({&in, mem_read}, {&through_sink, mem_write});
    k.give(j, file);
    EXPECT_FALSE(longdup::job_step(j)) << k.name;
    longdup::result r = longdup::job_close(j);
    EXPECT_EQ(r.code, longdup::status::misuse) << k.name;
    EXPECT_EQ(r.what, "job") << k.name;
    EXPECT_EQ(r.problem, k.problem) << k.name;
    EXPECT_TRUE(through_sink.empty()) << k.name;
  }
  EXPECT_TRUE(file_bytes(file).empty());
  close(file);
}

// A test of a stream keeps its history in a file and outputs nothing: the
// file holds the plain bytes, the sink sees none, and a checked stream's
// checksum is still verified, so a damaged one fails.
TEST(advanced, a_test_keeps_its_history_in_a_file_and_outputs_nothing) {
  const bytes plain = sample();
  longdup::params checked = small;
  checked.checked = true;
  bytes enc;
  ASSERT_TRUE(longdup::encode(checked, plain.data(), plain.size(), enc));
  bytes damaged = enc;
  damaged[damaged.size() - 20] ^= 1;  // the end record's checksum
  struct {
    const char* name;
    const bytes* stream;
    longdup::status code;
  } cases[] = {{"sound", &enc, longdup::status::ok}, {"damaged", &damaged, longdup::status::corrupt}};
  for (const auto& k : cases) {
    int file = scratch_file();
    ASSERT_GE(file, 0);
    bytes through_sink;
    mem_in in{k.stream};
    longdup::job* j = longdup::job_open_decode({&in, mem_read}, {&through_sink, mem_write});
    longdup::job_history_file_no_output(j, file);
    while (longdup::job_step(j)) {
      EXPECT_TRUE(longdup::figures(j).history_in_file);
    }
    longdup::result r = longdup::job_close(j);
    EXPECT_EQ(r.code, k.code) << k.name << ": " << r.message();
    EXPECT_EQ(r.checked, k.code == longdup::status::ok) << k.name;
    EXPECT_TRUE(through_sink.empty()) << k.name;
    EXPECT_TRUE(file_bytes(file) == plain) << k.name;
    close(file);
  }
}

// peek_stream must give the verdict the decode itself gives, word for
// word, or longdup -l would list what a restore refuses. Every case here
// is decided by the stream's start.
TEST(advanced, peek_stream_agrees_with_the_decode) {
  const bytes enc = encoded(sample());
  const std::string text = "a plain text file, and no stream at all\n";
  struct {
    const char* name;
    bytes start;
  } cases[] = {
      {"a stream", enc},
      {"a whole short stream", encoded(bytes(10, 'x'))},
      {"three bytes", bytes(enc.begin(), enc.begin() + 3)},
      {"an avglen of 0", {0, 0, 8, 0, 1, 2, 3}},
      {"text", bytes(text.begin(), text.end())},
  };
  for (const auto& k : cases) {
    longdup::stream_info s = {};
    longdup::result peeked = longdup::peek_stream(k.start.data(), k.start.size(), s);
    bytes out;
    longdup::result decoded = longdup::decode(k.start.data(), k.start.size(), out);
    EXPECT_EQ(peeked.code, decoded.code) << k.name;
    EXPECT_EQ(peeked.message(), decoded.message()) << k.name;
    if (peeked) {
      EXPECT_EQ(s.avglen, small.avglen) << k.name;
      EXPECT_EQ(s.window_mib, small.window_mib) << k.name;
    }
  }
}

// A reader of a pipe asks for the bytes header_bytes names until they stop
// growing, and takes no more: 4 for a plain stream, 12 behind the checked
// magic, and 4 for bytes that leave the magic after its first byte.
TEST(advanced, peek_header_reads_the_header_alone) {
  const bytes magic = {0x8C, 'L', 'D', 'c', '\r', '\n', 0x1A, '\n'};
  const bytes plain = {100, 0, 0, 4, 'r', 'e', 's', 't'};
  bytes checked = magic;
  checked.insert(checked.end(), plain.begin(), plain.end());
  struct {
    const char* name;
    bytes start;
    std::size_t header;  // the bytes a reader takes
    bool takes;          // peek_header finds a header a decode takes
    bool is_checked;
  } cases[] = {
      {"a plain stream", plain, 4, true, false},
      {"a checked stream", checked, 12, true, true},
      {"the magic alone", magic, 8, false, false},
      {"the magic's first byte, then a window of 0", {0x8C, 'x', 0, 0, 1, 2}, 4, false, false},
      {"a window of 0", {100, 0, 0, 0, 1, 2}, 4, false, false},
      {"three bytes", {100, 0, 0}, 3, false, false},
  };
  for (const auto& k : cases) {
    std::size_t got = 0;
    while (got < k.start.size() && got < longdup::header_bytes(k.start.data(), got)) got++;
    EXPECT_EQ(got, k.header) << k.name;
    EXPECT_LE(got, longdup::stream_header_bytes) << k.name;
    longdup::stream_info s = {};
    EXPECT_EQ(longdup::peek_header(k.start.data(), got, s), k.takes) << k.name;
    if (!k.takes) continue;
    EXPECT_EQ(s.avglen, 100u) << k.name;
    EXPECT_EQ(s.window_mib, 1024u) << k.name;
    EXPECT_EQ(s.checked, k.is_checked) << k.name;
  }
}

// What starts_like names is what a refusing decode says the input looks
// like.
TEST(advanced, starts_like_names_what_the_decode_names) {
  const std::string text = "a plain text file, and no stream at all\n";
  const bytes zstd = {0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x00, 0x01, 0x00};
  for (const bytes& b : {bytes(text.begin(), text.end()), zstd}) {
    const longdup::file_kind k = longdup::starts_like(b.data(), b.size());
    ASSERT_NE(k, longdup::file_kind::none);
    bytes out;
    const std::string says = longdup::decode(b.data(), b.size(), out).message();
    EXPECT_NE(says.find(longdup::file_kind_name(k)), std::string::npos) << says;
  }
  EXPECT_STREQ(longdup::file_kind_name(longdup::file_kind::none), "");
}

// The history spans the window through the sink, and is capped in a file.
TEST(advanced, decode_memory_counts_the_window) {
  EXPECT_GT(longdup::decode_memory(1024, false), uint64_t{1024} << 20);
  EXPECT_LT(longdup::decode_memory(1024, true), uint64_t{64} << 20);
  EXPECT_EQ(longdup::decode_memory(1, true), longdup::decode_memory(1, false));
  EXPECT_LT(longdup::decode_memory(1, false), longdup::decode_memory(2, false));
}

}  // namespace

// A program that runs background threads keeps its index table, however
// large, for its next long input, and must clear it: a stale entry would
// send the next stream's copies to bytes it never had. Each input then
// encodes to the stream that a fresh table gives, whatever ran before it on
// the thread, long or short, and whatever the size hint says.
TEST(advanced, a_kept_index_table_starts_the_next_encode_empty) {
  std::mt19937 rng(11);
  bytes block(1 << 20);
  for (auto& b : block) b = static_cast<uint8_t>(rng());
  bytes longer;
  for (int i = 0; i < 5; i++) longer.insert(longer.end(), block.begin(), block.end());
  // Its chunks lie 300000 bytes further back here: entries left from this
  // one point behind the same chunks of `longer`, within its window.
  const bytes tail(longer.begin() + 300000, longer.end());
  const bytes shorter(longer.begin() + 100000, longer.begin() + 300000);

  // 16 MiB: above what a library caller keeps, under the huge-page size.
  auto encode = [](const bytes& in, uint64_t hint) {
    longdup::params p = {100, 16, 8};
    p.size_hint = hint;
    bytes out;
    EXPECT_TRUE(longdup::encode(p, in.data(), in.size(), out));
    return out;
  };
  // Before the threads, no table this large is kept: fresh ones.
  const bytes* inputs[] = {&longer, &tail, &shorter};
  bytes fresh[3];
  for (int i = 0; i < 3; i++) fresh[i] = encode(*inputs[i], inputs[i]->size());

  longdup::use_background_threads();
  struct {
    int input;
    bool hint;  // the size hint given, or 0
  } steps[] = {{1, true}, {0, true}, {2, true}, {0, false}, {1, false}, {2, false}, {0, true}};
  for (const auto& s : steps) {
    const bytes& in = *inputs[s.input];
    EXPECT_TRUE(encode(in, s.hint ? in.size() : 0) == fresh[s.input])
        << "input " << s.input << (s.hint ? " with" : " without") << " its size";
  }
}
