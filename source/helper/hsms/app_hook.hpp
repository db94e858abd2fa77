#pragma once
// The application hook of the engine: each offered message is one transaction with the local
// application behind the pipe "vorn.hsms". The reply must come within the hook's time-out (T3TIMEOUT
// seconds unless given); a failed or late transaction is logged as error "HSMS" with the field "error"
// and returned as an error, so the default responder answers. A transaction under way when the side
// stops (`until` is cancelled) ends at once: the link's reply could not go out anyway.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/context.hpp"
#include "helper/hsms/connection.hpp"
#include "helper/hsms/engine_log.hpp"

namespace vorn::hsms {

inline constexpr std::string_view kApplicationPipe = "vorn.hsms";

// A hook bound to `logger`. Without a time-out, T3TIMEOUT is read now; 0 seconds means no bound.
PipeHandlerFunc NewApplicationHook(std::shared_ptr<const EngineLogger> logger,
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                   base::Context until = base::Context());

}  // namespace vorn::hsms
