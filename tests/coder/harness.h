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
#include "../chunking/byte_chunker.h"
#include "coder/coder.h"
#include "memory/file_flush.h"
#include "../support/random_bytes.h"
#include "literal_body.h"

namespace longdup::test {

using bytes = std::vector<uint8_t>;

struct coded {
  bytes out;
  uint64_t plain_bytes = 0;
  uint64_t chunks = 0;
  status code = status::ok;
  uint32_t failure = 0;
  uint32_t ring = 0;  // the decoder ring's capacity at the end
  bool in_file = false;  // the far history was in the output file
  bool ok() const { return code == status::ok; }
};

struct vec_source {
  const bytes* data;
  std::size_t at = 0;
  std::size_t max_read = block_size;  // smaller reads exercise block edges
};

inline std::ptrdiff_t vec_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto* s = static_cast<vec_source*>(ctx);
  n = std::min({n, s->max_read, s->data->size() - s->at});
  std::copy(s->data->begin() + s->at, s->data->begin() + s->at + n, buf);
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

inline bool vec_write(void* ctx, const uint8_t* buf, std::size_t n) {
  auto* v = static_cast<bytes*>(ctx);
  v->insert(v->end(), buf, buf + n);
  return true;
}

struct params {
  uint32_t avglen = 100;
  uint32_t tbl_mib = 1;
  uint32_t win_mib = 1;
  std::size_t max_read = block_size;
  bool literal = false;  // the literal coder forms instead of the fast ones
  bool to_file = false;  // decode into a file that holds the far history
};

// A file in memory, as the command line's temporary output would be.
inline int output_file_fd() { return memfd_create("longdup-test-output", MFD_CLOEXEC); }

// Appends what the decoder wrote to the file.
inline void append_file(int fd, bytes& out) {
  uint8_t buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
    at += n;
  }
}

// Runs a job as the library does, from one call site, and keeps what the
// tests look at before the job is closed.
inline coded run_coder(bool decode, const bytes& in, const params& p) {
  coded r;
  vec_source src{&in, 0, p.max_read};
  longdup::params lp{.avglen = p.avglen, .index_mib = p.tbl_mib, .window_mib = p.win_mib};
  job* j = job_open(decode ? nullptr : &lp, {&src, vec_read}, {&r.out, vec_write},
                    p.literal ? literal_body() : coder_body());
  // Into a file, the writes go on in the background, as the command line
  // has them; the fuzz targets keep them in the caller.
  if (decode && p.to_file) file_flush_background();
  int fd = decode && p.to_file ? output_file_fd() : -1;
  if (fd >= 0) job_output_file(j, fd);
  while (job_step(j)) {
  }
  r.in_file = j->c.dec.out_file.fd >= 0;
  r.plain_bytes = j->c.plain_bytes;
  r.chunks = j->c.chunks_coded;
  r.failure = j->c.failure;
  r.ring = j->c.dec.ring_capacity;
  r.code = job_close(j).code;
  if (fd >= 0) {
    append_file(fd, r.out);
    close(fd);
  }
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
