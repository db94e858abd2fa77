/*
 * Chains its steps so that the first failure ends the command and its error reaches the caller.
 * The search below the working folder yields a folder and a name: the folder receives the files,
 * and the name selects the repository whose root holds the store.
 */
#include "pull_command.hpp"

#include <string>

#include "model/repository/repository.hpp"
#include "model/vornerr/vornerr.hpp"
#include "packagemanager/pull_procedure.hpp"
#include "packagemanager/repo_name.hpp"
#include "platform/data_folder.hpp"
#include "repository_commands.hpp"

namespace vorn {

CommandResult PullCommand(const CommandLine& line) {
  const auto& words = line.words;
  if (words.size() >= 2) {
    if (auto s = MakeScaffold(words[1], ScaffoldMode::kAddMissing); !s) return base::Fail(s.error());
  }

  auto cwd = platform::WorkingFolder();
  if (!cwd) return base::Fail(cwd.error().Wrap("Failed to get current directory"));
  const std::string& work = *cwd;

  auto found = packagemanager::GetRepoName(work);
  if (!found) return base::Fail(found.error());
  // A search without a match succeeds with an empty name; push ends quietly here, pull fails.
  if (found->name.empty()) return base::Fail(vornerr::ErrNotExists{});

  auto repo = repository::Get(found->name);
  if (!repo) return base::Fail(repo.error());
  // PushCommand builds the same ".pd" path, so change both together.
  const std::string store = platform::JoinPath({repo->GetRoot(), ".pd"});
  if (auto pulled = packagemanager::PullRepository(work, found->folder, found->name, store); !pulled) {
    return base::Fail(pulled.error());
  }
  return Lines{};
}

}  // namespace vorn
