#pragma once
// The boot configuration of a run, kept as the TOML file "env.toml" in the data folder. A
// default-made EnvConfig is empty (every field empty, zero or false); New gives the defaults.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "model/config/ip4v.hpp"
#include "model/config/settings.hpp"

namespace vorn::bootconf {

using config::IP4V;

struct SSHConfig {
  IP4V IP4v;
  std::string PrivateKey;  // PEM text of an RSA private key

  template <class V>
  void TomlFields(V& v) {
    v.Field("address", IP4v, "address");
    v.Field("privatekey", PrivateKey, "privatekey");
  }
  bool operator==(const SSHConfig&) const = default;
};

struct Client {
  std::string Name;
  std::string Password;

  template <class V>
  void TomlFields(V& v) {
    v.Field("name", Name, "name");
    v.Field("password", Password, "password");
  }
  bool operator==(const Client&) const = default;
};

struct MQTTConfig {
  std::string PORT;
  std::vector<IP4V> AllowList;
  std::vector<::vorn::bootconf::Client> Client;
  bool UseMqttProtocol = false;

  template <class V>
  void TomlFields(V& v) {
    v.Field("port", PORT, "port");
    v.Field("allow", AllowList, "allowlist");
    v.Field("clients", Client, "clients");
    v.Field("useMqttProtocol", UseMqttProtocol, "use mqtt protocol");
  }
  bool operator==(const MQTTConfig&) const = default;
};

struct VornWatchDogConfig {
  IP4V Address;

  template <class V>
  void TomlFields(V& v) {
    v.Field("address", Address, "address");
  }
  bool operator==(const VornWatchDogConfig&) const = default;
};

struct RTSPConfig {
  IP4V Address;

  template <class V>
  void TomlFields(V& v) {
    v.Field("address", Address, "address");
  }
  bool operator==(const RTSPConfig&) const = default;
};

struct GRPC {
  IP4V Endpoint;
  bool AutoStart = false;
  bool AutoRecovery = false;

  template <class V>
  void TomlFields(V& v) {
    v.Field("Ip4vAddress", Endpoint);
    v.Field("AutoStart", AutoStart);
    v.Field("AutoRecovery", AutoRecovery);
  }
  bool operator==(const GRPC&) const = default;
};

// Request: the address the command service listens on. Response: the package host's address; its
// AutoStart makes the run restart the package host service at start-up.
struct PackageManager {
  GRPC Request;
  GRPC Response;

  template <class V>
  void TomlFields(V& v) {
    v.Field("request", Request);
    v.Field("response", Response);
  }
  bool operator==(const PackageManager&) const = default;
};

struct PublicConfig {
  IP4V IP4v;
  std::string Distribution;

  template <class V>
  void TomlFields(V& v) {
    v.Field("address", IP4v, "address");
    v.Field("distribution", Distribution, "root path");
  }
  bool operator==(const PublicConfig&) const = default;
};

// The supervising peer (not stored). An interval of 0 means one second.
struct PingPong {
  bool Used = false;
  IP4V Endpoint;
  std::chrono::nanoseconds Interval{0};
  bool operator==(const PingPong&) const = default;
};

struct EnvConfig {
  std::string Name;
  std::string AppPath;
  IP4V Listen;
  IP4V Echo;
  IP4V Query;
  SSHConfig SSH;
  MQTTConfig MQTT;
  VornWatchDogConfig VornWatchDog;
  RTSPConfig RTSP;
  bool IgnoreCase = false;
  config::CheckPoint Check;
  ::vorn::bootconf::PackageManager PackageManager;
  PublicConfig Public;
  config::Trigger SetTrigger;
  config::Trigger GetTrigger;
  bool TimeSeries = false;
  std::int64_t CheckDiskSize = 0;
  std::int64_t LogExpiration = 0;
  // Not stored.
  bool Updated = false;
  PingPong VornixPingPong;
  std::string SyncDirectory;
  std::string Filename;
  std::vector<std::string> InPackages;
  std::string CallApplicationName;

  template <class V>
  void TomlFields(V& v) {
    v.Field("name", Name);
    v.Field("rootpath", AppPath);
    v.Field("http", Listen);
    v.Field("echo", Echo);
    v.Field("query", Query);
    v.Field("ssh", SSH);
    v.Field("mqtt", MQTT);
    v.Field("vornwatchdog", VornWatchDog);
    v.Field("rtsp", RTSP);
    v.Field("ignorecase", IgnoreCase);
    v.Field("checkpoint", Check);
    v.Field("packagemanger", PackageManager);
    v.Field("public", Public);
    v.Field("settrigger", SetTrigger);
    v.Field("gettrigger", GetTrigger);
    v.Field("timeseries", TimeSeries);
    v.Field("CheckDiskSize", CheckDiskSize, "spare disk size percents");
    v.Field("LogExpiration", LogExpiration, "log expiration days");
  }

  // <data>/repo/<Name>.
  std::string RepoRoot() const;
  // Writes the record to `filename` as TOML, mode 0600 (it holds the SSH key and MQTT passwords),
  // with the hidden mark.
  base::Status Save(const std::string& filename) const;
  // As Save, but only while there is no `filename`; false when one was there (kept as it is).
  base::Result<bool> SaveNew(const std::string& filename) const;

  bool operator==(const EnvConfig&) const = default;
};

// The defaults. The settings without built-in values come from the installation: the default MQTT
// client entry from VORN_MQTT_USER and VORN_MQTT_PASSWORD (no entry unless both are set and not
// empty); the SSH host key stays empty here (the first run generates one, see LoadEnv).
EnvConfig New(std::string_view repositoryName);

}  // namespace vorn::bootconf
