/*
 * Sets a coder up for encoding or decoding before its first start, and turns a recorded
 * coder_failure into the driver's message; codes from fail_not_stream and fail_output on carry an
 * added foreign kind or errno, which is taken back out by range.
 */
#include "coder/coder.h"

#include "foreign/foreign.h"
#include "memory/file_flush.h"

namespace longdup {

void prepare_encode(coder& c, uint32_t avglen, uint32_t table_bytes, uint32_t window_bytes) {
  c.decoding = false;
  c.cfg.avglen = avglen;
  c.enc.index.sweep_pos = 0;
  c.cfg.window_bytes = window_bytes;
  c.enc.index.table_slots = index_slots(table_bytes);
}

void prepare_decode(coder& c) {
  c.decoding = true;
  c.cfg.avglen = 0;
  c.cfg.window_bytes = 0;
  c.cfg.threshold = 0;  // set by the header; the host waits for it
  // No history block exists yet: the ring, the length cache and the chunk starts begin null, with
  // zero counts.
  c.dec.ring = nullptr;
  c.dec.ring_pos = 0;
  c.dec.ring_capacity = 0;
  c.dec.len_slots = nullptr;
  c.dec.starts = nullptr;
  c.dec.starts_count = 0;
  c.dec.out_file = {};
  c.dec.history_only = false;
  c.dec.out_hash = nullptr;
  c.dec.marked = nullptr;
  c.dec.marked_len = 0;
  c.dec.marks = nullptr;
}

std::string failure_text(uint32_t failure) {
  // Codes in this range name what the input starts like; foreign_none means a header no encoder
  // writes.
  if (failure >= fail_not_stream && failure < uint32_t{fail_not_stream} + foreign_kinds) {
    auto kind = static_cast<foreign_kind>(failure - fail_not_stream);
    if (kind == foreign_none) return "not a longdup stream: its header holds a window or chunk length that no encoder writes";
    return std::string("not a longdup stream: it starts like ") + foreign_name(kind);
  }
  // Checked before fail_output, as history-file codes exceed it too: fail_history_file + 28 gives
  // write_problem(28).
  if (failure >= fail_history_file)
    return std::string("write error: ") + write_problem(static_cast<int>(failure - fail_history_file));
  if (failure > fail_output) return std::string("write error: ") + write_problem(static_cast<int>(failure - fail_output));
  switch (failure) {
    case fail_short_header: return "corrupt stream: header shorter than 4 bytes";
    case fail_cut_token: return "corrupt stream: token cut short by the end of the stream";
    case fail_bad_distance: return "corrupt stream: token points outside the decoded history";
    case fail_no_memory: return "out of memory for the history ring";
    default: return "no failure";
  }
}

}  // namespace longdup
