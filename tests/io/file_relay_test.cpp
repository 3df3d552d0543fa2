#include "io/file_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Blocks behind what was sent and below the bound go back to the file
// system in whole steps; the length stays, and what is above still reads.
TEST(file_relay, releases_what_was_sent_and_lies_behind) {
  const std::vector<uint8_t> data = test::random_bytes(130 << 20, 7);
  int from = history_with(data);
  file_relay r{from};
  struct stat st;
  ASSERT_EQ(fstat(from, &st), 0);
  const int64_t full = st.st_blocks;
  relay_release(r, 100 << 20);  // nothing sent yet: nothing given back
  EXPECT_EQ(r.punched, 0u);
  r.sent = 100 << 20;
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
  close(from);
}

}  // namespace
}  // namespace longdup
