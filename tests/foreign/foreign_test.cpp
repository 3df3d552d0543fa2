// What a refused input is said to look like, and which inputs are gzip
// members or zip archives that the decoder must refuse although their first
// four bytes pass for a header.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foreign/deflate_check.h"
#include "foreign/foreign.h"
#include "../support/made_by.h"
#include "../support/random_bytes.h"

namespace longdup::test {
namespace {

foreign_kind kind_of(const std::string& s) {
  return foreign_format(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string tar_header(const std::string& name) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(257, 6, std::string("ustar\0", 6));
  return h;
}

TEST(foreign, signatures_and_text) {
  struct {
    std::string bytes;
    foreign_kind kind;
  } cases[] = {
      {std::string("\x28\xB5\x2F\xFD\x24\x00", 6), foreign_zstd},
      {std::string("\xFD" "7zXZ\0\0", 7), foreign_xz},
      {std::string("\x1F\x8B\x08\x00\0\0\0\0", 8), foreign_gzip},
      {"BZh91AY&SY", foreign_bzip2},
      {"BZhx", foreign_text},  // not a block size: plain letters
      {std::string("\x04\x22\x4D\x18\x64\x40", 6), foreign_lz4},
      {std::string("PK\x03\x04\x14\x00", 6), foreign_zip},
      {std::string("\x7F" "ELF\x02\x01\x01\0", 8), foreign_elf},
      {std::string("MZ\x90\0\x03\0\0\0\x04\0", 10), foreign_dos_exe},  // 144 bytes in its last page
      {std::string("MZ\0\0\x03\0", 6), foreign_dos_exe},                // a full last page
      {std::string("MZ\xFF\x01\x03\0", 6), foreign_dos_exe},            // 511
      {std::string("MZ\0\x02\x03\0", 6), foreign_none},                 // 512: no page holds that many
      {"MZ is the label\n", foreign_text},
      {tar_header("etc/hosts"), foreign_tar},
      {tar_header("ab"), foreign_tar},
      {"hello, world\n", foreign_text},
      {"gr\xC3\xBC\xC3\x9F dich\tund\r\n", foreign_text},  // UTF-8
      {std::string("hello\0world", 11), foreign_none},
      {std::string("\x64\x00\x00\x04", 4), foreign_none},
      {"abc", foreign_none},  // too short to call it anything
      {"", foreign_none},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.bytes), c.kind) << c.bytes;
  // Every kind has words, and none is the empty string but foreign_none.
  for (uint32_t k = foreign_zstd; k < foreign_kinds; k++)
    EXPECT_STRNE(foreign_name(static_cast<foreign_kind>(k)), "") << k;
}

using bytes = std::vector<uint8_t>;

foreign_kind member_of(const bytes& b) { return foreign_member(b.data(), b.size()); }

const bytes& sample() {
  static const bytes b = text_and_noise(200000, 1);
  return b;
}

// A zip archive of data.txt by python3's zipfile, with the given method.
std::string python_zip(const char* method) {
  return std::string("python3 -c \"import zipfile; z = zipfile.ZipFile('x.zip', 'w', zipfile.") + method +
         "); z.write('data.txt'); z.close()\" && cat x.zip";
}
const std::string python_empty_zip =
    "python3 -c \"import zipfile; zipfile.ZipFile('x.zip', 'w').close()\" && cat x.zip";

uint32_t first_four(const bytes& b) { return uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

// Every header of these passes for a longdup header: each file, whole or cut
// past its fixed header, is the member it is, or the decoder would turn it
// into garbage.
TEST(foreign_member, real_gzip_and_zip_files) {
  struct {
    std::string make;
    uint32_t starts;  // the first four bytes
    foreign_kind kind;
    bool cut_too;  // still the kind when cut short
  } cases[] = {
      {"gzip -n -c data.txt", 0x1F8B0800, foreign_gzip, true},
      {"gzip -c < data.txt", 0x1F8B0800, foreign_gzip, true},  // piped: no name
      {"gzip -c data.txt", 0x1F8B0808, foreign_gzip, true},    // with its name
      {"gzip -1 -c data.txt", 0x1F8B0808, foreign_gzip, true},
      {"gzip -9 -n -c data.txt", 0x1F8B0800, foreign_gzip, true},
      {python_zip("ZIP_STORED"), 0x504B0304, foreign_zip, true},
      {python_zip("ZIP_DEFLATED"), 0x504B0304, foreign_zip, true},
      // An empty archive is its end record alone, and its length says so.
      {python_empty_zip, 0x504B0506, foreign_zip, false},
  };
  for (const bytes& input : {sample(), bytes{}, bytes{'h', 'i', '\n'}}) {
    for (const auto& c : cases) {
      bytes f = made_by(c.make, input);
      ASSERT_GE(f.size(), 20u) << c.make;
      EXPECT_EQ(first_four(f), c.starts) << c.make;
      EXPECT_EQ(member_of(f), c.kind) << c.make << ", " << input.size() << " bytes";
      if (!c.cut_too) continue;
      // Past the fixed header: shorter, a whole stream is too short for one.
      for (std::size_t n = 30; n < f.size(); n += n < 300 ? 1 : n / 8)
        ASSERT_EQ(foreign_member(f.data(), n), c.kind) << c.make << ", cut to " << n << " of " << f.size();
    }
  }
}

// One field off, and the bytes are no longer such a file: a longdup stream
// that happens to start like one must still decode.
TEST(foreign_member, one_field_off_is_not_a_member) {
  const bytes gz = made_by("gzip -n -c data.txt", sample());
  const bytes zip = made_by(python_zip("ZIP_DEFLATED"), sample());
  const bytes stored = made_by(python_zip("ZIP_STORED"), sample());
  const bytes empty = made_by(python_empty_zip, {});
  ASSERT_FALSE(gz.empty() || zip.empty() || stored.empty() || empty.empty());
  // The first byte of an entry's data, after its name and extra field.
  const std::size_t zip_data = 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8);
  struct {
    const char* name;
    const bytes& base;
    void (*change)(bytes& b, std::size_t zip_data);
    foreign_kind kind;
  } cases[] = {
      {"gzip as made", gz, [](bytes&, std::size_t) {}, foreign_gzip},
      {"gzip XFL 1", gz, [](bytes& b, std::size_t) { b[8] = 1; }, foreign_none},
      {"gzip OS 14", gz, [](bytes& b, std::size_t) { b[9] = 14; }, foreign_none},
      {"gzip OS 255 (unknown)", gz, [](bytes& b, std::size_t) { b[9] = 255; }, foreign_gzip},
      {"gzip reserved flag", gz, [](bytes& b, std::size_t) { b[3] = 0x20; }, foreign_none},
      {"gzip block type 3", gz, [](bytes& b, std::size_t) { b[10] |= 0x06; }, foreign_none},
      {"gzip 287 literal/length codes", gz, [](bytes& b, std::size_t) { b[10] = (b[10] & 0x07) | 30 << 3; },
       foreign_none},
      {"gzip cut after its fixed header", gz, [](bytes& b, std::size_t) { b.resize(11); }, foreign_gzip},
      {"gzip shorter than its fixed header", gz, [](bytes& b, std::size_t) { b.resize(9); }, foreign_none},
      {"gzip's magic alone", gz, [](bytes& b, std::size_t) { b.resize(4); }, foreign_none},
      {"zip cut after its fixed header", zip, [](bytes& b, std::size_t) { b.resize(31); }, foreign_zip},
      {"zip shorter than its fixed header", zip, [](bytes& b, std::size_t) { b.resize(29); }, foreign_none},
      {"gzip, then anything past the bytes looked at", gz,
       [](bytes& b, std::size_t) {
         bytes noise = random_bytes(b.size() - foreign_member_look, 9);
         std::copy(noise.begin(), noise.end(), b.begin() + foreign_member_look);
       },
       foreign_gzip},
      {"zip as made", zip, [](bytes&, std::size_t) {}, foreign_zip},
      {"zip version 6.4", zip, [](bytes& b, std::size_t) { b[4] = 64; }, foreign_none},
      {"zip method 7", zip, [](bytes& b, std::size_t) { b[8] = 7; }, foreign_none},
      {"zip method 99", zip, [](bytes& b, std::size_t) { b[8] = 99; }, foreign_zip},
      {"zip 60 seconds", zip, [](bytes& b, std::size_t) { b[10] = (b[10] & 0xE0) | 30; }, foreign_none},
      {"zip hour 24", zip, [](bytes& b, std::size_t) { b[11] = (b[11] & 0x07) | 24 << 3; }, foreign_none},
      {"zip day 0", zip, [](bytes& b, std::size_t) { b[12] &= 0xE0; }, foreign_none},
      {"zip month 13", zip, [](bytes& b, std::size_t) { b[12] = (b[12] & 0x1F) | 0xA0, b[13] |= 1; }, foreign_none},
      {"zip deflate block type 3", zip, [](bytes& b, std::size_t at) { b[at] |= 0x06; }, foreign_none},
      {"zip encrypted: data unchecked", zip, [](bytes& b, std::size_t at) { b[6] |= 1, b[at] |= 0x06; }, foreign_zip},
      {"zip stored: data unchecked", stored, [](bytes& b, std::size_t) { b[40] ^= 0xFF; }, foreign_zip},
      {"zip split, entry behind", zip, [](bytes& b, std::size_t) { b.insert(b.begin(), {'P', 'K', 7, 8}); },
       foreign_zip},
      {"zip split, nothing behind", zip,
       [](bytes& b, std::size_t) { b[0] = 7, b[1] = 8, b.insert(b.begin(), {'P', 'K'}); }, foreign_none},
      {"empty zip as made", empty, [](bytes&, std::size_t) {}, foreign_zip},
      {"empty zip with its comment", empty,
       [](bytes& b, std::size_t) { b[20] = 2, b.push_back('h'), b.push_back('i'); }, foreign_zip},
      {"empty zip and a byte more", empty, [](bytes& b, std::size_t) { b.push_back(0); }, foreign_none},
      {"empty zip cut", empty, [](bytes& b, std::size_t) { b.pop_back(); }, foreign_none},
      {"empty zip on disk 1", empty, [](bytes& b, std::size_t) { b[4] = 1; }, foreign_none},
      {"empty zip, counts differ", empty, [](bytes& b, std::size_t) { b[8] = 1; }, foreign_none},
      {"empty zip in a long stream", empty,
       [](bytes& b, std::size_t) { b.resize(foreign_member_look + 10, 0); }, foreign_zip},
  };
  for (const auto& c : cases) {
    bytes b = c.base;
    c.change(b, zip_data);
    EXPECT_EQ(member_of(b), c.kind) << c.name;
  }
  EXPECT_EQ(zip[8], 8) << "the deflated archive's method";
}

// Deflate data built a bit at a time, to reach each check exactly.
struct bit_writer {
  bytes out;
  unsigned used = 8;  // bits taken in the last byte

  void put(uint32_t v, unsigned n) {  // from the least significant bit
    for (unsigned i = 0; i < n; i++) {
      if (used == 8) out.push_back(0), used = 0;
      out.back() = static_cast<uint8_t>(out.back() | ((v >> i) & 1) << used++);
    }
  }
  void put_code(uint32_t code, unsigned len) {  // a prefix code, from its first bit
    for (unsigned i = len; i-- > 0;) put(code >> i, 1);
  }
  void align() { used = 8; }
};

// The prefix codes of given lengths, as the format assigns them.
std::vector<uint32_t> canonical(const bytes& lens) {
  unsigned count[16] = {};
  for (uint8_t l : lens) count[l]++;
  count[0] = 0;
  uint32_t next[16] = {}, code = 0;
  for (int len = 1; len < 16; len++) next[len] = code = (code + count[len - 1]) << 1;
  std::vector<uint32_t> codes(lens.size());
  for (std::size_t s = 0; s < lens.size(); s++) {
    if (lens[s]) codes[s] = next[lens[s]]++;
  }
  return codes;
}

// A literal or end-of-block (dist -1), or length symbol 257 (3 bytes) with a
// distance code of no extra bits (0..3: 1..4 back), or 30.
struct sym {
  int lit;
  int dist = -1;
};
const sym eob{256};
const sym copy1{257, 0};  // 3 bytes from 1 back
const sym copy2{257, 1};  // 3 bytes from 2 back

void fixed_block(bit_writer& w, bool last, const std::vector<sym>& body) {
  w.put(last, 1);
  w.put(1, 2);
  for (const sym& s : body) {
    if (s.lit < 144) w.put_code(0x30 + s.lit, 8);
    else if (s.lit < 256) w.put_code(0x190 + s.lit - 144, 9);
    else if (s.lit < 280) w.put_code(s.lit - 256, 7);
    else w.put_code(0xC0 + s.lit - 280, 8);
    if (s.dist >= 0) w.put_code(s.dist, 5);
  }
}

void stored_block(bit_writer& w, bool last, uint32_t len, uint32_t nlen, std::size_t bytes_given) {
  w.put(last, 1);
  w.put(0, 2);
  w.align();
  w.put(len, 16);
  w.put(nlen, 16);
  for (std::size_t i = 0; i < bytes_given; i++) w.put('x', 8);
}

// Symbol lengths, n of them, from (symbol, length) pairs.
bytes lengths(std::vector<std::pair<int, int>> pairs, std::size_t n) {
  bytes l(n, 0);
  for (auto [s, len] : pairs) l[static_cast<std::size_t>(s)] = static_cast<uint8_t>(len);
  return l;
}

// A dynamic block. Its code-length code gives four bits to lengths 0..13
// and to repeat codes 16 and 17; the lengths of both codes are sent one
// symbol each, unless `cl` gives the code-length symbols to send (16 stands
// for three more of the last length, 17 for three zeros).
void dynamic_block(bit_writer& w, bool last, const bytes& lit, const bytes& dist, const std::vector<sym>& body,
                   std::vector<int> cl = {}) {
  w.put(last, 1);
  w.put(2, 2);
  w.put(static_cast<uint32_t>(lit.size() - 257), 5);
  w.put(static_cast<uint32_t>(dist.size() - 1), 5);
  w.put(15, 4);
  static constexpr int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  bytes cl_lens(19, 4);
  cl_lens[14] = cl_lens[15] = cl_lens[18] = 0;
  for (int s : order) w.put(cl_lens[s], 3);
  std::vector<uint32_t> cl_codes = canonical(cl_lens);
  if (cl.empty()) {
    cl.assign(lit.begin(), lit.end());
    cl.insert(cl.end(), dist.begin(), dist.end());
  }
  for (int s : cl) {
    w.put_code(cl_codes[s], 4);
    if (s == 16) w.put(0, 2);
    if (s == 17) w.put(0, 3);
  }
  std::vector<uint32_t> lit_codes = canonical(lit), dist_codes = canonical(dist);
  for (const sym& s : body) {
    w.put_code(lit_codes[s.lit], lit[s.lit]);
    if (s.dist < 0) continue;
    // A distance with no code still gets a bit, which the checker must refuse.
    if (dist[s.dist] == 0) w.put(0, 1);
    else w.put_code(dist_codes[s.dist], dist[s.dist]);
  }
}

// Codes for the dynamic blocks: 'a', end-of-block and length 3; one distance
// code of one bit; no distance code.
const bytes lit3 = lengths({{'a', 1}, {256, 2}, {257, 2}}, 258);
const bytes lone_dist = lengths({{0, 1}}, 1);
const bytes no_dist = bytes(1, 0);

struct deflate_case {
  const char* name;
  bytes data;
  deflate_verdict verdict;
};

bytes built(void (*build)(bit_writer&)) {
  bit_writer w;
  build(w);
  return w.out;
}

TEST(deflate_check, each_rule_of_the_format) {
  const deflate_case cases[] = {
      {"no bytes", {}, deflate_cut},
      {"block type 3", built([](bit_writer& w) { w.put(1, 1), w.put(3, 2); }), deflate_error},
      {"stored, empty, final", built([](bit_writer& w) { stored_block(w, true, 0, 0xFFFF, 0); }), deflate_end},
      {"stored, length not complemented", built([](bit_writer& w) { stored_block(w, true, 5, 0xFFFB, 5); }),
       deflate_error},
      {"stored, cut", built([](bit_writer& w) { stored_block(w, true, 10, 0xFFF5, 3); }), deflate_cut},
      {"stored, then fixed", built([](bit_writer& w) {
         stored_block(w, false, 2, 0xFFFD, 2);
         fixed_block(w, true, {{'a'}, copy2, eob});  // the stored bytes count as output
       }),
       deflate_end},
      {"fixed: a literal and a copy", built([](bit_writer& w) { fixed_block(w, true, {{'a'}, copy1, eob}); }),
       deflate_end},
      {"fixed: a copy before any output", built([](bit_writer& w) { fixed_block(w, true, {copy1}); }),
       deflate_error},
      {"fixed: a copy from before the start", built([](bit_writer& w) { fixed_block(w, true, {{'a'}, copy2}); }),
       deflate_error},
      {"fixed: length code 286", built([](bit_writer& w) { fixed_block(w, true, {{'a'}, {286}}); }),
       deflate_error},
      {"fixed: distance code 30", built([](bit_writer& w) { fixed_block(w, true, {{'a'}, {257, 30}}); }),
       deflate_error},
      {"fixed: not final, then nothing", built([](bit_writer& w) { fixed_block(w, false, {{'a'}, eob}); }),
       deflate_cut},
      {"fixed: cut before its end", built([](bit_writer& w) { fixed_block(w, true, {{'a'}, {'b'}}); }),
       deflate_cut},
      {"fixed: bytes after the final block", built([](bit_writer& w) {
         fixed_block(w, true, {{'a'}, eob});
         w.put(0xFFFFFFFF, 32);
       }),
       deflate_end},
      {"dynamic: one distance code of one bit",
       built([](bit_writer& w) { dynamic_block(w, true, lit3, lone_dist, {{'a'}, copy1, eob}); }), deflate_end},
      {"dynamic: a copy before any output",
       built([](bit_writer& w) { dynamic_block(w, true, lit3, lone_dist, {copy1}); }), deflate_error},
      {"dynamic: no distance code, literals only",
       built([](bit_writer& w) { dynamic_block(w, true, lit3, no_dist, {{'a'}, eob}); }), deflate_end},
      {"dynamic: no distance code, a copy",
       built([](bit_writer& w) { dynamic_block(w, true, lit3, no_dist, {{'a'}, copy1}); }), deflate_error},
      {"dynamic: one literal/length code of one bit", built([](bit_writer& w) {
         dynamic_block(w, true, lengths({{256, 1}}, 257), no_dist, {eob});
       }),
       deflate_end},
      {"dynamic: over-subscribed literal/length code", built([](bit_writer& w) {
         dynamic_block(w, true, lengths({{'a', 1}, {256, 1}, {257, 1}}, 258), lone_dist, {});
       }),
       deflate_error},
      {"dynamic: incomplete literal/length code", built([](bit_writer& w) {
         dynamic_block(w, true, lengths({{'a', 2}, {256, 2}}, 257), lone_dist, {});
       }),
       deflate_error},
      {"dynamic: no end-of-block code", built([](bit_writer& w) {
         dynamic_block(w, true, lengths({{'a', 1}, {'b', 1}}, 257), lone_dist, {});
       }),
       deflate_error},
      {"dynamic: incomplete distance code", built([](bit_writer& w) {
         dynamic_block(w, true, lit3, lengths({{0, 2}, {1, 2}}, 2), {});
       }),
       deflate_error},
      {"dynamic: a repeat with nothing to repeat", built([](bit_writer& w) {
         dynamic_block(w, true, lit3, lone_dist, {}, {16});
       }),
       deflate_error},
      {"dynamic: a repeat past the last length", built([](bit_writer& w) {
         std::vector<int> cl(lit3.begin(), lit3.end());
         cl.push_back(17);  // three zeros where one distance length is left
         dynamic_block(w, true, lit3, lone_dist, {}, cl);
       }),
       deflate_error},
      {"dynamic: repeats that fit", built([](bit_writer& w) {
         bytes lit = lengths({{'a', 1}, {256, 2}, {257, 4}, {258, 4}, {259, 4}, {260, 4}}, 261);
         std::vector<int> cl(lit.begin() + 3, lit.begin() + 256);
         cl.insert(cl.begin(), 17);                       // symbols 0..2
         for (int s : {2, 4, 16, 1}) cl.push_back(s);  // 256, 257, the same for 258..260, the distance
         dynamic_block(w, true, lit, lone_dist, {{'a'}, copy1, {260, 0}, eob}, cl);
       }),
       deflate_end},
      {"dynamic: 287 literal/length codes", built([](bit_writer& w) {
         w.put(1, 1), w.put(2, 2), w.put(30, 5), w.put(0, 5), w.put(0, 4);
       }),
       deflate_error},
      {"dynamic: 31 distance codes", built([](bit_writer& w) {
         w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(30, 5), w.put(0, 4);
       }),
       deflate_error},
      {"dynamic: incomplete code-length code", built([](bit_writer& w) {
         w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(0, 4);
         w.put(0, 3), w.put(0, 3), w.put(0, 3), w.put(1, 3);  // one code, of one bit: length 0
       }),
       deflate_error},
  };
  for (const auto& c : cases) EXPECT_EQ(deflate_check(c.data.data(), c.data.size()), c.verdict) << c.name;
}

// zlib's raw deflate data of data.txt at each level and strategy below,
// each behind its length as 4 bytes.
const char* const zlib_kinds[] = {"stored",   "fastest",      "default", "best",
                                  "filtered", "Huffman only", "runs",    "fixed"};
const std::string zlib_make =
    "python3 -c \"import struct, sys, zlib\n"
    "d = open('data.txt', 'rb').read()\n"
    "for level, strategy in ((0, 0), (1, 0), (6, 0), (9, 0), (6, 1), (6, 2), (6, 3), (6, 4)):\n"
    "  c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)\n"
    "  z = c.compress(d) + c.flush()\n"
    "  sys.stdout.buffer.write(struct.pack('<I', len(z)) + z)\"";

// zlib's raw deflate data, with every kind of block it writes: whole, it
// ends; cut anywhere, nothing in it is wrong.
TEST(deflate_check, zlib_streams_whole_and_cut) {
  for (const bytes& input : {text_and_noise(100000, 2), bytes(70000, 'z'), bytes{}}) {
    bytes all = made_by(zlib_make, input);
    ASSERT_FALSE(all.empty()) << zlib_make;
    std::size_t at = 0;
    for (const char* kind : zlib_kinds) {
      ASSERT_LE(at + 4, all.size());
      std::size_t len = all[at] | all[at + 1] << 8 | all[at + 2] << 16 | std::size_t{all[at + 3]} << 24;
      auto from = all.begin() + static_cast<std::ptrdiff_t>(at + 4);
      bytes d(from, from + static_cast<std::ptrdiff_t>(len));
      at += 4 + len;
      EXPECT_EQ(deflate_check(d.data(), d.size()), deflate_end) << kind << ", " << input.size() << " bytes";
      for (std::size_t n = 0; n < d.size(); n += n < 2048 ? 1 : n / 4)
        ASSERT_EQ(deflate_check(d.data(), n), deflate_cut) << kind << ", cut to " << n << " of " << d.size();
    }
  }
}

// Bytes without structure are nearly never deflate data, and behind a gzip
// header with random fields never a member in this set: a stream of such
// bytes with gzip's magic in its header still decodes.
TEST(deflate_check, random_bytes_are_refused) {
  int verdicts[3] = {}, members = 0;
  for (uint32_t seed = 1; seed <= 2000; seed++) {
    bytes r = random_bytes(foreign_member_look, seed);
    verdicts[deflate_check(r.data(), r.size())]++;
    const uint8_t magic[4] = {0x1F, 0x8B, 0x08, 0x00};
    std::copy(magic, magic + 4, r.begin());
    if (member_of(r) != foreign_none) members++;
  }
  // A final fixed block may end before any fault (1 in 200); none runs on
  // through all the bytes.
  EXPECT_LE(verdicts[deflate_end], 20);
  EXPECT_EQ(verdicts[deflate_cut], 0);
  EXPECT_EQ(members, 0);
}

}  // namespace
}  // namespace longdup::test
