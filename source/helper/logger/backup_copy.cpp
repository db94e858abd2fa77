#include "helper/logger/backup_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <fmt/core.h>

#include "base/time_text.hpp"
#include "platform/data_folder.hpp"
#include "platform/write_all.hpp"

namespace vorn::logger {
namespace {

std::atomic<unsigned> copyCounter{0};

}  // namespace

void CopyToBackup(const std::string& folder, const std::string& previous) {
  const std::string backup = folder + "/backup";
  if (!platform::MakeFolders(backup, 0755)) return;
  const std::string stamp = base::FormatCompact(base::Now());
  const std::string target = backup + "/" + stamp + ".log";
  if (previous.empty()) return;
  const int from = ::open(previous.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return;
  // The copy is made under a hidden name of its own and renamed over the target once whole, so
  // that copies made in one second by other loggers of the folder (in this process or another)
  // replace each other whole instead of writing into one file. The name still ends in ".log", so
  // the nightly clean-up reaches one left by a process that ended half-way.
  const std::string temp = fmt::format("{}/.{}-{}-{}.log", backup, stamp, ::getpid(), copyCounter.fetch_add(1));
  const int to = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (to < 0) {
    ::close(from);
    return;
  }
  // Errors of the copy are ignored, as they always were: what was copied goes in place.
  (void)platform::CopyAll(from, to);
  ::close(to);
  ::close(from);
  if (::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace vorn::logger
