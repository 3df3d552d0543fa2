#include <malloc.h>

#include "driver/cli.h"
#include "driver/messages.h"

int main(int argc, char** argv) {
  // Before anything is opened, which could otherwise land on a closed
  // standard descriptor: a history file on 1 would take the data meant
  // for standard output.
  if (!longdup::hold_standard_descriptors()) return longdup::exit_code(longdup::status::io);
#ifdef M_ARENA_MAX
  // The helper threads allocate next to nothing, yet glibc gives a thread
  // that first frees or allocates an arena of its own, reserving 64 MiB of
  // address space. Under a limit on address space (ulimit -v) such a
  // reservation can take the room the history ring needs, depending on
  // which thread gets there first.
  mallopt(M_ARENA_MAX, 1);
#endif
  return longdup::cli_main(argc, argv);
}
