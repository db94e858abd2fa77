/*
 * Writes small stores to disk, runs the engine on them and checks which side it chooses, what it
 * logs and how it ends. EngineRun puts Run on a thread of its own; the callbacks loaded and
 * started set flags under a mutex, and the tests wait for those flags before they connect, read
 * the log or stop. The scenarios live in a registry of the whole process, which the fixture clears
 * around each test. Endless runs are ended by cancelling the context, failed ones must return by
 * themselves.
 */
#include "helper/hsms/engine_start.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../packagemanager/push_test_support.hpp"
#include "../../platform/pipe/pipe_test_support.hpp"
#include "active_test_support.hpp"
#include "helper/hsms/vsml/registry.hpp"
#include "platform/kv/store.hpp"
#include "platform/pipe/pipe_listener.hpp"
#include "capture_output.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;
using testing::AutoEquipment;
using vorn::testing::CaptureOutput;
using testing::TestLog;

// Buckets of whole files: the bucket name is also the record's key.
using Files = std::vector<std::pair<std::string, std::string>>;

// One Run on a task of its own, with both sides logging into `log`.
class EngineRun {
 public:
  // Takes the options by value and overwrites the stop context, loggers, console switch and
  // callbacks, so a test can choose just the rest. The object must stay where it is, since the
  // callbacks and the thread hold its address.
  EngineRun(const std::string& store, const TestLog& log, RunOptions options = {}) {
    options.stop = stop_;
    options.passive.logger = log.Logger();
    options.active.logger = log.Logger();
    options.active.console = false;
    // A time-out that a test set is kept, even 0ms: the check asks whether the option holds a
    // value, not whether that value is zero.
    if (!options.hookTimeout) options.hookTimeout = 100ms;
    // Called on the thread of Run while the test may be waiting in Loaded, hence the lock and the
    // notification.
    options.loaded = [this](std::string_view side) {
      std::lock_guard lock(mutex_);
      side_ = side;
      changed_.notify_all();
    };
    options.started = [this] {
      std::lock_guard lock(mutex_);
      started_ = true;
      changed_.notify_all();
    };
    // Started last in the constructor, once the options are complete.
    thread_ = std::thread([this, store, options = std::move(options)] {
      auto result = Run(store, nullptr, options);
      std::lock_guard lock(mutex_);
      // The result and the end mark change under one lock, so whoever sees ended_ can also rely on
      // the result.
      result_ = std::move(result);
      ended_ = true;
      changed_.notify_all();
    });
  }
  // Joins the thread before the members go away that its callbacks write to.
  ~EngineRun() { Stop(); }

  // The side reported once the store was read ("" when Run ended before).
  std::string Loaded() {
    std::unique_lock lock(mutex_);
    // Also wakes when Run has ended, so a store that cannot be read does not cost the whole
    // waiting time. When the time runs out the answer is "" as well.
    changed_.wait_for(lock, testing::kWait, [&] { return !side_.empty() || ended_; });
    return side_;
  }
  bool Started() {
    std::unique_lock lock(mutex_);
    // The second started_ is read after the wait, still under the lock: a run that ended without
    // starting wakes the waiter but gives false.
    return changed_.wait_for(lock, testing::kWait, [&] { return started_ || ended_; }) && started_;
  }
  // True when Run returned without being stopped.
  bool EndsByItself(std::chrono::milliseconds limit = testing::kWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_; });
  }
  base::Status Stop() {
    // May be called again, as the destructor does after an explicit Stop: the second call finds
    // nothing to join and returns the same result. After the join no other thread writes result_,
    // so it is read without the lock.
    stop_.Cancel();
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  base::Context stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string side_;
  bool started_ = false;
  bool ended_ = false;
  base::Status result_ = base::Ok();
  // Declared after the members it uses, so they exist before it starts.
  std::thread thread_;
};

class EngineStart : public ::testing::Test {
 protected:
  // Scenarios registered by an earlier test would make the same names fail here as already
  // existing.
  void SetUp() override { vsml::ClearScenarios(); }
  void TearDown() override { vsml::ClearScenarios(); }
  // Writes the files as buckets into ".pd" in the test's folder and returns its path. The name is
  // fixed, so most tests that loop over cases remove the file between rounds.
  std::string StoreWith(const Files& files) {
    const std::string path = (dir_ / ".pd").string();
    vorn::testing::WriteStore(path, vorn::testing::FileBuckets(files));
    return path;
  }
  vorn::testing::TempDir dir_;
  TestLog log_;
};

std::string PassiveGem(int port) { return "Mode=passive\nListen=127.0.0.1:" + std::to_string(port) + "\n"; }

TEST_F(EngineStart, EquipmentSideListensAndAnswersSelect) {
  const int port = testing::ClosedPort();
  EngineRun run(StoreWith({{"\\app\\gem\\.gem", PassiveGem(port)}}), log_);
  EXPECT_EQ(run.Loaded(), "passive");
  ASSERT_TRUE(run.Started());
  // The equipment side leaves no active session behind that SelfActive could return.
  EXPECT_EQ(SelfActive(), nullptr);
  auto line = log_.WaitFor("HSMS");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["address"], "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ((*line)["mode"], "passive");

  auto host = testing::Host::Connect(port);
  // A Select.req of HSMS: session 0xFFFF as for control messages, type 1, and 77 as the system
  // bytes. The answer must be type 2, Select.rsp, with the same 77, by which the sender matches it
  // to its request.
  host.Send(testing::Header(0xFFFF, 0, 0, 1, 77));
  auto reply = host.ReadFrame();
  ASSERT_TRUE(reply);
  const auto header = testing::ReadHeader::Of(*reply);
  EXPECT_EQ(header.sType, 2);
  EXPECT_EQ(header.systemBytes, 77u);
  EXPECT_TRUE(run.Stop());
}

// An application on the pipe "vorn.hsms" that takes one request and gives no reply until Release
// (or until it gives up, after a wait that only a fault makes it reach).
class SilentApplication {
 public:
  explicit SilentApplication(const vorn::testing::PipeDir& pipes)
      : listener_(pipe::PipeListener::Listen(pipes.Path("vorn"))) {
    // When listening fails no thread is started; Listening reports it to the test.
    if (!listener_) return;
    thread_ = std::thread([this] {
      auto client = (*listener_)->Accept();
      if (!client) return;
      pipe::Bytes request;
      (void)client->Receive(request);
      std::unique_lock lock(mutex_);
      requested_ = true;
      changed_.notify_all();
      // Holds the reply back until Release. The bound is four times the usual wait, so a test that
      // fails still ends, and gaveUp_ records that the bound was reached.
      gaveUp_ = !changed_.wait_for(lock, 4 * testing::kWait, [&] { return released_; });
    });
  }
  ~SilentApplication() { Release(); }
  bool Listening() const { return listener_.has_value(); }
  bool Requested() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::kWait, [&] { return requested_; });
  }
  // Ends the application; true when it was still holding the request back.
  bool Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }
    // Closing the listener is for a thread that still waits in Accept because no client came; the
    // flag above frees one that already has its request.
    if (listener_) (*listener_)->Close();
    if (thread_.joinable()) thread_.join();
    // Read after the join, when the thread can no longer change it.
    return !gaveUp_;
  }

 private:
  base::Result<std::unique_ptr<pipe::PipeListener>> listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false, released_ = false, gaveUp_ = false;
  std::thread thread_;
};

// A stop while the application holds the reply to a message back ends that transaction: the run
// returns without waiting for the reply (for ever here, as the wait has no bound).
TEST_F(EngineStart, StopEndsATransactionWithTheApplicationUnderWay) {
  vorn::testing::PipeDir pipes;
  SilentApplication application(pipes);
  ASSERT_TRUE(application.Listening());
  const int port = testing::ClosedPort();
  RunOptions options;
  // Zero means no bound on the wait for the application. EngineRun would set 100 ms for an option
  // left empty, and the run could then end through the time-out instead of the stop.
  options.hookTimeout = 0ms;
  EngineRun run(StoreWith({{"\\app\\gem\\.gem", PassiveGem(port)}}), log_, options);
  ASSERT_TRUE(run.Started());
  auto host = testing::Host::Connect(port);
  host.Send(testing::Header(0xFFFF, 0, 0, 1, 1));
  // The select must be answered first, since data messages belong to a selected connection.
  ASSERT_TRUE(host.ReadFrame());
  // A data message, type 0: 0x81 is stream 1 with the bit 0x80 that asks for a reply, and 1 is the
  // function, so this is S1F1 W.
  host.Send(testing::Header(0, 0x81, 1, 0, 2));
  // Stopping earlier could miss the case, as no transaction with the application might be open
  // yet.
  ASSERT_TRUE(application.Requested());
  EXPECT_TRUE(run.Stop());
  // Comes after Stop on purpose: true means the application was still silent when the run had
  // returned, so no reply ended the transaction.
  EXPECT_TRUE(application.Release());
}

TEST_F(EngineStart, HostSideIsChosenByModeActiveOrNoMode) {
  for (const std::string& mode : {std::string(), std::string("Mode=active\n")}) {
    AutoEquipment equipment;
    const std::string listen = "127.0.0.1:" + std::to_string(equipment.port());
    // A log for each round; in a shared one Find could return the line of the round before.
    TestLog log;
    EngineRun run(StoreWith({{"\\app\\gem\\.gem", mode + "Listen=" + listen + "\n"}}), log);
    EXPECT_EQ(run.Loaded(), "active") << mode;
    ASSERT_TRUE(run.Started()) << mode;
    const auto session = SelfActive();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(std::get<2>(session->GetConnectionStatus()), true);
    auto line = log.Find("HSMS");
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["address"], listen);
    EXPECT_EQ((*line)["mode"], "active");
    EXPECT_TRUE(run.Stop());
    // The stopped session is no longer offered, so the next round cannot mistake it for its own.
    EXPECT_EQ(SelfActive(), nullptr);
  }
}

TEST_F(EngineStart, ChoiceOfTheSideFromTheGemBuckets) {
  const int port = testing::ClosedPort();
  const std::string passive = PassiveGem(port);
  // Nothing listens on this port. That does not matter here, because the side is reported once the
  // store is read, whether or not a connection follows.
  const std::string active = "Mode=active\nListen=127.0.0.1:" + std::to_string(testing::ClosedPort()) + "\n";
  // Each case gives the buckets and the side expected from them. Buckets are read in the order of
  // their names, so \a comes before \b, and a later valid one replaces the choice made so far.
  const std::vector<std::tuple<std::string, Files, std::string>> cases = {
      {"capital Active is not active", {{"\\.gem", "Mode=Active\nListen=127.0.0.1:" + std::to_string(port)}}, "passive"},
      {"the later bucket wins", {{"\\a\\.gem", active}, {"\\b\\.gem", passive}}, "passive"},
      {"the later bucket wins (host)", {{"\\a\\.gem", passive}, {"\\b\\.gem", active}}, "active"},
      {"a bad port ends the reading, the earlier choice stays",
       {{"\\a\\.gem", passive}, {"\\b\\.gem", "Mode=active\nListen=127.0.0.1:x\n"}, {"\\c\\.gem", active}},
       "passive"},
      {"two colons: the empty port between them", {{"\\.gem", "Mode=passive\nListen=::1:6000\n"}}, "none"},
      {"a port that is not a number", {{"\\.gem", "Mode=passive\nListen=127.0.0.1:60a\n"}}, "none"},
      {"a .gem bucket without its record", {}, "none"},
      {"other endings are no GEM files", {{"\\x.gem.bak", passive}, {"\\x.GEM", passive}}, "none"},
  };
  for (const auto& [name, files, side] : cases) {
    // Buckets of the round before would otherwise still be in the store and take part in the
    // choice.
    std::filesystem::remove(dir_ / ".pd");
    Files all = files;
    // An empty list stands for the one case that StoreWith cannot build, since it names the record
    // like its bucket.
    if (all.empty()) {
      // A bucket named like a GEM file that holds no record under its own name.
      auto store = kv::Open((dir_ / ".pd").string(), 0644);
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->Update([](kv::Tx& tx) -> base::Status {
        auto bucket = tx.CreateBucket("\\app\\gem\\.gem");
        if (!bucket) return base::Fail(bucket.error());
        return bucket->Put("other", "Mode=passive\n");
      }));
      (void)store->Close();
    }
    TestLog log;
    EngineRun run(all.empty() ? (dir_ / ".pd").string() : StoreWith(all), log);
    EXPECT_EQ(run.Loaded(), side) << name;
    EXPECT_TRUE(run.Stop()) << name;
  }
}

TEST_F(EngineStart, ListenWithoutUsablePortIsLoggedAndStartsNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"localhost", "[HSMS] Listen has no port: localhost"},
      {"127.0.0.1:60a", "[HSMS] Listen has a port that is not a number: 127.0.0.1:60a"},
      {"127.0.0.1:", "[HSMS] Listen has a port that is not a number: 127.0.0.1:"},
  };
  for (const auto& [listen, said] : cases) {
    std::filesystem::remove(dir_ / ".pd");
    TestLog log;
    std::string side;
    bool ended = false;
    // The complaints about Listen go to the process output, not to the logger. The run lives
    // inside the capture, so what it prints until it is stopped is caught.
    const std::string out = CaptureOutput([&] {
      EngineRun run(StoreWith({{"\\app\\gem\\.gem", "Mode=passive\nListen=" + listen + "\n"}}), log);
      side = run.Loaded();
      // Nothing ends the run by itself.
      ended = run.EndsByItself(300ms);
      EXPECT_TRUE(run.Stop());
    });
    EXPECT_EQ(side, "none") << listen;
    EXPECT_FALSE(ended) << listen;
    EXPECT_NE(out.find(said), std::string::npos) << out;
    // No side was started, so not even the line with address and mode is logged.
    EXPECT_EQ(log.Count("HSMS"), 0u) << listen;
  }
}

TEST_F(EngineStart, NoGemFileStartsNothingAndBlocks) {
  EngineRun run(StoreWith({{"\\app\\boot.js", "function boot() {}"}}), log_);
  EXPECT_EQ(run.Loaded(), "none");
  // Expecting nothing costs the full 300 ms, which is why the limit is short here.
  EXPECT_FALSE(run.EndsByItself(300ms));
  EXPECT_TRUE(run.Stop());
}

TEST_F(EngineStart, FailedStartIsLoggedAndRunReturnsNoError) {
  // The port is taken by a listener of the test.
  testing::Listener taken;
  bool ended = false;
  base::Status result;
  const std::string out = CaptureOutput([&] {
    EngineRun run(StoreWith({{"\\app\\gem\\.gem", PassiveGem(taken.port())}}), log_);
    EXPECT_EQ(run.Loaded(), "passive");
    // Asked before Stop, so that the end is known to come from the failed start and not from the
    // cancel.
    ended = run.EndsByItself();
    result = run.Stop();
  });
  EXPECT_TRUE(ended);
  // The failure shows in the log and the output; the status that Run returns stays a success.
  EXPECT_TRUE(result);
  // Two lines are expected, and the loop below looks for one at error level that names the failed
  // start.
  ASSERT_EQ(log_.Count("HSMS"), 2u);
  bool sawError = false;
  for (const auto& l : log_.Lines()) {
    if (l.value("message", "") == "HSMS" && l.value("level", "") == "error") {
      sawError = true;
      EXPECT_NE(l.value("error", "").find("failed to start server"), std::string::npos) << l.dump();
    }
  }
  EXPECT_TRUE(sawError);
  EXPECT_NE(out.find("[HSMS] Passive server stopped"), std::string::npos) << out;
}

TEST_F(EngineStart, PortBeyondTheTcpRangeFailsTheStart) {
  // Taken modulo 65536 such a port would name another one (0: any free port): the equipment would
  // listen there, the host would connect to the equipment listening there.
  const int free = testing::ClosedPort();
  // Really listens, so a host that wraps the port would get a connection instead of an error.
  AutoEquipment equipment;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"passive", "65536"},
      {"passive", std::to_string(65536 + free)},
      {"passive", "99999999999999"},
      // Beyond the int range by a whole 2^32: cut to an int it would be the free port itself.
      {"passive", std::to_string(4294967296LL + free)},
      {"active", std::to_string(65536 + equipment.port())},
      // With a sign, as the port number is read, and as the resolver reads it too.
      {"passive", "+" + std::to_string(65536 + free)},
      {"active", "+" + std::to_string(65536 + equipment.port())},
      {"active", "-1"},
  };
  for (const auto& [mode, port] : cases) {
    TestLog log;
    bool ended = false;
    (void)CaptureOutput([&] {
      EngineRun run(StoreWith({{"\\app\\gem\\.gem", "Mode=" + mode + "\nListen=127.0.0.1:" + port + "\n"}}), log);
      // The side is still chosen, as the text does read as a number; the range is judged when the
      // side starts.
      EXPECT_EQ(run.Loaded(), mode) << port;
      ended = run.EndsByItself();
      EXPECT_TRUE(run.Stop()) << port;
    });
    EXPECT_TRUE(ended) << port;
    bool sawError = false;
    for (const auto& l : log.Lines()) {
      if (l.value("message", "") == "HSMS" && l.value("level", "") == "error") {
        sawError = true;
        // The text must name the port. A refused connection would also be an error, but would not
        // show that the number was rejected.
        EXPECT_NE(l.value("error", "").find("invalid port"), std::string::npos) << l.dump();
      }
    }
    EXPECT_TRUE(sawError) << port;
    std::filesystem::remove(dir_ / ".pd");
  }
}

TEST_F(EngineStart, StoreThatCannotBeOpened) {
  std::filesystem::create_directory(dir_ / "folder");
  std::filesystem::path notStore = dir_ / "not-a-store";
  {
    // The unnamed stream is closed at the end of the statement, so the text is on disk before Run
    // opens the file.
    std::ofstream(notStore) << "plain text, not a store";
  }
  // Three different reasons: the parent folder is missing, the path is a folder, and the file has
  // foreign content.
  for (const std::filesystem::path& path : {dir_ / "missing" / ".pd", dir_ / "folder", notStore}) {
    base::Status result;
    // Called directly, without a stop: when the store cannot be opened Run has to return on its
    // own.
    const std::string out = CaptureOutput([&] { result = hsms::Run(path.string(), nullptr); });
    ASSERT_FALSE(result) << path;
    EXPECT_NE(out.find("[HSMS] Failed to open db: " + result.error().Text()), std::string::npos) << out;
  }
}

TEST_F(EngineStart, StatusVariableListsAreLogged) {
  const int port = testing::ClosedPort();
  EngineRun run(StoreWith({{"\\app\\gem\\.gem", PassiveGem(port)},
                           {"\\app\\gem\\.sv", "1 Clock A SV Equipment's clock\n\nControlState U1\nlonely\n"}}),
                log_);
  // The lists are logged while the store is read, so once the side is reported the lines are there
  // and need no further wait.
  ASSERT_EQ(run.Loaded(), "passive");
  std::vector<nlohmann::json> svid;
  for (const auto& line : log_.Lines()) {
    if (line.value("message", "") == "SVID") svid.push_back(line);
  }
  // One line for the whole list and one for each variable. Of the four text lines the blank one
  // and "lonely", which has no type, are left out, so count is 2.
  ASSERT_EQ(svid.size(), 3u);
  EXPECT_EQ(svid[0]["key"], "\\app\\gem\\.sv");
  EXPECT_EQ(svid[0]["count"], 2);
  EXPECT_EQ(svid[1]["id"], 1);
  EXPECT_EQ(svid[1]["name"], "Clock");
  // The SECS-II item header of the type with one length byte: the format code shifted left by two,
  // plus 1. For A that is octal 20, giving 0x41; for U1 below it is octal 51, giving 0xA5.
  EXPECT_EQ(svid[1]["dataType"], 0x41);
  EXPECT_EQ(svid[1]["rawType"], "A");
  // "ControlState U1" starts with no number, so the first word is taken as the name and the id is
  // 0.
  EXPECT_EQ(svid[2]["id"], 0);
  EXPECT_EQ(svid[2]["name"], "ControlState");
  EXPECT_EQ(svid[2]["dataType"], 0xA5);
  EXPECT_TRUE(run.Stop());
}

// Two messages with empty lists: a request that asks for a reply, and that reply.
constexpr std::string_view kScenario = "-> S1F1 W\n{L\n}\n<- S1F2\n{L\n}\n";

std::vector<std::string> Values(const TestLog& log, const std::string& message, const std::string& field) {
  std::vector<std::string> out;
  for (const auto& line : log.Lines()) {
    // A line without the field adds "", so the result keeps one entry for each matching line.
    if (line.value("message", "") == message) out.push_back(line.value(field, ""));
  }
  return out;
}

TEST_F(EngineStart, StoredScenariosAreRegistered) {
  EngineRun run(StoreWith({{"\\app\\gem\\.gem", PassiveGem(testing::ClosedPort())},
                           {"\\a.vsml", std::string(kScenario)},
                           {"\\b.vsml", "// no message at all\n"}}),
                log_);
  ASSERT_EQ(run.Loaded(), "passive");
  // A file without a message is registered as well, as an empty scenario is no error.
  EXPECT_EQ(vsml::ScenarioNames(), (std::vector<std::string>{"\\a.vsml", "\\b.vsml"}));
  const auto items = vsml::GetScenario("\\a.vsml");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  // The arrow "->" marks a message sent to the passive side.
  EXPECT_EQ((*items)[0].Direction, "TO_PASSIVE");
  // Two lines are logged for each scenario file, both with its key.
  EXPECT_EQ(Values(log_, "VSML", "key"), (std::vector<std::string>{"\\a.vsml", "\\a.vsml", "\\b.vsml", "\\b.vsml"}));
  EXPECT_TRUE(run.Stop());
}

TEST_F(EngineStart, ScenarioErrorsEndTheReadingOfLaterBuckets) {
  // Buckets in name order: \0.vsml is read, \1.vsml fails, \2.vsml and \3.sv are not read.
  const Files files = {{"\\app\\gem\\.gem", PassiveGem(testing::ClosedPort())},
                       {"\\0.vsml", std::string(kScenario)},
                       {"\\1.vsml", "S1F1\n{L\n{FOO\n1\n}\n{BAR\n2\n}\n}\n"},
                       {"\\2.vsml", std::string(kScenario)},
                       {"\\3.sv", "1 Clock A\n"}};
  EngineRun run(StoreWith(files), log_);
  // A broken scenario does not prevent the start: the side chosen from the .gem bucket is still
  // reported.
  ASSERT_EQ(run.Loaded(), "passive");
  EXPECT_EQ(vsml::ScenarioNames(), std::vector<std::string>{"\\0.vsml"});
  std::vector<std::string> errors;
  for (const auto& line : log_.Lines()) {
    if (line.value("message", "") == "VSML" && line.value("level", "") == "error") errors.push_back(line["error"]);
  }
  // Both unknown types of the one file are reported, so parsing goes on after the first error
  // within a file, while later buckets are dropped.
  EXPECT_EQ(errors, (std::vector<std::string>{"unknown data type: FOO", "unknown data type: BAR"}));
  EXPECT_EQ(log_.Count("SVID"), 0u);
  EXPECT_TRUE(run.Stop());
}

TEST_F(EngineStart, ScenarioNameAlreadyRegistered) {
  // Registers an empty scenario first, so that the stored one of the same name collides with it.
  ASSERT_TRUE(vsml::SaveScenario("\\a.vsml", {}));
  EngineRun run(StoreWith({{"\\app\\gem\\.gem", PassiveGem(testing::ClosedPort())},
                           {"\\a.vsml", std::string(kScenario)},
                           {"\\b.sv", "1 Clock A\n"}}),
                log_);
  ASSERT_EQ(run.Loaded(), "passive");
  std::vector<std::string> errors;
  for (const auto& line : log_.Lines()) {
    if (line.value("message", "") == "VSML" && line.value("level", "") == "error") errors.push_back(line["error"]);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"scenario already exists"});
  // The scenario that was there first is kept, still empty; the stored one does not replace it.
  EXPECT_TRUE(vsml::GetScenario("\\a.vsml")->empty());
  // \b.sv follows \a.vsml in name order, so it is not read after the error.
  EXPECT_EQ(log_.Count("SVID"), 0u);
  EXPECT_TRUE(run.Stop());
}

}  // namespace
}  // namespace vorn::hsms
