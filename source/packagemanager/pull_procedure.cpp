/*
 * Runs a pull as a table of steps worked through in order under the data folder's lock. The table
 * is built once and used twice: first CheckPullNames sees all its steps together, then RunStep
 * hands each one to the matching operation of pull.hpp. Each operation opens and closes the store
 * itself, so the lock taken here is what keeps a push from replacing the store between two steps.
 */
#include "packagemanager/pull_procedure.hpp"

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "helper/logger/logger.hpp"
#include "packagemanager/dotnet_file.hpp"
#include "packagemanager/pull.hpp"
#include "packagemanager/repo_name.hpp"
#include "platform/data_folder.hpp"
#include "platform/folder_lock.hpp"

namespace vorn::packagemanager {
namespace {

using Kind = PullStep::Kind;

struct Step {
  PullStep step;
  bool stops;  // a failure ends the pull; otherwise it is logged
};

// The marker comes last, so a pull ended by an earlier step leaves the project's marker as it was.
// Its full name serves as the ending of a whole-file step.
std::vector<Step> Steps(const std::string& name) {
  std::vector<Step> steps;
  for (const char* ext : {".logger", ".cctv", ".pub", ".js", ".rule"}) steps.push_back({{Kind::kWhole, ext}, true});
  steps.push_back({{Kind::kEnum, {}}, true});
  for (const char* ext : {".al", ".ce", ".dvv", ".ecv", ".sv", ".sml", ".vsml", ".vscl", ".gem"}) {
    steps.push_back({{Kind::kWhole, ext}, false});
  }
  steps.push_back({{Kind::kLines, ".model"}, true});
  steps.push_back({{Kind::kLines, ".msg"}, true});
  steps.push_back({{Kind::kWhole, MarkerName(name)}, true});
  return steps;
}

base::Status RunStep(const PullStep& s, const std::string& storePath, const std::string& projectFolder) {
  switch (s.kind) {
    case Kind::kWhole:
      return Pull(storePath, projectFolder, s.ext);
    case Kind::kLines:
      return PullSpaceSplitFile(storePath, projectFolder, s.ext);
    case Kind::kEnum:
      return PullEnum(storePath, projectFolder);
  }
  return base::Ok();
}

}  // namespace

base::Status PullRepository(const std::string& workFolder, const std::string& projectFolder, const std::string& name,
                            const std::string& storePath) {
  // A push of this repository that is under way finishes first; none starts before this pull ends.
  // Without the data folder there is no store to read.
  std::optional<platform::FolderLock> lock;
  // The optional is declared outside this block so that the lock lasts until the function returns.
  if (const std::string dataFolder = platform::DirName(storePath); platform::PathExists(dataFolder)) {
    auto taken = platform::FolderLock::Take(dataFolder);
    if (!taken) return base::Fail(taken.error());
    lock.emplace(std::move(*taken));
  }

  const std::vector<Step> steps = Steps(name);
  std::vector<PullStep> all;
  for (const Step& s : steps) all.push_back(s.step);
  // This covers the steps that merely log their failures too: a refused ".gem" name ends the pull
  // here.
  if (auto checked = CheckPullNames(storePath, all); !checked) return checked;

  for (const Step& s : steps) {
    auto done = RunStep(s.step, storePath, projectFolder);
    if (done) continue;
    // A failing ".sml" step is logged and ".vsml" follows; a failing ".model" step returns, so
    // ".msg" and the marker are not written.
    if (s.stops) return done;
    logger::WriteError(done.error().Text());
  }

  (void)UpdateDotNetFile(workFolder, platform::JoinPath({workFolder, "vorn"}));
  logger::WriteInfo("[PULL] " + base::PadRight(projectFolder, 30));
  return base::Ok();
}

}  // namespace vorn::packagemanager
