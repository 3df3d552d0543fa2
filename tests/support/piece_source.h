// A source over a buffer that hands over at most `piece` bytes a call, by
// read or by lending, and counts the calls after it said the end: how a
// pipe, a socket or a caller's own buffers feed a job.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace longdup::test {

struct piece_in {
  const std::vector<uint8_t>* data;
  std::size_t piece;
  std::size_t at = 0;
  bool ended = false;
  int asked_after_end = 0;
};

inline std::size_t piece_next(piece_in* s, std::size_t n) {
  if (s->ended) s->asked_after_end++;
  n = std::min({n, s->piece, s->data->size() - s->at});
  s->ended = n == 0;
  return n;
}

inline std::ptrdiff_t piece_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto* s = static_cast<piece_in*>(ctx);
  n = piece_next(s, n);
  if (n) std::memcpy(buf, s->data->data() + s->at, n);
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

inline std::ptrdiff_t piece_lend(void* ctx, const uint8_t** data, std::size_t n) {
  auto* s = static_cast<piece_in*>(ctx);
  n = piece_next(s, n);
  *data = s->data->data() + s->at;
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace longdup::test
