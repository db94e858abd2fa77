/*
 * Runs the fault log against real files, a logger and a fake peer. Free functions such as Open,
 * Add and Close act on one object shared by the process, which the fixture sets before each test
 * and clears afterwards. The usual path is Open, some Adds, Close, and then a second look at the
 * file, either raw through Dump or decoded through recent. Add also forwards each fault to the
 * peer and the logger, and that part does not depend on the store being open.
 */
#include "model/ng/ng.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fake_peer.hpp"
#include "helper/logger/vorn_logger.hpp"
#include "model/vornerr/vornerr.hpp"
#include "platform/kv/store.hpp"
#include "capture_output.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::ng {
namespace {

namespace fs = std::filesystem;
using vorn::testing::CaptureOutput;
using vorn::testing::CurrentUmask;
using vorn::testing::ModeOf;
using vorn::testing::ReadFile;
using vorn::testing::ScopedZone;
using vorn::ng::testing::ScopedPeer;
using vorn::testing::TempDir;

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, and nothing is padded: 5 March 2024 gives
  // 2024_3_5.
  return std::to_string(tm.tm_year + 1900) + "_" + std::to_string(tm.tm_mon + 1) + "_" + std::to_string(tm.tm_mday);
}

// Raw records of the store: bucket -> key -> value.
std::map<std::string, std::map<std::string, std::string>> Dump(const std::string& path) {
  // Both callers close the run's store first, then this opens the file a second time.
  std::map<std::string, std::map<std::string, std::string>> out;
  auto store = kv::Open(path, 0644);
  EXPECT_TRUE(store) << store.error().Text();
  if (!store) return out;
  auto s = store->View([&](kv::Tx& tx) {
    return tx.ForEach([&](std::string_view name, kv::Bucket& b) {
      // Names, keys and values arrive as views; they are copied into strings so the map can be
      // used after the store is closed.
      return b.ForEach([&](std::string_view k, std::string_view v) { out[std::string(name)][std::string(k)] = v; });
    });
  });
  EXPECT_TRUE(s);
  (void)store->Close();
  return out;
}

// Gives each test an active object that is made but not opened, so a test can choose to open it,
// replace it or leave it closed.
class FaultLog : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = New(root_);
    ASSERT_TRUE(object_);
    SetActive(object_);
  }
  // The active object belongs to the process, so it is cleared to keep one test's object from
  // reaching the next.
  void TearDown() override { SetActive(nullptr); }

  // Opt-in, because a logger changes what Add does: with one attached, faults are also printed.
  std::shared_ptr<logger::VornLogger> AttachLogger() {
    auto log = logger::New(std::chrono::hours(1), "boot", logs_.str(), {"boot"});
    EXPECT_TRUE(log);
    object_->SetLogger(log);
    return log;
  }
  // Returns the first .log file found at any depth, or an empty string when there is none.
  std::string LogText() const {
    for (const auto& e : fs::recursive_directory_iterator(logs_.path())) {
      if (e.path().extension() == ".log") return ReadFile(e.path());
    }
    return "";
  }

  TempDir tmp_;
  TempDir logs_;
  // Built from tmp_, so tmp_ has to be declared above it: members are initialised in order of
  // declaration. Several levels of this path do not exist yet, and New has to make them.
  std::string root_ = tmp_.str() + "/logs/host/ng/line1";
  std::shared_ptr<NGObject> object_;
};

TEST_F(FaultLog, NewMakesTheDayFolderAndAFreshCode) {
  // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(object_->Code(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << object_->Code();
  EXPECT_EQ(object_->Path(), root_ + "/" + Today() + "/" + object_->Code() + ".ng");
  EXPECT_TRUE(fs::is_directory(root_ + "/" + Today()));
  EXPECT_EQ(ModeOf(root_), 0755u & ~CurrentUmask());
  EXPECT_EQ(ModeOf(root_ + "/" + Today()), 0755u & ~CurrentUmask());
  EXPECT_FALSE(fs::exists(object_->Path()));  // not opened yet
  EXPECT_EQ(object_->Count(), 0);
  EXPECT_TRUE(std::regex_match(object_->Created(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << object_->Created();

  // Two runs on one day: two files side by side.
  auto second = New(root_);
  ASSERT_TRUE(second);
  EXPECT_NE(second->Code(), object_->Code());
  EXPECT_EQ(fs::path(second->Path()).parent_path(), fs::path(object_->Path()).parent_path());
  ASSERT_TRUE(object_->Open());
  ASSERT_TRUE(second->Open());
  EXPECT_TRUE(fs::exists(object_->Path()) && fs::exists(second->Path()));
  (void)second->Close();
}

// The fault-log folders are never open to every user, whatever the umask.
TEST_F(FaultLog, FoldersAreMadeForTheOwnerToWriteUnderAnyUmask) {
  const std::string root = tmp_.str() + "/other/ng/line2";
  // With a umask of 0 the mode asked for shows unchanged. Under the common 022 a request for 0777
  // would also end as 0755 and go unnoticed.
  const mode_t old = ::umask(0);
  auto made = New(root);
  ::umask(old);
  // Checked after the umask is restored, because a failing ASSERT leaves the test at once and the
  // umask applies to the whole process.
  ASSERT_TRUE(made);
  EXPECT_EQ(ModeOf(tmp_.str() + "/other"), 0755u);
  EXPECT_EQ(ModeOf(root), 0755u);
  EXPECT_EQ(ModeOf(root + "/" + Today()), 0755u);
}

// The day folder is named for the date where the server runs. Of two zones 26 hours apart at least
// one is on another date than UTC at any moment, so a folder named for the UTC date fails one of them.
TEST_F(FaultLog, DayFolderIsTheLocalDate) {
  // POSIX zone strings have the sign reversed: UTC-14 is 14 hours ahead and UTC+12 is 12 hours
  // behind. At 11:00 UTC the first is at 01:00 the next day and the second at 23:00 the day
  // before.
  for (const char* zone : {"UTC-14", "UTC+12"}) {
    SCOPED_TRACE(zone);
    ScopedZone tz(zone);
    auto object = New(root_);
    ASSERT_TRUE(object);
    EXPECT_EQ(fs::path(object->Path()).parent_path(), fs::path(root_) / Today());
  }
}

TEST_F(FaultLog, NewFailsWhenTheDayFolderCannotBeMade) {
  // A regular file stands where the root folder should be, so no folder can be made beneath it.
  // This fails for every user, which a permission bit would not.
  std::ofstream(tmp_.str() + "/file") << "x";
  EXPECT_FALSE(New(tmp_.str() + "/file"));
}

TEST_F(FaultLog, RecordsAreNumberedAcrossTheStore) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Add("NG_PACKAGE", 1010, "pkg1", "load failed"));
  ASSERT_TRUE(Add("NG_SERVER", NG_TYPE_RUN, "SYSTEM", "<line1> & \"x\""));
  ASSERT_TRUE(Add("NG_PACKAGE", NG_TYPE_LOAD_OBJECT, "pkg2", "second"));
  EXPECT_EQ(object_->Count(), 3);
  ASSERT_TRUE(Close());

  const auto raw = Dump(object_->Path());
  // One counter serves all buckets: NG_PACKAGE holds 0 and 2, NG_SERVER holds 1. The keys need
  // their length spelled out because they contain NULs.
  const std::map<std::string, std::map<std::string, std::string>> want = {
      {"NG_PACKAGE",
       {{std::string("\0\0\0\0", 4), R"({"category":"NG_PACKAGE","type":1010,"group":"pkg1","message":"load failed"})"},
        {std::string("\2\0\0\0", 4), R"({"category":"NG_PACKAGE","type":1007,"group":"pkg2","message":"second"})"}}},
      {"NG_SERVER",
       {{std::string("\1\0\0\0", 4),
         R"({"category":"NG_SERVER","type":1011,"group":"SYSTEM","message":"\u003cline1\u003e \u0026 \"x\""})"}}},
  };
  EXPECT_EQ(raw, want);
}

TEST_F(FaultLog, ConcurrentAddsGetDistinctNumbers) {
  ASSERT_TRUE(Open());
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) (void)Add(t % 2 ? "NG_PACKAGE" : "NG_SERVER", 1000, "g", std::to_string(i));
    });
  }
  // Destroying a jthread joins it, so all 8 x 25 adds are finished before the count is read.
  threads.clear();
  EXPECT_EQ(object_->Count(), 200);
  ASSERT_TRUE(Close());
  std::set<std::string> keys;
  for (const auto& [bucket, records] : Dump(object_->Path())) {
    for (const auto& [key, value] : records) keys.insert(key);
  }
  // The set spans both buckets, so a number given out twice, even in different buckets, would
  // leave fewer than 200 keys.
  EXPECT_EQ(keys.size(), 200u);
  EXPECT_TRUE(keys.count(RecordKey(0)) && keys.count(RecordKey(199)));
}

TEST_F(FaultLog, AddLogsPrintsAndReachesThePeerFirst) {
  ScopedPeer peer;
  AttachLogger();
  ASSERT_TRUE(Open());
  base::Status added;
  const std::string printed = CaptureOutput([&] { added = Add("NG_PACKAGE", 1010, "pkg1", "load failed"); });
  ASSERT_TRUE(added);
  EXPECT_EQ(printed, "[ERROR][NG_PACKAGE][1010] load failed\n");
  // The peer gets the level and the message only, without category or code.
  EXPECT_EQ(peer->Lines(), std::vector<std::string>{"error@load failed"});
  const std::string log = LogText();
  EXPECT_NE(log.find(R"("level":"error")"), std::string::npos) << log;
  // The log line has two message keys, the first one empty, so it is matched as text; a JSON
  // parser may keep only one of them.
  EXPECT_NE(log.find(R"("message":"","message":"load failed","category":"NG_PACKAGE","code":1010})"),
            std::string::npos)
      << log;
  ASSERT_TRUE(Close());
}

// The same Add that prints with a logger attached succeeds silently without one.
TEST_F(FaultLog, WithoutALoggerNothingIsPrinted) {
  ASSERT_TRUE(Open());
  base::Status added;
  const std::string printed = CaptureOutput([&] { added = Add("NG_PACKAGE", 1010, "pkg1", "quiet"); });
  ASSERT_TRUE(added);
  EXPECT_EQ(printed, "");
  ASSERT_TRUE(Close());
}

TEST_F(FaultLog, AddAfterCloseStillReachesPeerAndLog) {
  ScopedPeer peer;
  AttachLogger();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Close());
  base::Status s;
  const std::string printed = CaptureOutput([&] { s = Add("NG_SERVER", NG_TYPE_RUN, "SYSTEM", "late"); });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kv::ErrDatabaseNotOpen)) << s.error().Text();
  // A record the store refused does not use up a number. The returned status speaks of the store
  // alone, since the peer and the log below did get the fault.
  EXPECT_EQ(object_->Count(), 0);
  EXPECT_EQ(peer->Lines(), std::vector<std::string>{"error@late"});
  EXPECT_NE(LogText().find(R"("message":"late","category":"NG_SERVER","code":1011)"), std::string::npos);
  EXPECT_EQ(printed, "[ERROR][NG_SERVER][1011] late\n");
}

TEST_F(FaultLog, WithoutAnObjectEveryOperationSaysSoAndAddStillForwards) {
  SetActive(nullptr);
  ScopedPeer peer;
  // The three calls run in this order while the list is built, before the loop starts. Only Add
  // sends a line, so the peer ends up with exactly one.
  for (auto s : {Open(), Print(), Add("NG_PACKAGE", 1, "g", "nobody")}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "NGObject is null");
    EXPECT_TRUE(s.error().Is(vornerr::ErrNull::kIdentity));
  }
  // Unlike the other operations, Close with no object counts as success.
  EXPECT_TRUE(Close());
  auto list = recent{""}.Load();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(), "NGObject is null");
  EXPECT_EQ(peer->Lines(), std::vector<std::string>{"error@nobody"});
}

TEST_F(FaultLog, PrintShowsTheStoredRecordsOfTheNgBuckets) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Add("NG_SERVER", NG_TYPE_RUN, "SYSTEM", "a"));
  ASSERT_TRUE(Add("NG_PACKAGE", 1010, "pkg1", "b"));
  // Stored like the others, but Print shows only the NG_ buckets used here.
  ASSERT_TRUE(Add("OTHER", 1000, "x", "not printed"));
  base::Status listed;
  const std::string printed = CaptureOutput([&] { listed = Print(); });
  ASSERT_TRUE(listed);
  // The second bracket is the record number, not the type code that Add prints there. Output goes
  // bucket by bucket, so record 1 comes before record 0.
  EXPECT_EQ(printed,
            "[ERROR][NG_PACKAGE][1] {\"category\":\"NG_PACKAGE\",\"type\":1010,\"group\":\"pkg1\",\"message\":\"b\"}\n"
            "[ERROR][NG_SERVER][0] {\"category\":\"NG_SERVER\",\"type\":1011,\"group\":\"SYSTEM\",\"message\":\"a\"}\n");
  ASSERT_TRUE(Close());
  base::Status s;
  EXPECT_EQ(CaptureOutput([&] { s = Print(); }), "");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kv::ErrDatabaseNotOpen));
}

TEST_F(FaultLog, LoadReadsEveryRecordAndSkipsOnlyBadOnes) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Add("NG_PACKAGE", 1010, "pkg1", "first"));
  ASSERT_TRUE(Add("NG_PACKAGE", 1007, "pkg2", "second"));
  ASSERT_TRUE(Add("NG_SERVER", 1011, "SYSTEM", "third"));
  ASSERT_TRUE(Add("NG_PACKAGE", 1006, "pkg3", "fourth"));
  ASSERT_TRUE(Close());
  {
    // Damage the second record and add records that are not faults.
    auto store = kv::Open(object_->Path(), 0644);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Update([](kv::Tx& tx) -> base::Status {
      auto b = tx.FindBucket("NG_PACKAGE");
      if (!b) return base::Fail("no bucket");
      // Three kinds of damage follow: a value that is not JSON in place of the second record, a
      // key that is not four bytes long, and valid JSON whose type is not a number.
      if (auto s = b->Put(RecordKey(1), "{not json"); !s) return s;
      if (auto s = b->Put("short", "{}"); !s) return s;
      return b->Put(RecordKey(9), R"({"type":"text"})");
    }));
    (void)store->Close();
  }
  auto list = recent{object_->Path()}.Load();
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::pair<std::int64_t, std::string>> got;
  list->ForEach([&](const std::string& category, const Item& item) { got.emplace_back(item.key, category + ":" + item.MESSAGE); });
  // Order is by bucket and then by key, so 3 comes before 2. Numbers come from the stored keys,
  // and the gap left by the bad record 1 stays.
  const std::vector<std::pair<std::int64_t, std::string>> want = {
      {0, "NG_PACKAGE:first"}, {3, "NG_PACKAGE:fourth"}, {2, "NG_SERVER:third"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(list->Filter("group=pkg3").JsonText(),
            R"([{"category":"NG_PACKAGE","group":"pkg3","type":"NG_TYPE_CREATE","message":"fourth"}])");
}

TEST_F(FaultLog, LoadWhileTheRunsStoreIsOpenLeavesItOpen) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Add("NG_PACKAGE", 1010, "pkg1", "first"));
  auto list = recent{object_->Path()}.Load();
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(list->Items.at("NG_PACKAGE").size(), 1u);
  // Proves that closing the reader's view of the file did not close the run's own store.
  EXPECT_TRUE(Add("NG_PACKAGE", 1010, "pkg1", "second"));
  ASSERT_TRUE(Close());
}

TEST_F(FaultLog, CorruptStoreIsAClearError) {
  fs::create_directories(fs::path(object_->Path()).parent_path());
  // Large enough to be read as a file with content, but with nothing in it that a store would have
  // written.
  std::ofstream(object_->Path()) << std::string(8192, 'x');
  auto opened = Open();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(kv::ErrNotStore)) << opened.error().Text();
  auto list = recent{object_->Path()}.Load();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(kv::ErrNotStore)) << list.error().Text();
  // The failed Open leaves the object without a store, so adding fails as well.
  auto added = Add("NG_PACKAGE", 1, "g", "m");
  EXPECT_FALSE(added);
}

}  // namespace
}  // namespace vorn::ng
