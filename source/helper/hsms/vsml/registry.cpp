/*
 * Keeps scenarios in one map behind one mutex; each public function holds the lock for its whole
 * body, and what the readers return are copies, so no caller keeps a reference into the map.
 */
#include "helper/hsms/vsml/registry.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace vorn::vsml {
namespace {

struct ScenarioMap {
  std::mutex mutex;
  // std::less<> lets a string_view be looked up without first building a string.
  std::map<std::string, std::vector<ScenarioItem>, std::less<>> byName;
};

ScenarioMap& scenario() {
  // Built on the first call; the language makes that first construction thread-safe.
  static ScenarioMap map;
  return map;
}

}  // namespace

base::Status SaveScenario(std::string_view name, std::vector<ScenarioItem> items) {
  auto& map = scenario();
  std::lock_guard lock(map.mutex);
  // Test and insert share one lock, so two savers of the same name cannot both succeed.
  if (map.byName.contains(name)) return base::Fail("scenario already exists");
  map.byName.emplace(std::string(name), std::move(items));
  return base::Ok();
}

std::optional<std::vector<ScenarioItem>> GetScenario(std::string_view name) {
  auto& map = scenario();
  std::lock_guard lock(map.mutex);
  const auto it = map.byName.find(name);
  if (it == map.byName.end()) return std::nullopt;
  // The copy is complete before the lock is released.
  return it->second;
}

std::vector<std::string> ScenarioNames() {
  auto& map = scenario();
  std::lock_guard lock(map.mutex);
  std::vector<std::string> names;
  for (const auto& [name, items] : map.byName) names.push_back(name);
  return names;
}

void ClearScenarios() {
  auto& map = scenario();
  std::lock_guard lock(map.mutex);
  map.byName.clear();
}

}  // namespace vorn::vsml
