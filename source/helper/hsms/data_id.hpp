#pragma once
// The equipment record of the equipment-side server: a counter of data IDs (DATAID) with operations to
// take, read, set and reset IDs and to form time-based IDs. The counter wraps from 4294967295 to 0.

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "base/clock.hpp"

namespace vorn::hsms {

class Equipment {
 public:
  // `clock` gives the wall time of the time-based IDs.
  explicit Equipment(base::Clock& clock = base::SteadyClock::Instance()) : clock_(clock) {}

  // Adds 1 and returns the new value; the first call on a new record returns 1.
  std::uint32_t GetNextDataID();
  std::uint32_t GetCurrentDataID() const;
  void SetDataID(std::uint32_t id);
  void ResetDataID();
  // The low 32 bits of the current Unix time in milliseconds; the counter is untouched.
  std::uint32_t GetTimestampDataID() const;
  // Adds 1 to the counter; returns the low 16 bits of the Unix time in milliseconds in the high half
  // and the low 16 bits of the new counter value in the low half.
  std::uint32_t GetNextTimestampDataID();

 private:
  std::uint64_t UnixMillis() const;

  std::uint32_t dataIDCounter = 0;
  mutable std::shared_mutex mutex;
  base::Clock& clock_;
};

std::unique_ptr<Equipment> NewEquipment(base::Clock& clock = base::SteadyClock::Instance());

}  // namespace vorn::hsms
