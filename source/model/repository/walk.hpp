#pragma once
// The folder walk of repositories: a folder tree in lexical (byte) order of names, each folder before
// its contents. Below the root, symbolic links are reported as the entries they are and never
// followed, so a link loop cannot make the walk go round (a root that is a link is followed). A folder that cannot be read is reported once with its error
// and not entered.

#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace vorn::repository {

struct WalkEntry {
  const std::string& path;      // the root, or a folder's path joined with "/" and the entry's name
  std::string_view name;        // the last element of path
  bool folder = false;          // a real folder (not a link to one)
  const base::Error* error = nullptr;  // the entry's status or its folder's listing failed
};

// What the visitor tells the walk: go on, leave out the contents of this folder, or stop with an
// error (which the walk returns).
enum class WalkStep { kContinue, kSkipFolder };
using WalkVisitor = std::function<base::Result<WalkStep>(const WalkEntry& entry)>;

// Called with each real folder's path (the root's included) just before the walk lists it, so a
// caller can start following a folder's changes before the listing fixes what the walk will see.
using BeforeListing = std::function<void(const std::string& folder)>;

// Walks `root` (cleaned first; an empty root is reported as missing). Returns the first error a
// visitor returned.
base::Status Walk(const std::string& root, const WalkVisitor& visit, const BeforeListing& beforeListing = {});

}  // namespace vorn::repository
