/*
 * Runs transactions against stores in temporary directories and checks what remains of them:
 * nested buckets, error kinds, rollback, sequence numbers and the growth of the map. The fixture
 * opens a new store for each of its cases, which change it in Update and often read it back in a
 * later transaction, so that they see what was committed. The callback decides the outcome: an ok
 * status commits, while an error or an exception rolls back. The tests outside the fixture open
 * their own stores, as they set the minimum map size before the open, measure the heap or lower
 * the address space limit in a child process.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/kv/env.hpp"
#include "platform/kv/store.hpp"
#include "temp_dir.hpp"

namespace vorn::kv {
namespace {

using vorn::testing::TempDir;

// Drops the bucket and keeps the outcome, so that calls returning a bucket can stand in one table
// with calls returning a status, or end an Update callback.
base::Status AsStatus(const base::Result<Bucket>& r) {
  if (!r) return base::Fail(r.error());
  return base::Ok();
}

class TxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Open((dir_ / "t.pd").string(), 0644);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = *s;
  }

  // Every value of the store as "a/b/key=value" lines, nested buckets as "a/b/", in walk order.
  std::vector<std::string> Dump() {
    // Filled from inside the View callback, with keys and values copied into strings of its own,
    // so the lines outlive the transaction they were read in.
    std::vector<std::string> out;
    // A std::function, because the lambda calls itself by name for nested buckets. The prefix
    // carries the path so far: key "at" under "a/b/" gives "a/b/at=...".
    std::function<void(const Bucket&, const std::string&)> walk = [&](const Bucket& b, const std::string& prefix) {
      auto c = b.Cursor();
      for (auto e = c.First(); e; e = c.Next()) {
        if (e->bucket) {
          // The bucket's own line comes before its contents, so an empty bucket still shows up.
          // The nested walk has a cursor of its own and leaves this one where it stands.
          out.push_back(prefix + std::string(e->key) + "/");
          walk(*c.CurrentBucket(), prefix + std::string(e->key) + "/");
        } else {
          out.push_back(prefix + std::string(e->key) + "=" + std::string(e->value));
        }
      }
      // The loop ends as soon as the cursor yields no entry, so the cursor's own verdict is asked
      // as well before the walk counts as complete.
      EXPECT_TRUE(c.Check());
    };
    EXPECT_TRUE(store_.View([&](Tx& tx) -> base::Status {
      return tx.ForEach([&](std::string_view name, Bucket& b) {
        out.push_back(std::string(name) + "/");
        walk(b, std::string(name) + "/");
      });
    }));
    return out;
  }

  // Declared before the store on purpose: members are destroyed in reverse order, so the store
  // handle goes before the directory that holds its file.
  TempDir dir_;
  Store store_;
};

TEST_F(TxTest, NestedBucketsRoundTrip) {
  ASSERT_TRUE(store_.Update([](Tx& tx) -> base::Status {
    auto top = tx.CreateBucket("\\app\\enum");
    if (!top) return base::Fail(top.error());
    if (auto s = top->Put("rovadize", "Idle:0 Run:1 Running:2 Completed:3"); !s) return s;
    auto deep = top->CreateBucket("one");
    if (!deep) return base::Fail(deep.error());
    // `b` steps down one level per round, giving one/two/three/four, while `deep` stays on "one"
    // for the check at the end.
    Bucket b = *deep;
    for (const char* name : {"two", "three", "four"}) {
      auto next = b.CreateBucket(name);
      if (!next) return base::Fail(next.error());
      if (auto s = next->Put("at", name); !s) return s;
      b = *next;
    }
    // The refused empty key is turned into an ok status. Returning the error itself would roll
    // back all the buckets just made.
    return deep->Put("", "x").error().Is(ErrKeyRequired) ? base::Ok() : base::Fail("empty key accepted");
  }));
  // Entries come in key order with a bucket's contents directly after its line: "one" and
  // everything below it precede "rovadize", and "at" precedes "three" and "four".
  EXPECT_EQ(Dump(), (std::vector<std::string>{
                        "\\app\\enum/", "\\app\\enum/one/", "\\app\\enum/one/two/", "\\app\\enum/one/two/at=two",
                        "\\app\\enum/one/two/three/", "\\app\\enum/one/two/three/at=three",
                        "\\app\\enum/one/two/three/four/", "\\app\\enum/one/two/three/four/at=four",
                        "\\app\\enum/rovadize=Idle:0 Run:1 Running:2 Completed:3"}));

  // Deleting a bucket removes everything below it; a bucket made again under the name is empty.
  ASSERT_TRUE(store_.Update([](Tx& tx) -> base::Status {
    auto top = tx.FindBucket("\\app\\enum");
    if (auto s = top->DeleteBucket("one"); !s) return s;
    auto again = top->CreateBucket("one");
    if (!again) return base::Fail(again.error());
    // Finding "two" here would mean that the new bucket had picked up records of the deleted one
    // of the same name.
    EXPECT_FALSE(again->FindBucket("two"));
    return base::Ok();
  }));
  EXPECT_EQ(Dump(), (std::vector<std::string>{"\\app\\enum/", "\\app\\enum/one/",
                                              "\\app\\enum/rovadize=Idle:0 Run:1 Running:2 Completed:3"}));
}

TEST_F(TxTest, BucketAndValueErrors) {
  ASSERT_TRUE(store_.Update([](Tx& tx) -> base::Status {
    auto b = tx.CreateBucket("b");
    if (!b) return base::Fail(b.error());
    if (auto s = b->Put("value", "v"); !s) return s;
    if (auto n = b->CreateBucket("nested"); !n) return base::Fail(n.error());

    struct Case {
      const char* what;
      base::Status got;
      const base::ErrorIdentity& want;
    };
    // 32769 is 2^15 + 1 bytes, a length that must be refused both as a key and as a bucket name.
    const std::string tooLong(32769, 'k');
    // The calls run while the list is built, from top to bottom and in the same transaction. They
    // depend on "b", "value" and "nested" made above, and a call that wrongly succeeded could
    // change what later rows meet.
    const std::vector<Case> cases = {
        {"top bucket twice", AsStatus(tx.CreateBucket("b")), ErrBucketExists},
        {"empty bucket name", AsStatus(tx.CreateBucket("")), ErrBucketNameRequired},
        {"delete missing bucket", tx.DeleteBucket("none"), ErrBucketNotFound},
        {"nested twice", AsStatus(b->CreateBucket("nested")), ErrBucketExists},
        {"bucket over value", AsStatus(b->CreateBucket("value")), ErrIncompatibleValue},
        {"if-not-exists over value", AsStatus(b->CreateBucketIfNotExists("value")),
         ErrIncompatibleValue},
        {"value over bucket", b->Put("nested", "x"), ErrIncompatibleValue},
        {"delete bucket as value", b->Delete("nested"), ErrIncompatibleValue},
        {"delete value as bucket", b->DeleteBucket("value"), ErrIncompatibleValue},
        {"empty key", b->Put("", "x"), ErrKeyRequired},
        {"long key", b->Put(tooLong, "x"), ErrKeyTooLarge},
        {"long bucket name", AsStatus(b->CreateBucket(tooLong)), ErrKeyTooLarge},
    };
    for (const auto& c : cases) {
      EXPECT_FALSE(c.got) << c.what;
      // The error is read only when there is one; a call that succeeded has already been reported
      // by the line above.
      if (!c.got) {
        EXPECT_TRUE(c.got.error().Is(c.want)) << c.what << ": " << c.got.error().Text();
      }
    }
    // Reading with the wrong kind of access finds nothing: a bucket has no value, and a value is
    // no bucket. The writes in the table report the mismatch as an error instead.
    EXPECT_FALSE(b->Get("nested"));
    EXPECT_FALSE(b->FindBucket("value"));
    // Deleting an absent key succeeds, unlike deleting a missing bucket, which the table expects
    // to fail.
    EXPECT_TRUE(b->Delete("absent"));
    EXPECT_TRUE(b->CreateBucketIfNotExists("nested"));
    // One key, "value", and one bucket, "nested": the refused calls left no trace, and a nested
    // bucket does not count as a key.
    EXPECT_EQ(b->Stats().keys, 1u);
    EXPECT_EQ(b->Stats().buckets, 1u);
    // A failed change leaves the transaction usable.
    return b->Put("after", "ok");
  }));
  EXPECT_EQ(Dump(), (std::vector<std::string>{"b/", "b/after=ok", "b/nested/", "b/value=v"}));

  const auto texts = std::vector<std::pair<const base::ErrorIdentity*, std::string>>{
      {&ErrTimeout, "timeout"},
      {&ErrBucketNotFound, "bucket not found"},
      {&ErrBucketExists, "bucket already exists"},
      {&ErrKeyRequired, "key required"},
      {&ErrKeyTooLarge, "key too large"},
      {&ErrDatabaseNotOpen, "database not open"},
  };
  for (const auto& [id, text] : texts) EXPECT_EQ(base::Error(*id).Text(), text);
}

TEST_F(TxTest, ViewIsReadOnly) {
  // The bucket is committed first so that the view has one to find; the calls on `b` below need
  // it.
  ASSERT_TRUE(store_.Update([](Tx& tx) { return AsStatus(tx.CreateBucket("b")); }));
  ASSERT_TRUE(store_.View([](Tx& tx) -> base::Status {
    EXPECT_TRUE(tx.CreateBucket("c").error().Is(ErrTxNotWritable));
    EXPECT_TRUE(tx.DeleteBucket("b").error().Is(ErrTxNotWritable));
    auto b = tx.FindBucket("b");
    EXPECT_TRUE(b->Put("k", "v").error().Is(ErrTxNotWritable));
    // "k" does not exist, and deleting an absent key is no error in an update. The refusal
    // therefore shows that writability is checked before the key is looked up.
    EXPECT_TRUE(b->Delete("k").error().Is(ErrTxNotWritable));
    EXPECT_TRUE(b->NextSequence().error().Is(ErrTxNotWritable));
    return base::Ok();
  }));
}

TEST_F(TxTest, RollbackOnErrorAndException) {
  ASSERT_TRUE(store_.Update([](Tx& tx) -> base::Status {
    auto b = tx.CreateBucket("b");
    return b ? b->Put("kept", "1") : base::Fail(b.error());
  }));
  // Makes three kinds of change before failing: a new value, a removed value and a new bucket. The
  // dump below must show none of them.
  auto failed = store_.Update([](Tx& tx) -> base::Status {
    auto b = tx.FindBucket("b");
    if (auto s = b->Put("lost", "2"); !s) return s;
    if (auto s = b->Delete("kept"); !s) return s;
    if (auto c = tx.CreateBucket("c"); !c) return base::Fail(c.error());
    return base::Fail("[LINE:3] NOT ALLOW DUPLICATED : S1F1");
  });
  ASSERT_FALSE(failed);
  // The callback's own error comes back from Update word for word, with nothing put in front of
  // it.
  EXPECT_EQ(failed.error().Text(), "[LINE:3] NOT ALLOW DUPLICATED : S1F1");
  // The exception must reach the caller unchanged, and the value put before the throw must be
  // rolled back on the way.
  EXPECT_THROW(store_.Update([](Tx& tx) -> base::Status {
    (void)tx.FindBucket("b")->Put("thrown", "3");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(Dump(), (std::vector<std::string>{"b/", "b/kept=1"}));
  // The store stays usable after both.
  EXPECT_TRUE(store_.Update([](Tx& tx) { return tx.FindBucket("b")->Put("next", "4"); }));
}

TEST_F(TxTest, SequencesPerBucketSurviveCommitsAndRollBackWithTheTransaction) {
  std::vector<std::uint64_t> got;
  // Takes the next number of the bucket `name` inside "Users" in a transaction of its own. With
  // `fail` set the transaction is rolled back after the number was drawn.
  auto take = [&](std::string_view name, bool fail) {
    return store_.Update([&](Tx& tx) -> base::Status {
      auto b = tx.CreateBucketIfNotExists("Users");
      if (!b) return base::Fail(b.error());
      auto nested = b->CreateBucketIfNotExists(name);
      if (!nested) return base::Fail(nested.error());
      auto n = nested->NextSequence();
      if (!n) return base::Fail(n.error());
      // Recorded outside the store, so a number drawn in a rolled-back transaction stays in the
      // list.
      got.push_back(*n);
      return fail ? base::Fail("no") : base::Ok();
    });
  };
  ASSERT_TRUE(take("a", false));
  ASSERT_TRUE(take("a", false));
  ASSERT_FALSE(take("a", true));
  ASSERT_TRUE(take("a", false));
  ASSERT_TRUE(take("b", false));
  // "a" draws 1 and 2, then 3 in the failed transaction. The rollback gives 3 back, so the next
  // call draws it again; "b" counts for itself and starts at 1.
  EXPECT_EQ(got, (std::vector<std::uint64_t>{1, 2, 3, 3, 1}));
  // Several calls in one transaction count on.
  ASSERT_TRUE(store_.Update([&](Tx& tx) -> base::Status {
    auto b = tx.FindBucket("Users");
    // "Users" has not drawn a number yet, so it starts at 1 whatever its nested buckets have used.
    EXPECT_EQ(*b->NextSequence(), 1u);
    EXPECT_EQ(*b->NextSequence(), 2u);
    return base::Ok();
  }));
}

TEST_F(TxTest, TransactionsThatWouldWaitForThemselvesAreRefused) {
  // A second handle on the same file. The refusals below must hold across handles, since both
  // share one environment.
  auto other = Open(store_.Path(), 0644);
  ASSERT_TRUE(other);
  ASSERT_TRUE(store_.Update([&](Tx&) -> base::Status {
    EXPECT_TRUE(store_.Update([](Tx&) { return base::Ok(); }).error().Is(ErrTxInProgress));
    // Even a view is refused inside an update on the same thread, and so is closing the store.
    EXPECT_TRUE(other->View([](Tx&) { return base::Ok(); }).error().Is(ErrTxInProgress));
    EXPECT_TRUE(store_.Close().error().Is(ErrTxInProgress));
    return base::Ok();
  }));
  // Inside a view the rule is looser: another view may start, but an update may not.
  ASSERT_TRUE(store_.View([&](Tx&) -> base::Status {
    EXPECT_TRUE(other->View([](Tx&) { return base::Ok(); }));  // views nest
    EXPECT_TRUE(other->Update([](Tx&) { return base::Ok(); }).error().Is(ErrTxInProgress));
    return base::Ok();
  }));
}

TEST_F(TxTest, ValuesCopiedFromTheStoreItself) {
  ASSERT_TRUE(store_.Update([](Tx& tx) -> base::Status {
    auto b = tx.CreateBucket("b");
    if (!b) return base::Fail(b.error());
    if (auto s = b->Put("src", std::string(3000, 's')); !s) return s;
    // Makes a chain: copy0 from src, copy1 from copy0, up to copy199 from copy198. A copy damaged
    // on the way is handed on to the end, so checking copy199 covers the whole chain.
    for (int i = 0; i < 200; ++i) {
      auto v = b->Get(i == 0 ? "src" : "copy" + std::to_string(i - 1));
      // What Get returned goes straight into Put, with no string in between. Put must therefore
      // cope with a source that lies in the store's own pages while it changes them.
      if (auto s = b->Put("copy" + std::to_string(i), *v); !s) return s;
    }
    return base::Ok();
  }));
  ASSERT_TRUE(store_.View([](Tx& tx) -> base::Status {
    EXPECT_EQ(*tx.FindBucket("b")->Get("copy199"), std::string(3000, 's'));
    return base::Ok();
  }));
}

TEST_F(TxTest, ValuesHeldInStringsReplaceEarlierOnesOfEverySize) {
  // Small values live in the record's page, large ones in pages of their own; each replaces the last,
  // inside one transaction and from one transaction to the next.
  const std::size_t sizes[] = {10, 5000, 3, 200000, 0, 70000, 4000};
  ASSERT_TRUE(store_.Update([](Tx& tx) { return AsStatus(tx.CreateBucket("b")); }));
  for (const bool oneTransaction : {true, false}) {
    SCOPED_TRACE(oneTransaction ? "one transaction" : "a transaction each");
    const auto putAndCheck = [](Tx& tx, std::size_t size) -> base::Status {
      // The letter depends on the size, so a leftover of the previous value shows: 10 gives 'k',
      // 5000 gives 'i' (5000 % 26 = 8), 3 gives 'd'.
      const std::string value(size, static_cast<char>('a' + size % 26));
      auto b = tx.FindBucket("b");
      if (auto s = b->Put("k", value); !s) return s;
      // Read back before the commit, so the transaction must see its own write. Size 0 must come
      // back as an empty value, not as no value.
      EXPECT_EQ(b->Get("k"), std::optional<std::string_view>(value)) << size;
      return base::Ok();
    };
    if (oneTransaction) {
      ASSERT_TRUE(store_.Update([&](Tx& tx) -> base::Status {
        for (std::size_t size : sizes) {
          if (auto s = putAndCheck(tx, size); !s) return s;
        }
        return base::Ok();
      }));
    } else {
      for (std::size_t size : sizes) ASSERT_TRUE(store_.Update([&](Tx& tx) { return putAndCheck(tx, size); }));
    }
    // Only the last size is left: 4000 bytes of 'w', as 4000 % 26 = 22. The second round starts on
    // top of that value.
    EXPECT_EQ(Dump(), std::vector<std::string>({"b/", "b/k=" + std::string(4000, static_cast<char>('a' + 4000 % 26))}));
  }
}

TEST_F(TxTest, ManyBucketsKeepTheirOwnKeys) {
  // Enough buckets for table numbers of one and of two bytes, past 0x200, so that a number's bytes
  // in the wrong order would put a table's records among another's.
  ASSERT_TRUE(store_.Update([](Tx& tx) -> base::Status {
    for (int i = 0; i < 600; ++i) {
      // Padded to three digits so that name order equals number order, b000 to b599; the counter
      // in the view below relies on it.
      auto b = tx.CreateBucket(fmt::format("b{:03d}", i));
      if (!b) return base::Fail(b.error());
      for (const char* k : {"first", "last"}) {
        if (auto s = b->Put(k, std::to_string(i)); !s) return s;
      }
    }
    return base::Ok();
  }));
  ASSERT_TRUE(store_.View([](Tx& tx) -> base::Status {
    int i = 0;
    EXPECT_TRUE(tx.ForEach([&](std::string_view name, Bucket& b) {
      EXPECT_EQ(name, fmt::format("b{:03d}", i));
      auto c = b.Cursor();
      EXPECT_EQ(c.First()->key, "first");
      EXPECT_EQ(c.Next()->key, "last");
      // The cursor must stop at the end of its own bucket instead of running on into the records
      // of the next one; Prev below checks the same at the front.
      EXPECT_FALSE(c.Next());
      // Last is called on a cursor that has already run off the end, and must place it anew.
      const auto last = c.Last();
      ASSERT_TRUE(last) << name;
      EXPECT_EQ(last->value, std::to_string(i));
      EXPECT_EQ(c.Prev()->key, "first");
      EXPECT_FALSE(c.Prev());
      ++i;
    }));
    // Catches a walk that ended early, which the checks inside the callback cannot notice.
    EXPECT_EQ(i, 600);
    return base::Ok();
  }));
}

TEST(TxGrowth, LargeUpdatesGrowTheMapAndRunAgain) {
  TempDir dir;
  // The small minimum of 1 MiB has to be in force when the store is opened. It goes back to 1 GiB
  // right after, so later opens in this process do not inherit it.
  detail::SetMinimumMapSize(std::uint64_t{1} << 20);
  auto store = Open((dir / "big.pd").string(), 0644);
  detail::SetMinimumMapSize(std::uint64_t{1} << 30);
  ASSERT_TRUE(store);
  const auto before = store->Stats()->mapSize;
  int runs = 0;
  const std::string value(4096, 'v');
  ASSERT_TRUE(store->Update([&](Tx& tx) -> base::Status {
    // Counts how often the callback runs. An update that outgrows the map is started over, so a
    // callback can have its outside effects more than once.
    ++runs;
    // Fails with "bucket already exists" if anything of an earlier run were still there, so each
    // run has to begin from the last commit.
    auto b = tx.CreateBucket("files");
    if (!b) return base::Fail(b.error());
    // About 8 MB of values against a map of 1 MiB. Even with the failed puts ignored here, the
    // update must not commit a part of them.
    for (int i = 0; i < 2000; ++i) (void)b->Put("f" + std::to_string(i), value);  // errors ignored
    return b->Put("whole", std::string(3 << 20, 'w'));
  }));
  EXPECT_GT(runs, 1);
  EXPECT_GT(store->Stats()->mapSize, before);
  ASSERT_TRUE(store->View([&](Tx& tx) -> base::Status {
    auto b = tx.FindBucket("files");
    // 2000 files and "whole". A smaller number would mean that puts lost for want of room had been
    // committed as if complete.
    EXPECT_EQ(b->Stats().keys, 2001u);
    EXPECT_EQ(b->Get("whole")->size(), std::size_t{3} << 20);
    return base::Ok();
  }));
}

// Heap bytes in use, small blocks and mapped ones.
std::size_t HeapInUse() {
  // Large blocks that malloc maps on their own are counted in hblkhd and not in uordblks, so both
  // are needed to see a value of many megabytes.
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(TxMemory, AValueHeldInAStringGoesIntoItsRecordWithoutAStagingCopy) {
  // A whole file pushed is one value: the store's own pages of the transaction hold it once, and
  // nothing else should (a second copy of a file of a gigabyte was a gigabyte more at the peak).
  TempDir dir;
  auto store = Open((dir / "mem.pd").string(), 0644);
  ASSERT_TRUE(store);
  const std::size_t size = std::size_t{64} << 20;
  const std::string value(size, 'v');
  std::size_t grown = 0;
  ASSERT_TRUE(store->Update([&](Tx& tx) -> base::Status {
    auto b = tx.CreateBucket("files");
    if (!b) return base::Fail(b.error());
    // Taken after the bucket exists and the value is built, so that the difference covers the put
    // alone.
    const std::size_t before = HeapInUse();
    if (auto s = b->Put("whole", value); !s) return s;
    // The counts are unsigned; taking the smaller one off keeps a shrunken heap at 0 instead of
    // wrapping to a huge number.
    grown = HeapInUse() - std::min(before, HeapInUse());
    return base::Ok();
  }));
  // Growth below the value's own size means the pages are not visible in these counts, and the
  // limit below would then hold without proving anything.
  if (grown < size) GTEST_SKIP() << "the allocator's counts do not show the transaction's pages";
  // The limit is 96 MiB for a value of 64 MiB: one copy with its overhead fits, two copies at 128
  // MiB do not.
  EXPECT_LT(grown, size + size / 2) << "heap grown by " << grown << " bytes for a value of " << size;
  ASSERT_TRUE(store->View([&](Tx& tx) -> base::Status {
    EXPECT_EQ(tx.FindBucket("files")->Get("whole"), std::optional<std::string_view>(value));
    return base::Ok();
  }));
}

// The address space of the process that a growing map may add, in bytes: the limit is set this far
// above what the process already maps.
rlim_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The name with its colon is 7 characters long. The number after it is in kB, and stoull skips
    // the blanks before it and stops at the unit: "VmSize:    2048 kB" gives 2097152.
    if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  }
  return 0;
}

// An update that grows the map while the process may map only `room` more bytes. A map that cannot
// grow (the address space is used up) fails the update with the system's reason; the store stays as
// the last commit left it and takes updates again once there is room. A growth that fits goes
// through under the limit. Run in a child process of its own; "" when it held, else what failed.
std::string UpdateUnderAnAddressSpaceLimit(std::size_t room, bool fits) {
  TempDir dir;
  // A map of 16 MiB, 14 MiB of it in use; the update brings 3 MiB more, so the map grows to 32 MiB:
  // 16 MiB more once the old map is given back.
  detail::SetMinimumMapSize(std::uint64_t{16} << 20);
  auto store = Open((dir / "full.pd").string(), 0644);
  if (!store) return "open";
  if (!store->Update([](Tx& tx) -> base::Status {
        auto b = tx.CreateBucket("files");
        if (!b) return base::Fail(b.error());
        if (auto st = b->Put("filler", std::string(std::size_t{14} << 20, 'f')); !st) return st;
        return b->Put("kept", "earlier");
      })) {
    return "first update";
  }
  // Built before the limit is lowered, so that its 3 MiB are part of the space in use and do not
  // eat into `room`.
  const std::string value(std::size_t{3} << 20, 'b');
  const auto big = [&value](Tx& tx) -> base::Status {
    auto b = tx.FindBucket("files");
    if (!b) return base::Fail("no bucket");
    return b->Put("big", value);
  };
  rlimit saved{};
  ::getrlimit(RLIMIT_AS, &saved);
  // Only the soft limit is changed. The hard one stays, which lets the process raise the limit
  // again afterwards.
  rlimit lowered = saved;
  lowered.rlim_cur = AddressSpaceInUse() + room;
  ::setrlimit(RLIMIT_AS, &lowered);
  auto limited = store->Update(big);
  ::setrlimit(RLIMIT_AS, &saved);
  if (fits) {
    if (!limited) return "a growth that fits was refused: " + limited.error().Text();
  } else {
    if (limited) return "the update went through although the map could not grow";
    const std::string& text = limited.error().Text();
    // Both parts are required: the step that failed, "resize ", and the system's text for it. Any
    // other text is returned as the description of what went wrong.
    if (!text.starts_with("resize ") || text.find("Cannot allocate memory") == std::string::npos) return text;
  }
  std::string kept;
  bool hasBig = false;
  // Runs with the old limit back in place, so the checks do not themselves fail for lack of
  // address space.
  if (!store->View([&](Tx& tx) -> base::Status {
        auto b = tx.FindBucket("files");
        if (!b) return base::Fail("no bucket");
        if (auto v = b->Get("kept")) kept.assign(*v);
        hasBig = b->Get("big").has_value();
        return base::Ok();
      }) ||
      kept != "earlier") {
    return "the earlier data is gone";
  }
  if (hasBig != fits) return fits ? "the value is missing" : "the refused value is there";
  // The same update once more. After a refusal the map has to grow now, which shows that the
  // failed growth left the store usable; after a success it replaces the value.
  if (!store->Update(big)) return "no update once there is room again";
  return "";
}

TEST(TxGrowthDeathTest, AnUpdateUnderAnAddressSpaceLimitGrowsTheMapOnlyWhenItFits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the case leaves";
#endif
  // In this style the child runs the test program afresh instead of going on from a fork, so what
  // it maps does not depend on earlier tests, and the lowered limit stays out of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::size_t room;
    bool fits;
  };
  // The growth needs 16 MiB: 5 MiB is too little, while 26 MiB is enough for it but below the 32
  // MiB of a whole second map.
  const Case cases[] = {
      // The map's growth by 16 MiB does not fit.
      {"no room for the growth", std::size_t{5} << 20, false},
      // The growth and the copies fit, though the whole new map beside the old one would not.
      {"room for the growth", std::size_t{26} << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The child reports through its exit code, 0 for an empty text and 2 otherwise, and prints the
    // text to stderr so that a failure shows its reason.
    EXPECT_EXIT(
        {
          const std::string failed = UpdateUnderAnAddressSpaceLimit(c.room, c.fits);
          std::fprintf(stderr, "%s\n", failed.c_str());
          std::_Exit(failed.empty() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vorn::kv
