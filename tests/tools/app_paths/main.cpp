// Prints the data-folder paths for the current environment and working folder, one "name=value"
// line each, making the folders as the path operations do. An argument names the repository.

#include <cstdio>
#include <string>
#include <string_view>

#include "helper/app/app.hpp"

namespace {

void Show(std::string_view name, const std::string& value) {
  std::printf("%.*s=%s\n", static_cast<int>(name.size()), name.data(), value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn::app;
  const std::string repo = argc > 1 ? argv[1] : "line1";
  auto data = UserAppDataDir();
  Show("UserAppDataDir", data ? *data : "error: " + data.error().Text());
  Show("GetAccessFolderDir", GetAccessFolderDir());
  Show("GetRepoPath", GetRepoPath());
  Show("GetDBPath", GetDBPath(repo));
  Show("GetLogsPath", GetLogsPath("host"));
  Show("GetPkgLogsPath", GetPkgLogsPath("p1"));
  Show("GetPackageDir", GetPackageDir());
  Show("GetPackageTempDir", GetPackageTempDir());
  Show("VornDB", Path{"/ignored", repo}.VornDB());
  Show("GetHomePath", GetHomePath());
  Show("GetSystemBytes", GetSystemBytes());
  return 0;
}
