#include "model/config/bootconf/load_env.hpp"

#include <vector>

#include "helper/app/app.hpp"
#include "model/config/bootconf/host_key.hpp"
#include "model/config/bootconf/module_overrides.hpp"
#include "model/config/toml_record.hpp"
#include "platform/data_folder.hpp"
#include "platform/js/engine.hpp"
#include "platform/kv/store.hpp"

namespace vorn::bootconf {
namespace {

constexpr std::string_view kModuleName = "vorn.config.js";

struct Module {
  std::string bucket;
  std::string text;
};

base::Result<std::vector<Module>> StoredModules(const kv::Store& store) {
  std::vector<Module> modules;
  auto s = store.View([&](kv::Tx& tx) -> base::Status {
    return tx.ForEach([&](std::string_view name, kv::Bucket& bucket) -> base::Status {
      if (!name.ends_with(kModuleName)) return base::Ok();
      return bucket.ForEach([&](std::string_view, std::string_view value) {
        modules.push_back({std::string(name), std::string(value)});
      });
    });
  });
  if (!s) return base::Fail(s.error());
  return modules;
}

base::Result<base::Value> RunModule(const Module& module) {
  auto engine = js::Engine::Create();
  if (!engine) return base::Fail(engine.error());
  return (*engine)->Run(ModuleScript(module.text),
                        {.filename = module.bucket,
                         .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kModuleTimeout)});
}

// The data folder's file: written with the defaults on the first run, read otherwise.
base::Result<EnvConfig> MainConfig(std::string_view repo) {
  const std::string main = platform::JoinPath({app::GetAccessFolderDir(), "env.toml"});
  EnvConfig config;
  if (!platform::PathExists(main)) {
    config = New(repo);
    if (config.SSH.PrivateKey.empty()) {
      auto key = GenerateHostKey();
      if (!key) return base::Fail(key.error());
      config.SSH.PrivateKey = std::move(*key);
    }
    // Another run may be making the file at the same time: the one written first is kept, and
    // the others go on with what it holds, so no run keeps a key that is stored nowhere.
    auto made = config.SaveNew(main);
    if (!made) return base::Fail(made.error());
    if (*made) return config;
    config = EnvConfig{};
  }
  if (auto s = config::Load(main, config); !s) return base::Fail(s.error());
  config.Filename = main;
  return config;
}

}  // namespace

LoadedEnv LoadEnv(std::string_view repo, const std::string& dbname) {
  auto store = kv::Open(dbname, 0644);
  if (!store) return {std::nullopt, store.error()};
  struct Closer {
    kv::Store& store;
    ~Closer() { (void)store.Close(); }
  } closer{*store};

  auto main = MainConfig(repo);
  if (!main) return {std::nullopt, main.error()};
  EnvConfig config = std::move(*main);
  config.Name = std::string(repo);

  auto modules = StoredModules(*store);
  if (!modules) return {std::move(config), modules.error()};
  const std::string repoFile = platform::JoinPath({platform::DirName(dbname), "env.toml"});
  for (const Module& module : *modules) {
    // Made empty when missing, for the same settings as the main file (keys and passwords): private.
    if (auto s = config::Load(repoFile, config, 0600); !s) return {std::move(config), s.error()};
    // The run's repository stays the one asked for, also when the file names another.
    config.Name = std::string(repo);
    config.Filename = repoFile;
    auto value = RunModule(module);
    if (!value) return {std::move(config), value.error()};
    if (auto s = ApplyModule(*value, module.bucket, config); !s) return {std::move(config), s.error()};
  }
  return {std::move(config), std::nullopt};
}

}  // namespace vorn::bootconf
