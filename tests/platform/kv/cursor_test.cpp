#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/kv/format.hpp"
#include "platform/kv/store.hpp"
#include "raw_store_file.hpp"
#include "temp_dir.hpp"

namespace vorn::kv {
namespace {

using testing::RawStoreFile;
using vorn::testing::TempDir;

// Keys around the length where keys are split, sharing long prefixes, with bytes 00 and FF.
std::vector<std::string> MixedKeys() {
  std::set<std::string> keys = {"a", "ab", "b", std::string(1, '\0'), std::string(1, '\xff'), "S1F1", "S1F10"};
  const std::string p(479, 'p');
  for (std::size_t n : {1u, 2u, 3u, 481u, 482u, 520u, 959u, 960u, 961u, 1500u}) {
    keys.insert(p + std::string(n, 'q'));
    keys.insert(p + std::string(n, '\0'));
    keys.insert(p + std::string(n, '\xff'));
  }
  keys.insert(p);
  keys.insert(p + "q");
  keys.insert(std::string(32768, 'z'));
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string k = (i % 3 == 0) ? p : "";
    const std::size_t len = 1 + rng() % ((i % 5 == 0) ? 1200 : 8);
    for (std::size_t j = 0; j < len; ++j) k.push_back(static_cast<char>("pq\0\xff"[rng() % 4]));
    keys.insert(k);
  }
  return {keys.begin(), keys.end()};  // std::string orders bytes as unsigned, like the store
}

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "c.pd").string();
    auto s = Open(path_, 0644);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = *s;
    keys_ = MixedKeys();
    ASSERT_TRUE(store_.Update([&](Tx& tx) -> base::Status {
      auto b = tx.CreateBucket("b");
      if (!b) return base::Fail(b.error());
      for (std::size_t i = 0; i < keys_.size(); ++i) {
        // Every seventh name is a nested bucket, the others hold their position as value.
        if (i % 7 == 3) {
          auto n = b->CreateBucket(keys_[i]);
          if (!n) return base::Fail(n.error());
          if (auto s = n->Put(keys_[i], "inner"); !s) return s;
        } else if (auto s = b->Put(keys_[i], std::to_string(i)); !s) {
          return s;
        }
      }
      return base::Ok();
    }));
  }

  TempDir dir_;
  std::string path_;
  Store store_;
  std::vector<std::string> keys_;
};

TEST_F(CursorTest, WalksKeysOfAnyLengthInByteOrderBothWays) {
  ASSERT_TRUE(store_.View([&](Tx& tx) -> base::Status {
    auto b = tx.FindBucket("b");
    std::vector<std::string> forward, backward;
    auto c = b->Cursor();
    for (auto e = c.First(); e; e = c.Next()) {
      forward.emplace_back(e->key);
      const std::size_t i = forward.size() - 1;
      EXPECT_EQ(e->bucket, i % 7 == 3) << i;
      if (e->bucket) {
        EXPECT_EQ(*c.CurrentBucket()->Get(e->key), "inner");
      } else {
        EXPECT_EQ(e->value, std::to_string(i));
        EXPECT_FALSE(c.CurrentBucket()) << i;
      }
    }
    for (auto e = c.Last(); e; e = c.Prev()) backward.emplace_back(e->key);
    std::reverse(backward.begin(), backward.end());
    EXPECT_TRUE(forward == keys_);
    EXPECT_TRUE(backward == keys_);
    EXPECT_TRUE(c.Check());

    std::size_t values = 0;
    EXPECT_TRUE(b->ForEach([&](std::string_view k, std::string_view v) {
      EXPECT_EQ(*b->Get(k), v);
      ++values;
    }));
    EXPECT_EQ(values, b->Stats().keys);
    EXPECT_EQ(b->Stats().keys + b->Stats().buckets, keys_.size());
    return base::Ok();
  }));
}

TEST_F(CursorTest, SeekFindsTheFirstKeyNotBelow) {
  std::vector<std::string> probes = keys_;
  for (const auto& k : keys_) {
    probes.push_back(k + std::string(1, '\0'));
    probes.push_back(k.substr(0, k.size() / 2));
    if (k.size() > 1) probes.push_back(k.substr(0, k.size() - 1) + "\xff\xff");
  }
  probes.push_back("");
  probes.push_back(std::string(40000, '\xff'));
  ASSERT_TRUE(store_.View([&](Tx& tx) -> base::Status {
    auto c = tx.FindBucket("b")->Cursor();
    for (const auto& probe : probes) {
      const auto want = std::lower_bound(keys_.begin(), keys_.end(), probe);
      const auto got = c.Seek(probe);
      if (want == keys_.end()) {
        EXPECT_FALSE(got) << probe.size();
        continue;
      }
      EXPECT_TRUE(got) << probe.size();
      if (!got) continue;
      EXPECT_TRUE(got->key == *want) << probe.size();
      // Stepping from a seek continues in order both ways.
      const auto prev = c.Prev();
      if (want == keys_.begin()) {
        EXPECT_FALSE(prev);
      } else {
        EXPECT_TRUE(prev && prev->key == *(want - 1));
      }
    }
    // The cursor's own key view can be sought again.
    auto e = c.Seek(keys_[40]);
    EXPECT_TRUE(c.Seek(e->key)->key == keys_[40]);
    return base::Ok();
  }));
}

// First and Last start over from wherever the cursor stands, deep in a long key included; a cursor
// that ran off either end gives nothing on Next and Prev until it is placed again.
TEST_F(CursorTest, PlacingAgainFromAnyPosition) {
  ASSERT_TRUE(store_.View([&](Tx& tx) -> base::Status {
    auto c = tx.FindBucket("b")->Cursor();
    for (const auto& k : keys_) {
      EXPECT_TRUE(c.Seek(k));
      auto first = c.First();
      EXPECT_TRUE(first && first->key == keys_.front()) << k.size();
      EXPECT_TRUE(c.Seek(k));
      auto last = c.Last();
      EXPECT_TRUE(last && last->key == keys_.back()) << k.size();
    }
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "off the end" : "off the start");
      EXPECT_TRUE(forward ? c.Last() : c.First());
      EXPECT_FALSE(forward ? c.Next() : c.Prev());
      EXPECT_FALSE(c.Next());
      EXPECT_FALSE(c.Prev());
      EXPECT_FALSE(c.CurrentBucket());
    }
    EXPECT_FALSE(c.Seek(std::string(40000, '\xff')));
    EXPECT_FALSE(c.Prev());
    EXPECT_TRUE(c.Check());
    return base::Ok();
  }));
}

// The nested buckets a walk hands out are the buckets themselves (their sequence too), and a change
// made through them leaves the rest of the walk as it was.
TEST_F(CursorTest, BucketsReachedByAWalkAreWholeBuckets) {
  ASSERT_TRUE(store_.Update([&](Tx& tx) -> base::Status {
    auto b = tx.FindBucket("b");
    std::vector<std::string> seen, names;
    auto c = b->Cursor();
    for (auto e = c.First(); e; e = c.Next()) {
      seen.emplace_back(e->key);
      if (!e->bucket) continue;
      names.emplace_back(e->key);
      auto nested = c.CurrentBucket();
      EXPECT_TRUE(nested);
      if (!nested) continue;
      auto n = nested->NextSequence();
      EXPECT_TRUE(n && *n == 1) << (n ? "" : n.error().Text());
    }
    EXPECT_TRUE(seen == keys_);
    EXPECT_TRUE(b->ForEachBucket([&](std::string_view name, Bucket& nested) -> base::Status {
      auto n = nested.NextSequence();
      if (!n) return base::Fail(n.error());
      EXPECT_EQ(*n, 2u) << name.size();
      return base::Ok();
    }));
    for (const auto& name : names) {
      auto n = b->FindBucket(name)->NextSequence();
      EXPECT_TRUE(n && *n == 3) << name.size();
    }
    return base::Ok();
  }));
}

// A cursor moved to another variable (by construction or by assignment) goes on from where it stood.
TEST_F(CursorTest, AMovedCursorGoesOnWhereItStood) {
  ASSERT_TRUE(store_.View([&](Tx& tx) -> base::Status {
    auto b = tx.FindBucket("b");
    for (const bool forward : {true, false}) {
      std::optional<Cursor> slots[2];
      slots[0].emplace(b->Cursor());
      int at = 0;
      std::vector<std::string> seen;
      for (auto e = forward ? slots[at]->First() : slots[at]->Last(); e;
           e = forward ? slots[at]->Next() : slots[at]->Prev()) {
        seen.emplace_back(e->key);
        // Moved by assignment and by construction in turn.
        const int to = 1 - at;
        if (slots[to] && seen.size() % 2 == 0) {
          *slots[to] = std::move(*slots[at]);
        } else {
          slots[to].reset();
          slots[to].emplace(std::move(*slots[at]));
        }
        at = to;
      }
      EXPECT_TRUE(slots[at]->Check());
      auto expected = keys_;
      if (!forward) std::reverse(expected.begin(), expected.end());
      EXPECT_TRUE(seen == expected) << (forward ? "forward" : "backward") << ": " << seen.size() << " of "
                                    << expected.size();
    }
    return base::Ok();
  }));
}

TEST_F(CursorTest, TopLevelCursorAndEmptyBuckets) {
  ASSERT_TRUE(store_.Update([](Tx& tx) -> base::Status {
    for (const char* name : {"\\z.msg", "\\a.msg", ":list"}) {
      if (auto b = tx.CreateBucket(name); !b) return base::Fail(b.error());
    }
    return base::Ok();
  }));
  ASSERT_TRUE(store_.View([](Tx& tx) -> base::Status {
    std::vector<std::string> names;
    auto c = tx.Cursor();
    for (auto e = c.First(); e; e = c.Next()) {
      EXPECT_TRUE(e->bucket);
      names.emplace_back(e->key);
    }
    EXPECT_EQ(names, (std::vector<std::string>{":list", "\\a.msg", "\\z.msg", "b"}));
    auto empty = tx.FindBucket(":list")->Cursor();
    EXPECT_FALSE(empty.First());
    EXPECT_FALSE(empty.Last());
    EXPECT_FALSE(empty.Seek("x"));
    EXPECT_FALSE(empty.Next());
    return base::Ok();
  }));
}

TEST_F(CursorTest, DeletingEverythingLeavesNoRecordsBehind) {
  ASSERT_TRUE(store_.Update([&](Tx& tx) -> base::Status {
    auto b = tx.FindBucket("b");
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      auto s = (i % 7 == 3) ? b->DeleteBucket(keys_[i]) : b->Delete(keys_[i]);
      if (!s) return s;
    }
    EXPECT_FALSE(b->Cursor().First());
    return base::Ok();
  }));
  ASSERT_TRUE(store_.Close());
  EXPECT_EQ(RawStoreFile(path_, false).Count(), 3u);  // "format", "next" and the bucket "b"

  auto s = Open(path_, 0644);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Update([](Tx& tx) { return tx.DeleteBucket("b"); }));
  ASSERT_TRUE(s->Close());
  EXPECT_EQ(RawStoreFile(path_, false).Count(), 2u);
}

TEST_F(CursorTest, CursorAfterItsTransactionReportsTxClosed) {
  std::optional<Cursor> kept;
  ASSERT_TRUE(store_.View([&](Tx& tx) -> base::Status {
    kept.emplace(tx.FindBucket("b")->Cursor());
    EXPECT_TRUE(kept->First());
    return base::Ok();
  }));
  EXPECT_FALSE(kept->First());
  EXPECT_TRUE(kept->Check().error().Is(ErrTxClosed));
}

TEST_F(CursorTest, DeletingDuringAWalk) {
  ASSERT_TRUE(store_.Update([&](Tx& tx) -> base::Status {
    auto b = tx.FindBucket("b");
    std::vector<std::string> seen;
    auto c = b->Cursor();
    for (auto e = c.First(); e; e = c.Next()) {
      seen.emplace_back(e->key);
      if (!e->bucket && e->key.size() < 400) {
        std::string k(e->key);
        if (auto s = b->Delete(k); !s) return s;
      }
    }
    EXPECT_TRUE(seen == keys_);
    return base::Ok();
  }));
}

// Removing each entry as the walk visits it (values, nested buckets, long keys whose continuation
// goes with them) leaves the rest of the walk as it was, in both directions.
TEST_F(CursorTest, RemovingEachVisitedEntryKeepsTheRestOfTheWalk) {
  for (const bool forward : {true, false}) {
    std::vector<std::string> seen;
    const auto s = store_.Update([&](Tx& tx) -> base::Status {
      auto b = tx.FindBucket("b");
      auto c = b->Cursor();
      for (auto e = forward ? c.First() : c.Last(); e; e = forward ? c.Next() : c.Prev()) {
        const std::string key(e->key);
        seen.push_back(key);
        if (auto s = e->bucket ? b->DeleteBucket(key) : b->Delete(key); !s) return s;
      }
      if (auto s = c.Check(); !s) return s;
      EXPECT_FALSE(b->Cursor().First());
      return base::Fail("undo");  // the next direction starts from the same keys
    });
    EXPECT_EQ(s.error().Text(), "undo");
    auto expected = keys_;
    if (!forward) std::reverse(expected.begin(), expected.end());
    EXPECT_TRUE(seen == expected) << (forward ? "forward" : "backward") << ": " << seen.size() << " of "
                                  << expected.size();
  }
}

// A damaged record ends a walk or a seek that reaches it with ErrCorrupt, in either direction, also
// a chunk record that leads back into its own table (the descent stops at the deepest a key can go).
TEST_F(CursorTest, DamagedRecordsEndTheWalkWithErrCorrupt) {
  ASSERT_TRUE(store_.Close());
  std::string name;  // the record of "b" in the top level names its table
  detail::RecordKey(name, detail::kRootTable, "b");
  const auto rec = detail::ParseRecord(RawStoreFile(path_, false).Get(name).value_or(""));
  ASSERT_TRUE(rec && rec->tag == detail::Tag::Bucket);
  const std::uint64_t table = rec->table;
  const std::string chunkKey(detail::kChunk, 'm');  // no key of the bucket begins with "m"
  struct Case {
    const char* what;
    std::string key;  // in the bucket's table
    std::string value;
    bool walkFails;  // else only a seek meets the damage
    std::string seek;
  };
  std::string endless;  // more chunks than the deepest key has
  for (int i = 0; i < 80; ++i) endless += chunkKey;
  const Case cases[] = {
      {"a record of an unknown kind", "m", std::string("\x07", 1), true, "m"},
      {"a bucket record of the wrong size", "m", std::string("\x01\x00\x00\x02", 4), true, "m"},
      {"a chunk record that leads back into its own table", chunkKey, detail::ChunkRecord(table), true, endless},
      {"a value where a chunk record belongs", chunkKey, std::string("\x00v", 2), false, chunkKey + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string recordKey;
    detail::RecordKey(recordKey, table, c.key);
    RawStoreFile(path_, true).Change(recordKey, c.value);
    auto opened = Open(path_, 0644);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_TRUE(opened->View([&](Tx& tx) -> base::Status {
      auto b = tx.FindBucket("b");
      if (c.walkFails) {
        for (const bool forward : {true, false}) {
          auto cur = b->Cursor();
          std::size_t steps = 0;
          for (auto e = forward ? cur.First() : cur.Last(); e && steps < 1000000;
               e = forward ? cur.Next() : cur.Prev()) {
            ++steps;
          }
          EXPECT_LT(steps, 1000000u);
          EXPECT_TRUE(!cur.Check() && cur.Check().error().Is(ErrCorrupt)) << (forward ? "forward" : "backward");
        }
        const auto each = b->ForEach([](std::string_view, std::string_view) {});
        EXPECT_TRUE(!each && each.error().Is(ErrCorrupt));
      }
      auto cur = b->Cursor();
      EXPECT_FALSE(cur.Seek(c.seek));
      EXPECT_TRUE(!cur.Check() && cur.Check().error().Is(ErrCorrupt));
      return base::Ok();
    }));
    ASSERT_TRUE(opened->Close());
    RawStoreFile(path_, true).Change(recordKey, std::nullopt);
  }
}

}  // namespace
}  // namespace vorn::kv
