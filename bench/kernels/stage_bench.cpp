// Each stage of a run's work on one core, over a file held in memory, and
// what more cores would make of it.
//
//   cmake --build --preset release --target stage_bench
//   build/release/stage_bench FILE [avglen index-MiB window-MiB]
//
// Encoding, the stages are those of the coding thread: the boundary
// candidates (the search from each chunk's 64th byte, as the cutting runs
// it, and the test at every position, as a decode's marks run it, not
// knowing where chunks start), the keys of the
// chunks, the index (lookup, insertion and sweep, on a table whose pages
// were touched beforehand) and the output, which is what the whole encode
// takes beyond the candidates and keys. Decoding, the candidates over the
// literals and the rest of the decode, whose history and output lie in
// memory here (their page faults count), and the coder's own thread when a
// helper marks the candidates ahead of it.
//
// The model follows how the threads share the work: an encode's cutting
// runs in order on one helper (each segment carries on from the chunk the
// last one left open), its keys on every thread, the coder's included, and
// the index and the output in stream order on the coder's; a decode's
// marks on any helper, the rest on the coder's. With n cores a run then
// takes max(serial, in order, (serial + in order + spread) / n) per byte.
// Reading the input, writing the output and handing work between threads
// are left out: the figures are a ceiling to plan with, not a forecast.
#define LONGDUP_ADVANCED
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chunking/candidates.h"
#include "chunking/chunk_end.h"
#include "chunking/chunker.h"
#include "chunking/fp_batch.h"
#include "index/chunk_index.h"
#include "longdup/longdup.h"
#include "memory/page_alloc.h"

using namespace longdup;

namespace {

// Time this thread has run, so that time lost to other processes on a busy
// machine is not counted.
double now() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct chunk {
  const uint8_t* p;
  uint32_t len;
};

// The cuts as the one-thread encoder finds them.
std::vector<chunk> cut_all(const std::vector<uint8_t>& d, uint32_t threshold) {
  std::vector<chunk> v;
  std::size_t s = 0;
  while (s < d.size()) {
    std::size_t len = chunk_end(d.data() + s, d.size() - s, 0, threshold);
    if (!len) len = d.size() - s;
    v.push_back({d.data() + s, static_cast<uint32_t>(len)});
    s += len;
  }
  return v;
}

// The same walk, timed: it only counts, since recording the cuts as it goes
// costs more than the search itself.
std::size_t walk_all(const std::vector<uint8_t>& d, uint32_t threshold) {
  std::size_t s = 0, n = 0;
  while (s < d.size()) {
    std::size_t len = chunk_end(d.data() + s, d.size() - s, 0, threshold);
    s += len ? len : d.size() - s;
    n++;
  }
  return n;
}

// The boundary test at every position.
std::size_t every_candidate(const std::vector<uint8_t>& d, uint32_t threshold) {
  std::size_t found = 0;
  for (std::size_t k = 15; k < d.size(); k++) {
    k = next_candidate(d.data(), k, d.size(), threshold);
    found += k < d.size();
  }
  return found;
}

std::vector<chunk_key> key_all(const std::vector<chunk>& cuts) {
  std::vector<chunk_key> keys(cuts.size());
  constexpr std::size_t batch = 64;
  const uint8_t* ptrs[batch];
  uint32_t lens[batch];
  for (std::size_t i = 0; i < cuts.size(); i += batch) {
    std::size_t n = cuts.size() - i < batch ? cuts.size() - i : batch;
    for (std::size_t j = 0; j < n; j++) {
      ptrs[j] = cuts[i + j].p;
      lens[j] = cuts[i + j].len;
    }
    fp_chunks(ptrs, lens, n, &keys[i]);
  }
  return keys;
}

std::size_t index_all(const std::vector<chunk>& cuts, const std::vector<chunk_key>& keys, const params& p) {
  // On huge pages where the kernel gives them, as the encoder's table, and
  // touched before the clock starts.
  const uint64_t bytes = uint64_t{p.index_mib} << 20;
  auto* table = static_cast<index_entry*>(page_alloc_zeroed(bytes));
  if (!table) std::exit(1);
  page_prefer_huge(table, bytes);
  std::memset(static_cast<void*>(table), 0, bytes);
  chunk_index ix{};
  ix.table_slots = index_slots(static_cast<uint32_t>(bytes));
  ix.table = table;
  std::size_t hits = 0;
  uint32_t pos = 0;
  // As the encoder does, the home slots are fetched a batch ahead.
  constexpr std::size_t ahead = 64;
  for (std::size_t i = 0; i < cuts.size() && i < ahead; i++)
    __builtin_prefetch(ix.table + home_slot(keys[i], ix.table_slots));
  for (std::size_t i = 0; i < cuts.size(); i++) {
    if (i + ahead < cuts.size()) __builtin_prefetch(ix.table + home_slot(keys[i + ahead], ix.table_slots));
    hits += lookup_insert(ix, keys[i], pos);
    pos += cuts[i].len;
    age_sweep(ix, window_bytes_of(p.window_mib), pos, cuts[i].len);
  }
  page_free(table);
  return hits;
}

struct whole {
  double seconds;
  uint64_t copied;  // plain bytes coded as copies
  std::vector<uint8_t> out;
};

ptrdiff_t read_mem(void* ctx, uint8_t* buf, std::size_t n) {
  auto* v = static_cast<std::pair<const uint8_t*, std::size_t>*>(ctx);
  std::size_t k = v->second < n ? v->second : n;
  std::memcpy(buf, v->first, k);
  v->first += k;
  v->second -= k;
  return static_cast<ptrdiff_t>(k);
}

// Lends in place, as the command line's regular files do: a decode reads
// ahead on more threads only from a source that lends.
ptrdiff_t lend_mem(void* ctx, const uint8_t** data, std::size_t n) {
  auto* v = static_cast<std::pair<const uint8_t*, std::size_t>*>(ctx);
  std::size_t k = v->second < n ? v->second : n;
  *data = v->first;
  v->first += k;
  v->second -= k;
  return static_cast<ptrdiff_t>(k);
}

bool write_mem(void* ctx, const uint8_t* buf, std::size_t n) {
  static_cast<std::vector<uint8_t>*>(ctx)->insert(static_cast<std::vector<uint8_t>*>(ctx)->end(), buf, buf + n);
  return true;
}

whole encode_all(const std::vector<uint8_t>& d, const params& p) {
  whole w{};
  w.out.reserve(d.size());
  std::pair<const uint8_t*, std::size_t> in{d.data(), d.size()};
  job* j = job_open_encode(p, source{&in, read_mem}, sink{&w.out, write_mem});
  double t = now();
  while (job_step(j)) {
  }
  w.seconds = now() - t;
  w.copied = figures(j).copied_bytes;
  if (!job_close(j)) std::exit(1);
  return w;
}

// The decode's time on the calling thread: with more threads, that of the
// coder alone, while a helper marks the candidates ahead.
double decode_all(const std::vector<uint8_t>& enc, const std::vector<uint8_t>& plain, unsigned threads) {
  std::vector<uint8_t> out;
  out.reserve(plain.size());
  std::pair<const uint8_t*, std::size_t> in{enc.data(), enc.size()};
  job* j = job_open_decode(source{&in, read_mem, lend_mem}, sink{&out, write_mem});
  job_threads(j, threads);
  double t = now();
  while (job_step(j)) {
  }
  double s = now() - t;
  if (!job_close(j)) std::exit(1);
  if (out != plain) {
    std::fprintf(stderr, "stage_bench: the decode differs from the input\n");
    std::exit(1);
  }
  return s;
}

double mbps(std::size_t bytes, double s) { return s > 0 ? double(bytes) / 1e6 / s : 0; }

struct model {
  double whole;     // seconds of the whole run on one thread, as measured
  double serial;    // seconds on the coder's thread, in stream order
  double in_order;  // seconds on one helper, in stream order
  double spread;    // seconds any thread may take a share of
};

double model_seconds(const model& m, unsigned cores) {
  if (cores == 1) return m.whole;
  const double even = (m.serial + m.in_order + m.spread) / cores;
  return std::max({m.serial, m.in_order, even});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: stage_bench FILE [avglen index-MiB window-MiB]\n");
    return 2;
  }
  params p;
  if (argc == 5) {
    p.avglen = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    p.index_mib = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    p.window_mib = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  }
  std::ifstream f(argv[1], std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f.eof() && !f) {
    std::fprintf(stderr, "stage_bench: %s: cannot read\n", argv[1]);
    return 1;
  }
  if (d.size() < 16) {
    std::fprintf(stderr, "stage_bench: %s: too short to measure\n", argv[1]);
    return 1;
  }
  const uint32_t threshold = chunk_threshold(p.avglen);

  // Each stage's best of three runs, against the noise of a shared machine.
  std::vector<chunk> cuts;
  std::vector<chunk_key> keys;
  std::size_t every = 0, hits = 0;
  whole e{};
  double t_chain = 1e30, t_every = 1e30, t_keys = 1e30, t_index = 1e30, t_enc = 1e30, t_dec = 1e30, t_dec2 = 1e30;
  for (int rep = 0; rep < 3; rep++) {
    cuts = cut_all(d, threshold);
    double t = now();
    if (walk_all(d, threshold) != cuts.size()) std::exit(1);
    t_chain = std::min(t_chain, now() - t);
    t = now();
    every = every_candidate(d, threshold);
    t_every = std::min(t_every, now() - t);
    t = now();
    keys = key_all(cuts);
    t_keys = std::min(t_keys, now() - t);
    t = now();
    hits = index_all(cuts, keys, p);
    t_index = std::min(t_index, now() - t);
    e = encode_all(d, p);
    t_enc = std::min(t_enc, e.seconds);
    t_dec = std::min(t_dec, decode_all(e.out, d, 1));
    t_dec2 = std::min(t_dec2, decode_all(e.out, d, 2));
  }
  // Inside the encoder the index's misses overlap the work around them, so
  // the serial part is what the whole takes beyond the candidates and the
  // keys; the index timed alone, its misses bare and its table's pages at
  // the kernel's mercy, is shown but not used.
  const double t_serial = std::max(t_enc - t_chain - t_keys, 0.0);
  const double literal_share = 1.0 - double(e.copied) / double(d.size());
  const double t_dcand = t_chain * literal_share;
  const double t_drest = std::max(0.0, t_dec - t_dcand);

  const std::size_t n = d.size();
  std::printf("stages on one core, %zu bytes, params %u %u %u, candidate search %s, keys %s\n", n, p.avglen,
              p.index_mib, p.window_mib, candidate_variant_in_use(), fp_variant_in_use());
  std::printf("%zu chunks, %zu index hits, %zu candidates, %.1f%% of the bytes copies\n", cuts.size(), hits, every,
              100.0 * double(e.copied) / double(n));
  std::printf("| stage | MB/s | share of one thread |\n| --- | ---: | ---: |\n");
  auto row = [&](const char* name, double s, double of) {
    std::printf("| %s | %.0f | %.0f%% |\n", name, mbps(n, s), 100.0 * s / of);
  };
  row("encode: candidates from each chunk's 64th byte", t_chain, t_enc);
  row("encode: candidates at every position", t_every, t_enc);
  row("encode: keys", t_keys, t_enc);
  row("encode: index and output (the whole less candidates and keys)", std::max(0.0, t_enc - t_chain - t_keys), t_enc);
  row("encode: index alone, its lookups in a loop of their own", t_index, t_enc);
  row("encode, whole, one thread", t_enc, t_enc);
  row("decode: candidates over the literals", t_dcand, t_dec);
  row("decode: the rest", t_drest, t_dec);
  row("decode, whole, one thread", t_dec, t_dec);
  row("decode: the coder's thread, a helper marking the candidates ahead", t_dec2, t_dec);

  const model enc{t_enc, t_serial, t_chain, t_keys};
  // A decode's helper marks every position of the stream, tokens included;
  // its coder's thread, measured, is the part that stays in stream order.
  const double stream_share = double(e.out.size()) / double(d.size());
  const model dec{t_dec, t_dec2, 0, t_every * stream_share};
  std::printf("\nmodel: MB/s with n cores: an encode cuts on one helper, keys on all and codes on one;\n"
              "a decode marks on all and codes on one\n");
  std::printf("| cores | encode MB/s | decode MB/s |\n| ---: | ---: | ---: |\n");
  for (unsigned c : {1u, 2u, 4u, 8u, 16u, 64u})
    std::printf("| %u | %.0f | %.0f |\n", c, mbps(n, model_seconds(enc, c)), mbps(n, model_seconds(dec, c)));
  return 0;
}
