#include "model/config/bootconf/env_config.hpp"

#include <cstdlib>

#include "helper/app/app.hpp"
#include "model/config/toml_record.hpp"
#include "platform/data_folder.hpp"

namespace vorn::bootconf {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string EnvConfig::RepoRoot() const { return platform::JoinPath({app::GetRepoPath(), Name}); }

base::Status EnvConfig::Save(const std::string& filename) const {
  return config::Save(filename, *this, true, 0600);
}

base::Result<bool> EnvConfig::SaveNew(const std::string& filename) const {
  return config::SaveNew(filename, *this, true, 0600);
}

EnvConfig New(std::string_view repositoryName) {
  EnvConfig c;
  c.Name = std::string(repositoryName);
  c.AppPath = app::GetHomePath();
  c.Listen = {"0.0.0.0", 5001};
  c.Echo = {"0.0.0.0", 23};
  c.Query = {"0.0.0.0", 5004};
  c.SSH.IP4v = {"0.0.0.0", 22};
  c.MQTT.PORT = ":8080";
  c.MQTT.AllowList = {{"0.0.0.0", 0}};
  const std::string user = Env("VORN_MQTT_USER");
  const std::string password = Env("VORN_MQTT_PASSWORD");
  if (!user.empty() && !password.empty()) c.MQTT.Client.push_back({user, password});
  c.MQTT.UseMqttProtocol = false;
  c.VornWatchDog.Address = {"127.0.0.1", 5003};
  c.RTSP.Address = {"", 0};
  c.IgnoreCase = true;
  c.Check.ALLOW_NG = true;
  c.PackageManager.Request = {{"127.0.0.1", 51000}, false, false};
  c.PackageManager.Response = {{"127.0.0.1", 50051}, true, false};
  c.Public = {{"", 0}, ""};
  c.SetTrigger = {true, 1000};
  c.GetTrigger = {true, 3000};
  c.TimeSeries = false;
  c.CheckDiskSize = 100;
  c.LogExpiration = 30;
  c.VornixPingPong = {false, {"127.0.0.1", 5003}, std::chrono::nanoseconds(0)};
  return c;
}

}  // namespace vorn::bootconf
