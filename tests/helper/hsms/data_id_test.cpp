/*
 * Checks the data ID counter of an equipment and the IDs that mix it with the time, using a
 * hand-driven clock so that the results are exact. Plain IDs come from a 32-bit counter, whereas
 * timestamp IDs take their bits from the wall time and, in one form, also advance that counter.
 * The last test shares one equipment between threads.
 */
#include "helper/hsms/data_id.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;

// Unix time 0x18F6789ABCD ms (in 2024): low 32 bits 0x6789ABCD, low 16 bits 0xABCD.
base::ManualClock FixedClock() {
  // The first argument is the steady time and the second the wall time; the expected IDs follow
  // from the second.
  return base::ManualClock(base::ManualClock::time_point{} + 1h,
                           std::chrono::system_clock::time_point(std::chrono::milliseconds(0x18F6789ABCDll)));
}

TEST(DataID, CounterOperations) {
  auto clock = FixedClock();
  auto equipment = NewEquipment(clock);
  EXPECT_EQ(equipment->GetCurrentDataID(), 0u);
  EXPECT_EQ(equipment->GetNextDataID(), 1u);
  EXPECT_EQ(equipment->GetNextDataID(), 2u);
  EXPECT_EQ(equipment->GetCurrentDataID(), 2u);
  equipment->SetDataID(4294967295u);
  EXPECT_EQ(equipment->GetNextDataID(), 0u);  // wraps
  equipment->SetDataID(77);
  EXPECT_EQ(equipment->GetCurrentDataID(), 77u);
  equipment->ResetDataID();
  EXPECT_EQ(equipment->GetCurrentDataID(), 0u);
}

TEST(DataID, TimestampIDs) {
  auto clock = FixedClock();
  Equipment equipment(clock);
  equipment.SetDataID(9);
  EXPECT_EQ(equipment.GetTimestampDataID(), 0x6789ABCDu);
  EXPECT_EQ(equipment.GetCurrentDataID(), 9u);  // untouched

  equipment.SetDataID(65535);
  // The high half is the low 16 bits of the milliseconds and the low half those of the advanced
  // counter: 65536 is 0x10000, which leaves 0000.
  EXPECT_EQ(equipment.GetNextTimestampDataID(), 0xABCD0000u);  // low half of 65536 is 0
  EXPECT_EQ(equipment.GetCurrentDataID(), 65536u);
  EXPECT_EQ(equipment.GetNextTimestampDataID(), 0xABCD0001u);
  clock.Advance(3ms);
  // Three milliseconds turn 0xABCD into 0xABD0, and the counter, now 65538, gives 0002.
  EXPECT_EQ(equipment.GetNextTimestampDataID(), 0xABD00002u);
}

TEST(DataID, ConcurrentTakersGetDistinctIDs) {
  Equipment equipment;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<std::uint32_t>> taken(kThreads);
  {
    // The inner scope joins the threads before the results are read. No lock is needed on taken,
    // because it is sized beforehand and each thread appends only to its own vector.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) taken[t].push_back(equipment.GetNextDataID());
      });
    }
  }
  // IDs start at 1, hence the extra slot. 8000 IDs within 1 to 8000 and without a repeat mean that
  // none was skipped.
  std::vector<bool> seen(kThreads * kEach + 1, false);
  for (const auto& ids : taken) {
    for (std::uint32_t id : ids) {
      ASSERT_GE(id, 1u);
      ASSERT_LE(id, static_cast<std::uint32_t>(kThreads * kEach));
      EXPECT_FALSE(seen[id]) << id;
      seen[id] = true;
    }
  }
  EXPECT_EQ(equipment.GetCurrentDataID(), static_cast<std::uint32_t>(kThreads * kEach));
}

}  // namespace
}  // namespace vorn::hsms
