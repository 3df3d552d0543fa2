// longdup as a library: encode or decode a stream through the caller's own
// read and write callbacks, or a buffer in memory into a growing vector,
// with the same coder the command line runs.
//
//   longdup::result r = longdup::encode({}, {&in, my_read}, {&out, my_write});
//   if (!r) std::fprintf(stderr, "longdup: %s\n", r.message().c_str());
//
//   std::vector<uint8_t> packed;
//   longdup::result r = longdup::encode({}, data, size, packed);
//
// encode() and decode() run a whole stream in one call. For several streams
// at once on one thread, open jobs and step them in turn, always from the
// same call site (one loop): stepping from a much deeper stack than the
// first step is refused.
//
// Stack. The coder runs as a stack-copying coroutine on the caller's own
// stack, a fixed 64 KiB below the call that resumes it, so a call needs
// `stack_needed` bytes of the calling thread's stack below it. A thread with
// less room than that gets status::misuse from its first step instead of a
// crash. The callbacks run on the same thread, above the coder's part of the
// stack: they may use up to 64 KiB without adding to the figure.
//
// Exceptions. The library itself throws nothing. An exception thrown by a
// callback (read, borrow, write or buffer) leaves the coder where it stood
// and reaches the caller unchanged: out of encode() or decode() after the
// run's memory is released, or out of job_step() with the job ended, its
// result status::io, and job_close() still to be called to release it.
//
// Advanced calls. What a program built around the library may need beyond
// these calls (a decode that writes its file itself, background threads, a
// job's figures, the limits and wording of the parameters, a stream's
// header) is declared in a section at the end, which a program gets by
// defining LONGDUP_ADVANCED before it includes this header. Those calls may
// change with the minor version; the others keep their form within a major
// version.
#ifndef LONGDUP_LONGDUP_H
#define LONGDUP_LONGDUP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The version of this header, and as one number for #if: major * 10000 +
// minor * 100 + patch. version() gives the library's.
#define LONGDUP_VERSION_MAJOR 0
#define LONGDUP_VERSION_MINOR 1
#define LONGDUP_VERSION_PATCH 0
#define LONGDUP_VERSION_NUMBER \
  (LONGDUP_VERSION_MAJOR * 10000 + LONGDUP_VERSION_MINOR * 100 + LONGDUP_VERSION_PATCH)

namespace longdup {

// The parameters a params{} holds, which the command line's original form
// takes too.
inline constexpr uint32_t default_avglen = 100;
inline constexpr uint32_t default_index_mib = 256;
inline constexpr uint32_t default_window_mib = 1024;

// The face gives the window in MiB; the coder and its history count it in
// bytes. These two are the one conversion between them (4095 MiB, the
// most, still fits 32 bits).
inline constexpr uint32_t window_bytes_of(uint32_t window_mib) { return window_mib << 20; }
inline constexpr uint32_t window_mib_of(uint32_t window_bytes) { return window_bytes >> 20; }

struct params {
  uint32_t avglen = default_avglen;          // average chunk length, 1..65535
  uint32_t index_mib = default_index_mib;    // index table, 1..4095 MiB (20 bytes a chunk)
  uint32_t window_mib = default_window_mib;  // how far back a repeat may lie, 1..4095 MiB
  uint64_t size_hint = 0;                    // expected input length, 0 if unknown; tunes memory use only
  // A checked stream: a magic in front and, behind the plain stream, an end
  // record with the input's size and checksum, which a decode verifies.
  // Every decode reads both kinds.
  bool checked = false;
};

// How a run ended. The command line exits with the same numbers, which are
// the enum's values.
enum class status : int {
  ok = 0,
  bad_params = 4,  // a parameter outside its limits
  corrupt = 5,     // the encoded stream is damaged
  io = 6,          // a callback reported a read or write failure
  memory = 7,      // the index table or the history ring cannot be allocated
  misuse = 8,      // a thread with too little stack, a job stepped from a deeper
                   // stack than it started on, or closed before its stream's end
};

// The stack a call to encode(), decode() or a job's first job_step() needs
// below it: the coroutine's 64 KiB gap, the coder's own frames (about 8 KiB
// measured; its saved region may reach 16 KiB) and room for the library
// calls the coder makes.
inline constexpr std::size_t stack_needed = 96 * 1024;

struct result {
  status code = status::ok;
  // The parameter, "input", "output", "history" (a decode's history, out of
  // memory), "history file" (job_history_file's file), "stack" or "job";
  // empty when ok.
  std::string what;
  std::string problem;   // what went wrong; empty when ok
  uint64_t bytes = 0;    // plain bytes coded
  uint64_t chunks = 0;   // chunks, the final one included
  bool checked = false;  // a checked stream: written so, or its size and checksum verified
  explicit operator bool() const { return code == status::ok; }
  // "what: problem", or an empty string when ok.
  std::string message() const { return what.empty() ? problem : what + ": " + problem; }
};

// Reads up to n bytes into buf; returns the count, 0 at the end of the
// input, or -1 on an error.
// A source that keeps its own buffers may also offer `borrow`: the next up
// to n bytes in place, returned like read's count with data set to them,
// valid until the next call. The coder then reads them where they are.
struct source {
  void* ctx;
  std::ptrdiff_t (*read)(void* ctx, uint8_t* buf, std::size_t n);
  std::ptrdiff_t (*borrow)(void* ctx, const uint8_t** data, std::size_t n) = nullptr;
};

// Writes all n bytes, or returns false. A sink that keeps its own buffers
// may also hand out `buffer`: room for the next n bytes, which the coder then
// writes in place before passing it to `write` (null: use the job's buffer).
struct sink {
  void* ctx;
  bool (*write)(void* ctx, const uint8_t* buf, std::size_t n);
  uint8_t* (*buffer)(void* ctx, std::size_t n) = nullptr;
};

// An empty string when the parameters are usable, else why not.
std::string check(const params& p);

result encode(const params& p, source in, sink out);
result decode(source in, sink out);

// The same for n bytes at data, which the coder reads in place, appending
// the output to `out`, which grows as the coder writes into it. On failure
// `out` is left as it was; running out of memory to grow it is
// status::memory. The input may lie in `out` itself (decode(v.data(),
// v.size(), v) appends v's decoded form to v): an input inside out's
// storage, up to its capacity, is copied first, since growing `out` would
// move or overwrite it.
result encode(const params& p, const uint8_t* data, std::size_t n, std::vector<uint8_t>& out);
result decode(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out);

// A stream being coded, for callers that interleave several.
struct job;

// Null only when memory runs out for the job itself. Parameter and table
// failures are reported by the first step and by job_close.
job* job_open_encode(const params& p, source in, sink out);
job* job_open_decode(source in, sink out);

// Codes at least one more input block. True while there is more to do.
bool job_step(job* j);

// The job's result; releases it. A job closed before the end of its stream
// reports status::misuse, unless it had already failed.
result job_close(job* j);

// "major.minor.patch", of the library linked, which may be newer than the
// header a program was built with.
const char* version();

}  // namespace longdup

#endif  // LONGDUP_LONGDUP_H

#if defined(LONGDUP_ADVANCED) && !defined(LONGDUP_LONGDUP_H_ADVANCED)
#define LONGDUP_LONGDUP_H_ADVANCED

namespace longdup {

// ---- The parameters' limits and their wording ----
// For a program that reads the parameters its own way (units, names) and
// words a refusal as check() does.

struct param_limit {
  const char* name;  // as messages name the parameter
  uint32_t lo;
  uint32_t hi;
  const char* unit;  // "" or " MiB", as a message follows a number with it
};

// In the order of params' fields: avglen, index_mib, window_mib.
inline constexpr param_limit param_limits[3] = {
    {"avglen", 1, 65535, ""},
    // Sizes become 32-bit byte counts: 4096 MiB and more would wrap to 0 or
    // to a table too small to probe.
    {"index size", 1, 4095, " MiB"},
    {"window size", 1, 4095, " MiB"},
};

inline bool in_limits(const param_limit& l, int64_t v) { return v >= l.lo && v <= l.hi; }

// Why a value is refused, showing it as the caller gave it:
// "<shown> is not in <lo>..<hi><unit>".
std::string limit_problem(const param_limit& l, const std::string& shown);

// Index slots the encoder's sweep visits after every chunk of `chunk_len`
// bytes, with p's index and window. A window close to 4096 MiB leaves the
// sweep little input to lap the table in, and this grows fast: it is the
// cost of such a window, next to the chunk's own lookup of about 16 slots.
// p must pass check().
uint64_t sweep_cost(const params& p, uint32_t chunk_len);

// ---- Threads ----

// From now on the library may give two tasks a thread each, so that they
// overlap the coding: committing fresh pages of the index and history,
// and writing the file of a decode that writes its own output file. For a
// process with a core to spare; a library caller that was promised a
// single thread does not call it. It cannot be turned off again.
void use_background_threads();

// The threads a job may use, the caller's included; 0 for one per core.
// With more than one, n - 1 helpers (at most 8) cut an encode's input into
// chunks and key them ahead of the coder, which then only looks them up and
// writes the stream, and keys what no helper has reached; decoding from a source that lends (borrow) on three
// or more, n - 2 helpers (at most 16) mark where in the stream read ahead
// a chunk may end, and the decoder reads a literal's end off the marks.
// The output and the failures are the same for every count. A job uses the
// caller's thread alone unless this is called, before its first step.
// Where the first helper's thread or memory (about 5 MiB, and a decode's
// 1.1 MiB for each further helper) cannot be had, the job runs on the
// caller's thread alone.
void job_threads(job* j, unsigned n);

// ---- A decode that writes its output file itself ----

// For a decode job whose output is a regular file, empty, open for reading
// and writing, and written by nothing else: the decoder then keeps its
// history in the file's own pages and writes the output there, not through
// the sink; each write first checks that the file is no shorter than what
// was written before it, and fails the run when another process cut it (a
// caller that must know whether it grew compares its length with the
// plain bytes at the end). Where the file cannot serve (it cannot be
// mapped), the job writes through the sink as usual. Before the first
// step. A negative fd fails the job at its first step (status::misuse,
// what "job"): it is no file, and taking it for none would throw the
// output away.
void job_output_file(job* j, int fd);

// The same for a file that only holds the history of a decode whose output
// is `output` (a pipe, a device): every byte written into the file goes on
// to `output` in order, from the thread that writes the file. Where the
// file cannot serve, the job writes through the sink as usual. The caller
// may punch out the file's bytes that lie a window behind the plain bytes
// and were written (job_figures' plain_bytes, window_mib and file_written).
// A failure of the file is the "history file"'s, one of `output` the
// "output"'s. A negative fd or output fails the job at its first step, as
// above.
void job_history_file(job* j, int fd, int output);

// The same with no output at all: a test of the stream (longdup -t) that
// keeps its history in fd, where the plain bytes go and nowhere else; a
// checked stream's size and checksum are verified all the same. A negative
// fd fails the job at its first step, as above.
void job_history_file_no_output(job* j, int fd);

// ---- A job's figures ----

struct job_figures {
  status code;                // ok, or how the job failed so far
  uint64_t plain_bytes;       // plain bytes coded so far: read by an encode, output by a decode
  uint64_t chunks;            // chunks coded so far
  uint64_t copied_bytes;      // of plain_bytes, those coded as copies of earlier chunks (tokens)
  uint32_t window_mib;        // the window: an encode's from the start, a decode's once its header is read
  bool history_in_file;       // a decode keeps its history in the file given it
  uint64_t file_written;      // of that file, the bytes written so far
  uint32_t index_slots;       // an encode's index table: its slots
  const void* index_table;    // and where it lies; null when it could not be had
  std::size_t state_bytes;    // the coder's own state, its block buffers apart
};

// Between steps, or before the first.
job_figures figures(const job* j);

// ---- A stream's start ----

struct stream_info {
  uint32_t avglen;
  uint32_t window_mib;
  bool checked;  // a checked stream: its magic in front, an end record behind
};

// The bytes of a stream's start that peek_stream reads: fewer only when
// they are the whole stream.
inline constexpr std::size_t stream_start_bytes = 4096;

// The verdict a decode reaches on a stream before it reads a record, from
// its first min(length, stream_start_bytes) bytes: the decode's own
// result (status::corrupt, what "input", the same problem) when it would
// refuse the stream, else ok with s holding the header.
result peek_stream(const uint8_t* p, std::size_t n, stream_info& s);

// The most bytes a stream's header takes: a checked stream's magic, then
// the header's own four.
inline constexpr std::size_t stream_header_bytes = 12;

// How many of a stream's first bytes hold its header, as far as the first
// n of them tell (none or a few at first): stream_header_bytes where they
// start like a checked stream's magic, else 4. For a caller that reads no
// further into a pipe than the header before the decode reads on.
std::size_t header_bytes(const uint8_t* p, std::size_t n);

// Whether a stream's first n bytes hold a whole header that a decode takes,
// which s then holds. The header alone: what a decode makes of the stream
// is peek_stream's verdict.
bool peek_header(const uint8_t* p, std::size_t n, stream_info& s);

// ---- What other files look like ----

// The kinds of file that an input which is not a stream most likely is,
// which a refusing decode names: mostly a compressed archive that was not
// decompressed first.
enum class file_kind : uint32_t { none, zstd, xz, gzip, bzip2, lz4, zip, tar, text, dos_exe, elf };

// The kind that a file's first n bytes start like, by its signature, else
// as text. A stream may start like one too: a gzip member or a zip archive
// is told from a stream by peek_stream, and bytes of any other kind whose
// header a decode takes are decoded as a stream.
file_kind starts_like(const uint8_t* p, std::size_t n);

// "a zstd frame (decompress it first)" and the like; empty for none.
const char* file_kind_name(file_kind k);

// ---- A checked stream's end ----

// A checked stream's end record: its last stream_end_bytes bytes.
inline constexpr std::size_t stream_end_bytes = 24;

struct stream_end {
  uint64_t plain_bytes;  // the size of what the stream restores
  uint64_t checksum;     // XXH3-64 of those bytes
};

// The end record that the last min(n, stream_end_bytes) of n bytes, a
// checked stream's end, hold; false when they hold none (a stream cut
// short, or not a checked one).
bool peek_end(const uint8_t* p, std::size_t n, stream_end& e);

// Memory a decode job takes at most for a stream of this window: the job
// and the decoder's history, which spans the window when the output goes
// through the sink, and less when the history lies in a file
// (job_output_file, job_history_file, job_history_file_no_output). A
// shorter output takes less.
uint64_t decode_memory(uint32_t window_mib, bool history_in_file);

// The address space a decode whose history lies in a file maps besides the
// program's own: the file's pages a window back and ahead, which cost no
// memory until read, and the memory of decode_memory. A limit on address
// space (RLIMIT_AS, ulimit -v) below it leaves the decoder to a history in
// memory, which spans the window.
uint64_t decode_address_space(uint32_t window_mib);

}  // namespace longdup

#endif  // LONGDUP_ADVANCED
