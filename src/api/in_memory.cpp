// encode() and decode() between buffers: the input is lent to the coder in
// place, and the coder writes straight into the room that the output vector
// grows by, so that no byte is copied on the way.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "api/job.h"
#include "api/result.h"
#include "longdup/longdup.h"

namespace longdup {

namespace {

struct lent_input {
  const uint8_t* data;
  std::size_t n;
  std::size_t at;
};

std::ptrdiff_t lend(void* ctx, const uint8_t** data, std::size_t n) {
  auto* in = static_cast<lent_input*>(ctx);
  n = std::min(n, in->n - in->at);
  *data = in->data + in->at;
  in->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

// `used` bytes of the vector are output; beyond them lies the room handed
// out last. The vector only grows between blocks, when no room is out.
struct growing_output {
  std::vector<uint8_t>* v;
  std::size_t used;
  bool out_of_memory;
};

uint8_t* grow(void* ctx, std::size_t n) {
  auto* out = static_cast<growing_output*>(ctx);
  try {
    if (out->v->size() < out->used + n) out->v->resize(out->used + n);
  } catch (const std::bad_alloc&) {
    out->out_of_memory = true;
    return nullptr;
  }
  return out->v->data() + out->used;
}

// Called only with the room that grow() gave, now filled, unless growing
// failed: the host then wrote into a block of its own, and the run stops.
bool keep(void* ctx, const uint8_t*, std::size_t n) {
  auto* out = static_cast<growing_output*>(ctx);
  if (out->out_of_memory) return false;
  out->used += n;
  return true;
}

result in_memory(job* j, growing_output& out) {
  std::size_t start = out.used;
  result r = run_job(j);
  if (out.out_of_memory) {
    fail(r, status::memory, "output",
         "out of memory growing the output buffer past " + std::to_string(mib_of(out.used)) + " MiB");
  }
  out.v->resize(r ? out.used : start);
  return r;
}

// Whether the input lies in the vector's storage, its spare capacity
// included: growing the vector would then free or overwrite the bytes the
// coder is still to read. Compared as addresses, since the two need not
// point into one object.
bool input_in_output(const uint8_t* data, std::size_t n, const std::vector<uint8_t>& out) {
  auto in = reinterpret_cast<uintptr_t>(data), v = reinterpret_cast<uintptr_t>(out.data());
  return n && out.capacity() && in < v + out.capacity() && v < in + n;
}

// Lends the input to a job on `out`, from a copy of it where it lies in
// out's storage.
result lend_input(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out, const params* p) {
  std::vector<uint8_t> copy;
  if (input_in_output(data, n, out)) {
    try {
      copy.assign(data, data + n);
    } catch (const std::bad_alloc&) {
      result r;
      fail(r, status::memory, "input", "out of memory copying an input that lies in the output buffer");
      return r;
    }
    data = copy.data();
  }
  lent_input in{data, n, 0};
  growing_output o{&out, out.size(), false};
  source src{&in, nullptr, lend};
  sink dst{&o, keep, grow};
  return in_memory(p ? job_open_encode(*p, src, dst) : job_open_decode(src, dst), o);
}

}  // namespace

// The host reads through borrow when a source offers it: read is never
// called.
result encode(const params& p, const uint8_t* data, std::size_t n, std::vector<uint8_t>& out) {
  return lend_input(data, n, out, &p);
}

result decode(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out) {
  return lend_input(data, n, out, nullptr);
}

}  // namespace longdup
