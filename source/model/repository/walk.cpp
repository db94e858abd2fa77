/*
 * Walks a folder tree depth first and reports each entry to a visitor. Walk settles what the root
 * is and hands a folder to WalkFolder, which calls itself for each subfolder. Read errors go to
 * the visitor, and only an error it returns ends the walk.
 */
#include "model/repository/walk.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/data_folder.hpp"
#include "platform/folder_list.hpp"

namespace vorn::repository {
namespace {

std::string_view LastElement(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "/" is returned whole, as the part after its slash would be empty. The result is a view into
  // path, which must outlive it.
  if (slash == std::string::npos || path.size() == 1) return path;
  return std::string_view(path).substr(slash + 1);
}

// Visits a folder known to be one: lists it, reports it, then its children.
base::Status WalkFolder(const std::string& path, const WalkVisitor& visit, const BeforeListing& beforeListing) {
  if (beforeListing) beforeListing(path);
  auto names = platform::ListFolder(path);
  if (!names) {
    const base::Error err = names.error();
    // Unless the visitor fails, an unreadable folder counts as done and the walk goes on with its
    // siblings.
    auto step = visit(WalkEntry{path, LastElement(path), true, &err});
    if (!step) return base::Fail(step.error());
    return base::Ok();
  }
  auto step = visit(WalkEntry{path, LastElement(path), true, nullptr});
  if (!step) return base::Fail(step.error());
  if (*step == WalkStep::kSkipFolder) return base::Ok();

  // Avoids a double slash below the root folder: "/" gives "/etc", and "/data" gives "/data/etc".
  const std::string prefix = path == "/" ? path : path + "/";
  for (const platform::FolderEntry& c : *names) {
    const std::string child = prefix + c.name;
    auto folder = platform::IsFolderEntry(path, c);
    if (!folder) {
      const base::Error err = folder.error();
      // An entry whose kind cannot be determined is reported as no folder and not entered.
      auto s = visit(WalkEntry{child, c.name, false, &err});
      if (!s) return base::Fail(s.error());
      continue;
    }
    if (*folder) {
      if (auto s = WalkFolder(child, visit, beforeListing); !s) return s;
      continue;
    }
    // Only a failure matters here; kSkipFolder for a non-folder acts like kContinue.
    auto s = visit(WalkEntry{child, c.name, false, nullptr});
    if (!s) return base::Fail(s.error());
  }
  return base::Ok();
}

}  // namespace

base::Status Walk(const std::string& root, const WalkVisitor& visit, const BeforeListing& beforeListing) {
  // An empty root names no folder (its status query fails), not the working folder that cleaning
  // would make of it.
  const std::string path = root.empty() ? root : platform::CleanPath(root);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const base::Error err = base::SystemError("stat", path, errno);
    auto s = visit(WalkEntry{path, LastElement(path), false, &err});
    if (!s) return base::Fail(s.error());
    return base::Ok();
  }
  if (S_ISDIR(st.st_mode)) return WalkFolder(path, visit, beforeListing);
  auto s = visit(WalkEntry{path, LastElement(path), false, nullptr});
  if (!s) return base::Fail(s.error());
  return base::Ok();
}

}  // namespace vorn::repository
