#include "forward.hpp"

#include <cstdlib>

#include "base/value.hpp"
#include "helper/grpcclient/endpoint.hpp"
#include "helper/grpcclient/sync_send.hpp"
#include "model/vornerr/vornerr.hpp"

namespace vorn {
namespace {

// The command service of the local server. VORN_REMOTE_ENDPOINT points a console at another one
// (tests run their own service on a free port).
std::string_view RemoteEndpoint() {
  if (const char* endpoint = std::getenv("VORN_REMOTE_ENDPOINT"); endpoint != nullptr && *endpoint != '\0') {
    return endpoint;
  }
  return grpcclient::remote_vorn_endpoint;
}

}  // namespace

base::Result<std::string> ForwardCommand(std::string_view key, std::string_view message) {
  auto result = grpcclient::SyncSend(RemoteEndpoint(), key, base::Value(message));
  if (!result.ok()) return base::Fail(vornerr::ErrMessage{"SERVER", result.status.error().Text()});
  return std::move(result.reply.value);
}

}  // namespace vorn
