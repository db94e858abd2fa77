#pragma once
// The default report states of the collection events, all disabled at start. Readers and writers take
// eventReportMutex (shared for reading).

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

namespace vorn::storage {

struct EventReportStatus {
  std::uint32_t CEID = 0;
  bool Enabled = false;
  std::string Name;
};

extern std::map<std::uint32_t, EventReportStatus> eventReportMap;
extern std::shared_mutex eventReportMutex;

}  // namespace vorn::storage
