// The library API: callbacks, results, and several jobs on one thread.
#define LONGDUP_ADVANCED  // job_threads
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/job.h"
#include "longdup/longdup.h"
#include "../support/made_by.h"
#include "../support/piece_source.h"
#include "../support/sanitizer.h"

namespace {

using bytes = std::vector<uint8_t>;

struct mem_in {
  const bytes* data;
  std::size_t at = 0;
  bool fail = false;
};

std::ptrdiff_t mem_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto* s = static_cast<mem_in*>(ctx);
  if (s->fail) return -1;
  n = std::min(n, s->data->size() - s->at);
  if (n) std::memcpy(buf, s->data->data() + s->at, n);  // an empty vector's data() may be null
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool mem_write(void* ctx, const uint8_t* buf, std::size_t n) {
  static_cast<bytes*>(ctx)->insert(static_cast<bytes*>(ctx)->end(), buf, buf + n);
  return true;
}

bool refuse_write(void*, const uint8_t*, std::size_t) { return false; }

// `copies` of one random block, each a bit off the one before.
bytes sample(uint32_t seed, std::size_t block_len = 150000, int copies = 4) {
  std::mt19937 rng(seed);
  bytes block(block_len);
  for (auto& b : block) b = static_cast<uint8_t>(rng());
  bytes v;
  for (int i = 0; i < copies; i++) {
    v.insert(v.end(), block.begin(), block.end());
    block[rng() % block.size()] ^= 1;
  }
  return v;
}

const longdup::params small = {100, 8, 8};

TEST(api, encode_then_decode_restores) {
  bytes plain = sample(1), enc, dec;
  mem_in in{&plain};
  longdup::result e = longdup::encode(small, {&in, mem_read}, {&enc, mem_write});
  ASSERT_TRUE(e) << e.message();
  EXPECT_EQ(e.bytes, plain.size());
  EXPECT_LT(enc.size(), plain.size() / 2);
  mem_in in2{&enc};
  longdup::result d = longdup::decode({&in2, mem_read}, {&dec, mem_write});
  ASSERT_TRUE(d) << d.message();
  EXPECT_EQ(dec, plain);
  EXPECT_EQ(d.chunks, e.chunks);
}

// A sink that hands out its own room: the coder writes each block there,
// and write() receives that very address. The room moves between blocks so
// that a coder writing to a stale address would be caught.
struct room_sink {
  bytes out;
  uint8_t room[2][1 << 17];
  int turn = 0;
  const uint8_t* given = nullptr;
  int misplaced = 0;
};

uint8_t* room_buffer(void* ctx, std::size_t n) {
  auto* s = static_cast<room_sink*>(ctx);
  EXPECT_LE(n, sizeof s->room[0]);
  s->turn ^= 1;
  std::memset(s->room[s->turn], 0xA5, sizeof s->room[0]);
  s->given = s->room[s->turn];
  return s->room[s->turn];
}

bool room_write(void* ctx, const uint8_t* buf, std::size_t n) {
  auto* s = static_cast<room_sink*>(ctx);
  if (buf != s->given) s->misplaced++;
  s->out.insert(s->out.end(), buf, buf + n);
  return true;
}

// A source that lends its bytes in place, in uneven pieces; read() must
// never be called.
std::ptrdiff_t lend(void* ctx, const uint8_t** data, std::size_t n) {
  auto* s = static_cast<mem_in*>(ctx);
  n = std::min({n, s->data->size() - s->at, std::size_t{1000} + s->at % 70000});
  *data = s->data->data() + s->at;
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t no_read(void*, uint8_t*, std::size_t) {
  ADD_FAILURE() << "read() called on a source that lends";
  return -1;
}

TEST(api, callbacks_that_lend_their_own_memory) {
  bytes plain = sample(5), enc;
  mem_in in{&plain};
  ASSERT_TRUE(longdup::encode(small, {&in, mem_read}, {&enc, mem_write}));
  auto encoded = std::make_unique<room_sink>();
  mem_in in1{&plain};
  ASSERT_TRUE(longdup::encode(small, {&in1, no_read, lend}, {encoded.get(), room_write, room_buffer}));
  EXPECT_EQ(encoded->out, enc);
  EXPECT_EQ(encoded->misplaced, 0);
  auto decoded = std::make_unique<room_sink>();
  mem_in in2{&enc};
  ASSERT_TRUE(longdup::decode({&in2, no_read, lend}, {decoded.get(), room_write, room_buffer}));
  EXPECT_EQ(decoded->out, plain);
  EXPECT_EQ(decoded->misplaced, 0);
}

TEST(api, failures_come_back_as_results) {
  bytes plain = sample(2), out;
  struct {
    const char* name;
    longdup::params p;
    bool read_fails;
    bool write_fails;
    longdup::status code;
    const char* what;
  } cases[] = {
      {"avglen", {0, 8, 8}, false, false, longdup::status::bad_params, "avglen"},
      {"index", {100, 4096, 8}, false, false, longdup::status::bad_params, "index size"},
      {"window", {100, 8, 0}, false, false, longdup::status::bad_params, "window size"},
      {"read", small, true, false, longdup::status::io, "input"},
      {"write", small, false, true, longdup::status::io, "output"},
  };
  for (auto& k : cases) {
    mem_in in{&plain, 0, k.read_fails};
    longdup::sink s = k.write_fails ? longdup::sink{nullptr, refuse_write} : longdup::sink{&out, mem_write};
    longdup::result r = longdup::encode(k.p, {&in, mem_read}, s);
    EXPECT_EQ(r.code, k.code) << k.name;
    EXPECT_EQ(r.what, k.what) << k.name;
    EXPECT_FALSE(r.problem.empty()) << k.name;
  }
  EXPECT_EQ(longdup::check({100, 256, 1024}), "");
  EXPECT_EQ(longdup::check({70000, 256, 1024}), "avglen: 70000 is not in 1..65535");

  bytes junk = {0xEF, 0x4D, 0xB6};
  mem_in in{&junk};
  longdup::result d = longdup::decode({&in, mem_read}, {&out, mem_write});
  EXPECT_EQ(d.code, longdup::status::corrupt);
}

// Two streams coded side by side: each job's coroutine saves and restores
// its own stack region at the same addresses, so stepping them in turn from
// one loop keeps both intact.
TEST(api, jobs_interleave_on_one_thread) {
  bytes a = sample(3), b = sample(4), enc_a, enc_b;
  mem_in in_a{&a}, in_b{&b};
  longdup::job* ja = longdup::job_open_encode(small, {&in_a, mem_read}, {&enc_a, mem_write});
  longdup::job* jb = longdup::job_open_encode({7, 8, 8}, {&in_b, mem_read}, {&enc_b, mem_write});
  bool more_a = true, more_b = true;
  while (more_a || more_b) {
    if (more_a) more_a = longdup::job_step(ja);
    if (more_b) more_b = longdup::job_step(jb);
  }
  ASSERT_TRUE(longdup::job_close(ja));
  ASSERT_TRUE(longdup::job_close(jb));

  // Now decode both, interleaved the same way, and compare.
  bytes dec_a, dec_b;
  mem_in ea{&enc_a}, eb{&enc_b};
  ja = longdup::job_open_decode({&ea, mem_read}, {&dec_a, mem_write});
  jb = longdup::job_open_decode({&eb, mem_read}, {&dec_b, mem_write});
  more_a = more_b = true;
  while (more_a || more_b) {
    if (more_b) more_b = longdup::job_step(jb);
    if (more_a) more_a = longdup::job_step(ja);
  }
  EXPECT_TRUE(longdup::job_close(ja));
  EXPECT_TRUE(longdup::job_close(jb));
  EXPECT_EQ(dec_a, a);
  EXPECT_EQ(dec_b, b);
}

// A closed job's memory and a small index table serve the thread's next
// job. An index that kept the last run's entries would take the same bytes
// met further on for a repeat of them, and write far tokens to whatever
// the new stream holds there.
TEST(api, a_job_after_a_closed_one_starts_afresh) {
  const bytes a = sample(5, 20000, 1);
  bytes b = sample(6, 7000, 1);
  b.insert(b.end(), a.begin(), a.end());
  for (const longdup::params& p : {longdup::params{100, 1, 1}, longdup::params{7, 2, 1}}) {
    bytes first, second, dec;
    mem_in in_a{&a}, in_b{&b};
    ASSERT_TRUE(longdup::encode(p, {&in_a, mem_read}, {&first, mem_write}));
    ASSERT_TRUE(longdup::encode(p, {&in_b, mem_read}, {&second, mem_write}));
    mem_in e{&second};
    ASSERT_TRUE(longdup::decode({&e, mem_read}, {&dec, mem_write}));
    EXPECT_TRUE(dec == b) << "avglen " << p.avglen;
  }
}

// Every job lies on its record's alignment, fresh or kept from a closed
// one: the checksum's state is 64-byte aligned for the wide forms' aligned
// loads, which fault in an unoptimised build on a job that a plain
// operator new placed at 16.
TEST(api, jobs_lie_on_their_alignment) {
  const bytes none;
  mem_in in{&none};
  bytes out;
  for (int round = 0; round < 2; round++) {
    longdup::job* open[3];
    for (longdup::job*& j : open) {
      j = longdup::job_open_decode({&in, mem_read}, {&out, mem_write});
      ASSERT_NE(j, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(j) % alignof(longdup::job), 0u) << "round " << round;
    }
    for (longdup::job* j : open) longdup::job_close(j);
  }
}

[[gnu::noinline]] bool step_deeper(longdup::job* j, int depth) {
  char pad[4096];
  std::memset(pad, depth, sizeof pad);
  asm volatile("" : : "r"(pad) : "memory");  // the frame must really hold pad
  bool more = depth == 0 ? longdup::job_step(j) : step_deeper(j, depth - 1);
  asm volatile("" : : "r"(pad) : "memory");
  return more;
}

TEST(api, stepping_from_a_much_deeper_stack_is_refused) {
  bytes plain = sample(5), enc;
  mem_in in{&plain};
  longdup::job* j = longdup::job_open_encode(small, {&in, mem_read}, {&enc, mem_write});
  ASSERT_TRUE(longdup::job_step(j));
  EXPECT_FALSE(step_deeper(j, 40));  // about 160 KiB further down
  longdup::result r = longdup::job_close(j);
  EXPECT_EQ(r.code, longdup::status::misuse);
}

// The buffer form lends the input and lets the coder write into the growing
// vector: its streams must be the callback form's, byte for byte, and it
// must append without disturbing what the vector held.
TEST(api, buffers_code_as_the_callbacks_do) {
  struct {
    const char* name;
    bytes plain;
  } cases[] = {
      {"empty", {}},
      {"five bytes", {'h', 'e', 'l', 'l', 'o'}},
      {"3 MB of repeats", sample(6, 300000, 10)},
  };
  const bytes prefix = {'x', 'y', 'z'};
  for (auto& k : cases) {
    bytes enc_cb, dec_cb;
    mem_in in{&k.plain};
    ASSERT_TRUE(longdup::encode(small, {&in, mem_read}, {&enc_cb, mem_write})) << k.name;
    mem_in in2{&enc_cb};
    ASSERT_TRUE(longdup::decode({&in2, mem_read}, {&dec_cb, mem_write})) << k.name;

    bytes enc = prefix;
    longdup::result e = longdup::encode(small, k.plain.data(), k.plain.size(), enc);
    ASSERT_TRUE(e) << k.name << ": " << e.message();
    EXPECT_EQ(e.bytes, k.plain.size()) << k.name;
    ASSERT_EQ(enc.size(), prefix.size() + enc_cb.size()) << k.name;
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), enc.begin())) << k.name;
    EXPECT_TRUE(std::equal(enc_cb.begin(), enc_cb.end(), enc.begin() + prefix.size())) << k.name;

    bytes dec = prefix;
    longdup::result d = longdup::decode(enc_cb.data(), enc_cb.size(), dec);
    ASSERT_TRUE(d) << k.name << ": " << d.message();
    EXPECT_EQ(bytes(dec.begin() + prefix.size(), dec.end()), k.plain) << k.name;
    EXPECT_EQ(d.chunks, e.chunks) << k.name;
  }
}

// A failed run leaves the vector as it was, so a caller never mistakes
// half a stream for a whole one.
TEST(api, buffers_untouched_by_a_failed_run) {
  bytes enc;
  bytes plain = sample(7);
  ASSERT_TRUE(longdup::encode(small, plain.data(), plain.size(), enc));
  // The first copy of the second block, sent far beyond the window, after
  // some 150 KB were already decoded.
  const uint8_t far[] = {0xEF, 0x4D, 0xB6, 0x00};
  bytes damaged = enc;
  auto token = std::search(damaged.begin() + 4, damaged.end(), far, far + sizeof far);
  ASSERT_NE(token, damaged.end());
  std::fill(token + 4, token + 8, 0xFF);
  struct {
    const char* name;
    bytes input;
  } cases[] = {
      {"empty", {}},
      {"short header", bytes(enc.begin(), enc.begin() + 3)},
      {"not a stream", {0x64, 0x00, 0x00, 0x00, 0x01}},
      {"distance out of the window", damaged},
  };
  for (auto& k : cases) {
    bytes out = {1, 2, 3};
    longdup::result r = longdup::decode(k.input.data(), k.input.size(), out);
    EXPECT_EQ(r.code, longdup::status::corrupt) << k.name;
    EXPECT_EQ(r.what, "input") << k.name;
    EXPECT_EQ(out, bytes({1, 2, 3})) << k.name;
  }
  bytes out = {1, 2, 3};
  longdup::result r = longdup::encode({0, 8, 8}, plain.data(), plain.size(), out);
  EXPECT_EQ(r.code, longdup::status::bad_params);
  EXPECT_EQ(out, bytes({1, 2, 3}));
}

// The input lies in the output vector: growing the vector while the coder
// still reads the input must not pull it away (under AddressSanitizer, a
// use after free otherwise).
TEST(api, input_inside_the_output_vector) {
  const bytes plain = sample(11);
  bytes enc;
  ASSERT_TRUE(longdup::encode(small, plain.data(), plain.size(), enc));
  const bytes head = {'x', 'y', 'z'};
  struct {
    const char* name;
    bool decode;
    bool behind_head;  // the input follows three other bytes in the vector
  } cases[] = {
      {"encode all of it", false, false},
      {"encode its tail", false, true},
      {"decode all of it", true, false},
      {"decode its tail", true, true},
  };
  for (const auto& k : cases) {
    const bytes& input = k.decode ? enc : plain;
    const bytes& output = k.decode ? plain : enc;
    bytes v = k.behind_head ? head : bytes{};
    v.insert(v.end(), input.begin(), input.end());
    v.shrink_to_fit();
    std::size_t at = k.behind_head ? head.size() : 0;
    longdup::result r = k.decode ? longdup::decode(v.data() + at, v.size() - at, v)
                                 : longdup::encode(small, v.data() + at, v.size() - at, v);
    ASSERT_TRUE(r) << k.name << ": " << r.message();
    bytes want = k.behind_head ? head : bytes{};
    want.insert(want.end(), input.begin(), input.end());
    want.insert(want.end(), output.begin(), output.end());
    EXPECT_TRUE(v == want) << k.name;
  }
}

using longdup::test::piece_in;
using longdup::test::piece_lend;
using longdup::test::piece_read;

// A sink that counts the calls that would write.
bool count_write(void* ctx, const uint8_t*, std::size_t) {
  ++*static_cast<int*>(ctx);
  return true;
}

const std::string zip_of_data =
    "python3 -c \"import zipfile; z = zipfile.ZipFile('x.zip', 'w', zipfile.ZIP_DEFLATED); "
    "z.write('data.txt'); z.close()\" && cat x.zip";

// A gzip file or a zip archive starts with four bytes that pass for a
// header an encoder writes; decoding it would turn it into garbage and
// report success. However the source hands the bytes over, it is refused
// before a byte is written.
TEST(api, gzip_and_zip_files_are_refused) {
  const bytes data = longdup::test::text_and_noise(300000, 3);
  struct {
    std::string make;
    const char* says;
  } files[] = {
      {"gzip -n -c data.txt", "a gzip stream (decompress it first)"},
      {"gzip -c data.txt", "a gzip stream (decompress it first)"},  // its name in the header
      {"python3 -c \"import zipfile; z = zipfile.ZipFile('x.zip', 'w'); z.write('data.txt'); z.close()\" "
       "&& cat x.zip",
       "a zip archive (extract it first)"},
      {zip_of_data, "a zip archive (extract it first)"},
  };
  const std::size_t pieces[] = {1, 3, 1000, 65536};
  for (const auto& f : files) {
    bytes file = longdup::test::made_by(f.make, data);
    ASSERT_GT(file.size(), 4096u) << f.make;
    const std::string problem = std::string("not a longdup stream: it starts like ") + f.says;
    bytes out = {1, 2, 3};
    longdup::result r = longdup::decode(file.data(), file.size(), out);
    EXPECT_EQ(r.code, longdup::status::corrupt) << f.make;
    EXPECT_EQ(r.message(), "input: " + problem) << f.make;
    EXPECT_EQ(out, bytes({1, 2, 3})) << f.make;
    for (std::size_t piece : pieces) {
      for (bool lends : {false, true}) {
        piece_in in{&file, piece};
        int writes = 0;
        longdup::source src = lends ? longdup::source{&in, no_read, piece_lend} : longdup::source{&in, piece_read};
        longdup::result p = longdup::decode(src, {&writes, count_write});
        EXPECT_EQ(p.message(), "input: " + problem) << f.make << ", " << piece << (lends ? " lent" : " read");
        EXPECT_EQ(writes, 0) << f.make;
      }
    }
  }
  // One byte of the gzip header off (XFL), and the file is a longdup stream
  // to the decoder like any other.
  bytes off = longdup::test::made_by("gzip -n -c data.txt", data);
  ASSERT_FALSE(off.empty());
  off[8] = 1;
  bytes out;
  longdup::result r = longdup::decode(off.data(), off.size(), out);
  EXPECT_EQ(r.problem.find("starts like"), std::string::npos) << r.message();
}

// The avglen and windows that put gzip's or zip's magic in the header: an
// ordinary input still makes a stream, and it decodes, also from a source
// that hands it over in pieces smaller than the bytes the decoder looks at
// first, and which is not asked again once it said the end.
TEST(api, headers_like_gzip_or_zip_round_trip) {
  struct {
    uint32_t avglen, window_mib;
    uint32_t starts;  // the header's bytes
  } cases[] = {
      {35615, 8, 0x1F8B0800},     {35615, 2056, 0x1F8B0808}, {19280, 1027, 0x504B0304},
      {19280, 1541, 0x504B0506}, {19280, 2055, 0x504B0708},
  };
  const bytes inputs[] = {sample(12), longdup::test::text_and_noise(200000, 4), {}, {'h', 'i'}};
  for (const auto& k : cases) {
    for (const bytes& plain : inputs) {
      bytes enc, dec;
      longdup::result e = longdup::encode({k.avglen, 8, k.window_mib}, plain.data(), plain.size(), enc);
      ASSERT_TRUE(e) << k.avglen << "/" << k.window_mib << ": " << e.message();
      ASSERT_GE(enc.size(), 4u);
      EXPECT_EQ(uint32_t{enc[0]} << 24 | enc[1] << 16 | enc[2] << 8 | enc[3], k.starts);
      longdup::result d = longdup::decode(enc.data(), enc.size(), dec);
      ASSERT_TRUE(d) << k.avglen << "/" << k.window_mib << ": " << d.message();
      EXPECT_TRUE(dec == plain) << k.avglen << "/" << k.window_mib;
      for (bool lends : {false, true}) {
        piece_in in{&enc, 3};
        bytes pieced;
        longdup::source src = lends ? longdup::source{&in, no_read, piece_lend} : longdup::source{&in, piece_read};
        ASSERT_TRUE(longdup::decode(src, {&pieced, mem_write})) << k.avglen << "/" << k.window_mib;
        EXPECT_TRUE(pieced == plain) << k.avglen << "/" << k.window_mib;
        EXPECT_EQ(in.asked_after_end, 0) << k.avglen << "/" << k.window_mib;
      }
    }
  }
}

// An input that continues such a header into a gzip member or a zip archive
// would make a stream that decoders refuse: the encoder refuses it first,
// says what to change, and writes nothing.
TEST(api, an_encode_that_would_write_a_gzip_or_zip_member_is_refused) {
  const bytes data = longdup::test::text_and_noise(100000, 5);
  struct {
    std::string make;
    longdup::params p;
    std::string problem;
  } cases[] = {
      {"gzip -n -c data.txt", {35615, 8, 8},
       "35615 with a window of 8 MiB writes a stream that starts like a gzip member, which decoders refuse; "
       "choose another avglen"},
      {"gzip -c data.txt", {35615, 8, 2056},
       "35615 with a window of 2056 MiB writes a stream that starts like a gzip member, which decoders refuse; "
       "choose another avglen"},
      {zip_of_data, {19280, 8, 1027},
       "19280 with a window of 1027 MiB writes a stream that starts like a zip archive, which decoders refuse; "
       "choose another avglen"},
      {"python3 -c \"import zipfile; zipfile.ZipFile('x.zip', 'w').close()\" && cat x.zip", {19280, 8, 1541},
       "19280 with a window of 1541 MiB writes a stream that starts like a zip archive, which decoders refuse; "
       "choose another avglen"},
  };
  for (const auto& k : cases) {
    bytes file = longdup::test::made_by(k.make, data);
    ASSERT_GT(file.size(), 4u) << k.make;
    // The encoder writes the header itself, then these bytes.
    bytes input(file.begin() + 4, file.end());
    bytes out = {1, 2, 3};
    longdup::result r = longdup::encode(k.p, input.data(), input.size(), out);
    EXPECT_EQ(r.code, longdup::status::bad_params) << k.make;
    EXPECT_EQ(r.what, "avglen") << k.make;
    EXPECT_EQ(r.problem, k.problem) << k.make;
    EXPECT_EQ(out, bytes({1, 2, 3})) << k.make;
    piece_in in{&input, 1000};
    int writes = 0;
    EXPECT_EQ(longdup::encode(k.p, {&in, piece_read}, {&writes, count_write}).code, longdup::status::bad_params);
    EXPECT_EQ(writes, 0) << k.make;
  }
}

// Zeros are cut only by the length cap: one literal chunk of 65535 zeros,
// then copies of it, four bytes each: with the defaults, 128 KiB of stream
// decode to 2 GiB, with a history of 1 MiB only; under a wide window, the
// history grows with the output.
bytes expanding_stream(uint8_t window_mib_high = 0, int copies = 32768) {
  bytes s(4 + 65535, 0);
  s[0] = 0x64;  // avglen 100
  s[2] = 0x01;  // window 1 MiB + 256 MiB * high
  s[3] = window_mib_high;
  const uint8_t far[] = {0xEF, 0x4D, 0xB6, 0x00, 0xFF, 0xFF, 0x00, 0x00};
  s.insert(s.end(), far, far + sizeof far);
  const uint8_t next[] = {0xEF, 0x4D, 0xB6, 0x02};
  for (int i = 0; i < copies; i++) s.insert(s.end(), next, next + sizeof next);
  return s;
}

void limit_address_space() {
  rlimit as = {512u << 20, 512u << 20};
  setrlimit(RLIMIT_AS, &as);
}

// Whether the limit holds here: an emulator may keep it for itself and
// leave its guest unlimited.
bool address_limit_holds() {
  pid_t pid = fork();
  if (pid == 0) {
    limit_address_space();
    void* p = mmap(nullptr, std::size_t{1} << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    _exit(p == MAP_FAILED ? 0 : 1);
  }
  int st = 0;
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Exits with the status of decoding `stream` under the limit, 99 when the
// vector was disturbed: into a vector, or through a sink that keeps
// nothing, so that the history is what grows.
[[noreturn]] void decode_limited(const bytes& stream, bool into_vector) {
  limit_address_space();
  bytes out = {1, 2, 3};
  longdup::result r;
  if (into_vector) {
    r = longdup::decode(stream.data(), stream.size(), out);
  } else {
    mem_in in{&stream};
    r = longdup::decode({&in, mem_read}, {nullptr, [](void*, const uint8_t*, std::size_t) { return true; }});
  }
  std::fprintf(stderr, "%s\n", r.message().c_str());
  std::exit(out == bytes({1, 2, 3}) ? static_cast<int>(r.code) : 99);
}

// Growing the vector, or the history, past the memory there is must end
// the run with a result that names what ran out, not with bad_alloc thrown
// through the coder.
TEST(api_death, out_of_memory_is_a_result) {
  if (longdup::test::under_asan) GTEST_SKIP() << "the sanitizer's shadow memory cannot live under the limit";
  if (!address_limit_holds()) GTEST_SKIP() << "a limit on address space does not hold here (an emulator?)";
  if (std::getenv("GTEST_DEATH_TEST_STYLE") == nullptr) GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(decode_limited(expanding_stream(), true),
              testing::ExitedWithCode(static_cast<int>(longdup::status::memory)),
              "output: out of memory growing the output buffer past [0-9]+ MiB");
  // 537 MB of output under a window of 3841 MiB.
  EXPECT_EXIT(decode_limited(expanding_stream(15, 8200), false),
              testing::ExitedWithCode(static_cast<int>(longdup::status::memory)),
              "history: out of memory for the history ring: [0-9]+ MiB asked for");
}

// A callback that throws: which one, and how many of its calls pass first.
struct callback_error {
  std::string where;
};

struct trap_io {
  mem_in in;
  bytes out;
  std::string at;
  int calls_left;
  void trip(const char* name) {
    if (at == name && calls_left-- == 0) throw callback_error{name};
  }
};

// At most a pipe's 64 KiB a call, however much the job asks for: an
// encode that reads ahead asks for more, and must meet the throw as soon.
constexpr std::size_t trap_piece = 65536;

std::ptrdiff_t trap_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto* t = static_cast<trap_io*>(ctx);
  t->trip("read");
  return mem_read(&t->in, buf, std::min(n, trap_piece));
}

std::ptrdiff_t trap_borrow(void* ctx, const uint8_t** data, std::size_t n) {
  auto* t = static_cast<trap_io*>(ctx);
  t->trip("borrow");
  return lend(&t->in, data, std::min(n, trap_piece));
}

bool trap_write(void* ctx, const uint8_t* buf, std::size_t n) {
  auto* t = static_cast<trap_io*>(ctx);
  t->trip("write");
  return mem_write(&t->out, buf, n);
}

uint8_t* trap_buffer(void* ctx, std::size_t) {
  static_cast<trap_io*>(ctx)->trip("buffer");
  return nullptr;  // the job's own block
}

struct throw_case {
  const char* at;
  bool decode;
  int calls_before;
};

// Throws mid-stream, with the index table or the history ring held and the
// coder suspended: the job's memory must be released (LeakSanitizer watches
// the sanitize build) and the exception must arrive as thrown.
const throw_case throw_cases[] = {
    {"read", false, 2}, {"borrow", false, 2}, {"write", false, 1}, {"buffer", false, 0},
    {"read", true, 1},  {"write", true, 2},   {"buffer", true, 3},
};

// Lends its input, unless the read is the callback under test.
longdup::source trap_source(trap_io& t) { return {&t, trap_read, t.at == "read" ? nullptr : trap_borrow}; }

longdup::sink trap_sink(trap_io& t) { return {&t, trap_write, trap_buffer}; }

TEST(api, callback_exceptions_reach_the_caller) {
  bytes plain = sample(8), enc;
  ASSERT_TRUE(longdup::encode(small, plain.data(), plain.size(), enc));
  for (const throw_case& k : throw_cases) {
    std::string name = std::string(k.at) + (k.decode ? " decoding" : " encoding");
    trap_io t{{k.decode ? &enc : &plain}, {}, k.at, k.calls_before};
    try {
      if (k.decode) {
        longdup::decode(trap_source(t), trap_sink(t));
      } else {
        longdup::encode(small, trap_source(t), trap_sink(t));
      }
      ADD_FAILURE() << name << ": no exception";
    } catch (const callback_error& e) {
      EXPECT_EQ(e.where, k.at) << name;
    }

    // Stepped: the job ends at the exception and still needs closing; an
    // encode's helper thread, reading ahead, is stopped with it.
    for (unsigned threads : {1u, 2u}) {
      const std::string where = name + " on " + std::to_string(threads) + " threads";
      trap_io u{{k.decode ? &enc : &plain}, {}, k.at, k.calls_before};
      longdup::job* j = k.decode ? longdup::job_open_decode(trap_source(u), trap_sink(u))
                                 : longdup::job_open_encode(small, trap_source(u), trap_sink(u));
      longdup::job_threads(j, threads);
      try {
        while (longdup::job_step(j)) {
        }
        ADD_FAILURE() << where << ": no exception from job_step";
      } catch (const callback_error& e) {
        EXPECT_EQ(e.where, k.at) << where;
      }
      EXPECT_FALSE(longdup::job_step(j)) << where;
      longdup::result r = longdup::job_close(j);
      EXPECT_EQ(r.code, longdup::status::io) << where;
      EXPECT_EQ(r.what, "job") << where;
    }
  }
}

// job_close says whether the stream was coded to its end: a caller that
// stops stepping early must not take the output for a whole stream.
TEST(api, closing_tells_whether_the_stream_ended) {
  bytes plain = sample(9);
  struct {
    const char* name;
    int steps;  // -1: until job_step says the end
    bool read_fails;
    longdup::status code;
    std::string message;
  } cases[] = {
      {"never stepped", 0, false, longdup::status::misuse, "job: closed before the end of its stream"},
      {"stepped once", 1, false, longdup::status::misuse, "job: closed before the end of its stream"},
      {"to the end", -1, false, longdup::status::ok, ""},
      {"failed", -1, true, longdup::status::io, "input: read failed"},
  };
  for (auto& k : cases) {
    for (unsigned threads : {1u, 2u}) {
      bytes enc;
      mem_in in{&plain, 0, k.read_fails};
      longdup::job* j = longdup::job_open_encode(small, {&in, mem_read}, {&enc, mem_write});
      longdup::job_threads(j, threads);
      for (int i = 0; k.steps < 0 || i < k.steps; i++) {
        if (!longdup::job_step(j)) break;
      }
      longdup::result r = longdup::job_close(j);
      EXPECT_EQ(r.code, k.code) << k.name << " on " << threads << " threads";
      EXPECT_EQ(r.message(), k.message) << k.name << " on " << threads << " threads";
    }
  }
  EXPECT_EQ(longdup::result{}.message(), "");
}

[[gnu::noinline]] longdup::result encode_deeper(const bytes& plain, int depth) {
  char pad[4096];
  std::memset(pad, depth, sizeof pad);
  asm volatile("" : : "r"(pad) : "memory");
  bytes enc;
  longdup::result r =
      depth == 0 ? longdup::encode(small, plain.data(), plain.size(), enc) : encode_deeper(plain, depth - 1);
  asm volatile("" : : "r"(pad) : "memory");
  return r;
}

struct stack_case {
  const char* name;
  std::size_t stack_kib;
  int used_kib;  // taken by frames before the call, in 4 KiB steps
  bool fits;
};

struct stack_run {
  const bytes* plain;
  int used_kib;
  longdup::result r;
};

void* encode_on_thread(void* arg) {
  auto* run = static_cast<stack_run*>(arg);
  run->r = encode_deeper(*run->plain, run->used_kib / 4);
  return nullptr;
}

class api_stack : public testing::TestWithParam<stack_case> {};

// The coroutine's gap and frames lie below the call: a thread without room
// for them must get a result, where it would otherwise fault in its guard
// page.
TEST_P(api_stack, a_thread_short_of_stack_gets_a_result) {
  const stack_case& k = GetParam();
  bytes plain = sample(10);
  stack_run run{&plain, k.used_kib, {}};
  pthread_attr_t a;
  pthread_attr_init(&a);
  if (pthread_attr_setstacksize(&a, k.stack_kib << 10) != 0) {
    pthread_attr_destroy(&a);
    GTEST_SKIP() << "threads here need at least " << (sysconf(_SC_THREAD_STACK_MIN) >> 10) << " KiB of stack";
  }
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &a, encode_on_thread, &run), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&a);
  if (k.fits) {
    EXPECT_TRUE(run.r) << run.r.message();
    EXPECT_EQ(run.r.bytes, plain.size());
  } else {
    EXPECT_EQ(run.r.code, longdup::status::misuse);
    EXPECT_EQ(run.r.what, "stack");
    EXPECT_NE(run.r.problem.find(std::to_string(longdup::stack_needed >> 10) + " KiB needed"),
              std::string::npos)
        << run.r.problem;
  }
}

INSTANTIATE_TEST_SUITE_P(threads, api_stack,
                         testing::Values(stack_case{"small", 64, 0, false}, stack_case{"roomy", 512, 0, true},
                                         stack_case{"roomy_but_deep", 512, 448, false}),
                         [](const testing::TestParamInfo<stack_case>& i) { return std::string(i.param.name); });

}  // namespace
