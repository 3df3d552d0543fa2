/*
 * Builds the one-line progress display on stderr from a progress record's counters: draw
 * rate-limits itself through pg.next and records in pg.drawn that a line is up, which erase uses
 * to clear it.
 */
#include "driver/progress.h"

#include <time.h>

#include <cstdio>
#include <string>

#include "driver/messages.h"
#include "driver/report.h"

namespace longdup {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void draw(progress& pg) {
  double t = now();
  if (t < pg.next) return;
  // The next draw is due 0.25 s after this one.
  pg.next = t + 0.25;
  if (t - pg.start < 1.0) return;  // short runs show nothing
  std::string line = "longdup: " + human(static_cast<double>(pg.in));
  if (pg.total) {
    char pct[16];
    std::snprintf(pct, sizeof pct, " (%.0f%%)", 100.0 * pg.in / pg.total);
    line += " of " + human(static_cast<double>(pg.total)) + pct;
  }
  line += ", " + human(pg.in / (t - pg.start)) + "/s";
  if (pg.in) {
    char ratio[40];
    // A decoder's plain bytes come from its figures, since they bypass pg.out.
    uint64_t out = pg.decoder ? figures(pg.decoder).plain_bytes : pg.out;
    std::snprintf(ratio, sizeof ratio, ", output %.1f%% of input", 100.0 * out / pg.in);
    line += ratio;
  }
  // A carriage return and clear-to-end keep a shorter line from leaving an old tail.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  lines_lost(stderr);
  pg.drawn = true;
}

void erase(progress& pg) {
  if (!pg.drawn) return;
  std::fprintf(stderr, "\r\033[K");
  lines_lost(stderr);
  pg.drawn = false;
}

}  // namespace longdup
