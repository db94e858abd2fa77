/*
 * Every access to the counter goes through one mutex: the calls that change it lock it
 * exclusively, while GetCurrentDataID shares it with other readers. The IDs made from the clock
 * alone take no lock.
 */
#include "helper/hsms/data_id.hpp"

#include <chrono>
#include <mutex>

namespace vorn::hsms {

std::uint64_t Equipment::UnixMillis() const {
  const auto since = clock_.WallNow().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint32_t Equipment::GetNextDataID() {
  std::unique_lock lock(mutex);
  return ++dataIDCounter;
}

std::uint32_t Equipment::GetCurrentDataID() const {
  std::shared_lock lock(mutex);
  return dataIDCounter;
}

void Equipment::SetDataID(std::uint32_t id) {
  std::unique_lock lock(mutex);
  dataIDCounter = id;
}

void Equipment::ResetDataID() {
  std::unique_lock lock(mutex);
  dataIDCounter = 0;
}

std::uint32_t Equipment::GetTimestampDataID() const { return static_cast<std::uint32_t>(UnixMillis()); }

std::uint32_t Equipment::GetNextTimestampDataID() {
  std::unique_lock lock(mutex);
  // The full counter advances though its low half alone is used: counter 0x00010002 at
  // milliseconds ending in 0xABCD gives 0xABCD0002.
  const std::uint32_t counter = ++dataIDCounter;
  const std::uint32_t time = static_cast<std::uint32_t>(UnixMillis() & 0xFFFF);
  return (time << 16) | (counter & 0xFFFF);
}

std::unique_ptr<Equipment> NewEquipment(base::Clock& clock) { return std::make_unique<Equipment>(clock); }

}  // namespace vorn::hsms
