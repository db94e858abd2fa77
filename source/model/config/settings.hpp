#pragma once
// The two small setting records of the boot configuration.

#include <cstdint>

namespace vorn::config {

// A trigger setting: whether it is used and its delay in milliseconds.
struct Trigger {
  bool Used = false;
  std::int64_t DelayTime = 0;

  template <class V>
  void TomlFields(V& v) {
    v.Field("used", Used);
    v.Field("delay-millisecond", DelayTime);
  }

  bool operator==(const Trigger&) const = default;
};

// The start-up checkpoint: when ALLOW_NG is true, a run whose start-up recorded fault records prints
// them and goes on; when false it ends with "NG-COUNT:%d".
struct CheckPoint {
  bool ALLOW_NG = false;

  template <class V>
  void TomlFields(V& v) {
    v.Field("allowedNg", ALLOW_NG);
  }

  bool operator==(const CheckPoint&) const = default;
};

}  // namespace vorn::config
