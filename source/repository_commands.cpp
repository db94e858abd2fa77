#include "repository_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

#include <fmt/core.h>

#include "helper/fileservice/file_ops.hpp"
#include "helper/hsms/defined/gem_files.hpp"
#include "helper/logger/logger.hpp"
#include "model/repository/repository.hpp"
#include "model/vornerr/vornerr.hpp"
#include "packagemanager/dotnet_file.hpp"
#include "packagemanager/push_procedure.hpp"
#include "packagemanager/repo_name.hpp"
#include "platform/data_folder.hpp"
#include "platform/unique_fd.hpp"

namespace vorn {
namespace {

// Folders and files are made 0755 and 0644 (less the umask), never world-writable.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// A folder of the scaffold inside the open folder `parent` (see platform::MakeFolderAt).
base::Result<platform::UniqueFd> MakeFolder(int parent, const std::string& name, const std::string& shown) {
  return platform::MakeFolderAt(parent, name, shown, kFolderMode);
}

// An empty scaffold file inside the open folder `dirFd`: emptied (kReset) or made only when missing
// (kAddMissing). Links are never followed. True when the file was made or emptied.
base::Result<bool> MakeEmptyFile(int dirFd, const std::string& name, const std::string& shown, ScaffoldMode mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == ScaffoldMode::kReset ? O_TRUNC : O_EXCL);
  platform::UniqueFd fd(::openat(dirFd, name.c_str(), flags, kFileMode));
  if (!fd) {
    if (mode == ScaffoldMode::kAddMissing && errno == EEXIST) return false;
    return base::Fail(base::SystemError("open", shown, errno));
  }
  if (const int err = fd.Close(); err != 0) return base::Fail(base::SystemError("close", shown, err));
  return true;
}

bool Missing(int dirFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

defined::SVConfig StandardStatusVariables() {
  using namespace defined;
  return SVConfig({SV_CLOCK, SV_ALARMSET, SV_CONTROLSTATE, SV_EVENTSEnabled, SV_PROCESSSTATE,
                   SV_PREVIOUSPROCESSSTATE, SV_ALARMENABLED, SV_SPOOLCOUNTACTUAL, SV_SPOOLCOUNTOTAL,
                   SV_SPOOLFULLTIME, SV_MDLN, SV_SOFTREV, SV_SPOOLSTARTTIME, SV_SPOOLSTATUS, SV_SPOOLFULL,
                   SV_PREVIOUSCONTROLSTATE, SV_COMMSTATE, SV_PREVIOUSCOMMSTATE});
}

// The GEM files in the order they are written, inside the open folder `gemFd` (the folder `gem`).
base::Status WriteGemFiles(int gemFd, const std::string& gem, ScaffoldMode mode) {
  defined::SVConfig sv = StandardStatusVariables();
  defined::DVVALConfig dvv(defined::StandardDataValues());
  defined::ALConfig al;
  defined::ECVConfig ecv;
  using File = defined::GemFile;
  const std::pair<std::string_view, std::function<base::Status(const File&)>> files[] = {
      {".gem", [](const File& f) { return defined::Save(f, defined::GemConfig{}); }},
      {".sv", [&](const File& f) { return defined::Save(f, sv); }},
      {".dvv", [&](const File& f) { return defined::Save(f, dvv); }},
      {".al", [&](const File& f) { return defined::Save(f, al); }},
      {".ce", [](const File& f) { return defined::Save(f, defined::CEIDConfig{}); }},
      {".rid", [](const File& f) { return defined::Save(f, defined::NewRIDConfig()); }},
      {".ecv", [&](const File& f) { return defined::Save(f, ecv); }},
  };
  for (const auto& [ending, save] : files) {
    const std::string name(ending);
    if (mode == ScaffoldMode::kAddMissing && !Missing(gemFd, name)) continue;
    if (auto s = save(File(gemFd, name, platform::JoinPath({gem, ending}))); !s) return s;
  }
  return base::Ok();
}

}  // namespace

base::Status MakeScaffold(std::string_view name, ScaffoldMode mode) {
  std::string work;
  if (auto cwd = platform::WorkingFolder()) {
    work = std::move(*cwd);
  } else {
    logger::WriteError(cwd.error().Text());
  }
  logger::WriteInfo(work);
  // Adding to an existing repository checks the name before anything is made.
  if (mode == ScaffoldMode::kAddMissing && !fileservice::CheckFileName(name)) {
    return base::Fail(vornerr::ErrInvalidNaming{std::string(name)});
  }

  const std::string root = work.empty() ? std::string("vorn") : platform::JoinPath({work, "vorn"});
  if (auto made = platform::MakeFolders(root, kFolderMode); !made) return made;
  if (!fileservice::CheckFileName(name)) return base::Fail(vornerr::ErrInvalidNaming{std::string(name)});

  // Every folder and file below `root` is reached through the folder that holds it, held open, so a
  // folder swapped for a link once it has been made leads nowhere.
  platform::UniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return base::Fail(base::SystemError("open", root, errno));
  const std::string appPath = platform::JoinPath({root, "app"});
  auto app = MakeFolder(rootFd.Get(), "app", appPath);
  if (!app) return base::Fail(app.error());
  platform::UniqueFd gem;
  for (std::string_view sub : {"ecma5", "mqtt", "gem"}) {
    auto made = MakeFolder(app->Get(), std::string(sub), platform::JoinPath({appPath, sub}));
    if (!made) return base::Fail(made.error());
    if (sub == "gem") gem = std::move(*made);
  }
  for (std::string_view file : {"boot.js", ".enum", ".rule"}) {
    if (auto s = MakeEmptyFile(app->Get(), std::string(file), platform::JoinPath({appPath, file}), mode); !s) {
      return base::Fail(s.error());
    }
  }
  if (auto s = WriteGemFiles(gem.Get(), platform::JoinPath({appPath, "gem"}), mode); !s) return s;
  const std::string markerName = packagemanager::MarkerName(name);
  auto marker = MakeEmptyFile(rootFd.Get(), markerName, platform::JoinPath({root, markerName}), mode);
  if (!marker) return base::Fail(marker.error());

  // A .NET project in the working folder gets the new files; a folder without one is no failure.
  (void)packagemanager::UpdateDotNetFile(work, root);

  if (*marker) logger::WriteInfo(std::string("[CREATED][REPO]").append(name));
  return base::Ok();
}

CommandResult NewCommand(const CommandLine& line) {
  if (auto s = MakeScaffold(line.words[1], ScaffoldMode::kReset); !s) return base::Fail(s.error());
  return Lines{};
}

CommandResult PushCommand(const CommandLine& line) {
  const auto& words = line.words;
  std::string folder;
  if (words.size() == 3) {
    if (words[2] != "--debug") return Lines{};
    folder = words[1];
  } else {
    if (words.size() == 2) {
      if (auto s = MakeScaffold(words[1], ScaffoldMode::kAddMissing); !s) return base::Fail(s.error());
    }
    auto cwd = platform::WorkingFolder();
    if (!cwd) return base::Fail(fmt::format("Failed to get current directory: {}", cwd.error().Text()));
    folder = std::move(*cwd);
  }

  auto found = packagemanager::GetRepoName(folder);
  if (!found) return base::Fail(found.error());
  if (found->name.empty()) return Lines{};

  auto repo = repository::Get(found->name);
  if (!repo) return base::Fail(repo.error());
  const std::string store = platform::JoinPath({repo->GetRoot(), ".pd"});
  if (auto pushed = packagemanager::PushRepository(found->folder, found->name, store); !pushed) {
    return base::Fail(pushed.error());
  }
  return Lines{};
}

}  // namespace vorn
