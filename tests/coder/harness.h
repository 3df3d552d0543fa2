// Runs the coder in-process over byte vectors, through the same resume
// loop that the command line uses.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "api/job.h"
#include "chunking/chunker.h"
#include "coder/coder.h"
#include "memory/file_flush.h"
#include "../support/job_run.h"
#include "../support/random_bytes.h"
#include "literal_body.h"

namespace longdup::test {

using bytes = std::vector<uint8_t>;

struct coded : run_outcome {
  bytes out;
};

struct params {
  uint32_t avglen = 100;
  uint32_t tbl_mib = 1;
  uint32_t win_mib = 1;
  std::size_t max_read = block_size;
  bool literal = false;  // the literal coder forms instead of the fast ones
  bool to_file = false;  // decode into a file that holds the far history
  bool relay = false;    // with to_file: the file holds the history only, the output goes on as to a pipe
  unsigned threads = 1;  // with more, helpers cut and key, or mark a decode's chunk ends, ahead
  std::size_t ahead_bytes = 0;  // the helpers' segments; 0 for the library's own
  bool marks_wait = true;       // a decode waits for each segment's marks, as the tests want
  bool lends = false;  // the source lends its bytes: a decode reads ahead only from such a one
};

// Runs a job as the library does, through the harness the fuzz targets
// share; into a file, the writes go on in the background, as the command
// line has them.
inline coded run_coder(bool decode, const bytes& in, const params& p) {
  coded r;
  run_options o{.avglen = p.avglen, .tbl_mib = p.tbl_mib, .win_mib = p.win_mib, .max_read = p.max_read,
                .body = p.literal ? literal_body() : coder_body(), .to_file = p.to_file,
                .background_flush = true, .relay = p.relay,
                .threads = p.threads, .ahead_bytes = p.ahead_bytes,
                .marks_wait = p.marks_wait, .lends = p.lends};
  static_cast<run_outcome&>(r) = run_job_over(decode, in.data(), in.size(), r.out, o);
  return r;
}

inline coded encode(const bytes& in, const params& p = {}) { return run_coder(false, in, p); }
inline coded decode(const bytes& in, const params& p = {}) { return run_coder(true, in, p); }

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes v;
  for (const bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Backup-like data: a base with small edits repeated at several distances,
// with runs of zeros that only the length cap cuts, and token-like bytes.
inline bytes backup_like(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes base = random_bytes(n / 5 + 1, seed);
  bytes v;
  while (v.size() < n) {
    bytes edit = base;
    for (int k = 0; k < 10; k++) edit[rng() % edit.size()] = static_cast<uint8_t>(rng());
    if (rng() % 3 == 0) edit.insert(edit.begin() + rng() % edit.size(), 70000, 0);
    const uint8_t marker[] = {0xEF, 0x4D, 0xB6, static_cast<uint8_t>(rng() % 4)};
    edit.insert(edit.begin() + rng() % edit.size(), marker, marker + 4);
    v.insert(v.end(), edit.begin(), edit.end());
  }
  v.resize(n);
  return v;
}

// The first chunks that the boundary rule cuts from `data`.
inline std::vector<bytes> first_chunks(const bytes& data, std::size_t count, uint32_t avglen = 100) {
  auto ck = std::make_unique<chunker>();
  chunker_reset(*ck, avglen);
  std::vector<bytes> chunks;
  std::size_t start = 0;
  for (std::size_t i = 0; i < data.size() && chunks.size() < count; i++) {
    absorb_byte(*ck, data[i]);
    if (at_boundary(*ck)) {
      finish_chunk(*ck);
      chunks.emplace_back(data.begin() + start, data.begin() + i + 1);
      start = i + 1;
    }
  }
  return chunks;
}

}  // namespace longdup::test
