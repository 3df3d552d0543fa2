// Encode arbitrary bytes with small parameters, decode, through the sink
// and into a file that holds the far history, and require the same bytes
// and the same counts back, and the literal encoder's stream, which an
// encode whose helper threads cut and key ahead writes too. Half the
// inputs are encoded as checked streams too, which must be the plain
// stream in its frame, and are decoded instead of it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "checked_frame.h"
#include "coder/literal_body.h"
#include "support/job_run.h"

using namespace longdup;
using test::run_options;

namespace {

// Runs a job into `out`, emptied first.
test::run_outcome run(bool decode, const uint8_t* data, std::size_t size, std::vector<uint8_t>& out,
                      const run_options& o) {
  out.clear();
  return test::run_job_over(decode, data, size, out, o);
}

// The buffers of a run, kept across runs: emptied, they keep their room.
thread_local std::vector<uint8_t> enc, dec, slow, filed, checked, framed, planned;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks avglen, mostly small so that chunks end often,
  // whether the stream is a checked one, the segments helper threads plan
  // (the library's own, or ones that chunks straddle at odd places), and
  // whether one helper plans them or three share their keys.
  static const uint32_t avglens[] = {1, 2, 3, 7, 16, 100, 1000, 65535};
  uint32_t avglen = avglens[data[0] & 7];
  const bool check = data[0] & 8;
  static const std::size_t segments[] = {0, 97, 4093, 65536};
  const std::size_t segment = segments[(data[0] >> 4) & 3];
  const unsigned threads = data[0] & 64 ? 4 : 2;
  data++;
  size--;
  const test::run_options o{.avglen = avglen, .max_read = 4093};
  test::run_outcome e = run(false, data, size, enc, o);
  const std::vector<uint8_t>* stream = &enc;
  if (check) {
    // The library's own call, its input lent whole, where the plain
    // encode's was read in pieces: the checksum taken in other pieces.
    checked.clear();
    const params p{.avglen = avglen, .index_mib = o.tbl_mib, .window_mib = o.win_mib, .checked = true};
    result r = encode(p, data, size, checked);
    if (!r || !r.checked || r.bytes != size) std::abort();
    framed = enc;
    fuzz::frame_checked(framed, data, size);
    if (checked != framed) std::abort();
    stream = &checked;
  }
  test::run_outcome d = run(true, stream->data(), stream->size(), dec, o);
  if (!e.ok() || !d.ok()) std::abort();
  // The fast encoder writes the literal encoder's stream byte for byte.
  run_options literal = o;
  literal.body = test::literal_body();
  run(false, data, size, slow, literal);
  if (slow != enc) std::abort();
  run_options threaded = o;
  threaded.threads = threads;
  threaded.ahead_bytes = segment;
  test::run_outcome t = run(false, data, size, planned, threaded);
  if (!t.ok() || planned != enc || t.chunks != e.chunks) std::abort();
  if (dec.size() != size || (size && !std::equal(dec.begin(), dec.end(), data))) std::abort();
  if (e.plain_bytes != size || d.plain_bytes != size || e.chunks != d.chunks) std::abort();
  run_options into_file = o;
  into_file.to_file = true;
  test::run_outcome f = run(true, stream->data(), stream->size(), filed, into_file);
  if (!f.ok() || filed != dec) std::abort();
  return 0;
}
