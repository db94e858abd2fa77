#pragma once
// An address {host, port} as the configuration holds it (TOML keys "bindip" and "port").

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::config {

struct IP4V {
  std::string Host;  // empty: every interface
  std::int64_t Port = 0;

  // "%s:%d" with "0.0.0.0" for an empty host; "%s:*" when the port is 0.
  std::string Text() const;

  template <class V>
  void TomlFields(V& v) {
    v.Field("bindip", Host);
    v.Field("port", Port);
  }

  bool operator==(const IP4V&) const = default;
};

// Splits the text at every ":": the host is the part before the first colon, the port the second
// part read as a decimal integer (0 when it is not one); further parts are ignored. A text without a
// colon is a host with port 0.
IP4V NewIP4V(std::string_view text);

}  // namespace vorn::config
