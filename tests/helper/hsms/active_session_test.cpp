#include "helper/hsms/active_session.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "active_test_support.hpp"
#include "gated_clock.hpp"
#include "base/clock.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;
using testing::AutoEquipment;

// Waits until `done` holds (bounded).
template <class F>
bool Eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + testing::kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ActiveLog, ExtensionOfTheLogFiles) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"*.log", ".log"}, {"hsms.txt", ".txt"}, {"", ".log"}, {"log", ".log"},
      {"a.b/c", ".log"}, {"dir.d\\x.json", ".json"}, {"a.tar.gz", ".gz"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(HostLogExtension(input), expected) << input;
}

TEST(ActiveLog, FolderExtensionAndConfigLine) {
  vorn::testing::TempDir home;
  vorn::testing::HomeEnv homeEnv(home.path());

  EXPECT_EQ(NewActive(nullptr, nullptr).error().Text(), "config is nil");

  // The default "./hsms" is relative: the log goes to the data folder's "hsms" log folder.
  auto config = std::make_shared<defined::GemConfig>();
  ActiveOptions quiet;
  quiet.console = false;
  auto session = NewActive(config, nullptr, quiet);
  ASSERT_TRUE(session) << session.error().Text();
  const std::filesystem::path used = (*session)->Logger()->CurrentPath();
  EXPECT_EQ(used.parent_path().filename(), "hsms");
  EXPECT_NE(used.string().find(home.str()), std::string::npos) << used;
  EXPECT_EQ(used.extension(), ".log");
  EXPECT_EQ(used.filename().string().rfind("hsms.", 0), 0u);
  EXPECT_EQ(used.filename().string().size(), std::string("hsms.20250101000000.log").size());

  // An absolute LogDir is used as it stands, and a .txt extension is kept.
  vorn::testing::TempDir logs;
  config->LogDir = logs.str();
  config->LogFileExt = "host.txt";
  config->DeviceID = 12;
  auto second = NewActive(config, nullptr, quiet);
  ASSERT_TRUE(second);
  const std::filesystem::path file = (*second)->Logger()->CurrentPath();
  EXPECT_EQ(file.parent_path(), logs.path());
  EXPECT_EQ(file.extension(), ".txt");

  std::ifstream in(file);
  std::string first;
  std::getline(in, first);
  const auto line = nlohmann::ordered_json::parse(first);
  EXPECT_EQ(line["message"], "CONFIG");
  std::vector<std::string> keys;
  for (const auto& item : line.items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {"level", "timestamp", "message", "Mode", "Listen", "T1", "T2", "T3", "T4",
                                             "T5", "T6", "T7", "T8", "ConnectTimeout", "DeviceID", "MaxRetriesCount",
                                             "RetryDelaySec", "LogRotationHour", "LogRetentionDay", "LogFileExt", "LogDir"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(line["LogDir"], logs.str());
  EXPECT_EQ(line["DeviceID"], 12);
  EXPECT_EQ(line["Listen"], "127.0.0.1:6000");
}

TEST(ActiveLog, RotationBackupAndRetention) {
  vorn::testing::TempDir logs;
  base::ManualClock clock;
  auto config = std::make_shared<defined::GemConfig>();
  config->LogDir = logs.str();
  config->LogRotationHour = 2;
  config->LogRetentionDay = 1;
  // A log file of this pattern from two days ago, and one of another name.
  const auto stale = logs.path() / "hsms.20000101000000.log";
  const auto other = logs.path() / "other.log";
  for (const auto& path : {stale, other}) {
    std::ofstream(path) << "{}\n";
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  }
  ActiveOptions options;
  options.console = false;
  options.clock = &clock;
  auto session = NewActive(config, nullptr, options);
  ASSERT_TRUE(session) << session.error().Text();
  const std::string first = (*session)->Logger()->CurrentPath();
  clock.Advance(2h);
  (*session)->SetDeviceID(3);  // the first line of the next period
  const std::string second = (*session)->Logger()->CurrentPath();
  EXPECT_NE(first, second);
  EXPECT_EQ(std::filesystem::path(second).parent_path(), logs.path());
  // The finished file is copied into "backup" under a 14-digit name; the stale file goes.
  const auto backup = logs.path() / "backup";
  EXPECT_TRUE(Eventually([&] {
    if (!std::filesystem::is_directory(backup)) return false;
    for (const auto& entry : std::filesystem::directory_iterator(backup)) {
      const std::string name = entry.path().filename().string();
      if (name.size() == std::string("20250101000000.log").size() && entry.path().extension() == ".log") return true;
    }
    return false;
  }));
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(stale); }));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(first));
}

// A session with a test log and a hand-moved clock.
class SessionTest : public ::testing::Test {
 protected:
  void Make(int port) {
    config = testing::ConfigFor(port);
    ActiveOptions options;
    options.logger = log.Logger();
    options.clock = &clock;
    auto made = NewActive(config, nullptr, options);
    ASSERT_TRUE(made) << made.error().Text();
    session = std::move(*made);
  }

  // Runs Start on a task of its own.
  std::future<base::Status> StartAsync() {
    return std::async(std::launch::async, [this] { return session->Start(); });
  }

  testing::GatedClock gate;  // stamps the log lines; holds none unless armed
  testing::TestLog log{&gate};
  base::ManualClock clock;
  std::shared_ptr<defined::GemConfig> config;
  std::shared_ptr<Active> session;
};

TEST_F(SessionTest, FacadeWithoutClient) {
  Make(testing::ClosedPort());
  const std::vector<std::uint8_t> frame(14, 0);
  EXPECT_EQ(session->SendMessage(frame).error().Text(), "client not initialized");
  EXPECT_EQ(session->ReceiveMessage(1s).error().Text(), "client not initialized");
  EXPECT_EQ(session->SendAndReceiveMessage(frame, 1s).error().Text(), "failed to send message: client not initialized");
  EXPECT_EQ(session->SendSECSMessage(1, 1, nullptr, true).error().Text(), "client not initialized");
  EXPECT_EQ(session->SendLinktest().error().Text(), "client not initialized");
  EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(false, false, false));
  session->SetDeviceID(65537);
  EXPECT_EQ(session->GetSessionID(), 1);
  EXPECT_EQ(session->GetDeviceID(), 65537);
  session->SetSessionID(9);
  EXPECT_EQ(session->GetDeviceID(), 9);
  EXPECT_TRUE(log.Find("Setting Device ID"));
  EXPECT_TRUE(session->Stop());
}

TEST_F(SessionTest, WithoutEquipmentStartRetriesThenFails) {
  Make(testing::ClosedPort());
  auto started = StartAsync();
  // Each pause of RetryDelaySec (3 s) ends only when the clock gets there.
  for (int pause = 0; pause < 5; ++pause) {
    clock.WaitForPending(1);
    EXPECT_EQ(started.wait_for(20ms), std::future_status::timeout);
    clock.Advance(3s);
  }
  auto result = started.get();
  ASSERT_FALSE(result);
  const std::string prefix = "failed to establish initial connection after 5 attempts: failed to connect: dial tcp ";
  EXPECT_EQ(result.error().Text().rfind(prefix, 0), 0u) << result.error().Text();
  std::vector<int> attempts;
  for (const auto& line : log.Lines()) {
    if (line.value("message", "") == "CONNECT" && line.value("action", "") == "retry") {
      attempts.push_back(line.value("attempt", -1));
      EXPECT_EQ(line.value("maxRetries", 0), 5);
      EXPECT_EQ(line.value("address", ""), config->Listen);
    }
  }
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(log.Find("STATE"));
  EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(false, false, false));
}

TEST_F(SessionTest, NoRetriesMeansOneAttempt) {
  Make(testing::ClosedPort());
  config->MaxRetriesCount = 0;
  auto result = session->Start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text().rfind("failed to establish initial connection after 0 attempts: ", 0), 0u);
  EXPECT_EQ(log.Count("CONNECT"), 2u);  // "connect" and the dial failure, no "retry"
}

TEST_F(SessionTest, StartsOnlineKeepsAliveAndReconnects) {
  AutoEquipment equipment;
  Make(equipment.port());
  ASSERT_TRUE(session->Start());
  EXPECT_TRUE(log.Find("...OK"));
  EXPECT_EQ(log.Find("...OK")->value("mode", ""), "1");
  ASSERT_TRUE(log.Find("STATE"));
  EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(true, true, true));

  auto reply = session->SendSECSMessage(1, 1, nullptr, true);
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ((*reply)[3], 2);

  // At 30 s the keep-alive task and the client's own timer each send a Linktest.req.
  clock.WaitForPending(3);
  clock.Advance(30s);
  EXPECT_TRUE(Eventually([&] { return equipment.Count(5) == 2; })) << equipment.Count(5);
  EXPECT_TRUE(Eventually([&] { return log.Count("RECV Linktest.Rsp") == 2; }));

  // The equipment drops the link: the receiver disconnects the client, the next check reconnects.
  auto first = session->Client();
  equipment.DropConnection();
  ASSERT_TRUE(Eventually([&] { return !first->IsConnected(); }));
  clock.Advance(10s);
  ASSERT_TRUE(log.WaitFor("RECONNECT"));
  EXPECT_TRUE(log.Find("Connection lost, reconnecting"));
  EXPECT_EQ(log.Find("RECONNECT")->value("action", ""), "success");
  EXPECT_NE(session->Client(), first);
  EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(true, true, true));
  EXPECT_EQ(equipment.Accepted(), 2);

  EXPECT_TRUE(session->Stop());
  EXPECT_TRUE(log.Find("Stopping HSMS Active client"));
  EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(false, false, false));
  EXPECT_TRUE(session->Scope().Done());

  // The facade of a stopped session: the client is there, its link is not.
  const std::vector<std::uint8_t> frame = testing::Host::Frame(testing::Header(0, 0x81, 1, 0, 0x01010101));
  EXPECT_EQ(session->SendMessage(frame).error().Text(), "client not connected");
  EXPECT_EQ(session->ReceiveMessage(1s).error().Text(), "client not connected");
  EXPECT_EQ(session->SendAndReceiveMessage(frame, 1s).error().Text(), "failed to send message: client not connected");
  EXPECT_EQ(session->SendSECSMessage(1, 1, nullptr, true).error().Text(), "not in online state");
  EXPECT_EQ(session->SendLinktest().error().Text(), "not connected");
}

TEST_F(SessionTest, FailedLinktestsAreOnlyLogged) {
  AutoEquipment equipment(0, testing::S1F14Body(0), /*answerLinktest=*/false);
  Make(equipment.port());
  ASSERT_TRUE(session->Start());
  // At 30 s both the keep-alive task and the client send a Linktest.req; neither is answered in T6.
  clock.WaitForPending(3);
  clock.Advance(30s);
  ASSERT_TRUE(Eventually([&] { return equipment.Count(5) == 2; })) << equipment.Count(5);
  clock.WaitForPending(4);  // the two tickers and the T6 timers of the two linktests
  clock.Advance(5s);
  ASSERT_TRUE(log.WaitFor("Failed to send linktest"));
  EXPECT_EQ(log.Find("Failed to send linktest")->value("error", ""), "T6 timeout: no Linktest.Rsp received");
  ASSERT_TRUE(log.WaitFor("Failed to send periodic Linktest.Req"));
  // The link stays; the reconnect check finds nothing to do.
  EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(true, true, true));
  clock.Advance(5s);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(log.Find("Connection lost, reconnecting"));
  EXPECT_EQ(equipment.Accepted(), 1);
}

TEST_F(SessionTest, FailedReconnectIsTriedAgainAtTheNextCheck) {
  auto equipment = std::make_unique<AutoEquipment>();
  Make(equipment->port());
  config->MaxRetriesCount = 2;
  ASSERT_TRUE(session->Start());
  auto first = session->Client();
  equipment.reset();  // the equipment goes away and nothing listens any more
  ASSERT_TRUE(Eventually([&] { return !first->IsConnected(); }));

  clock.WaitForPending(3);  // the two tickers and the T5 period of the lost link
  clock.Advance(10s);
  ASSERT_TRUE(log.WaitFor("Connection lost, reconnecting"));
  // Attempt 1 is refused; attempt 2 follows RetryDelaySec later.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& line : log.Lines()) {
      if (line.value("message", "") == "RECONNECT" && line.value("attempt", 0) == 1) return true;
    }
    return false;
  }));
  EXPECT_NE(session->Client(), first);
  clock.WaitForPending(3);  // the two tickers and the retry pause
  clock.Advance(3s);
  ASSERT_TRUE(Eventually([&] {
    for (const auto& line : log.Lines()) {
      if (line.value("message", "") == "RECONNECT" && line.value("level", "") == "error") return true;
    }
    return false;
  }));
  const auto failed = [&] {
    for (const auto& line : log.Lines()) {
      if (line.value("message", "") == "RECONNECT" && line.value("level", "") == "error") return line;
    }
    return nlohmann::json();
  }();
  EXPECT_EQ(failed.value("mode", ""), "active");
  EXPECT_EQ(failed.value("error", "").rfind("failed to connect: dial tcp ", 0), 0u) << failed;

  // The next check, 10 s after the first, starts over with another new client.
  auto second = session->Client();
  clock.Advance(7s);
  ASSERT_TRUE(Eventually([&] { return log.Count("Connection lost, reconnecting") == 2; }));
  ASSERT_TRUE(Eventually([&] { return session->Client() != second; }));
  EXPECT_TRUE(session->Stop());
}

TEST_F(SessionTest, WithoutRetriesAReconnectGivesUpAtOnce) {
  AutoEquipment equipment;
  Make(equipment.port());
  config->MaxRetriesCount = 0;
  ASSERT_TRUE(session->Start());  // the one attempt of Start
  auto first = session->Client();
  equipment.DropConnection();
  ASSERT_TRUE(Eventually([&] { return !first->IsConnected(); }));
  for (std::size_t check = 1; check <= 2; ++check) {
    clock.WaitForPending(2);
    clock.Advance(10s);
    ASSERT_TRUE(Eventually([&] { return log.Count("Connection lost, reconnecting") == check; }));
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(equipment.Accepted(), 1);
  EXPECT_NE(session->Client(), first);
  EXPECT_FALSE(log.Find("RECONNECT"));
  EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(false, false, false));
}

TEST_F(SessionTest, NegativeRetriesStartWithoutAnAttempt) {
  Make(testing::ClosedPort());
  config->MaxRetriesCount = -1;
  ASSERT_TRUE(session->Start());
  EXPECT_TRUE(log.Find("STATE"));
  EXPECT_FALSE(log.Find("CONNECT"));
  EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(false, false, false));
  ASSERT_NE(session->Client(), nullptr);
  clock.WaitForPending(2);
  clock.Advance(10s);
  ASSERT_TRUE(log.WaitFor("Connection lost, reconnecting"));
  EXPECT_FALSE(log.Find("CONNECT"));
}

// A RetryDelaySec beyond what the clock's duration holds (meant as "wait until stopped") pauses for
// the longest span there is; the next attempt waits for Stop.
class SessionRetryPause : public SessionTest, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(SessionRetryPause, DelayBeyondTheClockRangeWaitsUntilStopped) {
  Make(testing::ClosedPort());
  config->MaxRetriesCount = 1;
  config->RetryDelaySec = GetParam();
  auto started = StartAsync();
  ASSERT_TRUE(Eventually([&] {
    return clock.Pending() == 1 || started.wait_for(0s) == std::future_status::ready;
  }));
  ASSERT_EQ(started.wait_for(0s), std::future_status::timeout) << "the retry did not wait";
  clock.Advance(24h * 365 * 200);
  EXPECT_EQ(clock.Pending(), 1u);
  EXPECT_TRUE(session->Stop());
  auto result = started.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text().rfind("failed to establish initial connection after 1 attempts: ", 0), 0u)
      << result.error().Text();
  std::size_t retries = 0;
  for (const auto& line : log.Lines())
    if (line.value("message", "") == "CONNECT" && line.value("action", "") == "retry") ++retries;
  EXPECT_EQ(retries, 1u);
}

INSTANTIATE_TEST_SUITE_P(Delays, SessionRetryPause,
                         ::testing::Values(std::int64_t{10'000'000'000}, std::numeric_limits<std::int64_t>::max()));

TEST_F(SessionTest, RefusedSelectWaitsOutT5BeforeTheNextAttempt) {
  AutoEquipment equipment(/*selectStatus=*/1);
  Make(equipment.port());
  config->MaxRetriesCount = 1;
  auto started = StartAsync();
  // No ASSERT while Start runs: it waits for the clock, and the future's end would wait for it.
  EXPECT_TRUE(Eventually([&] { return equipment.Accepted() == 1; }));
  EXPECT_TRUE(log.WaitFor("T5 timeout started after disconnection"));
  // The T5 period and the retry pause; the refused link's linktest timer (30 s), which its task may
  // not have withdrawn yet, is not one of them.
  clock.WaitForPending(2, clock.Now() + 10s);
  clock.Advance(3s);  // the pause ends; Connect now waits for the rest of T5
  EXPECT_TRUE(log.WaitFor("T5 timeout active - waiting for connection separation period to end"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(equipment.Accepted(), 1);
  clock.Advance(7s);
  auto result = started.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "failed to establish initial connection after 1 attempts: failed to send Select.Request: select failed "
            "with status: 1");
  EXPECT_EQ(equipment.Accepted(), 2);
}

// Stop while the session is about to dial, in Start or in a reconnect after a lost link: Stop finds
// no link to end, and the one the dial then opens must not outlive it.
TEST_F(SessionTest, StopBeforeADialLeavesNoLink) {
  struct Case {
    std::string name;
    std::string heldThread;  // held at its next log line until Stop has returned
    bool reconnect;
  };
  const std::vector<Case> cases = {
      {"reconnect", "hsms-keepalive", true},  // held at "Connection lost, reconnecting"
      {"start", "host-start", false},         // held at "...OK", once the client is made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoEquipment equipment;
    Make(equipment.port());
    std::future<base::Status> started;
    if (c.reconnect) {
      ASSERT_TRUE(session->Start());
      auto first = session->Client();
      equipment.DropConnection();
      ASSERT_TRUE(Eventually([&] { return !first->IsConnected(); }));
      gate.Arm(c.heldThread);
      clock.WaitForPending(3);  // the two tickers and the T5 period of the lost link
      clock.Advance(10s);
    } else {
      gate.Arm(c.heldThread);
      started = std::async(std::launch::async, [&] {
        testing::GatedClock::NameThread("host-start");
        return session->Start();
      });
    }
    EXPECT_TRUE(gate.WaitHeld(testing::kWait));
    EXPECT_TRUE(session->Stop());
    gate.Release();
    if (c.reconnect) {
      EXPECT_TRUE(log.WaitFor("RECONNECT"));
    } else {
      auto result = started.get();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Text(), "failed to establish initial connection after 5 attempts: session stopped");
    }
    EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(false, false, false));
    session.reset();
  }
}

// Stop while Start's connect dials an equipment that does not answer, or waits out the T5 period: the
// connect ends at once, instead of holding the client's lock (and with it Stop's disconnect) until the
// dial gives up or the period ends.
TEST_F(SessionTest, StopEndsAConnectThatDialsOrWaitsOutT5) {
  struct Case {
    std::string name;
    bool dial;
  };
  // The log is shared: the dial comes first, since its mark is the first "CONNECT" line.
  const std::vector<Case> cases = {{"dial", true}, {"T5 wait", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoEquipment refusing(/*selectStatus=*/1);
    testing::FullListener silent;
    Make(c.dial ? silent.port() : refusing.port());
    config->MaxRetriesCount = 1;
    auto started = StartAsync();
    // No ASSERT before the Stop: Start waits for the clock, and the future's end would wait for it.
    if (c.dial) {
      EXPECT_TRUE(log.WaitFor("CONNECT"));
    } else {
      EXPECT_TRUE(log.WaitFor("T5 timeout started after disconnection"));
      // The T5 period and the retry pause; the refused link's linktest timer (30 s), which its task may
      // not have withdrawn yet, is not one of them.
      clock.WaitForPending(2, clock.Now() + 10s);
      clock.Advance(3s);  // the pause ends; Connect now waits for the rest of T5
      EXPECT_TRUE(log.WaitFor("T5 timeout active - waiting for connection separation period to end"));
    }
    auto stopped = std::async(std::launch::async, [&] { return session->Stop(); });
    const bool prompt = stopped.wait_for(3 * testing::kWait) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "Stop waits for the connect under way";
    if (!prompt) {
      // Lets the connect end by itself.
      clock.Advance(10s);
      silent.Close();
    }
    EXPECT_TRUE(stopped.get());
    auto result = started.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), "failed to establish initial connection after 1 attempts: session stopped");
    EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(false, false, false));
    session.reset();
  }
}

TEST_F(SessionTest, ReceiveMessageEndsByTimeoutOrStop) {
  AutoEquipment equipment;
  Make(equipment.port());
  ASSERT_TRUE(session->Start());
  auto waiting = std::async(std::launch::async, [&] { return session->ReceiveMessage(5s); });
  clock.WaitForPending(4);  // two keep-alive tickers, the client's linktest timer, the wait
  clock.Advance(5s);
  EXPECT_EQ(waiting.get().error().Text(), "timeout waiting for message");

  // A ready frame goes out as it is.
  const std::vector<std::uint8_t> frame = testing::Host::Frame(testing::Header(0, 0x81, 1, 0, 0x12345678));
  ASSERT_TRUE(session->SendMessage(frame));
  EXPECT_TRUE(Eventually([&] {
    for (const auto& h : equipment.Seen()) {
      if (h.systemBytes == 0x12345678u) return true;
    }
    return false;
  }));

  auto stopped = std::async(std::launch::async, [&] { return session->ReceiveMessage(1h); });
  clock.WaitForPending(4);
  ASSERT_TRUE(session->Stop());
  EXPECT_EQ(stopped.get().error().Text(), "context cancelled");
}

}  // namespace
}  // namespace vorn::hsms
