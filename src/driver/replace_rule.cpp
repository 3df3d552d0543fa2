#include "driver/replace_rule.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/messages.h"
#include "longdup/longdup.h"

namespace longdup {

namespace {

// As much of a file's start as the decoder looks at before it decides.
constexpr std::size_t peek_size = stream_start_bytes;

// A stream by the decode's own verdict, and, for a plain one, not bytes
// that start like another kind of file: the header has no magic, so this
// is what keeps a text or a tar whose first four bytes pass for a header
// from counting as a stream. A gzip member or a zip archive the verdict
// tells apart itself, since a stream may start with either magic.
bool reads_as_stream(const uint8_t* p, std::size_t n) {
  stream_info s;
  if (!peek_stream(p, n, s)) return false;
  if (s.checked) return true;
  const file_kind k = starts_like(p, n);
  return k == file_kind::none || k == file_kind::gzip || k == file_kind::zip;
}

// What the user probably meant, judged from the input's first bytes; an
// input that cannot be read without consuming it gets no hint.
std::string likely_mistake(const output_file& o, const char* in_path, int in_fd, const struct stat& in) {
  if (!S_ISREG(in.st_mode)) return "";
  uint8_t head[peek_size];
  ssize_t n = pread(in_fd, head, sizeof head, 0);
  if (n <= 0) return "";
  const std::size_t len = static_cast<std::size_t>(n);
  const std::string in_word = shell_word(in_path), out_word = shell_word(o.path);
  const std::string in_name = shown(in_path), out_name = shown(o.path, dash_is::output);
  if (reads_as_stream(head, len)) return "; to decode " + in_name + " into it: longdup d " + in_word + " " + out_word;
  switch (starts_like(head, len)) {
    case file_kind::zstd:
      return "; " + in_name + " is a zstd frame; to restore it into " + out_name + ": zstd -dc " + in_word +
             " | longdup d - " + out_word;
    case file_kind::xz:
      return "; " + in_name + " is an xz stream; to restore it into " + out_name + ": xz -dc " + in_word +
             " | longdup d - " + out_word;
    default:
      return "";
  }
}

}  // namespace

bool replaceable(const uint8_t* p, std::size_t n) { return n == 0 || reads_as_stream(p, n); }

int refuse_replacing(const output_file& o, const char* in_path, int in_fd, const struct stat& in) {
  if (!o.is_regular || !o.existed) return 0;
  uint8_t head[peek_size];
  long n = output_peek(o, head, sizeof head);
  if (n < 0) {
    std::string why = std::string("exists and cannot be read to check that it is a longdup stream (") +
                      std::strerror(errno) + "); to replace it, remove it first";
    fail_line(shown(o.path, dash_is::output).c_str(), why.c_str());
    return exit_usage;
  }
  if (replaceable(head, static_cast<std::size_t>(n))) return 0;
  std::string why = "exists and is not a longdup stream, so encoding will not replace it" +
                    likely_mistake(o, in_path, in_fd, in) + "; to replace it, remove it first";
  fail_line(shown(o.path, dash_is::output).c_str(), why.c_str());
  return exit_usage;
}

}  // namespace longdup
