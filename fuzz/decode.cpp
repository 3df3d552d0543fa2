// Arbitrary bytes as an encoded stream: the decoder must either restore
// something or report corruption, never crash, hang or read outside its
// history; the fast decoder, through the sink or into a file, must agree
// with the literal one on the output and the failure; and what it restores
// must survive a round trip of its own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace longdup;
  std::vector<uint8_t> stream(data, data + size);
  // Keep the window small (0 to 16 MiB, 0 included) so that a run stays
  // cheap; the decoder's handling of a window does not depend on its size.
  if (stream.size() >= 4) {
    uint32_t mib = (stream[2] | stream[3] << 8) % 17;
    stream[2] = static_cast<uint8_t>(mib);
    stream[3] = 0;
  }
  std::vector<uint8_t> plain;
  fuzz::outcome d = fuzz::run(true, stream.data(), stream.size(), plain);
  if (!d.ok() && d.code != status::corrupt && d.code != status::memory) std::abort();
  std::vector<uint8_t> slow;
  fuzz::outcome l = fuzz::run(true, stream.data(), stream.size(), slow, 0, 1, true);
  if (l.code != d.code || l.failure != d.failure || slow != plain) std::abort();
  // Into a file: the same outcome; a failed run's file holds a prefix.
  std::vector<uint8_t> filed;
  fuzz::outcome f = fuzz::run(true, stream.data(), stream.size(), filed, 0, 1, false, true);
  if (f.code != d.code || f.failure != d.failure) std::abort();
  if (d.ok() ? filed != plain : filed.size() > plain.size() || !std::equal(filed.begin(), filed.end(), plain.begin()))
    std::abort();
  // A disk that fills up part way: a write failure exactly when the output
  // does not fit, and never a byte of the output wrong.
  if (d.ok() && !plain.empty()) {
    std::size_t room = (stream[0] * 7919u + size) % (plain.size() + 1);
    std::vector<uint8_t> cut;
    fuzz::outcome c = fuzz::run(true, stream.data(), stream.size(), cut, 0, 1, false, true, static_cast<off_t>(room));
    if (room < plain.size() ? c.code != status::io : !c.ok()) std::abort();
    if (c.ok() && cut != plain) std::abort();
    if (!c.ok()) {
      // What was written is the output's start; the rest of the room reads
      // as zeros.
      if (cut.size() != room) std::abort();
      auto written = std::mismatch(cut.begin(), cut.end(), plain.begin()).first;
      if (!std::all_of(written, cut.end(), [](uint8_t b) { return b == 0; })) std::abort();
    }
  }
  if (!d.ok()) return 0;
  if (d.sum != plain.size()) std::abort();
  uint32_t avglen = stream[0] | stream[1] << 8;
  std::vector<uint8_t> again, back;
  fuzz::run(false, plain.data(), plain.size(), again, avglen, 1);
  fuzz::outcome r = fuzz::run(true, again.data(), again.size(), back);
  if (!r.ok() || back != plain) std::abort();
  return 0;
}
