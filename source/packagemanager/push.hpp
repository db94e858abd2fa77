#pragma once
// Writing a project folder's files into a repository store, one bucket per file named by its stored
// name (see project_files.hpp):
// - whole-file buckets: one key, equal to the bucket's name, holding the file's bytes as on disk;
// - line-file buckets (".model", ".msg"): per line with words, key = the first word, value = the
//   other words joined by one blank;
// - enum buckets (".enum"): the same for lines of two words or more, plus the built-in bucket
//   "\app\enum".
// Each operation opens the store (0644, waiting for another process's lock), runs one update
// transaction for all files of its ending, flushes the file and closes it on every way out. A file
// that cannot be read, a folder that cannot be walked, a store that cannot be opened or an entry the
// store refuses (a first word longer than a key may be) fails the operation, and nothing of that
// ending is stored.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::packagemanager {

// The built-in enum bucket, its key and value.
inline constexpr std::string_view kBuiltinEnumBucket = "\\app\\enum";
inline constexpr std::string_view kBuiltinEnumKey = "rovadize";
inline constexpr std::string_view kBuiltinEnumValue = "Idle:0 Run:1 Running:2 Completed:3";

// A line file repeats a key that already holds a value: "[LINE:%d] NOT ALLOW DUPLICATED : %s".
inline constexpr base::ErrorIdentity ErrNotAllowDuplicated{"NOT ALLOW DUPLICATED"};
// A line of 64 KiB or more in a line file.
inline constexpr base::ErrorIdentity ErrLineTooLong{"line too long"};

// Deletes the store file when a status query on it succeeds; the deletion's error.
base::Status Remove(const std::string& dbpath);

// Whole-file buckets for the files below `root` whose names end with `ext`. The walk finds endings in
// any letter case, but only files whose path ends with `ext` as written are stored.
base::Status Push(const std::string& root, const std::string& dbpath, std::string_view ext);

// Line-file buckets for the files ending with `ext` in any letter case. A byte-order mark at the start
// of a line is dropped; a line without words logs "%-50s too short." and is skipped; a key that the
// bucket already holds with a non-empty value logs "[LINE:%d] NOT ALLOW DUPLICATED : %s" and fails
// with ErrNotAllowDuplicated (nothing of this ending is stored); a line of 64 KiB or more fails with
// ErrLineTooLong. Both errors name the file and the line.
base::Status PushSpaceSplitFile(const std::string& root, const std::string& dbpath, std::string_view ext);

// The built-in enum bucket and one enum bucket per ".enum" file (any letter case); only when the
// project has at least one. A repeated key replaces the earlier value; a byte-order mark is kept.
base::Status PushEnum(const std::string& root, const std::string& dbpath);

}  // namespace vorn::packagemanager
