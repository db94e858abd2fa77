#pragma once
// What changed in a project folder since its last push: the files of the folder compared with what
// the repository store holds. Line files ending ".msg" are compared key by key; every other file as a
// whole after a normalisation that ignores blank lines, indentation and runs of blanks.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::packagemanager {

enum ChangeType : int {
  ChangeTypeAdded = 0,
  ChangeTypeModified = 1,
  ChangeTypeDeleted = 2,
};

struct FileChange {
  std::string Path;  // relative path with "/" separators, no leading "/" (app/boot.js)
  ChangeType Type = ChangeTypeAdded;
  std::string OldContent;  // the stored side ("key value" for a ".msg" entry); empty when none
  std::string NewContent;  // the folder side, built the same way; empty when none

  bool operator==(const FileChange&) const = default;
};

// Compares the files below `root` with the given endings (found in any letter case) with the store at
// `dbpath`. A store file that does not exist counts as empty and is not made. Records come in walk
// order of the folder side, then stored-only paths in the store's order; the records of one ".msg"
// file as compareKeyValueMaps gives them. A file that cannot be read is left out (and so reported as
// deleted when stored), with a warning line naming it. Errors: the store cannot be opened or read,
// the folder cannot be walked.
base::Result<std::vector<FileChange>> DetectChanges(const std::string& root, const std::string& dbpath,
                                                    const std::vector<std::string>& extensions);

using KeyValueMap = std::map<std::string, std::string, std::less<>>;

// The records of one ".msg" file, logging "[MODIFIED] file:%s key:%s old:%s new:%s",
// "[ADDED] file:%s key:%s value:%s" and "[DELETED] file:%s key:%s value:%s" as info lines: the added
// and modified keys in byte order, then the deleted keys in byte order.
std::vector<FileChange> compareKeyValueMaps(const std::string& filePath, const KeyValueMap& oldMap,
                                            const KeyValueMap& newMap);

// The lines trimmed, blank ones dropped, each normalised with normalizeKeyValueLine, joined with "\n".
std::string normalizeContent(std::string_view content);
// The words joined by one blank; from the first "property:" on, the text is only trimmed.
std::string normalizeKeyValueLine(std::string_view line);

}  // namespace vorn::packagemanager
