# Sourced by the ThreadSanitizer tests. After a failed build whose output is
# in the file $1: shows it, and exits 77 (skipped) where the compiler has no
# ThreadSanitizer runtime to link, 1 otherwise.
tsan_build_failed() {
  cat "$1"
  if grep -q -e "cannot find" -e "libclang_rt.tsan" "$1"; then
    exit 77
  fi
  exit 1
}
