// The read-only view on a file being written, and the writes that fill
// the file in the background: what the decoder reads back from its output
// must be what it wrote, wherever the view has moved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "memory/file_view.h"
#include "memory/kernel_page.h"

namespace longdup {
namespace {

uint8_t byte_at(uint64_t offset) { return static_cast<uint8_t>(offset * 2654435761u >> 13); }

// Writes a file a step at a time through the view, as the decoder does,
// dropping what lies more than `keep` back, and reads every byte still in
// the view after each step. A reserve of twice the view makes the
// view reach the reserve's end and move back to its start many times.
TEST(file_view, reads_back_what_was_written_as_it_moves) {
  constexpr uint64_t kib = 1024;
  struct {
    uint64_t step;  // bytes written and mapped per step
    uint64_t keep;  // how far back reads may reach
    uint64_t total;
  } cases[] = {
      {64 * kib, 256 * kib, 4096 * kib},
      {100 * kib + 3, 300 * kib, 3000 * kib},  // steps off the page grid
      {1024 * kib, 1024 * kib, 8192 * kib},
  };
  for (auto k : cases) {
    int fd = memfd_create("file-view-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    file_view w;
    ASSERT_TRUE(fv_open(w, fd, k.keep + 2 * k.step + 2 * kernel_page_size()));
    std::vector<uint8_t> buf(k.step);
    unsigned moves = 0;
    for (uint64_t end = 0; end < k.total;) {
      for (uint64_t i = 0; i < k.step; i++) buf[i] = byte_at(end + i);
      ASSERT_EQ(pwrite(fd, buf.data(), k.step, static_cast<off_t>(end)), static_cast<ssize_t>(k.step));
      end += k.step;
      if (end > k.keep) fv_drop_before(w, end - k.keep);
      const uint8_t* was = w.base - w.origin;
      if (end > w.origin + w.len) {
        ASSERT_EQ(fv_extend(w, k.step), 0) << "at " << end;
      }
      moves += w.base - w.origin != was;
      ASSERT_LE(w.origin, end > k.keep ? end - k.keep : 0);
      for (uint64_t at = w.origin; at < end; at += 997) ASSERT_EQ(*fv_at(w, at), byte_at(at)) << "at " << at;
    }
    EXPECT_GT(moves, 0u) << "the view reached its reserve's end";
    EXPECT_EQ(fv_extend(w, w.reserve_len), ENOMEM) << "more than half the reserve";
    fv_close(w);
    close(fd);
  }
}

TEST(file_flush, background_writes_land_in_order_and_stop_at_a_failure) {
  ASSERT_TRUE(file_flush_background());
  int fd = memfd_create("file-flush-test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> data(3 << 20);
  for (std::size_t i = 0; i < data.size(); i++) data[i] = byte_at(i);
  flush_state s;
  // More writes than the queue holds: queueing waits for room.
  for (std::size_t at = 0; at < data.size(); at += 40000) {
    std::size_t n = std::min<std::size_t>(40000, data.size() - at);
    flush_queue(s, fd, data.data() + at, n, at);
  }
  EXPECT_EQ(flush_wait(s, data.size()), 0);
  EXPECT_EQ(flush_done(s), data.size());
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(back == data);

  // A descriptor open for reading only: the first write fails, the rest are
  // not attempted, and the state can go once the thread has let it go.
  int empty = memfd_create("file-flush-empty", MFD_CLOEXEC);
  ASSERT_GE(empty, 0);
  int ro = open(("/proc/self/fd/" + std::to_string(empty)).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(ro, 0);
  flush_state bad;
  for (int i = 0; i < 20; i++) flush_queue(bad, ro, data.data(), 4096, uint64_t{4096} * i);
  EXPECT_EQ(flush_wait(bad, 20 * 4096), EBADF);
  flush_forget(bad);
  EXPECT_EQ(flush_done(bad), 0u);
  close(ro);
  close(empty);
  close(fd);
}

// A pipe restore's history: each piece, once written into the file, goes on
// to the output in the order queued, whatever the pieces' sizes; a closed
// reader fails the write as the copy's failure, told apart from one of the
// file's own, and what follows is not attempted.
TEST(file_flush, written_pieces_go_on_to_the_output_in_order) {
  ASSERT_TRUE(file_flush_background());
  std::vector<uint8_t> data(3 << 20 | 777);
  for (std::size_t i = 0; i < data.size(); i++) data[i] = byte_at(i);
  int fd = memfd_create("file-flush-copy", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::vector<uint8_t> piped;
  std::thread reader([&] {
    uint8_t buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) piped.insert(piped.end(), buf, buf + n);
  });
  flush_state s;
  for (std::size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 + 1) {
    n = std::min(n, data.size() - at);
    flush_queue(s, fd, data.data() + at, n, at, p[1]);
  }
  EXPECT_EQ(flush_wait(s, data.size()), 0);
  flush_forget(s);
  close(p[1]);
  reader.join();
  close(p[0]);
  EXPECT_TRUE(piped == data);

  int q[2];
  ASSERT_EQ(pipe(q), 0);
  close(q[0]);
  struct sigaction ignore = {}, was;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &was);
  flush_state closed;
  for (int i = 0; i < 4; i++) flush_queue(closed, fd, data.data(), 4096, data.size() + 4096u * i, q[1]);
  EXPECT_EQ(flush_wait(closed, data.size() + 4 * 4096), flush_copy_failed + EPIPE);
  flush_forget(closed);
  sigaction(SIGPIPE, &was, nullptr);
  close(q[1]);
  int read_only = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  flush_state unwritable;
  flush_queue(unwritable, read_only, data.data(), 4096, data.size(), null);
  EXPECT_EQ(flush_wait(unwritable, data.size() + 4096), EBADF);
  flush_forget(unwritable);
  close(null);
  close(read_only);
  close(fd);
}

// Another process that cuts the file between two writes: the next write
// finds it too short and fails, where writing on would have hidden the cut
// as a hole of zeros. A file grown, or made larger before the first write
// (as a disk's room is in the decode fuzzer), is written on.
TEST(file_flush, a_file_changed_between_writes_fails_the_next_one) {
  ASSERT_TRUE(file_flush_background());
  std::vector<uint8_t> data(8192, 7);
  struct {
    const char* name;
    off_t length;  // what the file is made to hold after the first write
    int status;
  } cases[] = {{"cut", 100, flush_file_changed}, {"cut to nothing", 0, flush_file_changed}, {"grown", 4096 + 300, 0}};
  for (auto k : cases) {
    int fd = memfd_create("file-flush-changed", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    flush_state s;
    flush_queue(s, fd, data.data(), 4096, 0);
    ASSERT_EQ(flush_wait(s, 4096), 0) << k.name;
    ASSERT_EQ(ftruncate(fd, k.length), 0);
    flush_queue(s, fd, data.data(), 4096, 4096);
    EXPECT_EQ(flush_wait(s, 8192), k.status) << k.name;
    flush_forget(s);
    close(fd);
  }
}

}  // namespace
}  // namespace longdup
