// vorn-loadenv REPO [PROJECT]
//
// With PROJECT, first pushes the ".js" files of that folder into the repository store of REPO (as the
// push command stores them). Then loads the boot configuration of REPO from the data folder, the
// repository's own "env.toml" and the stored configuration modules, and prints it as TOML, followed by
// the table [loaded] with "filename" (the file read last). Exit code 0, or 1 with the error on
// standard error.

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "helper/app/app.hpp"
#include "model/config/bootconf/load_env.hpp"
#include "model/config/toml_record.hpp"
#include "model/repository/repository.hpp"
#include "packagemanager/push.hpp"

namespace {

struct Loaded {
  std::string filename;
  template <class V>
  void TomlFields(V& v) {
    v.Field("filename", filename);
  }
};

struct Output {
  vorn::bootconf::EnvConfig config;
  Loaded loaded;
  template <class V>
  void TomlFields(V& v) {
    config.TomlFields(v);
    v.Field("loaded", loaded);
  }
};

int Fail(const std::string& text) {
  std::fprintf(stderr, "vorn-loadenv: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  if (argc < 2 || argc > 3) {
    std::fputs("usage: vorn-loadenv REPO [PROJECT]\n", stderr);
    return 2;
  }
  const std::string repo = argv[1];
  auto folder = repository::Get(repo);
  if (!folder) return Fail(folder.error().Text());
  const std::string dbname = app::GetDBPath(repo);
  if (argc == 3) {
    if (auto s = packagemanager::Push(argv[2], dbname, ".js"); !s) return Fail(s.error().Text());
  }
  auto loaded = bootconf::LoadEnv(repo, dbname);
  if (loaded.error) return Fail(loaded.error->Text());
  Output out{*loaded.config, {loaded.config->Filename}};
  std::fputs(config::ToToml(out).c_str(), stdout);
  return 0;
}
