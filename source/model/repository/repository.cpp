/*
 * Maps repository names to data folders below the repository path and looks through the folders
 * there. Get checks the name with StaysInside before joining it, so a refused name creates
 * nothing. GetList gathers folders through Walk, and Exists searches that list afresh on each
 * call.
 */
#include "model/repository/repository.hpp"

#include <sys/stat.h>

#include "helper/app/app.hpp"
#include "model/repository/walk.hpp"
#include "model/vornerr/vornerr.hpp"
#include "platform/data_folder.hpp"

namespace vorn::repository {
namespace {

// Folders are made group-writable at most (the umask applies on top), never world-writable.
constexpr mode_t kFolderMode = 0775;
constexpr std::string_view kTitle = "Repository";

}  // namespace

bool StaysInside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t end = name.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = name.size();
    // Only a whole element counts: "a/.." is refused at its second element, while "..a" passes.
    if (name.substr(pos, end - pos) == "..") return false;
    pos = end + 1;
  }
  return true;
}

base::Result<Repository> Get(std::string_view name) {
  if (!StaysInside(name)) {
    return base::Fail(vornerr::ErrNotExistsDirectory{std::string(kTitle), std::string(name)});
  }
  const std::string root = platform::JoinPath({app::GetRepoPath(), name});
  if (auto made = platform::MakeFolders(root, kFolderMode); !made) {
    return base::Fail(vornerr::ErrNotExistsDirectory{std::string(kTitle), root});
  }
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    return base::Fail(vornerr::ErrNotExistsDirectory{std::string(kTitle), std::string(name)});
  }
  return Repository(root);
}

FolderList GetList() {
  FolderList list;
  const std::string top = app::GetRepoPath();
  list.status = Walk(top, [&](const WalkEntry& e) -> base::Result<WalkStep> {
    if (e.error != nullptr) return base::Fail(*e.error);
    // A folder named "repo" is left out at any depth, but its contents are still walked.
    if (e.folder && e.name != "repo") list.folders.push_back(e.path);
    return WalkStep::kContinue;
  });
  return list;
}

bool Exists(std::string_view name) {
  const FolderList list = GetList();
  // A partial list counts as no, even if it already holds the name.
  if (!list.status) return false;
  for (const std::string& f : list.folders) {
    const std::size_t slash = f.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(f) : std::string_view(f).substr(slash + 1);
    // The last element has no "/", so a name such as "a/b" does not match.
    if (last == name) return true;
  }
  return false;
}

}  // namespace vorn::repository
