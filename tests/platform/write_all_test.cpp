#include "platform/write_all.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "file_helpers.hpp"
#include "platform/unique_fd.hpp"
#include "temp_dir.hpp"

namespace vorn::platform {
namespace {

using vorn::testing::ReadFile;
using vorn::testing::TempDir;

// More than a pipe holds, read by another thread in small bites: every byte arrives, in order.
TEST(WriteAll, WritesAllOfALargeBufferThroughAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    for (ssize_t n; (n = ::read(readEnd.Get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(WriteAll(writeEnd.Get(), data), 0);
  writeEnd.Reset();
  reader.join();
  EXPECT_TRUE(got == data) << got.size() << " bytes arrived of " << data.size();
}

// The id of the calling thread, as /proc names it.
pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether the thread `tid` of this process sits in poll (its current system call).
bool InPoll(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// A pipe left non-blocking by whoever handed it over (a shared terminal or pipe) that is full: the
// write waits for room, as on a blocking descriptor, instead of giving up with part of the data out.
TEST(WriteAll, WaitsForRoomOnAFullNonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  std::string before;
  for (char c = 'a';; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) {
    if (::write(writeEnd.Get(), &c, 1) != 1) break;
    before += c;
  }
  ASSERT_EQ(errno, EAGAIN);
  std::string data(200'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);

  std::atomic<pid_t> writerId{0};
  std::atomic<bool> done{false};
  int err = -1;
  std::thread writer([&] {
    writerId = ThreadId();
    err = WriteAll(writeEnd.Get(), data);
    writeEnd.Reset();
    done = true;
  });
  // Nothing is read until the write has either given up or waits for room.
  while (!done && (writerId == 0 || !InPoll(writerId))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN) {
      pollfd p{readEnd.Get(), POLLIN, 0};
      ::poll(&p, 1, -1);
    } else {
      ADD_FAILURE() << "read: " << std::strerror(errno);
      break;
    }
  }
  writer.join();
  EXPECT_EQ(err, 0) << std::strerror(err);
  EXPECT_TRUE(got == before + data) << got.size() << " bytes arrived of " << before.size() + data.size();
}

// A file size limit makes the first write short and the next one fail: what fitted is in the file
// and the failure is the second write's.
TEST(WriteAll, GoesOnAfterAShortWriteAndReportsTheFailureThatEndsIt) {
  TempDir dir;
  const std::string path = (dir / "limited").string();
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int err = WriteAll(fd.Get(), "0123456789abcdefghij");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(ReadFile(path), "0123456789");
}

TEST(WriteAll, FailuresAreTheWritesErrno) {
  TempDir dir;
  const std::string path = (dir / "f").string();
  vorn::testing::WriteFile(path, "x");
  UniqueFd readOnly(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(WriteAll(readOnly.Get(), "data"), EBADF);
  EXPECT_EQ(WriteAll(-1, "data"), EBADF);
  EXPECT_EQ(WriteAll(-1, ""), 0) << "nothing to write asks nothing of the descriptor";
}

// The copy starts where the source stands, goes past one buffer's worth, and tells a failed read
// from a failed write.
TEST(CopyAll, CopiesTheRestOfTheSourceAndNamesTheFailingSide) {
  TempDir dir;
  const std::string src = (dir / "src").string(), dst = (dir / "dst").string();
  std::string data(200'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  vorn::testing::WriteFile(src, data);
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(in && out);
  ASSERT_EQ(::lseek(in.Get(), 7, SEEK_SET), 7);
  const CopyOutcome copied = CopyAll(in.Get(), out.Get());
  EXPECT_EQ(copied.err, 0);
  EXPECT_TRUE(ReadFile(dst) == data.substr(7)) << ReadFile(dst).size() << " bytes copied";

  ASSERT_EQ(::lseek(in.Get(), 0, SEEK_SET), 0);
  const CopyOutcome unreadable = CopyAll(out.Get(), in.Get());
  EXPECT_EQ(unreadable.err, EBADF);
  EXPECT_TRUE(unreadable.reading);
  const CopyOutcome unwritable = CopyAll(in.Get(), in.Get());
  EXPECT_EQ(unwritable.err, EBADF);
  EXPECT_FALSE(unwritable.reading);
}

}  // namespace
}  // namespace vorn::platform
