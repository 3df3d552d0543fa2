// Arbitrary bytes as an encoded stream: the decoder must either restore
// something or report corruption, never crash, hang or read outside its
// history; the fast decoder, through the sink or into a file, and on two
// threads, must agree with the literal one on the output and the failure;
// and what it restores must survive a round trip of its own (the last two
// up to a size). Half
// the inputs are decoded as the plain stream of a checked one, whose end
// record is sound or damaged: the coder must see the same plain stream,
// and the frame must be refused exactly when it is damaged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "checked_frame.h"
#include "coder/format.h"
#include "coder/literal_body.h"
#include "coder/ring.h"
#include "support/job_run.h"

namespace {

using namespace longdup;
using test::run_options;

// Decodes as the fast coder through the sink into `out`, emptied first;
// `o` says what differs.
test::run_outcome decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, run_options o = {}) {
  o.max_read = 4093;  // odd read sizes move the block edges around the records
  out.clear();
  return test::run_job_over(true, in.data(), in.size(), out, o);
}

// The buffers of a run, kept across runs: emptied, they keep their room,
// so that an output of megabytes is not grown again and again.
thread_local std::vector<uint8_t> stream, plain, slow, filed, again, back, framed, unframed, threaded;

// What a small input restores can be large (a run of next tokens copies a
// chunk each, up to 64 KiB): runs stop at a quarter MiB of output, and the
// slow checks come before that, so that an input costs what its first
// bytes of output do. A stream with a window of 1 or 2 MiB runs on past
// the first ring's edge, where its copies wrap around the ring, the ring
// grows, or, in a file that keeps only that MiB in memory, read far sources
// from the file.
constexpr uint64_t output_most = 256u << 10;
constexpr uint64_t output_most_past_edge = (1u << 20) + (256u << 10);
constexpr std::size_t literal_most = 64u << 10;
constexpr std::size_t round_trip_most = 64u << 10;

// Whether the shorter of two outputs is the start of the longer.
bool one_starts_the_other(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const std::vector<uint8_t>& shorter = a.size() < b.size() ? a : b;
  const std::vector<uint8_t>& longer = a.size() < b.size() ? b : a;
  return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  stream.assign(data, data + size);
  // Most windows small (0 to 8 MiB, 0 included) so that the first ring's
  // edge, at a window of output, lies within a run's output. Those at the
  // limit and past it stay: the history must then follow the output, not
  // the window.
  if (stream.size() >= 4) {
    uint32_t mib = stream[2] | stream[3] << 8;
    if (mib < window_mib_max) mib %= 9;
    stream[2] = static_cast<uint8_t>(mib);
    stream[3] = static_cast<uint8_t>(mib >> 8);
  }
  const bool past_edge = stream.size() >= 4 && (stream[2] == 1 || stream[2] == 2) && stream[3] == 0;
  const uint64_t stop_after = past_edge ? output_most_past_edge : output_most;
  // Picked from the plain stream, whichever kind is decoded.
  const uint8_t first = stream.empty() ? 0 : stream[0];
  const uint8_t last = stream.empty() ? 0 : stream.back();
  const uint32_t avglen = stream.size() >= 2 ? stream[0] | stream[1] << 8 : 0;
  test::run_outcome d = decode(stream, plain, {.stop_after = stop_after});
  if (!d.ok() && d.code != status::corrupt && d.code != status::memory) std::abort();
  // A stream the host refused before the coder saw it (it starts like a
  // gzip member or a zip archive) is no plain stream to frame, nor is one
  // that starts as a checked stream itself.
  const bool framable = !(d.code == status::corrupt && d.failure == fail_none) &&
                        !starts_checked(stream.data(), stream.size(), true);
  if (size & 4 && framable) {
    // The checked stream runs the coder over the same plain stream: the
    // same output and failure, and a refusal of its own only for a
    // damaged frame, once the plain stream restored. A cut takes the
    // plain stream's end too: what is left restores only when it ends in
    // an end record of its own, which a plain stream may hold.
    framed = stream;
    fuzz::frame_checked(framed, plain.data(), plain.size());
    const uint32_t pick = (stream.size() >= 2 ? stream[stream.size() - 2] << 7 : 0) | last >> 1;
    const fuzz::frame_damage damage = fuzz::damage_frame(framed, pick);
    test::run_outcome c = decode(framed, unframed, {.stop_after = stop_after});
    if (!c.ok() && c.code != status::corrupt && c.code != status::memory) std::abort();
    const bool restored = d.ok() && !d.stopped;
    if (damage == fuzz::frame_cut) {
      end_record e;
      const bool sound = framed.size() >= end_record_size &&
                         end_record_read(framed.data() + framed.size() - end_record_size, e) &&
                         e.plain_bytes == unframed.size() && e.checksum == hash_of(unframed.data(), unframed.size());
      if (restored && c.ok() && !c.stopped && !sound) std::abort();
    } else {
      if (c.stopped != d.stopped || c.failure != d.failure || c.plain_bytes != d.plain_bytes) std::abort();
      if (unframed != plain) std::abort();
      const status want = restored && damage == fuzz::frame_byte_changed ? status::corrupt : d.code;
      if (c.code != want) std::abort();
    }
    // The checks below take the checked stream for the one decoded.
    stream.swap(framed);
    plain.swap(unframed);
    d = c;
  }
  // On three threads, a helper reads the stream ahead in segments (of the
  // library's size, or small ones that end inside records) and marks its
  // boundary candidates; on six, four helpers do, finishing out of order:
  // the same output and outcome.
  {
    const std::size_t segment = size & 8 ? 0 : 1 + (first * 257u + size) % 5000;
    const unsigned threads = size & 16 ? 6 : 3;
    test::run_outcome t =
        decode(stream, threaded, {.stop_after = stop_after, .threads = threads, .ahead_bytes = segment, .lends = true});
    if (t.code != d.code || t.failure != d.failure || t.stopped != d.stopped || t.plain_bytes != d.plain_bytes ||
        threaded != plain)
      std::abort();
  }
  // The literal decoder takes a byte at a time.
  if (!d.stopped && plain.size() <= literal_most) {
    test::run_outcome l = decode(stream, slow, {.body = test::literal_body()});
    if (l.code != d.code || l.failure != d.failure || slow != plain) std::abort();
  }
  // Half the runs into a file keep only the first ring's MiB in memory, so
  // that a short output already reads far sources from the file.
  const uint32_t file_ring = size & 2 ? ring_first_capacity : 0;
  // Into a file: the same outcome, and for a failed run the same start.
  // Or, for a stream that restores, a disk that fills up part way: a write
  // failure exactly when the output does not fit, and never a byte of the
  // output wrong.
  if (d.ok() && !d.stopped && !plain.empty() && last & 1) {
    std::size_t room = (first * 7919u + size) % (plain.size() + 1);
    test::run_outcome c =
        decode(stream, filed, {.to_file = true, .file_room = static_cast<off_t>(room), .file_ring = file_ring});
    if (room < plain.size() ? c.code != status::io : !c.ok()) std::abort();
    if (c.ok() && filed != plain) std::abort();
    if (!c.ok()) {
      // What was written is the output's start; the rest of the room reads
      // as zeros.
      if (filed.size() != room) std::abort();
      auto written = std::mismatch(filed.begin(), filed.end(), plain.begin()).first;
      if (!std::all_of(written, filed.end(), [](uint8_t b) { return b == 0; })) std::abort();
    }
  } else {
    // Half the inputs restore as through a pipe, the file holding the
    // history only: the same bytes, the same failure.
    test::run_outcome f = decode(
        stream, filed,
        {.to_file = true, .relay = (size & 1) != 0, .file_ring = file_ring, .stop_after = stop_after});
    // A failed run's sink never gets the last block it was filling, while
    // the file may hold every byte produced: two starts of one output. So
    // are two runs stopped at different points.
    if (!one_starts_the_other(filed, plain)) std::abort();
    if (!d.stopped && !f.stopped) {
      if (f.code != d.code || f.failure != d.failure || f.plain_bytes != d.plain_bytes) std::abort();
      if (d.ok() && filed != plain) std::abort();
      if (filed.size() > d.plain_bytes) std::abort();
    }
  }
  if (d.stopped) return 0;
  if (!d.ok()) return 0;
  if (d.plain_bytes != plain.size()) std::abort();
  if (plain.size() > round_trip_most) return 0;
  again.clear();
  test::run_job_over(false, plain.data(), plain.size(), again, {.avglen = avglen, .max_read = 4093});
  test::run_outcome r = decode(again, back);
  if (!r.ok() || back != plain) std::abort();
  return 0;
}
