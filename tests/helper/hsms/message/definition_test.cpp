/*
 * Checks the table of known messages through its three ways in: lookup by stream and function, the
 * named constants and the full ordered list. Lookups hand out copies, yet the ReplyTo link in a
 * copy still points at the table's own primary entry, so links can be compared by address. The
 * last two tests walk the whole list and hold each entry to the rules for order, wait bit and
 * reply link, so a new entry must follow them and the counts must be raised with it.
 */
#include "helper/hsms/message/definition.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vorn::message {
namespace {

struct Pair {
  int stream;
  int function;
};

TEST(MessageDefinition, PrimaryAndReplyEntries) {
  auto s1f1 = FindMessageDefinition(1, 1);
  ASSERT_TRUE(s1f1);
  EXPECT_TRUE(s1f1->WaitBit);
  EXPECT_FALSE(s1f1->IsResponse);
  EXPECT_EQ(s1f1->ReplyTo, nullptr);

  auto s1f2 = FindMessageDefinition(1, 2);
  ASSERT_TRUE(s1f2);
  EXPECT_FALSE(s1f2->WaitBit);
  EXPECT_TRUE(s1f2->IsResponse);
  EXPECT_EQ(s1f2->ReplyTo, &S1F1);

  // A reply's link refers to the table's own primary entry.
  auto s3f2 = FindMessageDefinition(3, 2);
  // Tests the link as well as the lookup, because the next lines read through it.
  ASSERT_TRUE(s3f2 && s3f2->ReplyTo);
  EXPECT_EQ(s3f2->ReplyTo->Stream, 3);
  EXPECT_EQ(s3f2->ReplyTo->Function, 1);
  EXPECT_EQ(s3f2->Category, MessageCategory::None);
  EXPECT_TRUE(s3f2->Description.empty());
}

TEST(MessageDefinition, CopiesDoNotChangeTheTable) {
  auto copy = FindMessageDefinition(6, 11);
  ASSERT_TRUE(copy);
  copy->WaitBit = false;
  copy->Function = 99;
  // Looks the pair up again, so the value comes from the table and not from the altered copy.
  EXPECT_TRUE(FindMessageDefinition(6, 11)->WaitBit);
  EXPECT_EQ(S6F11.Function, 11);
}

TEST(MessageDefinition, TerminalDisplaySingleIsSentWithoutWaitBit) {
  auto s10f3 = FindMessageDefinition(10, 3);
  ASSERT_TRUE(s10f3);
  EXPECT_FALSE(s10f3->WaitBit);
  EXPECT_FALSE(s10f3->IsResponse);
  // Its acknowledge is in the table, so the default reply can be built.
  auto s10f4 = FindMessageDefinition(10, 4);
  ASSERT_TRUE(s10f4);
  EXPECT_FALSE(s10f4->WaitBit);
  EXPECT_EQ(s10f4->ReplyTo, &S10F3);
}

TEST(MessageDefinition, PresentAndAbsentPairs) {
  const Pair present[] = {{1, 24}, {2, 64}, {7, 44}, {9, 13}, {10, 10}, {12, 20}, {14, 13}, {14, 28},
                          {15, 15}, {15, 54}, {16, 19}, {16, 30}, {17, 7}, {17, 14}, {18, 7}, {18, 16},
                          {19, 20}, {20, 34}, {21, 20}};
  for (auto [s, f] : present) EXPECT_TRUE(FindMessageDefinition(s, f)) << "S" << s << "F" << f;

  // Covers the first gap after a stream's last entry, such as S1F25, whole streams that are absent
  // (11 and 22), function 0 and the top of the 8-bit range.
  const Pair absent[] = {{0, 0},   {1, 25},  {9, 2},   {9, 14},  {10, 7},  {10, 8},  {11, 1},
                         {14, 29}, {15, 55}, {16, 31}, {17, 15}, {18, 17}, {21, 21}, {22, 1},
                         {127, 1}, {255, 255}, {1, 0}};
  for (auto [s, f] : absent) EXPECT_FALSE(FindMessageDefinition(s, f)) << "S" << s << "F" << f;
}

TEST(MessageDefinition, EntriesPerStreamAndFillRules) {
  // Stream 10 has 8 entries although its last function is 10, because functions 7 and 8 are
  // absent. The counts add up to the 529 checked below.
  const std::map<int, int> perStream = {{1, 24},  {2, 64},  {3, 36},  {4, 42},  {5, 18},  {6, 30},  {7, 44},
                                        {8, 4},   {9, 7},   {10, 8},  {12, 20}, {13, 16}, {14, 28}, {15, 54},
                                        {16, 30}, {17, 14}, {18, 16}, {19, 20}, {20, 34}, {21, 20}};
  std::map<int, int> counted;
  std::set<std::pair<int, int>> seen;
  const MessageDefinition* previous = nullptr;
  for (const MessageDefinition* d : MessageDefinitions()) {
    counted[d->Stream]++;
    // insert reports false for a pair already seen, so a duplicate entry fails here.
    EXPECT_TRUE(seen.insert({d->Stream, d->Function}).second);
    if (previous) {
      // Strictly rising by stream and then by function. S1F24 must come before S2F1, and equal
      // neighbours fail too.
      EXPECT_TRUE(previous->Stream < d->Stream ||
                  (previous->Stream == d->Stream && previous->Function < d->Function));
    }
    previous = d;
    bool odd = d->Function % 2 == 1;
    EXPECT_EQ(d->IsResponse, !odd);
    if (odd) {
      // Every odd function asks for a reply except S10F3. The casts make a failure print numbers,
      // as a byte-sized field would come out as a character.
      EXPECT_EQ(d->WaitBit, !(d->Stream == 10 && d->Function == 3)) << int(d->Stream) << "/" << int(d->Function);
      EXPECT_EQ(d->ReplyTo, nullptr);
    } else {
      EXPECT_FALSE(d->WaitBit);
      ASSERT_NE(d->ReplyTo, nullptr);
      EXPECT_EQ(d->ReplyTo->Stream, d->Stream);
      // A reply belongs to the function just below it: S6F12 must link to S6F11.
      EXPECT_EQ(d->ReplyTo->Function + 1, d->Function);
    }
    // The named constant and the lookup give the same entry.
    auto found = FindMessageDefinition(d->Stream, d->Function);
    ASSERT_TRUE(found);
    // Compares addresses, so both entries must link to the very same primary object.
    EXPECT_EQ(found->ReplyTo, d->ReplyTo);
  }
  EXPECT_EQ(counted, perStream);
  EXPECT_EQ(MessageDefinitions().size(), 529u);
  EXPECT_EQ(MessageDefinitions().back(), &S21F20);
}

TEST(MessageDefinition, EveryPrimaryHasItsReplyExceptStreamNine) {
  for (const MessageDefinition* d : MessageDefinitions()) {
    // Stream 9 is left out because its primaries stand alone: S9F13 is in the table and S9F14 is
    // not.
    if (d->IsResponse || d->Stream == 9) continue;
    EXPECT_TRUE(FindMessageDefinition(d->Stream, d->Function + 1)) << int(d->Stream) << "/" << int(d->Function);
  }
}

}  // namespace
}  // namespace vorn::message
