/*
 * Turns project files into store buckets in two phases. Collect first reads all matching files
 * into memory, then WriteBuckets opens the store and runs the operation's own fill function over
 * them in one transaction. An error returned by fill discards the buckets of the whole ending, so
 * a store never holds half of one. The operations add to whatever the store already holds; a
 * caller that wants only the current files has to start from an empty store, which is what Remove
 * is for.
 */
#include "packagemanager/push.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include <fmt/core.h>

#include "base/text.hpp"
#include "helper/logger/logger.hpp"
#include "packagemanager/line_reader.hpp"
#include "packagemanager/project_files.hpp"
#include "platform/kv/store.hpp"

namespace vorn::packagemanager {
namespace {

constexpr mode_t kStoreMode = 0644;

struct ProjectFile {
  std::string path;     // on disk
  std::string name;     // stored name
  std::string content;
};

// Error lines met inside a transaction, written once the transaction has ended (an update may run
// its function more than once).
class PendingLog {
 public:
  void Reset() { lines_.clear(); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Flush() const {
    for (const std::string& l : lines_) logger::WriteError(l);
  }

 private:
  std::vector<std::string> lines_;
};

// The files below `root` ending with `ext` in any letter case, read whole; with `exactCase`, files
// whose path does not end with `ext` as written are left out unread.
base::Result<std::vector<ProjectFile>> Collect(const std::string& root, std::string_view ext, bool exactCase) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return base::Fail(base::SystemError("stat", root, errno));
  auto paths = find(root, ext);
  if (!paths) return base::Fail(paths.error());
  std::vector<ProjectFile> files;
  files.reserve(paths->size());
  for (std::string& path : *paths) {
    // The walk ignores letter case, so for ".js" it also finds "A.JS", which is dropped here
    // before it is read.
    if (exactCase && !path.ends_with(ext)) continue;
    auto name = StoredName(root, path);
    if (!name) return base::Fail(name.error());
    auto content = ReadProjectFile(path);
    if (!content) return base::Fail(content.error());
    // The path is moved last, because the stored name and the content are both obtained from it
    // above.
    files.push_back(ProjectFile{std::move(path), std::move(*name), std::move(*content)});
  }
  return files;
}

// The words "a", "b", "c" give "b c", and a single word gives an empty value. The spacing between
// words in the file is not kept.
std::string JoinRest(const std::vector<std::string_view>& words) {
  std::string value;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i > 1) value += ' ';
    value.append(words[i]);
  }
  return value;
}

base::Error TooLong(const ProjectFile& file, std::size_t line) {
  return base::Error(fmt::format("{}: [LINE:{}] line of {} bytes or more", file.path, line, kMaxLine), ErrLineTooLong);
}

// A line the store refuses (a first word longer than a key may be) would otherwise be missing from it.
base::Error PutFailed(const base::Error& cause, const ProjectFile& file, std::size_t line) {
  return cause.Wrap(fmt::format("{} [LINE:{}]", file.path, line));
}

// Opens the store, runs `fill` in one update transaction when `files` is not empty, flushes and
// closes the store; error lines gathered by `fill` are written after the transaction.
base::Status WriteBuckets(const std::string& dbpath, const base::Result<std::vector<ProjectFile>>& files,
                   const std::function<base::Status(kv::Tx&, PendingLog&)>& fill) {
  // The store is opened before the outcome of the collection is looked at, so when both fail the
  // caller gets the store's error.
  auto store = kv::Open(dbpath, kStoreMode);
  if (!store) return base::Fail(store.error());
  if (!files) {
    (void)store->Close();
    return base::Fail(files.error());
  }
  // With no files, fill does not run and the result of closing is the result of the operation.
  if (files->empty()) return store->Close();
  PendingLog log;
  base::Status result = store->Update([&](kv::Tx& tx) {
    log.Reset();
    return fill(tx, log);
  });
  // The gathered lines are written for a failed transaction as well, since they may explain the
  // failure.
  log.Flush();
  // The flush to disk runs only after a successful update, while closing happens either way. The
  // earliest error wins: a close error is returned only when update and sync both succeeded.
  if (result) result = store->Sync();
  base::Status closed = store->Close();
  if (!result) return result;
  return closed;
}

}  // namespace

base::Status Remove(const std::string& dbpath) {
  struct stat st {};
  // Any failed status query counts as nothing to delete, so removing a store that does not exist
  // succeeds.
  if (::stat(dbpath.c_str(), &st) != 0) return base::Ok();
  if (::unlink(dbpath.c_str()) != 0) return base::Fail(base::SystemError("remove", dbpath, errno));
  return base::Ok();
}

base::Status Push(const std::string& root, const std::string& dbpath, std::string_view ext) {
  const auto files = Collect(root, ext, true);
  // Dereferencing the files inside fill relies on WriteBuckets returning before it calls fill when
  // the collection failed. The same holds for the two operations below.
  return WriteBuckets(dbpath, files, [&](kv::Tx& tx, PendingLog&) -> base::Status {
    for (const ProjectFile& f : *files) {
      auto bucket = tx.CreateBucketIfNotExists(f.name);
      if (!bucket) return base::Fail(bucket.error().Wrap(f.path));
      if (auto put = bucket->Put(f.name, f.content); !put) return base::Fail(put.error().Wrap(f.path));
    }
    return base::Ok();
  });
}

base::Status PushSpaceSplitFile(const std::string& root, const std::string& dbpath, std::string_view ext) {
  const auto files = Collect(root, ext, false);
  return WriteBuckets(dbpath, files, [&](kv::Tx& tx, PendingLog& log) -> base::Status {
    // The text is "[]" with 48 blanks after it, then " too short."; it names neither file nor
    // line.
    const std::string tooShort = base::PadRight("[]", 50) + " too short.";
    std::string value;
    for (const ProjectFile& f : *files) {
      auto bucket = tx.CreateBucketIfNotExists(f.name);
      if (!bucket) return base::Fail(bucket.error().Wrap(f.path));
      LineReader lines(f.content);
      while (auto line = lines.Next()) {
        const auto words = base::Fields(DropByteOrderMark(*line));
        if (words.empty()) {
          log.Add(tooShort);
          continue;
        }
        // Only a non-empty value counts as a repeat. The lines "a", "a x", "a y" store an empty
        // value, replace it with "x", then fail on the third. The lookup also sees entries from
        // earlier transactions, so pushing the same file twice into one store fails at its first
        // key that has a value.
        if (auto held = bucket->Get(words[0]); held && !held->empty()) {
          std::string text = fmt::format("[LINE:{}] NOT ALLOW DUPLICATED : {}", lines.Number(), words[0]);
          log.Add(text);
          // The identity lets the caller recognise this error and not log it again, as the line
          // has already gone to the log.
          return base::Fail(base::Error(fmt::format("{}: {}", f.path, text), ErrNotAllowDuplicated));
        }
        value = JoinRest(words);
        if (auto put = bucket->Put(words[0], value); !put) return base::Fail(PutFailed(put.error(), f, lines.Number()));
      }
      // The loop ends both at the end of the file and at an overlong line. Without this check the
      // rest of the file would be missing from the store unnoticed.
      if (lines.TooLong()) return base::Fail(TooLong(f, lines.Number()));
    }
    return base::Ok();
  });
}

base::Status PushEnum(const std::string& root, const std::string& dbpath) {
  const auto files = Collect(root, ".enum", false);
  return WriteBuckets(dbpath, files, [&](kv::Tx& tx, PendingLog&) -> base::Status {
    auto builtin = tx.CreateBucketIfNotExists(kBuiltinEnumBucket);
    if (!builtin) return base::Fail(builtin.error());
    if (auto put = builtin->Put(kBuiltinEnumKey, kBuiltinEnumValue); !put) return base::Fail(put.error());
    for (const ProjectFile& f : *files) {
      auto bucket = tx.CreateBucketIfNotExists(f.name);
      if (!bucket) return base::Fail(bucket.error().Wrap(f.path));
      LineReader lines(f.content);
      while (auto line = lines.Next()) {
        const auto words = base::Fields(*line);
        // A line with a key alone is skipped without a log line, unlike in line files, where it is
        // stored with an empty value.
        if (words.size() < 2) continue;
        if (auto put = bucket->Put(words[0], JoinRest(words)); !put) {
          return base::Fail(PutFailed(put.error(), f, lines.Number()));
        }
      }
      if (lines.TooLong()) return base::Fail(TooLong(f, lines.Number()));
    }
    return base::Ok();
  });
}

}  // namespace vorn::packagemanager
