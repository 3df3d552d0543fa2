#include "foreign/deflate_check.h"

// Why checking is enough to tell deflate data from a longdup stream:
//
// - Nothing deflate holds is refused. Every check below is one that a
//   decoder makes before it would produce a byte (zlib's inflate makes each
//   of them), and bytes that end early are judged only on what they hold:
//   data that inflates, whole or cut short, reaches deflate_cut or
//   deflate_end.
// - Other bytes fail within a few bytes. What follows a longdup header is
//   the input's own bytes. Block type 3 is refused (1 in 4 block headers),
//   a stored block needs its length's complement (1 in 65536), a dynamic
//   block a complete code-length code, then complete codes with an
//   end-of-block code built from the lengths it decodes. A fixed block
//   decodes any bits, but a symbol is 286 or 287 (1 in 128), a distance
//   code 30 or 31, or a copy reaches before the output's start (the first
//   copies nearly always do). Measured on 100000 random blocks of 4096
//   bytes: half fail within 5 bytes, all but 1 in 1000 within 40, none
//   runs to the end; 1 in 200 ends a final fixed block first (its
//   end-of-block code is 7 zero bits) and passes. The gzip and zip headers
//   in front turn away nearly all the rest: text never passes gzip's XFL
//   and OS bytes, random bytes 1 in 1500 times.
//
// Each state reads bits and names the next one; every state but the fixed
// block's tables consumes input, so the loop ends where the bytes do.

namespace longdup {

namespace {

// Bits are taken from each byte's least significant end, as deflate packs
// them.
struct bit_reader {
  const uint8_t* p;
  uint64_t pos;  // bits read
  uint64_t end;  // bits there are
};

// The next k bits (k <= 16), the first read the lowest; false when the
// bytes end first.
bool take(bit_reader& b, unsigned k, uint32_t& v) {
  if (b.end - b.pos < k) return false;
  v = 0;
  for (unsigned i = 0; i < k; i++, b.pos++) v |= uint32_t{(b.p[b.pos >> 3] >> (b.pos & 7)) & 1u} << i;
  return true;
}

inline constexpr unsigned code_bits_max = 15;

// A canonical prefix code: how many codes each length has, and the symbols
// in the order of their codes.
struct prefix_code {
  uint16_t count[code_bits_max + 1];
  uint16_t used;  // symbols with a code
  uint16_t symbol[288];
};

// Builds the code of n symbols' lengths. Returns the codes of the longest
// length left unused: 0 for a complete code, above 0 for an incomplete
// one, below 0 for an over-subscribed one.
int code_build(prefix_code& c, const uint8_t* lens, unsigned n) {
  for (auto& k : c.count) k = 0;
  for (unsigned s = 0; s < n; s++) c.count[lens[s]]++;
  c.used = static_cast<uint16_t>(n - c.count[0]);
  int left = 1;
  for (unsigned len = 1; len <= code_bits_max; len++) {
    left = 2 * left - c.count[len];
    if (left < 0) return left;
  }
  uint16_t next[code_bits_max + 1] = {};
  for (unsigned len = 1; len < code_bits_max; len++) next[len + 1] = static_cast<uint16_t>(next[len] + c.count[len]);
  for (unsigned s = 0; s < n; s++) {
    if (lens[s]) c.symbol[next[lens[s]]++] = static_cast<uint16_t>(s);
  }
  return left;
}

// A code a decoder takes: complete, or none at all (the data then uses no
// symbol of it), or one code of one bit. The format allows the last for a
// lone distance code; zlib's inflate takes it for the literal/length code
// too, so data that uses it is deflate all the same.
bool code_usable(prefix_code& c, const uint8_t* lens, unsigned n) {
  int left = code_build(c, lens, n);
  return left == 0 || c.used == 0 || (c.used == 1 && c.count[1] == 1);
}

inline constexpr int sym_cut = -1;   // the bytes ended
inline constexpr int sym_none = -2;  // the bits read are no code (an incomplete code's gap)

// Codes are packed from their first bit on; the bits read so far, as a
// number, are a code of length len when they lie among that length's codes.
// Bits past every code (an incomplete code's gap) are no code.
int code_decode(const prefix_code& c, bit_reader& b) {
  int code = 0, first = 0, index = 0;
  for (unsigned len = 1; len <= code_bits_max; len++) {
    uint32_t bit;
    if (!take(b, 1, bit)) return sym_cut;
    code |= static_cast<int>(bit);
    int count = c.count[len];
    if (code - first < count) return c.symbol[index + code - first];
    index += count;
    if (index >= c.used) return sym_none;
    first = (first + count) << 1;
    code <<= 1;
  }
  return sym_none;
}

enum df_state { df_block, df_stored, df_fixed, df_dynamic, df_symbols, df_end, df_error, df_cut };

struct df_check {
  bit_reader in;
  uint64_t out;  // bytes inflated so far
  bool last;     // the current block is the final one
  prefix_code lit;
  prefix_code dist;
};

df_state after_block(const df_check& d) { return d.last ? df_end : df_block; }

df_state block_header(df_check& d) {
  uint32_t v;
  if (!take(d.in, 3, v)) return df_cut;
  d.last = v & 1;
  static constexpr df_state by_type[4] = {df_stored, df_fixed, df_dynamic, df_error};
  return by_type[v >> 1];
}

df_state stored_block(df_check& d) {
  // The bits up to the next byte are skipped whatever they hold; the end is
  // a whole byte, so this never passes it.
  d.in.pos = (d.in.pos + 7) & ~uint64_t{7};
  uint32_t len, nlen;
  if (!take(d.in, 16, len) || !take(d.in, 16, nlen)) return df_cut;
  if ((len ^ 0xFFFF) != nlen) return df_error;
  if (d.in.end - d.in.pos < uint64_t{len} * 8) return df_cut;
  d.in.pos += uint64_t{len} * 8;
  d.out += len;
  return after_block(d);
}

df_state fixed_tables(df_check& d) {
  // Both codes are complete: 286, 287 and distance codes 30 and 31 decode,
  // and are refused as symbols.
  uint8_t lens[288 + 32];
  for (unsigned s = 0; s < 288; s++) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  for (unsigned s = 288; s < 288 + 32; s++) lens[s] = 5;
  code_build(d.lit, lens, 288);
  code_build(d.dist, lens + 288, 32);
  return df_symbols;
}

// The code-length code, then the lengths of the literal/length and distance
// codes in one run (a repeat may cross from one into the other).
df_state dynamic_tables(df_check& d) {
  uint32_t hlit, hdist, hclen;
  if (!take(d.in, 5, hlit) || !take(d.in, 5, hdist) || !take(d.in, 4, hclen)) return df_cut;
  unsigned nlit = hlit + 257, ndist = hdist + 1;
  if (nlit > 286 || ndist > 30) return df_error;
  static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint8_t cl_lens[19] = {};
  for (unsigned i = 0; i < hclen + 4; i++) {
    uint32_t v;
    if (!take(d.in, 3, v)) return df_cut;
    cl_lens[order[i]] = static_cast<uint8_t>(v);
  }
  prefix_code cl;
  if (code_build(cl, cl_lens, 19) != 0) return df_error;
  uint8_t lens[286 + 30] = {};
  unsigned i = 0;
  while (i < nlit + ndist) {
    int sym = code_decode(cl, d.in);
    if (sym == sym_cut) return df_cut;
    if (sym < 16) {
      lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    if (sym == 16 && i == 0) return df_error;  // nothing to repeat
    static constexpr unsigned extra[3] = {2, 3, 7}, base[3] = {3, 3, 11};
    uint32_t v;
    if (!take(d.in, extra[sym - 16], v)) return df_cut;
    unsigned repeat = base[sym - 16] + v;
    if (i + repeat > nlit + ndist) return df_error;
    uint8_t len = sym == 16 ? lens[i - 1] : 0;
    while (repeat--) lens[i++] = len;
  }
  if (lens[256] == 0) return df_error;  // no end-of-block code
  if (!code_usable(d.lit, lens, nlit) || !code_usable(d.dist, lens + nlit, ndist)) return df_error;
  return df_symbols;
}

// Literals and copies up to the end-of-block code; a copy may reach back
// no further than the output's start.
df_state symbols(df_check& d) {
  static constexpr uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  for (;;) {
    int sym = code_decode(d.lit, d.in);
    if (sym == sym_cut) return df_cut;
    if (sym == sym_none) return df_error;
    if (sym < 256) {
      d.out++;
      continue;
    }
    if (sym == 256) return after_block(d);
    unsigned l = static_cast<unsigned>(sym - 257);
    if (l >= 29) return df_error;  // 286 and 287: codes of the fixed code that stand for nothing
    uint32_t v;
    if (!take(d.in, len_extra[l], v)) return df_cut;
    uint32_t len = len_base[l] + v;
    int ds = code_decode(d.dist, d.in);
    if (ds == sym_cut) return df_cut;
    if (ds == sym_none || ds >= 30) return df_error;
    if (!take(d.in, dist_extra[ds], v)) return df_cut;
    if (dist_base[ds] + v > d.out) return df_error;
    d.out += len;
  }
}

}  // namespace

deflate_verdict deflate_check(const uint8_t* p, std::size_t n) {
  df_check d;
  d.in = {p, 0, uint64_t{n} * 8};
  d.out = 0;
  d.last = false;
  df_state s = df_block;
  for (;;) {
    switch (s) {
      case df_block: s = block_header(d); break;
      case df_stored: s = stored_block(d); break;
      case df_fixed: s = fixed_tables(d); break;
      case df_dynamic: s = dynamic_tables(d); break;
      case df_symbols: s = symbols(d); break;
      case df_end: return deflate_end;
      case df_error: return deflate_error;
      case df_cut: return deflate_cut;
    }
  }
}

}  // namespace longdup
