/*
 * Fills the process-wide event report map during static initialisation; start-up code in another
 * file may run earlier and find the map still unfilled.
 */
#include "helper/hsms/storage/event_reports.hpp"

namespace vorn::storage {
namespace {

std::map<std::uint32_t, EventReportStatus> DefaultReports() {
  static constexpr const char* kNames[] = {
      "Process Start",   "Process End",       "Alarm Set",   "Alarm Clear",     "Recipe Start",
      "Recipe End",      "Equipment Online",  "Equipment Offline", "Material Loaded", "Material Unloaded",
      "Step Start",      "Step End",          "Carrier Arrived",   "Carrier Departed", "Emergency Stop",
  };
  std::map<std::uint32_t, EventReportStatus> reports;
  // IDs follow list position: "Process Start" gets 1 and "Emergency Stop" 15, so a name inserted
  // in the middle renumbers all those after it.
  std::uint32_t ceid = 1;
  for (const char* name : kNames) {
    reports.emplace(ceid, EventReportStatus{ceid, false, name});
    ++ceid;
  }
  return reports;
}

}  // namespace

std::map<std::uint32_t, EventReportStatus> eventReportMap = DefaultReports();
std::shared_mutex eventReportMutex;

}  // namespace vorn::storage
