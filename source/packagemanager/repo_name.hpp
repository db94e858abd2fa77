#pragma once
// Finding the project folder of a repository from a working folder: the folder that holds a marker
// file "<name>.vorn.md" and, beside it, "app/boot.js".

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::packagemanager {

struct RepoLocation {
  std::string folder;  // the project folder (below the searched root); empty when none was found
  std::string name;    // the repository name; empty when none was found
};

// Walks `root` (lexical order, folders before their contents, unreadable entries skipped) and counts
// every marker beside "app/boot.js", printing "repo found : <name> (<folder>)" in green for each. None:
// an empty location; one: that location; more: the error "multiple repo found".
base::Result<RepoLocation> GetRepoName(const std::string& root);

// The marker's file name of a repository: the name followed by ".vorn.md".
std::string MarkerName(std::string_view name);

}  // namespace vorn::packagemanager
