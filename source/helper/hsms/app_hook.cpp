/*
 * Wraps one pipe transaction with the local application in a callable that owns its logger, time
 * bound and cancel context; a failure is logged and also returned.
 */
#include "helper/hsms/app_hook.hpp"

#include <utility>

#include "helper/hsms/storage/predefined.hpp"
#include "helper/pipe/client.hpp"

namespace vorn::hsms {

PipeHandlerFunc NewApplicationHook(std::shared_ptr<const EngineLogger> logger,
                                   std::optional<std::chrono::milliseconds> timeout, base::Context until) {
  const std::chrono::milliseconds bound =
      timeout ? *timeout : std::chrono::milliseconds(std::chrono::seconds(storage::GetU2Value("T3TIMEOUT")));
  return [logger = std::move(logger), bound, until = std::move(until)](std::span<const std::uint8_t> request)
             -> base::Result<std::vector<std::uint8_t>> {
    // Only a positive bound limits the wait: a T3TIMEOUT of 45 gives 45000 ms, while 0 passes
    // nullopt and leaves just `until` to end it.
    auto reply = pipe::SendAndRecv(kApplicationPipe, request,
                                   bound.count() > 0 ? std::optional(bound) : std::nullopt, until);
    if (!reply) {
      if (logger) logger->Error("HSMS", {LogField::Error(reply.error())});
      return base::Fail(reply.error());
    }
    return std::move(*reply);
  };
}

}  // namespace vorn::hsms
