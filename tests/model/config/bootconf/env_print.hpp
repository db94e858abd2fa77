#pragma once
// Readable test failures for configuration records.

#include <ostream>

#include "model/config/bootconf/env_config.hpp"
#include "model/config/toml_record.hpp"

namespace vorn::bootconf {

inline void PrintTo(const EnvConfig& c, std::ostream* os) {
  *os << "\n"
      << config::ToToml(c) << "# not stored\nFilename = " << c.Filename << "\nUpdated = " << c.Updated
      << "\nVornixPingPong = " << c.VornixPingPong.Used << " " << c.VornixPingPong.Endpoint.Text() << " "
      << c.VornixPingPong.Interval.count() << "\nSyncDirectory = " << c.SyncDirectory
      << "\nInPackages = " << c.InPackages.size() << "\nCallApplicationName = " << c.CallApplicationName << "\n";
}

}  // namespace vorn::bootconf
