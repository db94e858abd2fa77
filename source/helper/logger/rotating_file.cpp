#include "helper/logger/rotating_file.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/time_text.hpp"
#include "base/worker_pool.hpp"
#include "helper/logger/mod_time.hpp"
#include "platform/data_folder.hpp"
#include "platform/folder_list.hpp"

namespace vorn::logger {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

std::int64_t UnixNanos(system_clock::time_point at) {
  return std::chrono::duration_cast<nanoseconds>(at.time_since_epoch()).count();
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Offset and length of each time field within the compact form "YYYYMMDDhhmmss".
bool FieldSpan(char verb, std::size_t& offset, std::size_t& length) {
  switch (verb) {
    case 'Y': offset = 0, length = 4; return true;
    case 'm': offset = 4, length = 2; return true;
    case 'd': offset = 6, length = 2; return true;
    case 'H': offset = 8, length = 2; return true;
    case 'M': offset = 10, length = 2; return true;
    case 'S': offset = 12, length = 2; return true;
    default: return false;
  }
}

bool IsGlobSpecial(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Whether the regular file open on `fd` has content whose last byte is not a line feed; false when it
// cannot be read.
bool EndsInsideALine(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return false;
  char last = '\n';
  if (::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
  ::close(reader);
  return last != '\n';
}

}  // namespace

base::Result<std::shared_ptr<RotatingFile>> RotatingFile::Open(RotatingFileOptions options) {
  if (options.pattern.empty()) return base::Fail("log file pattern is empty");
  const auto slash = options.pattern.rfind('/');
  const std::string_view folder =
      slash == std::string::npos ? std::string_view() : std::string_view(options.pattern).substr(0, slash);
  std::string plainFolder;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (folder[i] == '%') {
      if (i + 1 >= folder.size() || folder[i + 1] != '%') {
        return base::Fail("log file pattern " + options.pattern + ": time fields are only allowed in the file name");
      }
      ++i;
    }
    plainFolder += folder[i];
  }
  if (slash == std::string::npos) plainFolder = ".";
  if (plainFolder.empty()) plainFolder = "/";
  std::string glob;
  for (std::size_t i = 0; i < options.pattern.size(); ++i) {
    const char c = options.pattern[i];
    if (c != '%') {
      if (IsGlobSpecial(c)) glob += '\\';
      glob += c;
      continue;
    }
    if (i + 1 >= options.pattern.size()) return base::Fail("log file pattern " + options.pattern + ": lone %");
    const char verb = options.pattern[++i];
    std::size_t offset = 0;
    std::size_t length = 0;
    if (verb == '%') {
      glob += '%';
    } else if (FieldSpan(verb, offset, length)) {
      glob += '*';
    } else {
      return base::Fail(std::string("log file pattern ") + options.pattern + ": unknown time field %" + verb);
    }
  }
  // The folder must exist and take new files; the first file itself starts with the first entry.
  if (auto made = platform::MakeFolders(plainFolder, 0755); !made) return base::Fail(made.error());
  if (::access(plainFolder.c_str(), W_OK | X_OK) != 0) {
    return base::Fail(base::SystemError("open", plainFolder, errno));
  }
  std::shared_ptr<RotatingFile> file(new RotatingFile(std::move(options)));
  file->glob_ = std::move(glob);
  return file;
}

RotatingFile::RotatingFile(RotatingFileOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : &base::SteadyClock::Instance()) {}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

system_clock::time_point RotatingFile::WallNow() const { return clock_->WallNow(); }

std::string RotatingFile::CurrentPath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::int64_t RotatingFile::PeriodClock(system_clock::time_point at) const {
  const std::int64_t ns = UnixNanos(at);
  if (!options_.localPeriods) return ns;
  const std::int64_t second = FloorDiv(ns, 1'000'000'000);
  std::lock_guard lock(offsetMutex_);
  if (second != offsetSecond_) {
    offsetNanos_ = std::int64_t{base::ToLocal(base::FromUnixNano(second * 1'000'000'000, 0, "UTC")).offsetSeconds} *
                   1'000'000'000;
    offsetSecond_ = second;
  }
  return ns + offsetNanos_;
}

std::string RotatingFile::NameFor(system_clock::time_point at) const {
  std::int64_t start = PeriodClock(at);
  const std::int64_t interval = options_.rotationInterval.count();
  if (interval > 0) start = FloorDiv(start, interval) * interval;
  // Local periods: `start` already holds the local wall time.
  const base::Time startTime = base::FromUnixNano(start, 0, "UTC");
  const std::string compact = base::FormatCompact(options_.localPeriods ? startTime : base::ToLocal(startTime));
  std::string name;
  name.reserve(options_.pattern.size() + 8);
  const std::string& p = options_.pattern;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%' || i + 1 >= p.size()) {
      name += p[i];
      continue;
    }
    const char verb = p[++i];
    std::size_t offset = 0;
    std::size_t length = 0;
    if (FieldSpan(verb, offset, length) && offset + length <= compact.size()) {
      name.append(compact, offset, length);
    } else {
      name += verb;  // "%%"
    }
  }
  return name;
}

base::Status RotatingFile::Write(std::string_view data) { return Write(data, clock_->WallNow()); }

std::int64_t RotatingFile::PeriodOf(system_clock::time_point at) const {
  const std::int64_t interval = options_.rotationInterval.count();
  return interval > 0 ? FloorDiv(PeriodClock(at), interval) : 0;
}

base::Status RotatingFile::Write(std::string_view data, system_clock::time_point at) {
  const std::int64_t period = PeriodOf(at);
  std::lock_guard lock(mutex_);
  // Writers take their time before the lock, so an entry of the period just ended may come after the
  // first one of the new period: it goes to the file in use. Only a clock set back further returns
  // to an older file.
  if (fd_ < 0 || period > period_ || period < period_ - 1) {
    if (auto started = StartFile(period, at); !started) return started;
  }
  // When the file ends inside a line (a write cut short by a full disk, an earlier run that ended
  // while writing), the entry starts with a line feed of its own, in the same write, so it is not
  // joined to the torn line.
  static char lineFeed = '\n';
  iovec parts[2];
  int count = 0;
  if (torn_) parts[count++] = iovec{&lineFeed, 1};
  parts[count++] = iovec{const_cast<char*>(data.data()), data.size()};
  int first = 0;
  const auto skipDone = [&] {
    while (first < count && parts[first].iov_len == 0) ++first;
  };
  skipDone();
  while (first < count) {
    const ssize_t n = ::writev(fd_, parts + first, count - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SystemError("write", path_, errno));
    }
    for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
      iovec& part = parts[first];
      const std::size_t step = std::min(left, part.iov_len);
      part.iov_base = static_cast<char*>(part.iov_base) + step;
      part.iov_len -= step;
      left -= step;
      torn_ = static_cast<const char*>(part.iov_base)[-1] != '\n';
      skipDone();
    }
  }
  return base::Ok();
}

base::Status RotatingFile::StartFile(std::int64_t period, system_clock::time_point at) {
  std::string name = NameFor(at);
  if (fd_ >= 0 && name == path_) {
    period_ = period;
    return base::Ok();
  }
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, options_.fileMode);
  if (fd < 0) return base::Fail(base::SystemError("open", name, errno));
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  torn_ = EndsInsideALine(fd, name);
  period_ = period;
  std::string previous = std::exchange(path_, std::move(name));

  auto handler = options_.onNewFile;
  const bool purge = options_.maxAge.count() > 0;
  if (!handler && !purge) return base::Ok();
  const auto cutoff = at - std::chrono::duration_cast<system_clock::duration>(options_.maxAge);
  // A full pool drops the job: the copy and the purge are best effort.
  base::WorkerPool::Shared().Submit(
      [handler = std::move(handler), previous = std::move(previous), current = path_, glob = glob_, purge, cutoff] {
        if (handler) handler(previous, current);
        if (purge) PurgeOldFiles(glob, cutoff, current);
      });
  return base::Ok();
}

std::string EscapePatternText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

void PurgeOldFiles(const std::string& glob, system_clock::time_point cutoff, const std::string& keep) {
  const auto slash = glob.rfind('/');
  std::string folder = slash == std::string::npos ? "." : glob.substr(0, slash);
  const std::string namePattern = slash == std::string::npos ? glob : glob.substr(slash + 1);
  // The folder part carries escapes for the name matcher only.
  std::string plainFolder;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (folder[i] == '\\' && i + 1 < folder.size()) ++i;
    plainFolder += folder[i];
  }
  if (plainFolder.empty()) plainFolder = "/";
  // A folder that cannot be read has nothing to purge now; the next rotation tries again.
  auto entries = platform::ListFolder(plainFolder);
  if (!entries) return;
  const std::int64_t cutoffNs = UnixNanos(cutoff);
  for (const platform::FolderEntry& entry : *entries) {
    if (::fnmatch(namePattern.c_str(), entry.name.c_str(), 0) != 0) continue;
    const std::string path = plainFolder == "/" ? "/" + entry.name : plainFolder + "/" + entry.name;
    if (path == keep) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (ModTimeNanos(st) <= cutoffNs) ::unlink(path.c_str());
  }
}

}  // namespace vorn::logger
