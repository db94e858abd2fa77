#include "helper/logger/backup_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/time_text.hpp"
#include "platform/data_folder.hpp"

namespace vorn::logger {
namespace {

bool CopyAll(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    const char* p = buffer;
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t w = ::write(to, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

}  // namespace

void CopyToBackup(const std::string& folder, const std::string& previous) {
  const std::string backup = folder + "/backup";
  if (!platform::MakeFolders(backup, 0755)) return;
  const std::string target = backup + "/" + base::FormatCompact(base::Now()) + ".log";
  if (previous.empty()) return;
  const int from = ::open(previous.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return;
  const int to = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (to < 0) {
    ::close(from);
    return;
  }
  CopyAll(from, to);
  ::close(to);
  ::close(from);
}

}  // namespace vorn::logger
