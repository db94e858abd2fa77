/*
 * Saves the package record through the shared Save template and supplies the file ending.
 */
#include "model/config/package_config.hpp"

#include "model/config/toml_record.hpp"

namespace vorn::config {

base::Status PackageConfig::Save(const std::string& filename) const {
  return config::Save(filename, *this, false, 0644);
}

std::string PackageConfig::BaseFileName() { return ".pconf"; }

}  // namespace vorn::config
