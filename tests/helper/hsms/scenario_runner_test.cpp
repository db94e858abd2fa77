/*
 * Plays short scenario texts through an active session and checks three things: the errors
 * returned, the lines logged, and the frames that reached the other end. PlayEquipment is that
 * other end; it serves one connection on its own thread and records the data messages it gets. The
 * ScenarioPlay fixture owns the log and the session, while each test makes its equipment first and
 * then calls Connect with it. Frames cross between threads, so tests wait for a log line or poll
 * the recorded messages where the play itself does not wait for an answer.
 */
#include "helper/hsms/scenario_runner.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "active_test_support.hpp"
#include "helper/hsms/secsdata/convert.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ReadHeader;
using testing::TestLog;

// The SECS-II bytes of an item.
Bytes Encoded(const secsdata::SecsItem& item) {
  auto bytes = secsdata::ConvertToSECS2(item);
  EXPECT_TRUE(bytes) << bytes.error().Text();
  // A failed encode is reported by the check above, but the function must still return a value, so
  // the caller goes on with an empty body.
  return bytes ? *bytes : Bytes{};
}

// Must stay the same data as kOnlineData below, since the matching tests compare the two.
Bytes S1F2Body() { return Encoded(secsdata::List({secsdata::Ascii("EQ"), secsdata::Ascii("1.0")})); }

// A reply frame: header and body.
struct Reply {
  std::uint8_t stream = 0;
  std::uint8_t function = 0;
  Bytes body;
  // Other system bytes than the request's, when set.
  std::optional<std::uint32_t> systemBytes;
};

// The equipment end of a play: answers Select.req, Linktest.req and S1F13 by itself and every other
// data message with what `answer` returns; the test may send messages of its own.
class PlayEquipment {
 public:
  using Answer = std::function<std::vector<Reply>(const ReadHeader&)>;

  explicit PlayEquipment(Answer answer) : answer_(std::move(answer)) {
    // Started in the constructor body, when the members that Serve uses have been initialised.
    thread_ = std::thread([this] { Serve(); });
  }
  ~PlayEquipment() {
    // Serve looks at stop_ between waits of 50 ms, so the join returns soon. It has to happen
    // here, before the members go away, because the thread uses the listener and the link until it
    // ends.
    stop_.store(true);
    thread_.join();
  }

  int port() const { return listener_.port(); }
  // An unsolicited data message of the equipment.
  void Send(std::uint8_t stream, std::uint8_t function, const Bytes& body, std::uint32_t systemBytes = 0x5000) {
    // The same lock is held while Serve answers, so a frame of the test and a frame of the server
    // thread are not written at the same time. link_ holds a connection only after Serve has
    // accepted one, so tests call Connect before Send.
    std::lock_guard lock(mutex_);
    link_.Send(testing::Header(0, stream, function, 0, systemBytes), body);
  }
  // The data messages received so far (handshake excluded).
  std::vector<ReadHeader> Received() const {
    // Returns a copy made under the lock, so the caller can read it while Serve goes on appending.
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    // The connection is accepted into a local and moved under the lock afterwards, so mutex_ is
    // not held during the waits for a client. A negative fd means that no client has come yet.
    testing::Host link;
    while (!stop_.load() && link.fd() < 0) link = listener_.Accept(50ms);
    {
      std::lock_guard lock(mutex_);
      link_ = std::move(link);
    }
    while (!stop_.load()) {
      auto frame = link_.ReadFrame(50ms);
      // No frame within 50 ms is normal; going round the loop again is what lets stop_ be seen.
      if (!frame) continue;
      const ReadHeader h = ReadHeader::Of(*frame);
      // Held for the whole handling of a frame, which makes recording a message and answering it
      // one step for a caller of Received. It also means that answer_ must not call Send or
      // Received, as the mutex is not recursive.
      std::lock_guard lock(mutex_);
      if (h.sType == 1) {
        // SType 2 is Select.rsp and SType 6 below is Linktest.rsp. Both repeat the system bytes of
        // the request, by which the requester matches the answer.
        link_.Send(testing::Header(h.session, 0, 0, 2, h.systemBytes));
      } else if (h.sType == 5) {
        link_.Send(testing::Header(0xFFFF, 0, 0, 6, h.systemBytes));
      } else if (h.sType == 0 && (h.streamByte & 0x7F) == 1 && h.function == 13) {
        // S1F13 is answered with S1F14 here and is not recorded, so the counts in the tests start
        // at the first message of the scenario.
        link_.Send(testing::Header(h.session, 1, 14, 0, h.systemBytes),
                   Encoded(secsdata::List({secsdata::Binary({0}), secsdata::List({secsdata::Ascii("EQ"), secsdata::Ascii("1.0")})})));
      } else if (h.sType == 0) {
        // Recorded before the answer goes out, so a test whose play has received the reply can
        // read the request from Received without polling.
        received_.push_back(h);
        for (const Reply& r : answer_(h)) {
          // Without a value of its own a reply repeats the request's system bytes and so belongs
          // to that request. With one, such as 0x77 in the tests below, it arrives as an unrelated
          // message.
          link_.Send(testing::Header(h.session, r.stream, r.function, 0, r.systemBytes.value_or(h.systemBytes)), r.body);
        }
      }
    }
  }

  testing::Listener listener_;
  Answer answer_;
  mutable std::mutex mutex_;
  testing::Host link_;
  std::vector<ReadHeader> received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The S1F2 of the equipment: L,2 {A "EQ", A "1.0"}.
std::vector<Reply> AnswerS1F1(const ReadHeader& h) {
  // The top bit of the stream byte is the wait bit, so S1F1 W arrives as 0x81 and the mask leaves
  // stream 1. Other messages get an empty vector, which means no answer.
  if ((h.streamByte & 0x7F) == 1 && h.function == 1) {
    return {{1, 2, S1F2Body(), std::nullopt}};
  }
  return {};
}

constexpr ScenarioTiming kShort{std::chrono::milliseconds(600), std::chrono::milliseconds(350),
                                std::chrono::milliseconds(100)};

// A step is a header line followed by its item. "->" is sent to the equipment and "<-" is expected
// from it.
constexpr std::string_view kAreYouThere = "-> S1F1 W\n{L\n}\n";
constexpr std::string_view kOnlineData = "<- S1F2\n{L[2]\n{A\nEQ\n}\n{A\n1.0\n}\n}\n";

// The equipment is a local of each test, so it is joined and destroyed before TearDown stops the
// session.
class ScenarioPlay : public ::testing::Test {
 protected:
  void Connect(PlayEquipment& equipment) {
    ActiveOptions options;
    options.logger = log_.Logger();
    options.console = false;
    auto made = NewActive(testing::ConfigFor(equipment.port()), nullptr, options);
    // A failed ASSERT leaves only this helper; the calling test still goes on after Connect.
    ASSERT_TRUE(made) << made.error().Text();
    session_ = *made;
    auto started = session_->Start();
    ASSERT_TRUE(started) << started.error().Text();
  }
  // A session that was never started: it has no client.
  base::Result<std::shared_ptr<Active>> Unconnected() {
    ActiveOptions options;
    options.logger = log_.Logger();
    return NewActive(testing::ConfigFor(testing::ClosedPort()), nullptr, options);
  }
  void TearDown() override {
    // Tests that use Unconnected leave session_ null, so there is nothing to stop.
    if (session_) (void)session_->Stop();
  }
  std::vector<nlohmann::json> LinesOf(const std::string& message) const {
    std::vector<nlohmann::json> out;
    for (const auto& l : log_.Lines()) {
      // The default value lets a line without a message field count as no match instead of
      // throwing.
      if (l.value("message", "") == message) out.push_back(l);
    }
    return out;
  }
  TestLog log_;
  std::shared_ptr<Active> session_;
};

TEST_F(ScenarioPlay, MatchingReplyIsOK) {
  PlayEquipment equipment(AnswerS1F1);
  Connect(equipment);
  const auto errors = ExecuteContent(*session_, std::string(kAreYouThere) + std::string(kOnlineData), kShort);
  // The text after << is evaluated only when the check fails, that is when errors has a first
  // element. On an empty vector front() would be undefined.
  EXPECT_TRUE(errors.empty()) << errors.front().Text();
  auto ok = log_.Find("OK");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["EXPECTED"], (*ok)["RECEIVED"]);
  EXPECT_EQ((*ok)["level"], "info");
  const auto sent = LinesOf("SEND (Are You There Request)");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["Stream"], 1);
  EXPECT_EQ(sent[0]["Function"], 1);
  EXPECT_EQ(sent[0]["DeviceID"], 0);
  ASSERT_EQ(equipment.Received().size(), 1u);
  const ReadHeader h = equipment.Received()[0];
  EXPECT_EQ(sent[0]["SystemBytes"], fmt::format("{:08X}", h.systemBytes));
  // The wait bit comes from the message definition table.
  EXPECT_EQ(h.streamByte, 0x81);
  // 01 00 is the empty list, the encoding of "{L" and "}" with nothing between them.
  EXPECT_EQ(h.body, (Bytes{0x01, 0x00}));
}

TEST_F(ScenarioPlay, WrongReplyIsFailedWithoutDetails) {
  PlayEquipment equipment(AnswerS1F1);
  Connect(equipment);
  const auto errors = ExecuteContent(*session_, std::string(kAreYouThere) + "<- S1F2\n{L[2]\n{A\nEQ\n}\n{A\n2.0\n}\n}\n",
                                     kShort);
  // A reply that differs from the expected one is not an error of the play; it shows only in the
  // log.
  EXPECT_TRUE(errors.empty());
  auto failed = log_.Find("FAILED");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["level"], "error");
  EXPECT_NE((*failed)["EXPECTED"].get<std::string>().find("2.0"), std::string::npos) << failed->dump();
  EXPECT_NE((*failed)["RECEIVED"].get<std::string>().find("1.0"), std::string::npos) << failed->dump();
  // After a sent message the verdict is a single FAILED line. The difference lines come only from
  // the standalone wait, tested further down.
  EXPECT_EQ(log_.Count("ASCII_MISMATCH"), 0u);
}

TEST_F(ScenarioPlay, ReplyIsFoundBySystemBytesAmongOtherMessages) {
  // An event with other system bytes comes first and is dropped.
  PlayEquipment equipment([](const ReadHeader& h) -> std::vector<Reply> {
    if (h.function != 1) return {};
    return {{6, 11, Encoded(secsdata::List({secsdata::U4(1)})), 0x77}, {1, 2, S1F2Body(), std::nullopt}};
  });
  Connect(equipment);
  const auto errors = ExecuteContent(*session_, std::string(kAreYouThere) + std::string(kOnlineData), kShort);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(log_.Count("OK"), 1u);
  EXPECT_EQ(log_.Count("FAILED"), 0u);
  // The event passed over while looking for the reply has left the queue too, so a later step
  // could not take it.
  EXPECT_EQ(session_->Client()->Recviver.Size(), 0u);
}

TEST_F(ScenarioPlay, SecondExpectedStepAfterTheReplyIsAStandaloneWait) {
  PlayEquipment equipment([](const ReadHeader& h) -> std::vector<Reply> {
    if (h.function != 1) return {};
    // Here the event follows the reply, so the search for the reply ends before reaching it, and
    // the second "<-" step can still take it.
    return {{1, 2, S1F2Body(), std::nullopt}, {6, 11, Encoded(secsdata::U4(1)), 0x77}};
  });
  Connect(equipment);
  const auto errors = ExecuteContent(
      *session_, std::string(kAreYouThere) + std::string(kOnlineData) + "<- S6F11\n{U4\n1\n}\n", kShort);
  EXPECT_TRUE(errors.empty()) << errors.front().Text();
  const auto ok = LinesOf("OK");
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[1]["RECEIVED"], "<U4 1>");
}

TEST_F(ScenarioPlay, MissingReplyWarnsAndThePlayGoesOn) {
  PlayEquipment equipment([](const ReadHeader&) { return std::vector<Reply>{}; });
  Connect(equipment);
  const auto errors = ExecuteContent(
      *session_, std::string(kAreYouThere) + std::string(kOnlineData) + "-> S1F3 W\n{L\n}\n", kShort);
  // A missing reply to a sent message only warns, unlike the time-out of a standalone wait, which
  // is returned as an error.
  EXPECT_TRUE(errors.empty());
  auto warn = log_.Find("Timeout waiting for response after TO_PASSIVE message");
  ASSERT_TRUE(warn);
  EXPECT_EQ((*warn)["level"], "warn");
  // The last step expects no reply, so ExecuteContent can return before the equipment thread has
  // read the frame. Hence the polling with a limit.
  const auto until = std::chrono::steady_clock::now() + testing::kWait;
  while (equipment.Received().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(equipment.Received().size(), 2u);
  EXPECT_EQ(equipment.Received()[1].function, 3);
}

TEST_F(ScenarioPlay, StandaloneWaitTicksAndTimesOut) {
  PlayEquipment equipment([](const ReadHeader&) { return std::vector<Reply>{}; });
  Connect(equipment);
  const auto errors = ExecuteContent(*session_, "<- S6F11\n{U4\n1\n}\n", kShort);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Text(), "timeout waiting for response");
  const auto messages = log_.Messages();
  // The number counts ticks, not real seconds: with the 100 ms ticks of kShort, a wait of 350 ms
  // passes three of them, at 100, 200 and 300 ms, before it times out.
  const std::vector<std::string> expected = {"WAITING 1(sec)", "WAITING 2(sec)", "WAITING 3(sec)", "TIMEOUT 3(sec)"};
  std::vector<std::string> waits;
  for (const auto& m : messages) {
    if (m.rfind("WAITING", 0) == 0 || m.rfind("TIMEOUT", 0) == 0) waits.push_back(m);
  }
  EXPECT_EQ(waits, expected);
  auto timeout = log_.Find("TIMEOUT 3(sec)");
  ASSERT_TRUE(timeout);
  // The time-out line has stream and function as strings, while the SEND line has them as numbers.
  EXPECT_EQ((*timeout)["Stream"], "6");
  EXPECT_EQ((*timeout)["Function"], "11");
  EXPECT_EQ((*timeout)["Expected"], "<U4 1>");
}

TEST_F(ScenarioPlay, StandaloneWaitTakesAnOldMessageAndLogsTheDifferences) {
  PlayEquipment equipment([](const ReadHeader&) { return std::vector<Reply>{}; });
  Connect(equipment);
  equipment.Send(6, 11, Encoded(secsdata::List({secsdata::U4(2), secsdata::Ascii("y")})));
  // The message must have arrived before the play starts, otherwise the test would not show that a
  // wait accepts an older one.
  ASSERT_TRUE(log_.WaitForPrefix("RECV"));
  const auto errors = ExecuteContent(*session_, "<- S6F11\n{L[2]\n{U4\n1\n}\n{A\nx\n}\n}\n", kShort);
  EXPECT_TRUE(errors.empty());
  std::vector<std::string> verdict;
  for (const auto& l : log_.Lines()) {
    const std::string m = l.value("message", "");
    if (m == "FAILED" || m.find("MISMATCH") != std::string::npos) verdict.push_back(m + " " + l.value("level", ""));
  }
  // In a standalone wait FAILED has the level info and the differences follow as errors, in tree
  // order: U4 2 against 1, then "y" against "x". After a sent message FAILED itself is the error.
  EXPECT_EQ(verdict, (std::vector<std::string>{"FAILED info", "NUMERIC_MISMATCH error", "ASCII_MISMATCH error"}));
}

TEST_F(ScenarioPlay, ExpectedJAgainstReceivedAOfTheSameText) {
  PlayEquipment equipment([](const ReadHeader&) { return std::vector<Reply>{}; });
  Connect(equipment);
  // J is encoded in the format of A, so a J item sent by a peer like this one comes back as A. The
  // comparison has to accept that pair when the text is the same.
  equipment.Send(6, 11, Encoded(secsdata::Ascii("abc")));
  ASSERT_TRUE(log_.WaitForPrefix("RECV"));
  EXPECT_TRUE(ExecuteContent(*session_, "<- S6F11\n{J\nabc\n}\n", kShort).empty());
  EXPECT_EQ(log_.Count("OK"), 1u);
}

// A reply the scenario sends to a primary that a standalone wait took carries that primary's system
// bytes, so the equipment can close its transaction; a step that answers no taken primary, or one
// already answered, carries new ones.
TEST_F(ScenarioPlay, ReplyToATakenPrimaryCarriesItsSystemBytes) {
  PlayEquipment equipment([](const ReadHeader&) { return std::vector<Reply>{}; });
  Connect(equipment);
  equipment.Send(6, 11, Encoded(secsdata::U4(1)), 0x5000);
  ASSERT_TRUE(log_.WaitForPrefix("RECV"));
  const auto errors = ExecuteContent(
      *session_, "<- S6F11 W\n{U4\n1\n}\n-> S6F12\n{B\n0\n}\n-> S6F12\n{B\n0\n}\n-> S5F2\n{B\n0\n}\n", kShort);
  EXPECT_TRUE(errors.empty()) << errors.front().Text();
  const auto until = std::chrono::steady_clock::now() + testing::kWait;
  while (equipment.Received().size() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  const auto received = equipment.Received();
  ASSERT_EQ(received.size(), 3u);
  // The first S6F12 uses up 0x5000 of the taken S6F11. The second finds no open primary, and S5F2
  // would answer an S5F1, which was not taken, so both get new system bytes.
  EXPECT_EQ(received[0].function, 12);
  EXPECT_EQ(received[0].systemBytes, 0x5000u);
  EXPECT_NE(received[1].systemBytes, 0x5000u);
  EXPECT_NE(received[2].systemBytes, 0x5000u);
  const auto sent = LinesOf("SEND (Event Report Acknowledge)");
  ASSERT_EQ(sent.size(), 2u);
  // System bytes are logged as eight hex digits, so 0x5000 reads 00005000.
  EXPECT_EQ(sent[0]["SystemBytes"], "00005000");
}

// Several primaries taken before they are answered: each reply closes its own transaction, the
// earliest taken one of its stream and function first, whatever was taken in between.
TEST_F(ScenarioPlay, RepliesToSeveralTakenPrimariesCarryTheirOwnSystemBytes) {
  struct Primary {
    std::uint8_t stream;
    std::uint8_t function;
    std::uint32_t systemBytes;
  };
  struct Case {
    std::string name;
    std::vector<Primary> primaries;  // sent by the equipment, taken in this order
    std::string replies;             // the scenario's steps after the standalone waits
    std::vector<std::uint32_t> expected;
  };
  // The system bytes differ over the whole table because the cases share one session; a primary
  // left open by an earlier case would show up as a wrong number in a later one. In the last case
  // S5F2 comes first and must take 0x5006, although 0x5005 was taken earlier.
  const std::vector<Case> cases = {
      {"two of one kind", {{6, 11, 0x5001}, {6, 11, 0x5002}}, "-> S6F12\n{B\n0\n}\n-> S6F12\n{B\n0\n}\n",
       {0x5001, 0x5002}},
      {"another kind in between", {{6, 11, 0x5003}, {5, 1, 0x5004}}, "-> S6F12\n{B\n0\n}\n-> S5F2\n{B\n0\n}\n",
       {0x5003, 0x5004}},
      {"answered in the other order", {{6, 11, 0x5005}, {5, 1, 0x5006}}, "-> S5F2\n{B\n0\n}\n-> S6F12\n{B\n0\n}\n",
       {0x5006, 0x5005}},
  };
  PlayEquipment equipment([](const ReadHeader&) { return std::vector<Reply>{}; });
  Connect(equipment);
  // The equipment keeps its messages across the cases, so each case looks only at those after the
  // first seen ones.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    std::string text;
    for (const Primary& p : c.primaries) {
      equipment.Send(p.stream, p.function, Encoded(secsdata::U4(1)), p.systemBytes);
      // Doubled braces are literal ones in fmt, so this appends for example "<- S6F11", "{U4", "1"
      // and "}", each on its own line.
      text += fmt::format("<- S{}F{}\n{{U4\n1\n}}\n", p.stream, p.function);
    }
    const auto errors = ExecuteContent(*session_, text + c.replies, kShort);
    EXPECT_TRUE(errors.empty()) << c.name << ": " << errors.front().Text();
    const auto until = std::chrono::steady_clock::now() + testing::kWait;
    while (equipment.Received().size() < seen + c.expected.size() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    const auto received = equipment.Received();
    ASSERT_EQ(received.size(), seen + c.expected.size()) << c.name;
    std::vector<std::uint32_t> got;
    for (std::size_t k = seen; k < received.size(); ++k) got.push_back(received[k].systemBytes);
    EXPECT_EQ(got, c.expected) << c.name;
    seen = received.size();
  }
}

TEST_F(ScenarioPlay, SyntaxErrorsAreLoggedAndNothingIsSent) {
  PlayEquipment equipment(AnswerS1F1);
  Connect(equipment);
  // The header has no item after it, so the parser meets the end of the text where an item must
  // start.
  const auto one = ExecuteContent(*session_, "-> S1F1 W\n", kShort);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Text(), "expected object start, got EOF");
  auto line = log_.Find("SEND");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["error"], "expected object start, got EOF");

  const auto two = ExecuteContent(*session_, "-> S1F1 W\n{L\n{FOO\n1\n}\n{BAR\n2\n}\n}\n", kShort);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].Text(), "unknown data type: FOO");
  EXPECT_EQ(two[1].Text(), "unknown data type: BAR");
  // With several errors the first becomes part of the message and the next is a field named by its
  // index, here "1". A single error, as above, is logged as SEND with an error field.
  auto joined = log_.Find("SEND unknown data type: FOO");
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)["1"], "unknown data type: BAR");
  EXPECT_EQ((*joined)["level"], "error");
  // One syntax error anywhere keeps the whole text from being played, although AnswerS1F1 would
  // have replied.
  EXPECT_TRUE(equipment.Received().empty());
}

TEST_F(ScenarioPlay, StepsThatEndThePlay) {
  PlayEquipment equipment(AnswerS1F1);
  Connect(equipment);
  struct Case {
    std::string text;
    std::string error;
    std::string line;  // the line logged for it ("" for none)
  };
  // A message that is not in the definition table is returned as an error without a log line; an
  // expected step without an item is returned and logged as SYNTAX.
  const std::vector<Case> cases = {
      {"-> S99F1 W\n{L\n}\n", "unknown message S99F1", ""},
      {"<- S6F11\n", "object is nil, cannot create message", "SYNTAX"},
  };
  for (const auto& c : cases) {
    // The log is shared by the cases, so new lines are recognised by the count taken before the
    // play.
    const std::size_t before = log_.Lines().size();
    const auto errors = ExecuteContent(*session_, c.text, kShort);
    ASSERT_EQ(errors.size(), 1u) << c.text;
    EXPECT_EQ(errors[0].Text(), c.error);
    const auto& lines = log_.Lines();
    if (c.line.empty()) {
      EXPECT_EQ(lines.size(), before) << lines.back().dump();
    } else {
      ASSERT_GT(lines.size(), before);
      EXPECT_EQ(lines.back()["message"], c.line);
      EXPECT_EQ(lines.back()["error"], c.error);
    }
  }
  EXPECT_TRUE(equipment.Received().empty());
  // Steps of no direction are built and nothing else happens.
  EXPECT_TRUE(ExecuteContent(*session_, "{-> S1F1 W\n{L\n}\n{-> S1F3\n{L\n}\n", kShort).empty());
  EXPECT_TRUE(equipment.Received().empty());
}

TEST_F(ScenarioPlay, WithoutClientNothingIsSent) {
  auto made = Unconnected();
  ASSERT_TRUE(made);
  // Both kinds of step need the client: one to send, the other to read what was received.
  for (const std::string& text : {std::string(kAreYouThere), std::string("<- S6F11\n{U4\n1\n}\n")}) {
    const auto errors = ExecuteContent(**made, text, kShort);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Text(), "client not initialized");
  }
  auto failed = log_.Find("Failed to send message");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["error"], "client not initialized");
}

TEST_F(ScenarioPlay, ScenarioFileThatCannotBeRead) {
  auto made = Unconnected();
  ASSERT_TRUE(made);
  vorn::testing::TempDir dir;
  // The second path is the directory itself, which exists but cannot be read as a file. Either way
  // the error must name the path.
  for (const std::filesystem::path& path : {dir / "missing.vsml", dir.path()}) {
    const auto errors = Execute(**made, path.string(), kShort);
    ASSERT_EQ(errors.size(), 1u) << path;
    EXPECT_NE(errors[0].Text().find(path.string()), std::string::npos) << errors[0].Text();
  }
  // CONFIG is the only line in the log, so a read failure is reported through the returned errors
  // alone.
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"CONFIG"});
}

}  // namespace
}  // namespace vorn::hsms
