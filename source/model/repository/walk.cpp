#include "model/repository/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/core.h>

#include "platform/data_folder.hpp"

namespace vorn::repository {
namespace {

base::Error SystemError(std::string_view op, const std::string& path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

struct Child {
  std::string name;
  unsigned char type;  // d_type
};

// The names in the folder, sorted; an error when the folder cannot be listed.
base::Result<std::vector<Child>> ReadNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return base::Fail(SystemError("open", path, errno));
  std::vector<Child> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return base::Fail(SystemError("readdirent", path, err));
      break;
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(Child{std::string(n), e->d_type});
  }
  std::sort(names.begin(), names.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return names;
}

std::string_view LastElement(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || path.size() == 1) return path;
  return std::string_view(path).substr(slash + 1);
}

// Visits a folder known to be one: lists it, reports it, then its children.
base::Status WalkFolder(const std::string& path, const WalkVisitor& visit) {
  auto names = ReadNames(path);
  if (!names) {
    const base::Error err = names.error();
    auto step = visit(WalkEntry{path, LastElement(path), true, &err});
    if (!step) return base::Fail(step.error());
    return base::Ok();
  }
  auto step = visit(WalkEntry{path, LastElement(path), true, nullptr});
  if (!step) return base::Fail(step.error());
  if (*step == WalkStep::kSkipFolder) return base::Ok();

  const std::string prefix = path == "/" ? path : path + "/";
  for (const Child& c : *names) {
    const std::string child = prefix + c.name;
    bool folder = c.type == DT_DIR;
    if (c.type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) {
        const base::Error err = SystemError("lstat", child, errno);
        auto s = visit(WalkEntry{child, c.name, false, &err});
        if (!s) return base::Fail(s.error());
        continue;
      }
      folder = S_ISDIR(st.st_mode);
    }
    if (folder) {
      if (auto s = WalkFolder(child, visit); !s) return s;
      continue;
    }
    auto s = visit(WalkEntry{child, c.name, false, nullptr});
    if (!s) return base::Fail(s.error());
  }
  return base::Ok();
}

}  // namespace

base::Status Walk(const std::string& root, const WalkVisitor& visit) {
  const std::string path = platform::CleanPath(root);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const base::Error err = SystemError("stat", path, errno);
    auto s = visit(WalkEntry{path, LastElement(path), false, &err});
    if (!s) return base::Fail(s.error());
    return base::Ok();
  }
  if (S_ISDIR(st.st_mode)) return WalkFolder(path, visit);
  auto s = visit(WalkEntry{path, LastElement(path), false, nullptr});
  if (!s) return base::Fail(s.error());
  return base::Ok();
}

}  // namespace vorn::repository
