// The progress line on a terminal: what it shows, updated from the read and
// write callbacks, drawn at most four times a second once a run has taken
// a second, and erased before any other line.
#pragma once

#include <cstdint>

#include "longdup/longdup.h"

namespace longdup {

// What the progress line shows, updated from the read and write callbacks.
struct progress {
  bool on;
  uint64_t total;     // input size, 0 when unknown
  uint64_t in;
  uint64_t out;
  const job* decoder;  // the decode whose output does not pass through `out`, if any
  double start;
  double next;        // when the line may be drawn next
  bool drawn;
};

// Seconds on the monotonic clock.
double now();

// Draws the line when it is due.
void draw(progress& pg);

// Takes the line off the terminal, if it is drawn.
void erase(progress& pg);

}  // namespace longdup
