/*
 * Prepares and inspects files for tests, and controls the conditions file operations run under.
 * WriteFile goes through WriteBytes before setting the mode. The two scoped classes change process
 * or thread state in their constructors and undo it in their destructors, so it covers just the
 * code run while they live.
 */
#include "file_helpers.hpp"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace vorn::testing {

void WriteBytes(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void WriteFile(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  WriteBytes(path, content);
  ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool IsRoot() { return ::geteuid() == 0; }

namespace {

// The effective capabilities that let the super-user past file modes.
constexpr std::uint32_t kModeOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool SetModeOverrides(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // capset refuses an effective bit that is not permitted, so only permitted ones are raised.
  // Clearing leaves the permitted set alone, which lets a later call raise them again.
  data[0].effective = on ? data[0].effective | (data[0].permitted & kModeOverrides) : data[0].effective & ~kModeOverrides;
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ScopedModesBind::ScopedModesBind() {
  if (!IsRoot()) {
    binding_ = true;
    return;
  }
  dropped_ = SetModeOverrides(false);
  binding_ = dropped_;
}

ScopedModesBind::~ScopedModesBind() {
  if (dropped_) SetModeOverrides(true);
}

// umask hands back the old mask only while setting a new one, so the mask is briefly zero for the
// whole process.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool LockWaitedFor(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The device:inode field of a waiter's line ends with the inode.
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // An arrow marks a waiter, not a holder. The colon and space around the inode keep 12 from
    // matching 112 or 123.
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t limit) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  // SIGXFSZ ends the process by default; ignored, it lets the write fail with EFBIG.
  oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit lowered = saved_;
  // Only the soft limit drops, since raising it again needs no privilege.
  lowered.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &lowered);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, oldHandler_);
}

}  // namespace vorn::testing
