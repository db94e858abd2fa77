/*
 * Gives tests temporary folders, scoped environment variables and the locations of fixtures and
 * programs. Constructors make the change and destructors undo it.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <system_error>

namespace vorn::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
  // mkdtemp replaces the X's in tmpl itself; on failure path_ stays empty and the destructor
  // removes nothing.
  if (char* p = ::mkdtemp(tmpl.data()); p != nullptr) path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str()); old != nullptr) {
    had_ = true;
    // Copied because setenv or unsetenv may invalidate the pointer from getenv. had_ tells an
    // empty old value from an unset one.
    old_ = old;
  }
  if (value != nullptr) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::filesystem::path FixturesDir() { return std::filesystem::path(VORN_TEST_FIXTURES); }

std::filesystem::path BinDir() {
  if (const char* b = std::getenv("VORN_BIN_DIR"); b != nullptr && *b) return b;
  return std::filesystem::path(VORN_TEST_BIN_DIR);
}

}  // namespace vorn::testing
