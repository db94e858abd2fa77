#pragma once
// The process-wide scenario map: scenario name (the store bucket name) to its items. It starts empty;
// the engine start-up fills it. Safe to use from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "helper/hsms/vsml/scenario_item.hpp"

namespace vorn::vsml {

// Stores the items under the name; fails with "scenario already exists" when the name is taken
// (the stored items stay).
base::Status SaveScenario(std::string_view name, std::vector<ScenarioItem> items);
// The items stored under the name, if any.
std::optional<std::vector<ScenarioItem>> GetScenario(std::string_view name);
// The stored names in byte order.
std::vector<std::string> ScenarioNames();
// Empties the map (for a fresh start in tests).
void ClearScenarios();

}  // namespace vorn::vsml
