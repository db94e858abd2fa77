#include "packagemanager/push_procedure.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "base/text.hpp"
#include "helper/fileservice/file_ops.hpp"
#include "helper/logger/logger.hpp"
#include "packagemanager/change_detection.hpp"
#include "packagemanager/change_history.hpp"
#include "packagemanager/project_files.hpp"
#include "packagemanager/push.hpp"
#include "packagemanager/repo_name.hpp"
#include "platform/data_folder.hpp"
#include "platform/folder_lock.hpp"

namespace vorn::packagemanager {
namespace {

std::mutex compilerMutex;
CollectorCompiler compiler;

CollectorCompiler CurrentCompiler() {
  std::lock_guard lock(compilerMutex);
  return compiler;
}

base::Error Stopped(const base::Error& cause) { return cause.Wrap("push stopped, the repository store is unchanged"); }

// The marker as it was before the history entry went in front of it. Until the new store is in place
// it is also kept in a file beside the store, "<store>.marker", so that a push that ends in between
// without taking the entry back itself (killed, or the machine stopped) is taken back by the next one.
struct MarkerBefore {
  std::string path;
  std::optional<std::string> text;  // nothing: there was no marker
  std::string journal;

  // Puts the marker back as it was, then drops the kept copy (which stays when that fails).
  base::Status PutBack() const {
    if (text) {
      if (auto s = ReplaceFile(path, *text, 0644); !s) return s;
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(base::SystemError("remove", path, errno));
    }
    return Forget();
  }

  // Drops the kept copy, once the entry belongs to the store in place or was never written.
  base::Status Forget() const {
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(base::SystemError("remove", journal, errno));
    }
    return base::Ok();
  }
};

void LogFailure(const base::Status& s) {
  if (!s) logger::WriteError(s.error().Text());
}

std::string JournalPath(const std::string& storePath) { return storePath + ".marker"; }

// The kept copy: "+" or "-" (there was a marker or none), the marker's path, a NUL, its text.
base::Status Keep(const MarkerBefore& m) {
  std::string content(1, m.text ? '+' : '-');
  content += m.path;
  content += '\0';
  if (m.text) content += *m.text;
  return ReplaceFile(m.journal, content, 0644);
}

base::Result<MarkerBefore> ReadKept(const std::string& journal) {
  auto kept = fileservice::ReadRegularFile(journal);
  if (!kept) return base::Fail(kept.error());
  const std::size_t end = kept->find('\0');
  if (kept->empty() || (kept->front() != '+' && kept->front() != '-') || end == std::string::npos) {
    return base::Fail(fmt::format("{}: not a marker kept by a push", journal));
  }
  MarkerBefore m{kept->substr(1, end - 1), std::nullopt, journal};
  if (kept->front() == '+') m.text = kept->substr(end + 1);
  return m;
}

// True while the marker is as the unfinished push left it: the text kept, or an entry in front of it.
// A marker changed since then is the user's, and is not put back over.
bool LeftAsItWas(const MarkerBefore& m) {
  auto now = fileservice::ReadRegularFile(m.path);
  if (!now) return !m.text && !platform::PathExists(m.path);
  const std::string before = m.text.value_or("");
  if (*now == before) return true;
  return now->starts_with("# Change History - ") && (before.empty() || now->ends_with("---\n\n" + before));
}

// A copy kept by an earlier push that did not end. While that push's new store "<store>.new" is still
// there, it never took the place of the old one, so the marker goes back as it was; otherwise the
// entry belongs to the store in place and only the copy goes. A marker that cannot be written back
// now (no room on a full disk, say) is an error, and the copy stays for the next push: this one would
// leave the entry in place for good and record the same changes again. A copy that cannot be read or
// a marker that was changed since (its folder gone included) is reported and the copy dropped, so
// that it never stops later pushes.
base::Status TakeBackUnfinishedPush(const std::string& storePath) {
  const std::string journal = JournalPath(storePath);
  if (!platform::PathExists(journal)) return base::Ok();
  if (platform::PathExists(storePath + ".new")) {
    auto before = ReadKept(journal);
    if (before && LeftAsItWas(*before)) return before->PutBack();
    LogFailure(!before ? base::Fail(before.error())
                       : base::Fail(fmt::format("{}: changed since an unfinished push, kept as it is", before->path)));
  }
  LogFailure(MarkerBefore{{}, std::nullopt, journal}.Forget());
  return base::Ok();
}

// Records the changes found (or that none were) once the new store holds the project files. When an
// entry was written, returns the marker as it was before.
std::optional<MarkerBefore> RecordChanges(const std::string& projectFolder, const std::string& name,
                                          const std::string& storePath,
                                          const base::Result<std::vector<FileChange>>& changes) {
  if (!changes) return std::nullopt;
  if (changes->empty()) {
    logger::WriteInfo("[NO CHANGE] ", logger::FieldMap{{"repo", name}});
    return std::nullopt;
  }
  const std::string marker = MarkerName(name);
  // A marker that is there but cannot be read cannot be put back. The kept copy names it by a path
  // that holds from any working folder: the push that takes it back may run from another one.
  std::string path = platform::JoinPath({projectFolder, marker});
  if (!path.starts_with('/')) {
    if (auto work = platform::WorkingFolder()) path = platform::JoinPath({*work, path});
  }
  std::optional<MarkerBefore> before;
  if (auto text = ReadProjectFile(path)) {
    before = MarkerBefore{path, std::move(*text), JournalPath(storePath)};
  } else if (!platform::PathExists(path)) {
    before = MarkerBefore{path, std::nullopt, JournalPath(storePath)};
  }
  // No entry goes in that could not be taken back.
  if (before) {
    if (auto kept = Keep(*before); !kept) {
      logger::WriteError(fmt::format("Failed to write changes to {}: {}", marker, kept.error().Text()));
      return std::nullopt;
    }
  }
  if (auto written = WriteChangesToVornMd(projectFolder, marker, *changes); !written) {
    logger::WriteError(fmt::format("Failed to write changes to {}: {}", marker, written.error().Text()));
    if (before) LogFailure(before->Forget());
    return std::nullopt;
  }
  logger::WriteInfo(fmt::format("[CHANGELOG] {} changes recorded in {}", changes->size(), marker));
  return before;
}

}  // namespace

const std::vector<std::string>& PushEndings() {
  static const std::vector<std::string> endings{".logger", ".cctv", ".pub", ".js",   ".rule",
                                                ".al",     ".ce",   ".dvv", ".ecv",  ".sv",
                                                ".sml",    ".vsml", ".vscl", ".gem", ".msg"};
  return endings;
}

CollectorCompiler SetCollectorCompiler(CollectorCompiler next) {
  std::lock_guard lock(compilerMutex);
  return std::exchange(compiler, std::move(next));
}

base::Status PushRepository(const std::string& projectFolder, const std::string& name, const std::string& storePath) {
  // One push or pull of a repository at a time, in any process: each holds the repository's data
  // folder locked for its whole run.
  auto lock = platform::FolderLock::Take(platform::DirName(storePath));
  if (!lock) return base::Fail(Stopped(lock.error()));
  if (auto taken = TakeBackUnfinishedPush(storePath); !taken) {
    logger::WriteError(taken.error().Text());
    return base::Fail(Stopped(taken.error()));
  }

  // 1. What changed since the last push.
  const auto& endings = PushEndings();
  auto changes = DetectChanges(projectFolder, storePath, endings);
  if (!changes) logger::WriteError(fmt::format("Failed to detect changes: {}", changes.error().Text()));

  // 2. The new store is built from an empty file beside the current one.
  const std::string next = storePath + ".new";
  std::optional<MarkerBefore> marker;
  auto fail = [&](const base::Error& e, bool log) -> base::Status {
    if (log) logger::WriteError(e.Text());
    // The marker goes back before the new store goes: a new store left beside the old one is what
    // tells the next push that this one did not end, so it stays while the marker is not back.
    base::Status back = marker ? marker->PutBack() : base::Ok();
    LogFailure(back);
    if (back) (void)Remove(next);
    return base::Fail(Stopped(e));
  };
  if (auto removed = Remove(next); !removed) return fail(removed.error(), true);

  // 3 to 5. Whole files, enums, line files.
  for (std::size_t i = 0; i + 1 < endings.size(); ++i) {
    if (auto s = Push(projectFolder, next, endings[i]); !s) return fail(s.error(), true);
  }
  if (auto s = PushEnum(projectFolder, next); !s) return fail(s.error(), true);
  for (std::string_view ext : {".model", ".msg"}) {
    if (auto s = PushSpaceSplitFile(projectFolder, next, ext); !s) {
      // A repeated key has written its own line already.
      return fail(s.error(), !s.error().Is(ErrNotAllowDuplicated));
    }
  }

  // The history is complete before the marker that carries it is stored.
  marker = RecordChanges(projectFolder, name, storePath, changes);

  // 6. The marker.
  if (auto s = Push(projectFolder, next, MarkerName(name)); !s) return fail(s.error(), false);

  // 7. The compiled message collector.
  if (CollectorCompiler compile = CurrentCompiler()) {
    if (auto s = compile(next); !s) return fail(s.error(), true);
  }

  // The new store takes the place of the old one.
  if (::rename(next.c_str(), storePath.c_str()) != 0) {
    return fail(base::SystemError("rename", next, errno), true);
  }
  if (auto synced = lock->Sync(); !synced) logger::WriteError(synced.error().Text());
  if (marker) LogFailure(marker->Forget());

  // 8.
  logger::WriteInfo("[PUSH] " + base::PadRight(storePath, 30));
  return base::Ok();
}

}  // namespace vorn::packagemanager
