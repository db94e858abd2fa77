#pragma once
// The configuration of an external package, kept as a TOML file ending ".pconf" beside the package's
// assembly.

#include <string>

#include "base/error.hpp"

namespace vorn::config {

struct PackageConfig {
  std::string AssemblyName;  // TOML "assembly"

  template <class V>
  void TomlFields(V& v) {
    v.Field("assembly", AssemblyName);
  }

  // Writes the record to `filename` (mode 0644, not hidden).
  base::Status Save(const std::string& filename) const;
  // ".pconf"
  static std::string BaseFileName();

  bool operator==(const PackageConfig&) const = default;
};

}  // namespace vorn::config
