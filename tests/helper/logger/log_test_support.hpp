#pragma once
// Helpers of the log tests: reading log files through Debian's python3 JSON parser (each line as its
// list of key/value pairs, duplicate keys kept), waiting for the writes in the background, fixed time
// zones and file modification times; standard output is captured with capture_output.hpp.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/worker_pool.hpp"
#include "capture_output.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::testing {

// Every line of the file parsed by python3's json module: one entry per line, each a JSON array of
// [key, value] pairs in the order of the line. A line that is not one whole JSON object (or a file
// that does not end with a line feed) gives {"bad": <line number>} in its place.
inline std::vector<nlohmann::json> ParseLogLines(const std::filesystem::path& file) {
  static const char* kScript =
      "import json,sys\n"
      "data=open(sys.argv[1],'rb').read()\n"
      "lines=data.split(b'\\n')\n"
      "if lines and lines[-1]==b'': lines.pop()\n"
      "elif lines: lines[-1]=b'\\x00unterminated'\n"
      "out=[]\n"
      "for i,l in enumerate(lines):\n"
      "  try:\n"
      "    obj=json.loads(l.decode('utf-8'),object_pairs_hook=lambda p:[list(x) for x in p])\n"
      "    if not isinstance(obj,list): raise ValueError('not an object')\n"
      "    out.append(obj)\n"
      "  except Exception:\n"
      "    out.append({'bad':i+1})\n"
      "json.dump(out,sys.stdout)\n";
  TempDir scratch;
  const auto script = scratch / "check.py";
  const auto output = scratch / "out.json";
  std::ofstream(script) << kScript;
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' > '" +
                              output.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  auto all = nlohmann::json::parse(ReadFile(output), nullptr, false);
  if (!all.is_array()) return {};
  return std::vector<nlohmann::json>(all.begin(), all.end());
}

// Summary of large log files read by python3's json module: {"lines": whole lines, "bad": lines that
// are not one JSON object (or an unterminated last line), "distinct": distinct first "message" values,
// "levels": {level: count}}.
inline nlohmann::json SummarizeLogFiles(const std::vector<std::filesystem::path>& files) {
  static const char* kScript =
      "import json,sys\n"
      "lines=bad=0;msgs=set();levels={}\n"
      "for f in sys.argv[1:]:\n"
      "  data=open(f,'rb').read()\n"
      "  if data and not data.endswith(b'\\n'): bad+=1\n"
      "  for l in data.split(b'\\n')[:-1]:\n"
      "    try:\n"
      "      pairs=json.loads(l.decode('utf-8'),object_pairs_hook=lambda p:p)\n"
      "      d=[v for k,v in pairs if k=='message']\n"
      "      msgs.add(d[0]);lv=dict(pairs)['level'];levels[lv]=levels.get(lv,0)+1;lines+=1\n"
      "    except Exception:\n"
      "      bad+=1\n"
      "json.dump({'lines':lines,'bad':bad,'distinct':len(msgs),'levels':levels},sys.stdout)\n";
  TempDir scratch;
  const auto script = scratch / "summary.py";
  const auto output = scratch / "out.json";
  std::ofstream(script) << kScript;
  std::string command = "/usr/bin/python3 '" + script.string() + "'";
  for (const auto& f : files) command += " '" + f.string() + "'";
  command += " > '" + output.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return nlohmann::json::parse(ReadFile(output), nullptr, false);
}

// The keys of one parsed line, in order.
inline std::vector<std::string> Keys(const nlohmann::json& line) {
  std::vector<std::string> keys;
  if (!line.is_array()) return keys;
  for (const auto& pair : line) keys.push_back(pair[0].get<std::string>());
  return keys;
}

// The value of the n-th pair with the key (n counts from 0); null when there is none.
inline nlohmann::json Value(const nlohmann::json& line, const std::string& key, int n = 0) {
  if (!line.is_array()) return nullptr;
  for (const auto& pair : line) {
    if (pair[0] == key && n-- == 0) return pair[1];
  }
  return nullptr;
}

// Sets the file's modification time to `age` before now.
inline void SetAge(const std::filesystem::path& file, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  timespec times[2];
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Sets the file's access and modification times to `seconds` since 1970-01-01 UTC; the test is skipped
// when the file system cannot keep that date.
inline void SetModTime(const std::filesystem::path& file, std::int64_t seconds) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  if (st.st_mtim.tv_sec != seconds) GTEST_SKIP() << "the file system does not keep the date " << seconds;
}

// Modification dates ahead of now (seconds since 1970): tomorrow, the last whole year the clocks count
// in nanoseconds, and two past it (2300, 2400) that a file may still carry.
inline std::vector<std::int64_t> DatesAhead() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return {now.count() + 86'400, 9'200'000'000, 10'413'792'000, 13'569'465'600};
}

constexpr std::chrono::hours kDay{24};

// Waits until the writes the loggers handed to the shared worker pool are done.
inline void WaitForBackgroundJobs() { base::WorkerPool::Shared().WaitIdle(); }

// The wall time of a local date and time in the current zone.
inline std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                       int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs fn in a child process without the super-user's rights (uid and gid 65534 when started as root),
// so folder permissions bind; standard output and error of the child go to the given files. The
// result is fn's return value (-1 when the child did not end normally).
inline int RunUnprivileged(const std::function<int()>& fn, const std::filesystem::path& out,
                           const std::filesystem::path& err) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(101);
    const int code = fn();
    std::fflush(stdout);
    ::_exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace vorn::testing
