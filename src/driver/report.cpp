#include "driver/report.h"

#include "driver/messages.h"

namespace longdup {

// Counted by the sweep's own rule, so the warning says what the run will
// do, and only when it costs something.
void warn_costly_window(const params& p) {
  constexpr uint64_t costly_steps = 16;  // a chunk's own lookup probes about as many slots
  if (p.window_mib <= cheap_window_mib) return;
  uint64_t steps = sweep_cost(p, quoted_chunk_len);
  if (steps < costly_steps) return;
  params cheap = p;
  cheap.window_mib = cheap_window_mib;
  char problem[200];
  std::snprintf(problem, sizeof problem,
                "%u MiB costs %llu index sweep steps per %u-byte chunk with this index, which slows encoding; "
                "a window of %u MiB or less keeps it to %llu",
                p.window_mib, static_cast<unsigned long long>(steps), quoted_chunk_len, cheap_window_mib,
                static_cast<unsigned long long>(sweep_cost(cheap, quoted_chunk_len)));
  fail_line(param_limits[2].name, problem);
}

std::string human(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000 && u < 4) {
    bytes /= 1000;
    u++;
  }
  char s[32];
  std::snprintf(s, sizeof s, u ? "%.2f %s" : "%.0f %s", bytes, units[u]);
  return s;
}

void print_parameter_line(std::FILE* info, const int32_t values[3]) {
  std::fprintf(info, "fma_args1[] = { ");
  for (int i = 0; i < 3; i++) std::fprintf(info, "%i, ", values[i]);
  std::fprintf(info, "};\n");
  std::fflush(info);
}

// The size of an index insertion entry, as the line has always shown it:
// scripts read a fixed 28 there, whatever the index's own records hold.
constexpr unsigned insertion_entry_bytes = 28;

void print_sizes_line(std::FILE* info, const job_figures& f) {
  std::fprintf(info, "sizeof(this)=%zu cfg_tblsize=%u cfg_decwinsize=%u sizeof(hinf)=%u htbl=%lX\n",
               f.state_bytes, f.index_slots, window_bytes_of(f.window_mib), insertion_entry_bytes,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(f.index_table)));
  lines_lost(info);
}

void print_sum_line(std::FILE* info, const result& r) {
  uint64_t q = r.chunks ? 10 * r.bytes / r.chunks : 0;
  std::fprintf(info, "sum=%llu x=%llu avglen=%llu.%llu\n", static_cast<unsigned long long>(r.bytes),
               static_cast<unsigned long long>(r.chunks), static_cast<unsigned long long>(q / 10),
               static_cast<unsigned long long>(q % 10));
  lines_lost(info);
}

}  // namespace longdup
