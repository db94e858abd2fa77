#include "packagemanager/push_procedure.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The marker as it was before the history entry went in front of it.
struct MarkerBefore {
  std::string path;
  std::optional<std::string> text;  // nothing: there was no marker

  // Puts it back, for a push that fails after the entry was written.
  void Restore() const {
    if (text) {
      if (auto s = ReplaceFile(path, *text, 0644); !s) logger::WriteError(s.error().Text());
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      logger::WriteError(fmt::format("remove {}: {}", path, std::strerror(errno)));
    }
  }
};

// Records the changes found (or that none were) once the new store holds the project files. When an
// entry was written, returns the marker as it was before.
std::optional<MarkerBefore> RecordChanges(const std::string& projectFolder, const std::string& name,
                                          const base::Result<std::vector<FileChange>>& changes) {
  if (!changes) return std::nullopt;
  if (changes->empty()) {
    logger::WriteInfo("[NO CHANGE] ", logger::FieldMap{{"repo", name}});
    return std::nullopt;
  }
  const std::string marker = MarkerName(name);
  // A marker that is there but cannot be read cannot be put back.
  const std::string path = platform::JoinPath({projectFolder, marker});
  std::optional<MarkerBefore> before;
  if (auto text = fileservice::ReadRegularFile(path)) {
    before = MarkerBefore{path, std::move(*text)};
  } else if (!platform::PathExists(path)) {
    before = MarkerBefore{path, std::nullopt};
  }
  if (auto written = WriteChangesToVornMd(projectFolder, marker, *changes); !written) {
    logger::WriteError(fmt::format("Failed to write changes to {}: {}", marker, written.error().Text()));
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

  // 1. What changed since the last push.
  const auto& endings = PushEndings();
  auto changes = DetectChanges(projectFolder, storePath, endings);
  if (!changes) logger::WriteError(fmt::format("Failed to detect changes: {}", changes.error().Text()));

  // 2. The new store is built from an empty file beside the current one.
  const std::string next = storePath + ".new";
  std::optional<MarkerBefore> marker;
  auto fail = [&](const base::Error& e, bool log) -> base::Status {
    if (log) logger::WriteError(e.Text());
    (void)Remove(next);
    if (marker) marker->Restore();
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
  marker = RecordChanges(projectFolder, name, changes);

  // 6. The marker.
  if (auto s = Push(projectFolder, next, MarkerName(name)); !s) return fail(s.error(), false);

  // 7. The compiled message collector.
  if (CollectorCompiler compile = CurrentCompiler()) {
    if (auto s = compile(next); !s) return fail(s.error(), true);
  }

  // The new store takes the place of the old one.
  if (::rename(next.c_str(), storePath.c_str()) != 0) {
    return fail(base::Error(fmt::format("rename {}: {}", next, std::strerror(errno))), true);
  }
  if (auto synced = lock->Sync(); !synced) logger::WriteError(synced.error().Text());

  // 8.
  logger::WriteInfo("[PUSH] " + base::PadRight(storePath, 30));
  return base::Ok();
}

}  // namespace vorn::packagemanager
