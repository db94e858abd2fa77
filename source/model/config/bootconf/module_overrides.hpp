#pragma once
// The overrides of the repository's configuration module ("vorn.config.js"): the module's value is an
// object of sections, each an object of sub-keys, that replace fields of the boot configuration:
//
//   ignore.case (boolean) IgnoreCase            ignore.ng (boolean) Check.ALLOW_NG
//   listen.host (text) / .port (integer) Listen echo.host / .port Echo
//   ssh.host / .port SSH.IP4v                   ssh.privatekey (text) SSH.PrivateKey
//   mqtt.allowlist (array of "host:port" texts) MQTT.AllowList, replaced as a whole
//   mqtt.clients (array of {name, password} texts) MQTT.Client, replaced as a whole
//   settrigger.used / .delay, gettrigger.used / .delay (boolean, integer milliseconds)
//
// Absent sections and sub-keys are skipped and other keys ignored. A value of another type (null
// included), a client without a name or password or with an empty one, or a module value that is not
// an object fails with an error naming the key; the configuration is then left unchanged.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/value.hpp"
#include "model/config/bootconf/env_config.hpp"

namespace vorn::bootconf {

// The module text as it runs: every "export default " removed.
std::string ModuleScript(std::string_view moduleText);

// Applies the module's value to the configuration; `module` names the module in errors.
base::Status ApplyModule(const base::Value& value, std::string_view module, EnvConfig& config);

}  // namespace vorn::bootconf
