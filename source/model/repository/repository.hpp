#pragma once
// Repository data folders: <data>/repo/<name>, where the repository store ".pd" and the other stores
// of a repository live. Get finds (and makes) one; GetList and Exists look at what is there.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::repository {

class Repository {
 public:
  Repository() = default;
  explicit Repository(std::string root) : root_(std::move(root)) {}
  // The full path of the repository's data folder.
  const std::string& GetRoot() const { return root_; }

 private:
  std::string root_;
};

// The repository of that name, its folder made with its parents when missing. Errors:
// ErrNotExistsDirectory {"Repository", folder} when the folder cannot be made, the same with the name
// as Directory when a status query on the made folder fails; a name that is absolute or has a ".."
// element is refused with ErrNotExistsDirectory {"Repository", name} and nothing is made.
base::Result<Repository> Get(std::string_view name);

// Every folder below <data>/repo, at any depth, whose own name is not "repo", in walk order (names in
// lexical order, each folder before its contents). On a walk error: the folders found so far and
// the error.
struct FolderList {
  std::vector<std::string> folders;
  base::Status status;
};
FolderList GetList();

// True when some folder of GetList has `name` as its last element (exact comparison); false when none
// has or the walk failed.
bool Exists(std::string_view name);

// True when the name stays inside the folder it is joined to: not empty, not absolute, and no element
// of it (split at "/" and "\") is "..".
bool StaysInside(std::string_view name);

}  // namespace vorn::repository
