// Runs the coder over byte buffers in-process, for the fuzz targets.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../tests/coder/literal_body.h"
#include "api/job.h"
#include "coder/coder.h"

namespace longdup::fuzz {

struct mem_source {
  const uint8_t* data;
  std::size_t size;
  std::size_t at;
};

inline std::ptrdiff_t mem_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto* s = static_cast<mem_source*>(ctx);
  // Odd read sizes move the block edges around the records.
  n = std::min({n, s->size - s->at, std::size_t{4093}});
  for (std::size_t i = 0; i < n; i++) buf[i] = s->data[s->at + i];
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

inline bool vec_write(void* ctx, const uint8_t* buf, std::size_t n) {
  static_cast<std::vector<uint8_t>*>(ctx)->insert(static_cast<std::vector<uint8_t>*>(ctx)->end(),
                                                  buf, buf + n);
  return true;
}

struct outcome {
  status code;
  uint64_t sum;
  uint64_t x;
  uint32_t failure;
  bool ok() const { return code == status::ok; }
};

// A job opened the way the library opens one, with the literal body when
// asked for. A decode `to_file` writes into a file in memory that holds the
// far history, as the command line's output file does; `out` then gets the
// file's bytes. With `file_room`, the file cannot grow past that many bytes,
// as on a disk that fills up (they read as zeros until written).
inline outcome run(bool decode, const uint8_t* data, std::size_t size, std::vector<uint8_t>& out,
                   uint32_t avglen = 0, uint32_t mib = 1, bool literal = false, bool to_file = false,
                   off_t file_room = -1) {
  mem_source src{data, size, 0};
  params p{.avglen = avglen, .index_mib = mib, .window_mib = mib};
  job* j = job_open(decode ? nullptr : &p, {&src, mem_read}, {&out, vec_write},
                    literal ? test::literal_body() : coder_body());
  int fd = decode && to_file ? memfd_create("longdup-fuzz-output", MFD_CLOEXEC | MFD_ALLOW_SEALING) : -1;
  if (fd >= 0 && file_room >= 0) {
    // A disk with room for file_room bytes: the file cannot grow past them.
    if (ftruncate(fd, file_room) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) != 0) std::abort();
  }
  if (fd >= 0) job_output_file(j, fd);
  while (job_step(j)) {
  }
  outcome o{status::ok, j->c.plain_bytes, j->c.chunks_coded, j->c.failure};
  o.code = job_close(j).code;
  if (fd >= 0) {
    uint8_t buf[65536];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) out.insert(out.end(), buf, buf + n);
    close(fd);
  }
  return o;
}

}  // namespace longdup::fuzz
