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

// A folder of the scaffold: made when missing; what is there must be a folder, not a link to one.
base::Status MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), kFolderMode) == 0) return base::Ok();
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base::Ok();
  return base::Fail(base::SystemError("mkdir", path, err == EEXIST ? ENOTDIR : err));
}

// An empty scaffold file: emptied (kReset) or made only when missing (kAddMissing). Links are never
// followed. True when the file was made or emptied.
base::Result<bool> MakeEmptyFile(const std::string& path, ScaffoldMode mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == ScaffoldMode::kReset ? O_TRUNC : O_EXCL);
  platform::UniqueFd fd(::open(path.c_str(), flags, kFileMode));
  if (!fd) {
    if (mode == ScaffoldMode::kAddMissing && errno == EEXIST) return false;
    return base::Fail(base::SystemError("open", path, errno));
  }
  if (const int err = fd.Close(); err != 0) return base::Fail(base::SystemError("close", path, err));
  return true;
}

bool Missing(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

defined::SVConfig StandardStatusVariables() {
  using namespace defined;
  return SVConfig({SV_CLOCK, SV_ALARMSET, SV_CONTROLSTATE, SV_EVENTSEnabled, SV_PROCESSSTATE,
                   SV_PREVIOUSPROCESSSTATE, SV_ALARMENABLED, SV_SPOOLCOUNTACTUAL, SV_SPOOLCOUNTOTAL,
                   SV_SPOOLFULLTIME, SV_MDLN, SV_SOFTREV, SV_SPOOLSTARTTIME, SV_SPOOLSTATUS, SV_SPOOLFULL,
                   SV_PREVIOUSCONTROLSTATE, SV_COMMSTATE, SV_PREVIOUSCOMMSTATE});
}

// The GEM files in the order they are written.
base::Status WriteGemFiles(const std::string& gem, ScaffoldMode mode) {
  defined::SVConfig sv = StandardStatusVariables();
  defined::DVVALConfig dvv(defined::StandardDataValues());
  defined::ALConfig al;
  defined::ECVConfig ecv;
  const std::pair<std::string_view, std::function<base::Status(const std::string&)>> files[] = {
      {".gem", [](const std::string& p) { return defined::Save(p, defined::GemConfig{}); }},
      {".sv", [&](const std::string& p) { return defined::Save(p, sv); }},
      {".dvv", [&](const std::string& p) { return defined::Save(p, dvv); }},
      {".al", [&](const std::string& p) { return defined::Save(p, al); }},
      {".ce", [](const std::string& p) { return defined::Save(p, defined::CEIDConfig{}); }},
      {".rid", [](const std::string& p) { return defined::Save(p, defined::NewRIDConfig()); }},
      {".ecv", [&](const std::string& p) { return defined::Save(p, ecv); }},
  };
  for (const auto& [ending, save] : files) {
    const std::string path = platform::JoinPath({gem, ending});
    if (mode == ScaffoldMode::kAddMissing && !Missing(path)) continue;
    if (auto s = save(path); !s) return s;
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

  for (std::string_view sub : {"app", "app/ecma5", "app/mqtt", "app/gem"}) {
    if (auto s = MakeFolder(platform::JoinPath({root, sub})); !s) return s;
  }
  for (std::string_view file : {"app/boot.js", "app/.enum", "app/.rule"}) {
    if (auto s = MakeEmptyFile(platform::JoinPath({root, file}), mode); !s) return base::Fail(s.error());
  }
  if (auto s = WriteGemFiles(platform::JoinPath({root, "app", "gem"}), mode); !s) return s;
  auto marker = MakeEmptyFile(platform::JoinPath({root, packagemanager::MarkerName(name)}), mode);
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
