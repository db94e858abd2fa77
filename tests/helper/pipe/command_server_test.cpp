/*
 * Tests how a command server splits a request into words, picks a callback and reports the
 * outcome. A request sent through Ask is handled on the serving thread, where the words after
 * "set" go to one callback and all words of other requests to the interpreter; the reply returns
 * over the pipe, and the log, the echo hook and the metrics are then compared. The last two tests
 * call pipe::Run directly, one refused by name and one ended by SIGINT. Callbacks, hook and log
 * live in the fixture, so the serving thread must be joined before they go.
 */
#include "helper/pipe/command_server.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../logger/log_test_support.hpp"
#include "base/metrics.hpp"
#include "helper/logger/logger.hpp"
#include "helper/logger/redact.hpp"
#include "helper/logger/rotating_file.hpp"
#include "helper/pipe/client.hpp"
#include "pipe_log_fixture.hpp"
#include "test_peer.hpp"

namespace vorn::pipe {
namespace {

using namespace std::chrono_literals;
using testing::ToText;
using Words = std::vector<std::string>;

// The registry is global to the process and keeps its values between tests, so callers read a
// counter before and after and compare the difference.
double Count(const char* family, const std::string& type) {
  return base::Registry::Global().Counter(family, "").With({type}).Get();
}

// Gives the number of durations recorded for the type, not their sum, so one timed command raises
// it by exactly 1.
std::uint64_t Observed(const std::string& type) {
  return base::Registry::Global().Histogram("vorn_command_duration_seconds", "").With({type}).Count();
}

// The stand-ins of the set handler and the interpreter record what they were given.
struct Callbacks {
  // The callbacks run on the server's thread while the vectors belong to the test. Tests look at
  // them after the reply has arrived, when the words have already been recorded.
  std::mutex mutex;
  std::vector<Words> sets;
  std::vector<Words> commands;

  // The returned function keeps a pointer to this object, which must therefore outlive the server.
  // Words are recorded before the outcome is chosen, so failing requests show up in the list too;
  // the first word then selects an error, an exception or a normal reply.
  SetFunc Set() {
    return [this](const Words& words) -> base::Result<std::string> {
      std::lock_guard lock(mutex);
      sets.push_back(words);
      if (!words.empty() && words[0] == "fail") return base::Fail("boom");
      if (!words.empty() && words[0] == "throw") throw std::runtime_error("kaboom");
      // Answers with the user name alone, so the callback's own reply does not carry the password
      // into the log. It reads words[1] unchecked and needs a user name after "password".
      if (!words.empty() && words[0] == "password") return "[TRY][SET] " + words[1];
      return fmt::format("[SET]{}", fmt::join(words, " "));
    };
  }
  CommandFunc Interpreter() {
    return [this](const Words& words) -> base::Result<Words> {
      std::lock_guard lock(mutex);
      commands.push_back(words);
      // Reading words[0] unchecked relies on the server turning away requests of fewer than two
      // words before the interpreter is called.
      if (words[0] == "fail") return base::Fail("boom");
      if (words[0] == "lines") return Words{"x", "y"};
      if (words[0] == "none") return Words{};
      return Words{"ran " + words[0]};
    };
  }
};

class CommandServerTest : public testing::PipeLogFixture {
 protected:
  // The base sets up the log first. The hook takes a lock because lines are echoed from the
  // serving thread while the test reads the list.
  void SetUp() override {
    PipeLogFixture::SetUp();
    logger::echomsg.Set(logger::TextHook([this](std::string_view t) {
      std::lock_guard lock(echoMutex);
      echoed.emplace_back(t);
    }));
  }
  // Close ends the serve loop, without which join would wait forever. The hook and the log are
  // reset after the join, since the thread may write to both until it ends. Tests that never start
  // a server skip the first two steps.
  void TearDown() override {
    if (server) (void)server->Close();
    if (serving.joinable()) serving.join();
    logger::echomsg.Reset();
    PipeLogFixture::TearDown();
  }

  // The pipe is created and the handler installed before the thread starts, because the serve loop
  // returns an error at once when it has no handler.
  void StartServer() {
    name = testing::UniqueName("commands");
    auto made = NewWindowsNamedPipeTransactionServer(name);
    ASSERT_TRUE(made) << made.error().Text();
    server = *made;
    TransactionHandler(*server, callbacks.Set(), callbacks.Interpreter());
    serving = std::thread([this] { (void)server->HandleTransactionsWithReconnect(); });
  }

  // ASSERT cannot be used in a function that returns a value, so a failed exchange is reported by
  // EXPECT and yields an empty string, which then also fails a comparison with a non-empty reply.
  std::string Ask(std::string_view request) {
    auto reply = SendAndRecv(name, request);
    EXPECT_TRUE(reply) << reply.error().Text();
    return reply ? ToText(*reply) : "";
  }

  // The messages of the log file's lines after "start logging", with their levels.
  std::vector<std::pair<std::string, std::string>> Logged() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : testing::ParseLogLines(log->Logger().File()->CurrentPath())) {
      const auto message = testing::Value(line, "message");
      if (message.is_string() && message != "start logging") {
        out.emplace_back(testing::Value(line, "level").get<std::string>(), message.get<std::string>());
      }
    }
    return out;
  }

  std::vector<std::string> Echoed() {
    std::lock_guard lock(echoMutex);
    return echoed;
  }

  std::mutex echoMutex;
  std::vector<std::string> echoed;
  Callbacks callbacks;
  std::string name;
  std::shared_ptr<WindowsNamedPipeTransactionServer> server;
  std::thread serving;
};

// The tag of "[TRANSACTION] <request> (<tag>)".
std::string TagOf(const std::string& message) {
  // Searches from the end because the request itself may contain a parenthesis. For "[TRANSACTION]
  // f (x) (ab12cd34)" the last one is found and the eight characters after it give "ab12cd34".
  const auto open = message.rfind('(');
  return open == std::string::npos ? "" : message.substr(open + 1, 8);
}

TEST_F(CommandServerTest, RequestsOfFewerThanTwoWordsAreInvalid) {
  StartServer();
  const double total = Count("vorn_command_total", "invalid");
  const double errors = Count("vorn_command_errors_total", "invalid");
  // The last request has a plain space between two groups of non-ASCII bytes. If neither group
  // counted as white space it would be two words and would reach the interpreter instead.
  for (const std::string request : {"ls", "  version \n", "\t", "\xe3\x80\x80 \xc2\xa0"}) {
    EXPECT_EQ(Ask(request), "INVALID_COMMAND") << request;
  }
  EXPECT_EQ(Count("vorn_command_total", "invalid") - total, 4);
  EXPECT_EQ(Count("vorn_command_errors_total", "invalid") - errors, 4);
  EXPECT_TRUE(callbacks.sets.empty());
  EXPECT_TRUE(callbacks.commands.empty());
  // Invalid requests raise both counters, yet they leave no line in the log and reach neither
  // callback.
  EXPECT_TRUE(Logged().empty());
}

TEST_F(CommandServerTest, SetGoesToTheSetFunctionAndIsLoggedWithoutEcho) {
  StartServer();
  const double total = Count("vorn_command_total", "set");
  const std::uint64_t timed = Observed("set");
  EXPECT_EQ(Ask("set a b c"), "[SET]a b c");
  ASSERT_EQ(callbacks.sets.size(), 1u);
  EXPECT_EQ(callbacks.sets[0], (Words{"a", "b", "c"}));
  EXPECT_EQ(Count("vorn_command_total", "set") - total, 1);
  EXPECT_EQ(Observed("set") - timed, 1u);
  const auto logged = Logged();
  // One line for the request and one for the reply; the eight-character tag at the end of the
  // first opens the second, which ties the two together.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].first, "info");
  const std::string tag = TagOf(logged[0].second);
  EXPECT_EQ(logged[0].second, "[TRANSACTION] set a b c (" + tag + ")");
  EXPECT_EQ(tag.size(), 8u);
  EXPECT_EQ(logged[1].second, "[" + tag + "] [SET]a b c");
  EXPECT_TRUE(Echoed().empty());
}

TEST_F(CommandServerTest, OtherWordsGoToTheInterpreterWithAllWords) {
  StartServer();
  EXPECT_EQ(Ask("lines now"), "x\ny");
  // The match on "set" is case-sensitive: "SET" goes to the interpreter, which receives it as the
  // first of three words.
  EXPECT_EQ(Ask("SET a b"), "ran SET");
  EXPECT_EQ(Ask("none at all"), "");
  ASSERT_EQ(callbacks.commands.size(), 3u);
  EXPECT_EQ(callbacks.commands[1], (Words{"SET", "a", "b"}));
  EXPECT_TRUE(callbacks.sets.empty());
  const auto logged = Logged();
  // Three requests give two lines apiece, including the one whose reply is empty. Unlike those of
  // "set", all six also reach the echo hook.
  ASSERT_EQ(logged.size(), 6u);
  const std::string tag = TagOf(logged[0].second);
  EXPECT_EQ(logged[0].second, "[TRANSACTION] lines now (" + tag + ")");
  EXPECT_EQ(logged[1].second, "[" + tag + "] x\ny");
  const auto echoes = Echoed();
  ASSERT_EQ(echoes.size(), 6u);
  EXPECT_EQ(echoes[0], logged[0].second);
  EXPECT_EQ(echoes[1], logged[1].second);
}

TEST_F(CommandServerTest, FailuresAreAnsweredAndCounted) {
  StartServer();
  const double setErrors = Count("vorn_command_errors_total", "set");
  const double failErrors = Count("vorn_command_errors_total", "fail");
  const std::uint64_t timed = Observed("fail");
  EXPECT_EQ(Ask("set fail x"), "ERROR: boom");
  EXPECT_EQ(Ask("set throw x"), "ERROR: kaboom");
  EXPECT_EQ(Ask("fail now"), "ERROR: boom");
  // An error returned by the callback and an exception thrown from it count alike, so "set fail x"
  // and "set throw x" together add 2.
  EXPECT_EQ(Count("vorn_command_errors_total", "set") - setErrors, 2);
  EXPECT_EQ(Count("vorn_command_errors_total", "fail") - failErrors, 1);
  EXPECT_EQ(Observed("fail") - timed, 1u);
  const auto logged = Logged();
  ASSERT_EQ(logged.size(), 6u);
  const std::string tag = TagOf(logged[0].second);
  EXPECT_EQ(logged[1], (std::pair<std::string, std::string>{"error", "[" + tag + "] boom"}));
  EXPECT_EQ(logged[3].first, "error");
  // The tag with its brackets takes ten characters, 1 + 8 + 1, so the rest starts at the space
  // before the message. Index 3 is the outcome of the second request, as each request adds two
  // lines.
  EXPECT_EQ(logged[3].second.substr(10), " kaboom");
}

TEST_F(CommandServerTest, PasswordWordsNeverReachALogLine) {
  StartServer();
  EXPECT_EQ(Ask("set password bob s3cret n3w"), "[TRY][SET] bob");
  EXPECT_EQ(Ask("login bob s3cret"), "ran login");
  EXPECT_EQ(Ask("add --user bob s3cret"), "ran add");
  // The callback receives the passwords in full; they are left out of the logged text, not of the
  // command.
  EXPECT_EQ(callbacks.sets[0], (Words{"password", "bob", "s3cret", "n3w"}));
  const auto logged = Logged();
  // Requests stand at the even indexes 0, 2 and 4. In each of them the text stops after the user
  // name and goes straight on to the tag.
  ASSERT_EQ(logged.size(), 6u);
  EXPECT_TRUE(logged[0].second.starts_with("[TRANSACTION] set password bob ("));
  EXPECT_TRUE(logged[2].second.starts_with("[TRANSACTION] login bob ("));
  EXPECT_TRUE(logged[4].second.starts_with("[TRANSACTION] add --user bob ("));
  for (const auto& [level, message] : logged) {
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("n3w"), std::string::npos) << message;
  }
  for (const auto& echo : Echoed()) EXPECT_EQ(echo.find("s3cret"), std::string::npos) << echo;
}

TEST_F(CommandServerTest, GarbageIsAnsweredAndLoggedSafely) {
  StartServer();
  // The length is spelled out because the text contains a zero byte, at which a plain literal
  // would end. The space after the sixth byte splits the 13 bytes into two words of six bytes
  // each.
  const std::string garbage("\x1b[2J\xff\xfe \0zero\x01", 13);
  const double before = Count("vorn_command_total", "\x1b[2J\xEF\xBF\xBD\xEF\xBF\xBD");
  // The reply carries the raw bytes back unchanged. In the log, control bytes become visible
  // escapes such as \x1B, and each of the two bytes that are not valid UTF-8 becomes the
  // replacement character EF BF BD.
  EXPECT_EQ(Ask(garbage), "ran \x1b[2J\xff\xfe");
  ASSERT_EQ(callbacks.commands.size(), 1u);
  EXPECT_EQ(callbacks.commands[0], (Words{"\x1b[2J\xff\xfe", std::string("\0zero\x01", 6)}));
  const auto logged = Logged();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].second.starts_with("[TRANSACTION] \\x1B[2J\xEF\xBF\xBD\xEF\xBF\xBD \\x00zero\\x01 ("))
      << logged[0].second;
  // The label of the metrics is valid text.
  EXPECT_EQ(Count("vorn_command_total", "\x1b[2J\xEF\xBF\xBD\xEF\xBF\xBD") - before, 1);
  // A long request is logged cut.
  const std::string longRequest = "echo " + std::string(200000, 'z');
  EXPECT_EQ(Ask(longRequest), "ran echo");
  const auto more = Logged();
  ASSERT_EQ(more.size(), 4u);
  // The extra 64 bytes leave room for the prefix, the tag and the note of the full size. That size
  // is 5 + 200000 = 200005 bytes, as "echo " counts too.
  EXPECT_LT(more[2].second.size(), logger::kMaxLoggedText + 64);
  EXPECT_NE(more[2].second.find(" …(200005 bytes)"), std::string::npos);
}

TEST_F(CommandServerTest, ReservedPipeNamesAreRefused) {
  // An ending, a capital letter or a folder in front does not get round the check, and no socket
  // may be left behind under the stem.
  for (const std::string reserved : {"vorn", "vorn.hsms", "rozedez", "Rozedez.x", "dir/vorn.cmd"}) {
    testing::CaptureStdout out;
    auto st = pipe::Run(reserved, callbacks.Set(), callbacks.Interpreter());
    ASSERT_FALSE(st) << reserved;
    EXPECT_TRUE(st.error().Text().starts_with("the pipe name \"" + reserved + "\" is reserved")) << st.error().Text();
    EXPECT_FALSE(std::filesystem::exists(dir.Path(PipeStem(reserved))));
  }
  const auto logged = Logged();
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[1].second,
            "Failed to create transaction server: the pipe name \"vorn.hsms\" is reserved: the pipe \"vorn\" belongs to "
            "an attached application");
}

TEST_F(CommandServerTest, RunServesUntilAnInterruptAndRemovesItsSocket) {
  const std::string pipename = testing::UniqueName("run") + ".cmd";
  const std::string socket = dir.Path(PipeStem(pipename));
  testing::CaptureStdout out;
  auto running = std::async(std::launch::async, [&] { return pipe::Run(pipename, callbacks.Set(), callbacks.Interpreter()); });
  // Polls for up to 500 times 10ms, about five seconds, since Run creates the socket on another
  // thread at a time the test cannot know.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(socket));
  // The socket listens a moment before the ready line is written; send only after it, so the log's
  // order is fixed.
  for (int i = 0; i < 500 && Logged().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto reply = SendAndRecv(pipename, "lines please");
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(ToText(*reply), "x\ny");
  // The signal goes to the test process itself. Run has to be handling SIGINT by now, because the
  // default action would end the whole test program; the answered request shows that it is already
  // serving.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto st = running.get();
  EXPECT_TRUE(st) << st.error().Text();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_NE(out.Take().find("\nReceived shutdown signal, stopping gracefully...\n"), std::string::npos);
  std::vector<std::string> messages;
  for (const auto& [level, message] : Logged()) messages.push_back(message);
  // The ready line, the request, its reply and the shutdown line, in that order.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "[EXECUTE] Transaction server is ready for client connections");
  EXPECT_EQ(messages[3], "Shutdown signal received, closing transaction server");
  // The cached client finds the pipe gone.
  EXPECT_FALSE(SendAndRecv(pipename, "lines again"));
}

}  // namespace
}  // namespace vorn::pipe
