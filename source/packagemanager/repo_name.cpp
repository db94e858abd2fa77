/*
 * Searches the tree below a root for marker files and accepts one only when the disk also shows
 * the boot script beside it. The walk goes on after a hit, because only a full count can tell a
 * single project from several.
 */
#include "packagemanager/repo_name.hpp"

#include <sys/stat.h>

#include <fmt/core.h>

#include "helper/fileservice/file_ops.hpp"
#include "model/repository/walk.hpp"
#include "platform/console.hpp"
#include "platform/data_folder.hpp"

namespace vorn::packagemanager {
namespace {

constexpr std::string_view kMarkerEnding = ".vorn.md";

}  // namespace

std::string MarkerName(std::string_view name) { return std::string(name).append(kMarkerEnding); }

base::Result<RepoLocation> GetRepoName(const std::string& root) {
  RepoLocation found;
  int count = 0;
  auto walked = repository::Walk(root, [&](const repository::WalkEntry& e) -> base::Result<repository::WalkStep> {
    if (e.error != nullptr) return repository::WalkStep::kContinue;
    // The name may consist of the ending alone: a file called just ".vorn.md" passes this test
    // too.
    if (e.folder || e.name.size() < kMarkerEnding.size() || !e.name.ends_with(kMarkerEnding)) {
      return repository::WalkStep::kContinue;
    }
    const std::string folder = platform::DirName(e.path);
    struct stat st {};
    if (::stat(platform::JoinPath({folder, "app", "boot.js"}).c_str(), &st) != 0) {
      return repository::WalkStep::kContinue;
    }
    // A later match overwrites an earlier one; that does not matter, since a count above one ends
    // in the error.
    found = RepoLocation{folder, fileservice::GetWithoutExt(e.name)};
    ++count;
    platform::PrintColour(platform::Colour::kGreen, fmt::format("repo found : {} ({})", found.name, found.folder));
    return repository::WalkStep::kContinue;
  });
  (void)walked;  // the visitor never stops the walk
  if (count > 1) return base::Fail("multiple repo found");
  return found;
}

}  // namespace vorn::packagemanager
