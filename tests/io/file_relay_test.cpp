#include "io/file_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "../support/random_bytes.h"

namespace longdup {
namespace {

int history_with(const std::vector<uint8_t>& data) {
  int fd = open("/tmp", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  return fd;
}

std::vector<uint8_t> read_all(int fd) {
  std::vector<uint8_t> back;
  uint8_t buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) back.insert(back.end(), buf, buf + n);
  return back;
}

// Every byte goes on once and in order, in the pieces the writer makes
// ready, to a pipe (sendfile) and to a file open for appending, which
// sendfile refuses (the plain copy).
TEST(file_relay, sends_every_byte_once_in_order) {
  const std::vector<uint8_t> data = test::random_bytes(3 << 20 | 12345, 5);
  const uint64_t steps[] = {0, 1, 65536, 1 << 20, (1 << 20) + 7, data.size() - 1, data.size()};
  // Through a pipe, read on another thread.
  int from = history_with(data);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::vector<uint8_t> piped;
  std::thread reader([&] { piped = read_all(p[0]); });
  file_relay r{from, p[1]};
  for (uint64_t upto : steps) ASSERT_TRUE(relay_send(r, upto)) << upto;
  close(p[1]);
  reader.join();
  close(p[0]);
  EXPECT_TRUE(piped == data);
  // Into a file open for appending.
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  int appended = open(("/proc/self/fd/" + std::to_string(fileno(f))).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appended, 0);
  file_relay a{from, appended};
  for (uint64_t upto : steps) ASSERT_TRUE(relay_send(a, upto)) << upto;
  lseek(fileno(f), 0, SEEK_SET);
  EXPECT_TRUE(read_all(fileno(f)) == data);
  close(appended);
  std::fclose(f);
  close(from);
}

// A closed reader fails the relay once, with its errno, and nothing more
// is attempted.
TEST(file_relay, a_closed_output_fails_it) {
  const std::vector<uint8_t> data = test::random_bytes(1 << 20, 6);
  int from = history_with(data);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  struct sigaction ignore = {}, was;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &was);
  file_relay r{from, p[1]};
  EXPECT_FALSE(relay_send(r, data.size()));
  EXPECT_EQ(r.err, EPIPE);
  EXPECT_FALSE(relay_send(r, data.size()));
  sigaction(SIGPIPE, &was, nullptr);
  close(p[1]);
  close(from);
}

// Blocks behind what was sent and below the bound go back to the file
// system in whole steps; the length stays, and what is above still reads.
TEST(file_relay, releases_what_was_sent_and_lies_behind) {
  const std::vector<uint8_t> data = test::random_bytes(130 << 20, 7);
  int from = history_with(data);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  file_relay r{from, null};
  struct stat st;
  ASSERT_EQ(fstat(from, &st), 0);
  const int64_t full = st.st_blocks;
  relay_release(r, 100 << 20);  // nothing sent yet: nothing given back
  EXPECT_EQ(r.punched, 0u);
  ASSERT_TRUE(relay_send(r, 100 << 20));
  relay_release(r, 50 << 20);  // below one step
  EXPECT_EQ(r.punched, 0u);
  relay_release(r, 129 << 20);  // up to what was sent, in whole steps
  if (r.punched == UINT64_MAX) GTEST_SKIP() << "this file system cannot punch holes";
  EXPECT_EQ(r.punched, uint64_t{64} << 20);
  ASSERT_EQ(fstat(from, &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(data.size()));
  EXPECT_LE(st.st_blocks, full - (64 << 20) / 512);
  uint8_t b;
  ASSERT_EQ(pread(from, &b, 1, 64 << 20), 1);
  EXPECT_EQ(b, data[64 << 20]);
  close(null);
  close(from);
}

}  // namespace
}  // namespace longdup
