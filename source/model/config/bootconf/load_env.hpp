#pragma once
// The boot configuration of one run of a repository, layered from three sources (later ones win):
// the data folder's "env.toml" (written with the defaults, mode 0600 and the hidden mark, when it is
// missing; read into an empty record otherwise, so keys missing from it stay empty, zero or false),
// then for each "vorn.config.js" module in the repository store: the repository's own "env.toml"
// (<folder of the store>/env.toml, created empty when missing) and the module's overrides (see
// module_overrides.hpp). The module runs in a fresh script engine without host functions and is
// stopped after 10 seconds. `Name` is always the repository asked for, whatever the files hold.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "model/config/bootconf/env_config.hpp"

namespace vorn::bootconf {

// How long a configuration module may run.
inline constexpr std::chrono::seconds kModuleTimeout{10};

struct LoadedEnv {
  // None when the store or the data folder's "env.toml" failed; otherwise the configuration built so
  // far (also beside an error of the repository's file or of a module).
  std::optional<EnvConfig> config;
  std::optional<base::Error> error;
};

// `repo` is the repository name, `dbname` the path of its repository store file. The store is opened
// (created when missing; waits for another process's lock without a time-out) and closed again on
// every path.
LoadedEnv LoadEnv(std::string_view repo, const std::string& dbname);

}  // namespace vorn::bootconf
