#pragma once
// A fresh folder below the system's temporary folder, removed with everything in it at scope end.

#include <ctime>
#include <filesystem>
#include <string>

namespace vorn::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable (or unsets it for nullptr) and restores the old value at scope end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// HOME set to `home` for the scope, and the other variables the data folder can come from (HOMEDRIVE,
// HOMEPATH, USERPROFILE, LOCALAPPDATA) unset.
class HomeEnv {
 public:
  explicit HomeEnv(const std::filesystem::path& home)
      : drive_("HOMEDRIVE", nullptr), path_("HOMEPATH", nullptr), profile_("USERPROFILE", nullptr),
        home_("HOME", home.c_str()), local_("LOCALAPPDATA", nullptr) {}

 private:
  ScopedEnv drive_, path_, profile_, home_, local_;
};

// A fixed time zone for the scope: TZ set (or restored) and the C library told.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : env_("TZ", zone) { ::tzset(); }
  ~ScopedZone() { ::tzset(); }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  ScopedEnv env_;
};

// Folder of the project's test fixtures (tests/fixtures).
std::filesystem::path FixturesDir();
// Folder of the built programs (build/bin), from VORN_BIN_DIR.
std::filesystem::path BinDir();

}  // namespace vorn::testing
