/*
 * Checks that an exception thrown in a guarded call or a started task is caught and reported, with
 * its text and the place of the call, while the process goes on. The fixture installs a handler
 * that gathers reports and removes it after each test. That handler is shared by the whole
 * process, so a test that sets one has to reset it. The remaining tests cover thread names, the
 * default output and handlers that throw.
 */
#include "base/recovery.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture_output.hpp"

namespace vorn::base {
namespace {

// Holds copies, because the handler gets string views whose text need not outlive the call.
struct Report {
  std::string what, file, func;
  int line = 0;
};

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRecoveryHandler([this](std::string_view what, std::string_view file, int line, std::string_view func) {
      // Reports can come from task threads, so the list is guarded here and when it is read.
      std::lock_guard lock(mutex_);
      reports_.push_back({std::string(what), std::string(file), std::string(func), line});
    });
  }
  // The handler captures the fixture, so it must be gone before the fixture is destroyed.
  void TearDown() override { SetRecoveryHandler(nullptr); }
  std::vector<Report> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::vector<Report> reports_;
};

TEST_F(Recovery, GuardReportsEveryKindOfFailureWithItsPlace) {
  // Has to stay directly above the first Guard, whose line number it works out.
  const int line = __LINE__ + 1;
  EXPECT_FALSE(Guard([] { throw std::runtime_error("boom"); }));
  EXPECT_FALSE(Guard([] { throw Error("wrapped").Wrap("context"); }));
  EXPECT_FALSE(Guard([] { throw 42; }));
  // Success returns true and reports nothing, which is why seven calls leave six reports.
  EXPECT_TRUE(Guard([] {}));
  EXPECT_FALSE(Guard([] { throw std::string("text thrown"); }));
  EXPECT_FALSE(Guard([] { throw "C text thrown"; }));
  // A null C string has no text to read, so it is reported like a thrown int, as an unknown
  // failure.
  EXPECT_FALSE(Guard([] { throw static_cast<const char*>(nullptr); }));
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 6u);
  EXPECT_EQ(reports[0].what, "boom");
  EXPECT_EQ(reports[1].what, "context: wrapped");
  EXPECT_EQ(reports[2].what, "unknown failure");
  EXPECT_EQ(reports[3].what, "text thrown");
  EXPECT_EQ(reports[4].what, "C text thrown");
  EXPECT_EQ(reports[5].what, "unknown failure");
  EXPECT_EQ(reports[0].line, line);
  EXPECT_NE(reports[0].file.find("recovery_test.cpp"), std::string::npos) << reports[0].file;
  EXPECT_NE(reports[0].func.find("GuardReportsEveryKindOfFailureWithItsPlace"), std::string::npos) << reports[0].func;
}

TEST_F(Recovery, TaskFailureIsReportedAndProcessGoesOn) {
  // Counts from here: the first task starts on the next line and the second two lines after that,
  // so inserting a line between them breaks the check.
  const int line = __LINE__ + 1;
  std::jthread t = StartTask("failing", [] { throw std::logic_error("task failed"); });
  // Joining before the second task starts makes sure the first report is stored and fixes the
  // order of the two.
  t.join();
  std::jthread st = StartTask("failing", [](std::stop_token) { throw std::logic_error("stoppable failed"); });
  st.join();
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].what, "task failed");
  EXPECT_EQ(reports[1].what, "stoppable failed");
  // Both are reported at the place the task was started.
  EXPECT_EQ(reports[0].line, line);
  EXPECT_EQ(reports[1].line, line + 2);
  for (const auto& r : reports) EXPECT_NE(r.file.find("recovery_test.cpp"), std::string::npos) << r.file;
}

TEST_F(Recovery, TaskWithStopToken) {
  std::atomic<bool> stopped = false;
  {
    // The inner scope ends the thread while the flag it writes is still alive. If the token were
    // not passed on, the loop would not end and the join would hang.
    std::jthread t = StartTask("loop", [&](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::yield();
      stopped = true;
    });
  }  // the jthread asks for the stop and joins
  EXPECT_TRUE(stopped.load());
  EXPECT_TRUE(Reports().empty());
}

// Linux allows 16 bytes for a thread name with its terminator and rejects longer ones, so a long
// name has to be cut to be set at all.
TEST(RecoveryTask, ThreadIsNamedCutTo15Bytes) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"loop", "loop"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"a-much-longer-task-name", "a-much-longer-t"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The task reads its own name, so the name must be in place before the task's body runs.
    std::jthread t = StartTask(c.name, [&] {
      char buf[64] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      shown = buf;
    });
    t.join();
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

TEST(RecoveryDefault, PrintsTheFourLines) {
  const int line = __LINE__ + 1;
  const std::string err = vorn::testing::CaptureErrorOutput([] { Guard([] { throw std::runtime_error("default boom"); }); });
  // Only the start of the file line is compared, since the path depends on the build.
  EXPECT_NE(err.find("err: default boom\nfile: "), std::string::npos) << err;
  EXPECT_NE(err.find("\nline: " + std::to_string(line) + "\nfunc: "), std::string::npos) << err;
}

TEST(RecoveryDefault, ThrowingHandlerIsIgnored) {
  const std::function<void()> throws[] = {
      [] { throw 1; },
      [] { throw std::runtime_error("handler failed"); },
      [] { throw Error("handler failed"); },
  };
  for (const auto& fail : throws) {
    // Captures the loop's element by reference, so the handler has to be reset before the array
    // goes out of scope.
    SetRecoveryHandler([&](std::string_view, std::string_view, int, std::string_view) { fail(); });
    // Guard still returns false and lets nothing out, even when the handler throws while
    // reporting.
    EXPECT_FALSE(Guard([] { throw 2; }));
  }
  SetRecoveryHandler(nullptr);
}

}  // namespace
}  // namespace vorn::base
