/*
 * Checks what the global write functions print, log and pass on to the hooks, with and without a
 * current logger. The current logger and the three hooks sit in process-wide slots that the
 * fixture fills and empties around a test. With a logger set, a message becomes one JSON line in
 * its file, then goes to the echo hook, and for errors and warnings to a second hook after that.
 * The tests read the file back and compare its keys, values and order. The last test replaces
 * logger and echo hook while many threads write, and counts the lines to show that none is lost or
 * torn.
 */
#include "helper/logger/logger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/recovery.hpp"
#include "base/worker_pool.hpp"
#include "helper/logger/rotating_file.hpp"
#include "log_test_support.hpp"

namespace vorn::logger {
namespace {

using namespace std::chrono_literals;
using testing::CaptureStdout;
using testing::Keys;
using testing::ParseLogLines;
using testing::TempDir;
using testing::Value;

// Records what the hooks receive, in order, tagged by hook.
struct HookLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(std::string text) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(text));
  }
};

class WriteFunctions : public ::testing::Test {
 protected:
  // The hooks hold a pointer to the fixture, so the slots must be emptied before it is destroyed.
  // Waiting for the worker pool comes last, while the log folder still exists, because the members
  // are destroyed only after this function.
  void TearDown() override {
    active.Reset();
    echomsg.Reset();
    FuncAdvanceErrorWrite.Reset();
    FuncAdvanceWarningWrite.Reset();
    base::WorkerPool::Shared().WaitIdle();
  }

  void SetHooks() {
    echomsg.Set(TextHook([this](std::string_view t) { hooks.Add("echo:" + std::string(t)); }));
    FuncAdvanceErrorWrite.Set(TextHook([this](std::string_view t) { hooks.Add("error:" + std::string(t)); }));
    FuncAdvanceWarningWrite.Set(TextHook([this](std::string_view t) { hooks.Add("warning:" + std::string(t)); }));
  }

  // Makes a logger in the fixture's folder the current one; it stays current until TearDown or
  // until a test sets another.
  std::shared_ptr<VornLogger> MakeCurrent() {
    auto logger = New(1h, "test", dir.str(), {});
    EXPECT_NE(logger, nullptr);
    active.Set(logger);
    return logger;
  }

  // Lines written after "start logging".
  std::vector<nlohmann::json> Entries(const std::shared_ptr<VornLogger>& logger) {
    auto lines = ParseLogLines(logger->Logger().File()->CurrentPath());
    // The first line of a new log file is the "start logging" entry, which is not under test.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  TempDir dir;
  HookLog hooks;
};

struct ConsoleCase {
  const char* name;
  std::function<void()> call;
  std::string printed;
};

TEST_F(WriteFunctions, WithoutCurrentLoggerOnlyPrintAndCallNoHook) {
  SetHooks();
  // Messages are not formatted: "failed: %s" is printed as it stands and the 5 is not used. A line
  // feed is added only where the message does not end with one, so "careful\n" is printed once.
  // Empty messages print nothing, even with the option set.
  const std::vector<ConsoleCase> cases = {
      {"info", [] { WriteInfo("i %s"); }, "i %s\n"},
      {"info fields", [] { WriteInfo("f", FieldMap{{"k", "v"}}); }, "f\n"},
      {"without echo", [] { WriteWithoutEcho("w"); }, "w\n"},
      {"error", [] { WriteError("x"); }, "x\n"},
      {"error values", [] { WriteError("failed: %s", 5); }, "failed: %s\n"},
      {"warning", [] { WriteWarning("careful\n"); }, "careful\n"},
      {"only", [] { WriteOnly("Result", "ok"); }, "[Result]ok\n"},
      {"recovery", [] { WriteRecovery("boom"); }, "boom\n"},
      {"recovery error", [] { WriteRecovery(base::Error("bad")); }, "bad\n"},
      {"empty info", [] { WriteInfo(""); }, ""},
      {"empty error", [] { WriteError(""); }, ""},
      {"empty warning", [] { WriteWarning("", LogOption{true}); }, ""},
      {"empty without echo", [] { WriteWithoutEcho(""); }, ""},
  };
  for (const auto& c : cases) {
    CaptureStdout out;
    c.call();
    EXPECT_EQ(out.Take(), c.printed) << c.name;
  }
  // The hooks were set but must not have run, since they depend on a current logger.
  EXPECT_TRUE(hooks.calls.empty());
}

// A call made with a logger set, and all it should cause: console output, the log entry and the
// hook calls.
struct EntryCase {
  const char* name;
  std::function<void()> call;
  std::string printed;                  // console print
  std::string level;                    // "" when no entry is written
  std::vector<std::string> keys;        // keys of the entry
  std::vector<std::string> values;      // values of the keys after "timestamp", as text
  std::vector<std::string> hookCalls;   // in order
};

TEST_F(WriteFunctions, WithCurrentLoggerWriteEntryThenEchoThenAdvanceHook) {
  const std::vector<std::string> base = {"level", "timestamp", "message"};
  // A plain error or warning is printed too, but with extra values it is not, unless
  // LogOption{true} asks for it; LogOption{false} silences the print. Fields are written in key
  // order, and the second field map ("z") leaves no trace. WriteOnly and WriteRecovery give
  // entries with two "message" keys, and WriteOnly writes its entry even when both texts are
  // empty, whereas the other functions tested with an empty message write none.
  const std::vector<EntryCase> cases = {
      {"info", [] { WriteInfo("hello %d"); }, "", "info", base, {"hello %d"}, {"echo:hello %d"}},
      {"info fields", [] { WriteInfo("m", FieldMap{{"b", "2"}, {"a", "1"}}, FieldMap{{"z", "9"}}); }, "", "info",
       {"level", "timestamp", "message", "a", "b"}, {"m", "1", "2"}, {"echo:m"}},
      {"info many fields",
       [] {
         FieldMap many;
         for (char c = 'a'; c <= 'j'; ++c) many[std::string(1, c)] = std::string(2, c);
         WriteInfo("many", many);
       },
       "", "info", {"level", "timestamp", "message", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
       {"many", "aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"}, {"echo:many"}},
      {"without echo", [] { WriteWithoutEcho("quiet"); }, "", "info", base, {"quiet"}, {}},
      {"error", [] { WriteError("x"); }, "x\n", "error", base, {"x"}, {"echo:[ERROR]x", "error:x"}},
      {"error with value", [] { WriteError("failed: %s", std::string("v")); }, "", "error", base, {"failed: %s"},
       {"echo:[ERROR]failed: %s", "error:failed: %s"}},
      {"error keeps console", [] { WriteError("y", LogOption{true}, 3); }, "y\n", "error", base, {"y"},
       {"echo:[ERROR]y", "error:y"}},
      {"error option false", [] { WriteError("z", LogOption{false}); }, "", "error", base, {"z"},
       {"echo:[ERROR]z", "error:z"}},
      {"warning", [] { WriteWarning("w"); }, "w\n", "warn", base, {"w"}, {"echo:[WARNING]w", "warning:w"}},
      {"warning with value", [] { WriteWarning("w2", 1.5); }, "", "warn", base, {"w2"},
       {"echo:[WARNING]w2", "warning:w2"}},
      {"only", [] { WriteOnly("Result", "ok"); }, "", "info", {"level", "timestamp", "message", "message"},
       {"Result", "ok"}, {"echo:ok"}},
      {"only empty", [] { WriteOnly("", ""); }, "", "info", {"level", "timestamp", "message", "message"}, {"", ""},
       {"echo:"}},
      {"recovery", [] { WriteRecovery(base::Error("boom")); }, "", "info",
       {"level", "timestamp", "message", "type", "message"}, {"", "exception", "boom"}, {"echo:boom"}},
      {"empty info", [] { WriteInfo("", FieldMap{{"k", "v"}}); }, "", "", {}, {}, {}},
      {"empty error", [] { WriteError(""); }, "", "", {}, {}, {}},
      {"empty warning", [] { WriteWarning(""); }, "", "", {}, {}, {}},
      {"empty without echo", [] { WriteWithoutEcho(""); }, "", "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    // A folder of its own gives each case a file that holds nothing but the "start logging" line
    // and the entry of that case.
    TempDir own;
    auto logger = New(1h, "case", own.str(), {});
    ASSERT_NE(logger, nullptr);
    active.Set(logger);
    // The echo hook below refers to this round's path, so the hooks have to be set again in every
    // round.
    const std::string path = logger->Logger().File()->CurrentPath();
    // Each hook call also records how many lines the file held at that moment.
    echomsg.Set(TextHook([&](std::string_view t) {
      hooks.Add("echo:" + std::string(t) + "#" + std::to_string(ParseLogLines(path).size()));
    }));
    FuncAdvanceErrorWrite.Set(TextHook([&](std::string_view t) { hooks.Add("error:" + std::string(t)); }));
    FuncAdvanceWarningWrite.Set(TextHook([&](std::string_view t) { hooks.Add("warning:" + std::string(t)); }));
    hooks.calls.clear();

    CaptureStdout out;
    c.call();
    EXPECT_EQ(out.Take(), c.printed) << c.name;
    const auto lines = Entries(logger);
    std::vector<std::string> expectedHooks = c.hookCalls;
    for (auto& h : expectedHooks) {
      // Two lines are the "start logging" line and the new entry; a hook that ran before the write
      // would have counted one.
      if (h.starts_with("echo:")) h += "#2";  // the entry is in the file before the echo hook runs
    }
    EXPECT_EQ(hooks.calls, expectedHooks) << c.name;
    if (c.level.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(Keys(lines[0]), c.keys) << c.name;
    EXPECT_EQ(Value(lines[0], "level"), c.level) << c.name;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      // The first two pairs are level and timestamp, and the timestamp differs from run to run, so
      // the comparison starts at the third. It goes by position because the key "message" can
      // occur twice.
      EXPECT_EQ(lines[0][2 + i][1], c.values[i]) << c.name << " value " << i;
    }
  }
}

TEST_F(WriteFunctions, OddMessagesAreLoggedAsData) {
  auto logger = MakeCurrent();
  const std::string big(1 << 20, 'a');
  // Each byte that is not valid UTF-8 becomes the replacement character EF BF BD: \xff\xfe gives
  // two of them and the lone lead byte \xc3 one. Percent signs, control characters and a NUL come
  // back unchanged, and a message over 1 MiB is not cut. The strings with a NUL need an explicit
  // length, or they would end there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {big + "%s", big + "%s"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"bad \xff\xfe utf8 \xc3", "bad \xef\xbf\xbd\xef\xbf\xbd utf8 \xef\xbf\xbd"},
      {"100% %d %v %%s \\ \"q\" <a&b>", "100% %d %v %%s \\ \"q\" <a&b>"},
      {"line\nbreak\ttab\r\x01", "line\nbreak\ttab\r\x01"},
  };
  for (const auto& [message, expected] : cases) WriteWithoutEcho(message);
  WriteOnly("sec\xff", std::string("t\0", 2));
  // One thread wrote these entries, so they stand in the file in the order of the cases, followed
  // by the one from WriteOnly.
  const auto lines = Entries(logger);
  ASSERT_EQ(lines.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Value(lines[i], "message").get<std::string>(), cases[i].second) << i;
  }
  EXPECT_EQ(Value(lines.back(), "message", 0), "sec\xef\xbf\xbd");
  EXPECT_EQ(Value(lines.back(), "message", 1), std::string("t\0", 2));
  // No HTML escapes in the file.
  EXPECT_NE(testing::ReadFile(logger->Logger().File()->CurrentPath()).find("<a&b>"), std::string::npos);
}

TEST_F(WriteFunctions, RecoveryHandlerWritesFourErrorLines) {
  auto logger = MakeCurrent();
  InstallRecoveryHandler();
  CaptureStdout out;
  // The handler must report the line of the throw, so the call to Guard has to stay directly below
  // this one; anything put between them makes the expected number wrong.
  const int line = __LINE__ + 1;
  base::Guard([] { throw std::runtime_error("boom"); });
  const std::string printed = out.Take();
  // TearDown does not touch the recovery handler, so it is removed here to keep it out of later
  // tests.
  base::SetRecoveryHandler({});
  const auto lines = Entries(logger);
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& l : lines) EXPECT_EQ(Value(l, "level"), "error");
  EXPECT_EQ(Value(lines[0], "message"), "err: boom\n");
  EXPECT_EQ(Value(lines[1], "message"), std::string("file: ") + __FILE__ + "\n");
  EXPECT_EQ(Value(lines[2], "message"), "line: " + std::to_string(line) + "\n");
  EXPECT_TRUE(Value(lines[3], "message").get<std::string>().starts_with("func: "));
  // "err: boom\n" has ten characters, so this compares just the first printed line and shows that
  // it is not followed by a second line feed within them.
  EXPECT_EQ(printed.substr(0, 10), "err: boom\n");
}

TEST_F(WriteFunctions, ConcurrentWritersGiveWholeLinesWhileSlotsAreReplaced) {
  TempDir second;
  // A logger is current before the threads start, and the replacer only swaps it for another. With
  // the slot empty, messages would be printed and not logged, and the totals below would come out
  // short.
  auto first = MakeCurrent();
  auto other = New(1h, "test", second.str(), {});
  ASSERT_NE(other, nullptr);
  constexpr int kThreads = 8;
  constexpr int kEntries = 10'000;
  std::atomic<bool> done{false};
  std::atomic<int> echoed{0};
  const auto countEcho = std::make_shared<const TextHook>(
      [&](std::string_view) { echoed.fetch_add(1, std::memory_order_relaxed); });
  const auto ignoreEcho = std::make_shared<const TextHook>([](std::string_view) {});
  std::thread replacer([&] {
    // Two loggers and three echo states change at different rates, so all six pairings come up
    // within six rounds.
    for (int i = 0; !done.load(); ++i) {
      active.Set(i % 2 ? other : first);
      switch (i % 3) {
        case 0: echomsg.Set(countEcho); break;
        case 1: echomsg.Set(ignoreEcho); break;
        default: echomsg.Reset(); break;
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) {
        // The id is unique to thread and entry and is the first "message" of its line, which is
        // the value the summary counts as distinct.
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        switch (i % 3) {
          // The padding runs from 0 to 199 characters, so lines of different lengths meet in the
          // file and a mixed-up write would break the JSON.
          case 0: WriteInfo(id, FieldMap{{"thread", std::to_string(t)}, {"pad", std::string(i % 200, 'p')}}); break;
          case 1: WriteWithoutEcho(id); break;
          default: WriteOnly(id, "x"); break;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  // The replacer stops only after the last writer is done, so slots change during the whole of the
  // writing.
  done = true;
  replacer.join();

  // Two "start logging" lines besides the entries; every line whole and every entry there once.
  const auto summary = testing::SummarizeLogFiles(
      {first->Logger().File()->CurrentPath(), other->Logger().File()->CurrentPath()});
  EXPECT_EQ(summary["bad"], 0) << summary.dump();
  // 8 threads with 10'000 entries give 80'000 lines, plus one "start logging" line per file:
  // 80'002. Those two share one text, so there are 80'001 distinct messages.
  EXPECT_EQ(summary["lines"], kThreads * kEntries + 2) << summary.dump();
  EXPECT_EQ(summary["distinct"], kThreads * kEntries + 1) << summary.dump();
  // Only an upper limit can be checked, because the counting hook is in place just part of the
  // time and WriteWithoutEcho does not call it.
  EXPECT_LE(echoed.load(), kThreads * kEntries);
}

}  // namespace
}  // namespace vorn::logger
