// Checked streams through the library: what an encode writes around the
// plain stream, that every decode path restores it and verifies it, and
// that no cut or changed byte of one is taken for a sound stream.
#define LONGDUP_ADVANCED
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../support/piece_source.h"
#include "../support/random_bytes.h"
#include "checksum/content_hash.h"
#include "longdup/longdup.h"

namespace {

using bytes = std::vector<uint8_t>;
using longdup::test::random_bytes;

// The frame's bytes as written down once and for all: a change to them
// makes every checked stream already written unreadable.
const bytes magic = {0x8C, 0x4C, 0x44, 0x63, 0x0D, 0x0A, 0x1A, 0x0A};
const bytes end_magic = {0x8C, 0x4C, 0x44, 0x65};
constexpr std::size_t record_size = 24;

const std::string truncated = "truncated: no end record";
const std::string header_differs = "damaged: the header differs from its copy in the end record";
const std::string checksum_mismatch = "damaged: checksum mismatch";

std::string size_mismatch(uint64_t says, uint64_t restored) {
  return "damaged: size mismatch: its end record says " + std::to_string(says) + " bytes, it restored " +
         std::to_string(restored);
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes v;
  for (const bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

void put_u64(bytes& v, uint64_t x) {
  for (int i = 0; i < 8; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// What a checked encode of `plain` must write, given the plain encode's
// stream of it.
bytes framed(const bytes& stream, const bytes& plain) {
  bytes rec;
  put_u64(rec, plain.size());
  put_u64(rec, longdup::hash_of(plain.data(), plain.size()));
  rec.insert(rec.end(), stream.begin(), stream.begin() + 4);
  rec.insert(rec.end(), end_magic.begin(), end_magic.end());
  return cat({magic, stream, rec});
}

longdup::params with_check(longdup::params p, bool checked) {
  p.checked = checked;
  return p;
}

bytes encoded(const longdup::params& p, const bytes& plain) {
  bytes enc;
  longdup::result r = longdup::encode(p, plain.data(), plain.size(), enc);
  EXPECT_TRUE(r) << r.message();
  EXPECT_EQ(r.checked, p.checked);
  return enc;
}

using longdup::test::piece_in;
using longdup::test::piece_lend;
using longdup::test::piece_read;

// The read of a source that only lends.
std::ptrdiff_t no_read(void*, uint8_t*, std::size_t) {
  ADD_FAILURE() << "read() called on a source that lends";
  return -1;
}

bool mem_write(void* ctx, const uint8_t* buf, std::size_t n) {
  static_cast<bytes*>(ctx)->insert(static_cast<bytes*>(ctx)->end(), buf, buf + n);
  return true;
}

// One of the thread's two files in memory, emptied: thousands of decodes
// below each take one.
int fresh_file(int which) {
  thread_local int fds[2] = {-1, -1};
  int& fd = fds[which];
  if (fd < 0) fd = memfd_create("longdup-checked-test", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return -1;
  return fd;
}

bytes file_bytes(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  bytes v(static_cast<std::size_t>(st.st_size));
  if (!v.empty() && pread(fd, v.data(), v.size(), 0) != static_cast<ssize_t>(v.size())) return {};
  return v;
}

// The ways a decode takes its input and gives its output.
enum class into { buffers, sink, output_file, history_file };

struct way {
  const char* name;
  into to;
  std::size_t piece;  // the most a read or a lend hands over
  bool lends;
  unsigned threads = 1;  // with more, a helper reads the stream ahead of the decoder
};

struct decoded {
  longdup::result r;
  bytes out;
  bool through_file = false;  // the decoder wrote the file itself, the sink saw nothing
};

decoded decode_by(const bytes& stream, const way& w) {
  decoded d;
  if (w.to == into::buffers) {
    d.r = longdup::decode(stream.data(), stream.size(), d.out);
    return d;
  }
  piece_in in{&stream, w.piece};
  longdup::source src = w.lends ? longdup::source{&in, no_read, piece_lend} : longdup::source{&in, piece_read};
  bytes through_sink;
  longdup::job* j = longdup::job_open_decode(src, {&through_sink, mem_write});
  longdup::job_threads(j, w.threads);
  int file = -1, output = -1;
  if (w.to == into::output_file) {
    file = fresh_file(0);
    longdup::job_output_file(j, file);
  } else if (w.to == into::history_file) {
    file = fresh_file(0);
    output = fresh_file(1);
    longdup::job_history_file(j, file, output);
  }
  while (longdup::job_step(j)) {
  }
  const bool in_file = longdup::figures(j).history_in_file;
  d.r = longdup::job_close(j);
  d.through_file = in_file && through_sink.empty();
  d.out = file < 0 ? through_sink : file_bytes(output >= 0 ? output : file);
  return d;
}

const way buffers = {"buffers", into::buffers, 0, false};
const way output_file = {"output file", into::output_file, 1000, true};
const way history_file = {"history file", into::history_file, 25, false};

std::vector<way> every_way() {
  std::vector<way> ways = {buffers, output_file, history_file};
  for (std::size_t piece : {1, 7, 24, 25, 4096, 65536})
    for (bool lends : {false, true}) ways.push_back({lends ? "lent" : "read", into::sink, piece, lends});
  // A decode reads ahead on more threads only from a source that lends;
  // with more than three, several helpers mark.
  for (way w : {output_file, way{"history file, lent", into::history_file, 25, true}, way{"lent", into::sink, 7, true},
                way{"lent", into::sink, 4096, true}}) {
    for (unsigned threads : {3u, 6u}) {
      w.threads = threads;
      ways.push_back(w);
    }
  }
  return ways;
}

// `copies` of a random block, each with a byte changed: repeats a block
// apart, over several input blocks when the block is large.
bytes repeats(uint32_t seed, std::size_t block_len, int copies) {
  bytes block = random_bytes(block_len, seed), v;
  for (int i = 0; i < copies; i++) {
    v.insert(v.end(), block.begin(), block.end());
    block[(i * 7919u) % block.size()] ^= 1;
  }
  return v;
}

const longdup::params small = {100, 8, 8};
const longdup::params short_chunks = {16, 1, 1};

// Two random runs, then the first again, cut where the boundary rule ends
// a chunk in it, so that the stream ends in a copy: a few KiB with copies
// among literals up to its last record, and no content twice but the
// repeat, so that a token sent elsewhere restores other bytes.
bytes ends_in_a_copy() {
  const bytes a = random_bytes(1500, 21), b = random_bytes(700, 22);
  const uint8_t next[] = {0xEF, 0x4D, 0xB6, 0x02};
  for (std::size_t len = a.size(); len > 1000; len--) {
    bytes cut(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(len));
    bytes v = cat({cut, b, cut});
    bytes enc;
    if (longdup::encode(short_chunks, v.data(), v.size(), enc) && enc.size() > 4 &&
        std::equal(next, next + 4, enc.end() - 4))
      return v;
  }
  ADD_FAILURE() << "no cut of the first run ends in a chunk boundary";
  return {};
}

// An input whose plain stream is n bytes long: random bytes hold no
// repeat, so each byte of input adds one of stream, and a few tries land
// on n.
bytes input_for_stream_of(std::size_t n, const longdup::params& p) {
  bytes plain = random_bytes(n, 31);
  for (int tries = 0; tries < 8; tries++) {
    bytes enc;
    if (!longdup::encode(p, plain.data(), plain.size(), enc)) break;
    if (enc.size() == n) return plain;
    plain.resize(plain.size() + n - enc.size());
  }
  ADD_FAILURE() << "no input encodes to " << n << " bytes";
  return {};
}

// An encode job on `threads` threads (the helper that cuts each segment
// read ahead takes its checksum first, segment after segment).
longdup::result encode_on(unsigned threads, const longdup::params& p, longdup::source in, longdup::sink out) {
  longdup::job* j = longdup::job_open_encode(p, in, out);
  longdup::job_threads(j, threads);
  while (longdup::job_step(j)) {
  }
  return longdup::job_close(j);
}

// A checked encode writes the plain encode's bytes, unchanged, between the
// magic and the end record, whether the input comes at once or in pieces,
// on one thread or with helpers that take its checksum a segment ahead,
// and wherever the plain stream ends in its last output block: the end
// record fits behind it, just fits, or needs a block of its own.
TEST(checked, an_encode_frames_the_plain_stream) {
  constexpr std::size_t block = 65536;
  struct {
    const char* name;
    bytes plain;
    longdup::params p;
  } cases[] = {
      {"empty", {}, small},
      {"one byte", {'x'}, small},
      {"three bytes", {0xEF, 0x4D, 0xB6}, small},
      {"a few KiB ending in a copy", ends_in_a_copy(), short_chunks},
      {"several blocks of repeats", repeats(3, 150000, 4), small},
      {"several segments of repeats", repeats(5, 900000, 3), small},
      {"last block full", input_for_stream_of(2 * block - magic.size(), small), small},
      {"record just fits", input_for_stream_of(block - magic.size() - record_size, small), small},
      {"record one byte short", input_for_stream_of(block - magic.size() - record_size + 1, small), small},
      {"one byte of room", input_for_stream_of(block - magic.size() - 1, small), small},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const bytes plain_stream = encoded(k.p, k.plain);
    const bytes checked_stream = encoded(with_check(k.p, true), k.plain);
    EXPECT_TRUE(checked_stream == framed(plain_stream, k.plain));
    for (std::size_t piece : {std::size_t{1}, std::size_t{4093}}) {
      if (piece == 1 && k.plain.size() > 100000) continue;
      for (bool lends : {false, true}) {
        for (unsigned threads : {1u, 2u, 4u}) {
          piece_in in{&k.plain, piece};
          bytes out;
          longdup::source src =
              lends ? longdup::source{&in, no_read, piece_lend} : longdup::source{&in, piece_read};
          longdup::result r = encode_on(threads, with_check(k.p, true), src, {&out, mem_write});
          ASSERT_TRUE(r) << r.message();
          EXPECT_TRUE(r.checked);
          EXPECT_TRUE(out == checked_stream) << piece << (lends ? " lent" : " read") << " threads " << threads;
          EXPECT_EQ(in.asked_after_end, 0) << piece << (lends ? " lent" : " read") << " threads " << threads;
        }
      }
    }
  }
  // The checksum is XXH3-64 with seed 0: what other programs can verify.
  EXPECT_EQ(longdup::hash_of(nullptr, 0), 0x2D06800538D394C2u);
}

// Every way of decoding restores a checked stream and says it verified
// it; a plain stream restores as it always did and is not called checked.
TEST(checked, every_decode_path_restores_and_verifies) {
  struct {
    const char* name;
    bytes plain;
    longdup::params p;
  } cases[] = {
      {"empty", {}, small},
      {"one byte", {'x'}, small},
      {"three bytes", {'a', 'b', 'c'}, small},
      {"a few KiB ending in a copy", ends_in_a_copy(), short_chunks},
      {"several blocks of repeats", repeats(4, 150000, 4), small},
      // Into a file, the ring of a 1 MiB window wraps: the checksum takes
      // the bytes in ring order, in two pieces where they wrap.
      {"past a 1 MiB window", repeats(6, 300000, 5), {100, 8, 1}},
  };
  for (const auto& k : cases) {
    for (bool checked : {false, true}) {
      const bytes stream = encoded(with_check(k.p, checked), k.plain);
      for (const way& w : every_way()) {
        SCOPED_TRACE(std::string(k.name) + (checked ? ", checked, " : ", plain, ") + w.name + " " +
                     std::to_string(w.piece) + " threads " + std::to_string(w.threads));
        if (w.piece == 1 && stream.size() > 100000) continue;
        decoded d = decode_by(stream, w);
        ASSERT_TRUE(d.r) << d.r.message();
        EXPECT_EQ(d.r.checked, checked);
        EXPECT_EQ(d.r.bytes, k.plain.size());
        EXPECT_TRUE(d.out == k.plain);
        if (w.to == into::output_file || w.to == into::history_file) {
          EXPECT_TRUE(d.through_file);
        }
      }
    }
  }
}

// The oracle for a changed byte of the plain stream inside a checked one:
// what the plain stream with the same change decodes to.
struct oracle {
  bool ok;
  std::string problem;
  bytes out;
};

oracle plain_decode(const bytes& stream) {
  oracle o;
  longdup::result r = longdup::decode(stream.data(), stream.size(), o.out);
  o.ok = static_cast<bool>(r);
  o.problem = r.problem;
  return o;
}

// Whether a refusal is what a changed byte at `at` of the checked stream
// must bring: the region it falls in says which check catches it. A change
// that the plain stream's own decode refuses may be caught there first.
::testing::AssertionResult right_refusal(const std::string& problem, std::size_t at, uint8_t mask,
                                         const bytes& stream, const bytes& plain_stream, const bytes& plain) {
  const std::size_t body_end = stream.size() - record_size;
  auto fails = [&](const std::string& want) {
    if (problem == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "says \"" << problem << "\", not \"" << want << "\"";
  };
  if (at < magic.size()) {
    // No longer a checked stream: the magic reads as a header no encoder
    // writes.
    if (problem.rfind("not a longdup stream", 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "says \"" << problem << "\" for a broken magic";
  }
  if (at >= body_end) {
    const std::size_t in_record = at - body_end;
    if (in_record < 8) {
      uint64_t says = plain.size() ^ (uint64_t{mask} << (8 * in_record));
      return fails(size_mismatch(says, plain.size()));
    }
    if (in_record < 16) return fails(checksum_mismatch);
    if (in_record < 20) return fails(header_differs);
    return fails(truncated);
  }
  bytes changed = plain_stream;
  changed[at - magic.size()] ^= mask;
  const oracle o = plain_decode(changed);
  const bool in_header = at < magic.size() + 4;
  if (!o.ok) {
    // Refused before the input ended, the coder's own line; after, the end
    // record's verdict on what was restored by then.
    if (problem == o.problem) return ::testing::AssertionSuccess();
    if (problem.rfind(in_header ? header_differs : "damaged: ", 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "says \"" << problem << "\" where the plain stream says \"" << o.problem
                                         << "\"";
  }
  if (in_header) return fails(header_differs);
  if (o.out.size() != plain.size()) return fails(size_mismatch(plain.size(), o.out.size()));
  if (o.out == plain)
    return ::testing::AssertionFailure() << "the fixture restores the same bytes with a change at " << at;
  return fails(checksum_mismatch);
}

// The point of the checked stream: every cut and every changed byte of one
// is refused, by every path, each with the line that says what happened,
// and the output vector of a refused decode is left as it was.
TEST(checked, every_cut_and_every_changed_byte_is_refused) {
  const bytes plain = ends_in_a_copy();
  const bytes plain_stream = encoded(short_chunks, plain);
  const bytes stream = encoded(with_check(short_chunks, true), plain);
  ASSERT_GT(stream.size(), 2000u);
  // Reads of 7 bytes gather the magic first, and then the whole stream.
  const way ways[] = {buffers, output_file, history_file, {"read 7", into::sink, 7, false},
                      {"lent 25, 3 threads", into::sink, 25, true, 3}};
  auto refused_alike = [&](const bytes& input, const std::string& name, bool lines_agree) -> std::string {
    std::string first;
    for (const way& w : ways) {
      decoded d = decode_by(input, w);
      EXPECT_EQ(d.r.code, longdup::status::corrupt) << name << ", " << w.name << ": " << d.r.message();
      EXPECT_EQ(d.r.what, "input") << name << ", " << w.name;
      EXPECT_FALSE(d.r.checked) << name << ", " << w.name;
      if (w.to == into::buffers) {
        first = d.r.problem;
        EXPECT_TRUE(d.out.empty()) << name;
      } else if (lines_agree) {
        EXPECT_EQ(d.r.problem, first) << name << ", " << w.name;
      }
    }
    return first;
  };
  for (std::size_t len = 0; len < stream.size(); len++) {
    const std::string name = "cut to " + std::to_string(len);
    std::string problem =
        refused_alike(bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(len)), name, true);
    // No bytes at all are no stream of either kind.
    EXPECT_EQ(problem, len == 0 ? "corrupt stream: header shorter than 4 bytes" : truncated) << name;
  }
  for (uint8_t mask : {0x01, 0x80, 0xFF}) {
    for (std::size_t at = 0; at < stream.size(); at++) {
      const std::string name = "byte " + std::to_string(at) + " ^ " + std::to_string(mask);
      bytes changed = stream;
      changed[at] ^= mask;
      // Without its magic the input is a plain stream, and the refusal of
      // its header names what the block it came in looks like.
      std::string problem = refused_alike(changed, name, at >= magic.size());
      EXPECT_TRUE(right_refusal(problem, at, mask, stream, plain_stream, plain)) << name;
    }
  }
}

// peek_stream reads a checked stream's header behind its magic and says
// which kind it is, with the decode's own verdict on a start it refuses;
// peek_end reads the end record a checked stream ends in, and nothing else.
TEST(checked, peeks_at_the_start_and_the_end) {
  const bytes plain = repeats(5, 6000, 2);
  const bytes plain_stream = encoded(small, plain);
  const bytes stream = encoded(with_check(small, true), plain);
  struct {
    const char* name;
    bytes start;
    bool ok;
    bool checked;
  } cases[] = {
      {"a checked stream", stream, true, true},
      {"its first 4096 bytes", bytes(stream.begin(), stream.begin() + 4096), true, true},
      {"a plain stream", plain_stream, true, false},
      {"a checked stream of nothing", encoded(with_check(small, true), {}), true, true},
  };
  for (const auto& k : cases) {
    longdup::stream_info s = {};
    longdup::result r = longdup::peek_stream(k.start.data(), k.start.size(), s);
    ASSERT_EQ(static_cast<bool>(r), k.ok) << k.name << ": " << r.message();
    EXPECT_EQ(s.checked, k.checked) << k.name;
    EXPECT_EQ(s.avglen, small.avglen) << k.name;
    EXPECT_EQ(s.window_mib, small.window_mib) << k.name;
  }
  // A start of the magic alone, or the magic and less than a header, is a
  // checked stream cut short, for the peek as for the decode.
  for (std::size_t n = 1; n < magic.size() + 4; n++) {
    const bytes start(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
    longdup::stream_info s = {};
    longdup::result peeked = longdup::peek_stream(start.data(), n, s);
    bytes out;
    longdup::result decoded = longdup::decode(start.data(), n, out);
    EXPECT_EQ(peeked.code, longdup::status::corrupt) << n;
    EXPECT_EQ(peeked.message(), "input: " + truncated) << n;
    EXPECT_EQ(decoded.message(), peeked.message()) << n;
  }

  longdup::stream_end e = {};
  ASSERT_TRUE(longdup::peek_end(stream.data(), stream.size(), e));
  EXPECT_EQ(e.plain_bytes, plain.size());
  EXPECT_EQ(e.checksum, longdup::hash_of(plain.data(), plain.size()));
  // Only the last bytes count: a caller may pass the file's tail alone.
  const bytes tail(stream.end() - record_size, stream.end());
  longdup::stream_end t = {};
  ASSERT_TRUE(longdup::peek_end(tail.data(), tail.size(), t));
  EXPECT_EQ(t.plain_bytes, e.plain_bytes);
  EXPECT_EQ(t.checksum, e.checksum);
  struct {
    const char* name;
    bytes input;
  } no_end[] = {
      {"a plain stream", plain_stream},
      {"a checked stream less its last byte", bytes(stream.begin(), stream.end() - 1)},
      {"the record less its first byte", bytes(tail.begin() + 1, tail.end())},
      {"nothing", {}},
  };
  for (const auto& k : no_end) {
    longdup::stream_end x = {};
    EXPECT_FALSE(longdup::peek_end(k.input.data(), k.input.size(), x)) << k.name;
  }
}

}  // namespace
