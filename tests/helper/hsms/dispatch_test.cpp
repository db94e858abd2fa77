#include "helper/hsms/dispatch.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "base/text.hpp"
#include "helper/hsms/default_reply.hpp"
#include "helper/hsms/stream_handler.hpp"
#include "attached_link.hpp"
#include "link_test_support.hpp"

namespace vorn::hsms {
namespace {

using namespace std::literals;
using testing::Bytes;
using testing::Header;

constexpr std::array kToyRows{Reply(1, "Are You Online? Request", "On Line Data Response", "\x01\x00"sv)};
const StreamReplies kToyStream1{1, ErrorTexts::kResponse, kToyRows};

void ToyS1(Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
           std::span<const std::uint8_t> d) {
  RespondByTable(c, kToyStream1, s, f, sb, d);
}

std::string HexOf(const std::optional<Bytes>& frame) { return frame ? base::HexUpper(*frame) : "<none>"; }

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    StreamHandlers().Clear();
    StreamHandlers().Set(1, ToyS1);
    conn = New(0, log.Logger(), nullptr);
    conn->Attach(pair.equipment, 16u * 1024u * 1024u + 10u);
    conn->hsmsStateMachine->SendEvent(EVENT_CONNECT);
  }
  void TearDown() override { StreamHandlers().Clear(); }

  void Handle(const Bytes& header, const Bytes& body = {}) {
    Bytes message = header;
    message.insert(message.end(), body.begin(), body.end());
    handleHSMSMessage(*conn, message);
  }
  // A Linktest exchange after the step under test: the next frame the host reads must be its reply,
  // so anything the step sent would show up before it.
  std::string NextFrameAfterLinktest() {
    Handle(Header(0xFFFF, 0, 0, 5, 0x7777));
    return HexOf(pair.host.ReadFrame());
  }

  testing::TestLog log;
  testing::TcpPair pair;
  std::shared_ptr<Connection> conn;
};

// The host's view of the Linktest exchange of NextFrameAfterLinktest.
const std::string kLinktestRsp = "0000000AFFFF00000006" "00007777";

TEST_F(Dispatch, ControlRequestsAreAnsweredWithTheirRepliesAndExactLines) {
  struct Case {
    std::uint8_t sType;
    std::uint16_t session;
    std::string reply;  // hex of the whole frame
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {1, 0xFFFF, "0000000AFFFF000000020000002A",
       {"[RECV] Select.req, SystemBytes=\"0000002A\"", "[RECV]Select.req, SystemBytes=\"0000002A\"",
        "[SEND] Select.rsp, SystemBytes=\"0000002A\""}},
      {3, 0xFFFF, "0000000AFFFF000000040000002A",
       {"[RECV] Deselect.req, SystemBytes=\"0000002A\"", "[RECV]Deselect.req, SystemBytes=\"0000002A\"",
        "[SEND] Deselect.rsp, SystemBytes=\"0000002A\""}},
      {5, 0xFFFF, "0000000AFFFF000000060000002A",
       {"[RECV] Linktest.req, SystemBytes=\"0000002A\"", "[RECV] Linktest.req, SystemBytes=\"0000002A\"",
        "[SEND] Linktest.rsp, SystemBytes=\"0000002A\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sType));
    const std::size_t before = log.Lines().size();
    Handle(Header(c.session, 0, 0, c.sType, 0x2A));
    EXPECT_EQ(HexOf(pair.host.ReadFrame()), c.reply);
    auto messages = log.Messages();
    std::vector<std::string> mine(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end());
    std::erase_if(mine, [](const std::string& m) { return m.rfind("[STATE]", 0) == 0; });
    EXPECT_EQ(mine, c.lines);
  }
}

TEST_F(Dispatch, SelectMovesBothStateRecordsToSelected) {
  Handle(Header(0xFFFF, 0, 0, 1, 1));
  ASSERT_TRUE(pair.host.ReadFrame());
  EXPECT_TRUE(log.WaitFor("[STATE] DISCONNECTED->UNSELECTED"));
  EXPECT_TRUE(log.WaitFor("[STATE] UNSELECTED->SELECTED"));
  EXPECT_TRUE(log.WaitFor("[STATE] WAIT_CRA -> COMMUNICATING"));
  EXPECT_EQ(conn->state, ConnState::SELECTED);
  EXPECT_EQ(conn->GetHSMSStateString(), "COMMUNICATING");
}

// The reader holds the lines of a batch of requests until their replies go out, while the state
// changes they cause are logged by the tasks of the state manager and the machine: each change must
// still come after the lines of the request that led to it.
TEST_F(Dispatch, StateChangesComeAfterTheLinesOfTheRequestWhileLinesAreHeld) {
  struct Step {
    std::uint8_t sType;
    std::vector<std::pair<std::string, std::string>> before;  // (line, the change that must follow it)
  };
  const std::vector<Step> steps{
      {1,
       {{"[RECV]Select.req, SystemBytes=\"00000001\"", "[STATE] DISCONNECTED->UNSELECTED"},
        {"[SEND] Select.rsp, SystemBytes=\"00000001\"", "[STATE] UNSELECTED->SELECTED"},
        {"[SEND] Select.rsp, SystemBytes=\"00000001\"", "[STATE] WAIT_CRA -> COMMUNICATING"}}},
      {3,
       {{"[SEND] Deselect.rsp, SystemBytes=\"00000003\"", "[STATE] SELECTED->UNSELECTED"},
        {"[RECV]Deselect.req, SystemBytes=\"00000003\"", "[STATE] COMMUNICATING -> NOT_COMMUNICATING"}}},
  };
  EngineLogger::HoldLines();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sType);
    Handle(Header(0xFFFF, 0, 0, step.sType, step.sType));
    ASSERT_TRUE(pair.host.ReadFrame());
    for (const auto& [line, change] : step.before) ASSERT_TRUE(log.WaitFor(change));
    const std::vector<std::string> messages = log.Messages();
    const auto at = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) - messages.begin(); };
    for (const auto& [line, change] : step.before) {
      EXPECT_LT(at(line), at(change)) << line << " / " << change;
    }
  }
  EngineLogger::ReleaseHeldLines();
}

TEST_F(Dispatch, RepliesAndRejectsFromThePeerAreLoggedAndNeverAnswered) {
  struct Case {
    std::uint8_t sType;
    std::string line;  // the row's own receipt line; empty for none
  };
  const std::vector<Case> cases{
      {2, "[RECV]Select.rsp, SystemBytes=\"00000100\""},
      {4, "[RECV] Deselect.rsp, SystemBytes=\"00000100\""},
      {6, ""},
      {7, "[RECV] Reject.req, SystemBytes=\"00000100\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sType));
    const std::size_t before = log.Lines().size();
    Handle(Header(0x0001, 0, 0, c.sType, 0x100));
    EXPECT_EQ(NextFrameAfterLinktest(), kLinktestRsp);
    auto messages = log.Messages();
    ASSERT_GT(messages.size(), before);
    messages.erase(std::remove_if(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end(),
                                  [](const std::string& m) { return m.rfind("[STATE]", 0) == 0; }),
                   messages.end());
    EXPECT_EQ(messages[before], "[RECV] " + ControlMessageName(c.sType) + ", SystemBytes=\"00000100\"");
    if (!c.line.empty()) {
      EXPECT_EQ(messages[before + 1], c.line);
    }
  }
  EXPECT_EQ(conn->state, ConnState::UNSELECTED);
}

TEST_F(Dispatch, SeparateClosesTheLinkAndUnknownTypesWarn) {
  Handle(Header(0xFFFF, 0, 0, 8, 3));
  EXPECT_TRUE(log.Find("[RECV] Unknown.8, SystemBytes=\"00000003\""));
  auto warning = log.Find("Unknown/Unsupported control message type");
  ASSERT_TRUE(warning);
  EXPECT_EQ((*warning)["level"], "warn");
  EXPECT_EQ((*warning)["messageType"], -1);

  Handle(Header(0xFFFF, 0, 0, 9, 4));
  EXPECT_TRUE(log.Find("[RECV]Separate.req, SystemBytes=\"00000004\""));
  EXPECT_TRUE(conn->IsClosed());
  EXPECT_TRUE(pair.host.WaitClosed());
  EXPECT_EQ(conn->state, ConnState::DISCONNECTED);
}

TEST_F(Dispatch, ShortMessagesAreLoggedAndDataMessagesGoToTheirStream) {
  handleHSMSMessage(*conn, Bytes(9, 0));
  auto line = log.Find("Invalid HSMS message length");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["length"], 9);

  // Exactly 10 bytes: a data message without a body, answered by stream 1; W-bit not needed.
  Handle(Header(0x1234, 0x01, 1, 0, 0x2A));
  EXPECT_EQ(HexOf(pair.host.ReadFrame()), "0000000C123401020000" "0000002A0100");
  EXPECT_TRUE(log.Find("[RECV] S1F1 (Are You Online? Request)  ,SystemBytes=\"0000002A\""));
  auto sent = log.Find("[SEND] S1F2 (On Line Data Response)  ,SystemBytes=\"0000002A\"");
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["sessionID"], 0x1234);
  EXPECT_EQ((*sent)["waitBit"], false);
  EXPECT_EQ((*sent)["SystemBytes"], "0000002A");

  for (std::uint8_t stream : {std::uint8_t(0), std::uint8_t(11), std::uint8_t(127)}) {
    Handle(Header(0, static_cast<std::uint8_t>(0x80 | stream), 3, 0, 5));
  }
  EXPECT_EQ(log.Count("Unhandled stream"), 3u);
  EXPECT_EQ(NextFrameAfterLinktest(), kLinktestRsp);
}

TEST_F(Dispatch, BodiesAreDecodedAndLoggedInCompactSml) {
  Handle(Header(0, 0x81, 1, 0, 9), {0x01, 0x02, 0x41, 0x02, 'h', 'i', 0xA5, 0x01, 0x07});
  auto line = log.Find("[RECV] S1F1, SystemBytes=\"00000009\"");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["sml"], "<L [2] <A [2] \"hi\"> <U1 7>>");
  EXPECT_EQ((*line)["stream"], 1);
  EXPECT_EQ((*line)["function"], 1);

  // A body that is no SECS-II still gets its stream's reply.
  Handle(Header(0, 0x81, 1, 0, 10), {0xFF});
  auto failed = log.Find("Failed to parse SECS-II data");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["hexData"], "FF");
  ASSERT_TRUE(pair.host.ReadFrame());
  EXPECT_EQ(HexOf(pair.host.ReadFrame()), "0000000C000001020000" "0000000A0100");
}

// ---- application hook -----------------------------------------------------------------------------

struct FakeApplication {
  std::vector<Bytes> requests;
  std::function<base::Result<Bytes>()> answer;
  PipeHandlerFunc Hook() {
    return [this](std::span<const std::uint8_t> request) -> base::Result<Bytes> {
      requests.emplace_back(request.begin(), request.end());
      return answer();
    };
  }
};

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST_F(Dispatch, TheApplicationIsOfferedEveryWaitBitMessageWithItsBodyAsJson) {
  FakeApplication app;
  app.answer = [] { return Bytes{}; };
  conn->PipeHandler = app.Hook();

  Handle(Header(7, 0x81, 1, 0, 0x2A));
  Handle(Header(7, 0x81, 1, 0, 0x2B), {0x41, 0x01, 'x'});
  Handle(Header(7, 0x01, 1, 0, 0x2C));  // no W-bit: never offered
  Handle(Header(7, 0x8B, 2, 0, 0x2D));  // stream 11, even function: offered all the same
  ASSERT_EQ(app.requests.size(), 3u);
  EXPECT_EQ(app.requests[0], Text("\x01\x01\x01\x00\x00\x00\x2Anull"sv));
  EXPECT_EQ(app.requests[1], Text("\x01\x01\x01\x00\x00\x00\x2B{\"Type\":\"A\",\"Value\":\"x\"}"sv));
  EXPECT_EQ(app.requests[2], Text("\x0B\x02\x01\x00\x00\x00\x2Dnull"sv));
  auto offered = log.Find("[SEND][APP] S1F1, SystemBytes=\"0000002B\"");
  ASSERT_TRUE(offered);
  EXPECT_EQ((*offered)["json"], "{\"Type\":\"A\",\"Value\":\"x\"}");
  EXPECT_EQ((*offered)["type"], "A");
  EXPECT_EQ((*offered)["sessionID"], 7);
  // The empty answers left all three stream 1 messages to the default reply.
  for (std::uint32_t sb : {0x2Au, 0x2Bu, 0x2Cu}) {
    auto frame = pair.host.ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)[13], static_cast<std::uint8_t>(sb));
  }
}

TEST_F(Dispatch, ABodyThatJsonCannotHoldIsOfferedWithoutItAndTheDefaultReplies) {
  FakeApplication app;
  app.answer = [] { return Bytes{}; };
  conn->PipeHandler = app.Hook();
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0x91, 0x04, 0x7F, 0xC0, 0x00, 0x00}, "json: unsupported value: NaN"},                     // F4 NaN
      {{0x81, 0x08, 0x7F, 0xF0, 0, 0, 0, 0, 0, 0}, "json: unsupported value: +Inf"},              // F8 +Inf
      {{0x01, 0x01, 0x81, 0x08, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0}, "json: unsupported value: -Inf"},  // in a list
  };
  std::uint8_t systemByte = 0x50;
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(error);
    ++systemByte;
    app.requests.clear();
    Handle(Header(7, 0x81, 1, 0, systemByte), body);
    ASSERT_EQ(app.requests.size(), 1u);
    // Stream, function, W-bit and system bytes, and no JSON text after them.
    EXPECT_EQ(app.requests[0], (Bytes{0x01, 0x01, 0x01, 0x00, 0x00, 0x00, systemByte}));
    const std::string sb = fmt::format("{:08X}", systemByte);
    EXPECT_FALSE(log.Find("[SEND][APP] S1F1, SystemBytes=\"" + sb + "\""));
    // The empty answer leaves the message to the default reply, with the request's system bytes.
    auto frame = pair.host.ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(HexOf(frame), "0000000C000701020000" + sb + "0100");
  }
  std::vector<std::string> errors;
  for (const auto& line : log.Lines()) {
    if (line.value("message", "") == "[ERROR] Failed to convert to JSON") {
      EXPECT_EQ(line.value("level", ""), "error");
      errors.push_back(line.value("error", ""));
    }
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"json: unsupported value: NaN", "json: unsupported value: +Inf",
                                              "json: unsupported value: -Inf"}));
}

TEST_F(Dispatch, ApplicationAnswersDecideWhoReplies) {
  struct Case {
    const char* name;
    std::function<base::Result<Bytes>()> answer;
    std::string reply;     // hex of the frame the host gets first ("" for none before the Linktest reply)
    std::string line;      // a line the case writes
    std::string level;
    std::size_t defaultReplies;  // send lines of the default responder
  };
  const std::string s1f2Default = "0000000C0007010200000000002A0100";
  const std::vector<Case> cases{
      {"OK", [] { return Text("OK"); }, s1f2Default, "[RECV][APP] S1F1, SystemBytes=\"0000002A\"", "info", 1},
      {"TIMEOUT", [] { return Text("TIMEOUT"); }, s1f2Default, "[ERROR][APP] S1F1, SystemBytes=\"0000002A\"", "error", 1},
      {"failed exchange", []() -> base::Result<Bytes> { return base::Fail("no application"); }, s1f2Default,
       "Failed to parse SECS-II data", "error", 1},
      {"JSON body", [] { return Text("{\"Type\":\"U2\",\"Value\":513}"); }, "0000000E0007010200000000002AA9020201",
       "[SEND] S1F2 ({\"Type\":\"U2\",\"Value\":513})  ,SystemBytes=\"0000002A\"", "info", 0},
      {"plain JSON list", [] { return Text("[]"); }, "0000000C0007010200000000002A0100",
       "[SEND] S1F2 ([])  ,SystemBytes=\"0000002A\"", "info", 0},
      {"not JSON", [] { return Text("oops"); }, "", "Failed to convert from JSON", "error", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AttachedLink own;  // a link of its own for each case
    auto& [caseLog, casePair, link] = own;
    FakeApplication app;
    app.answer = c.answer;
    link->PipeHandler = app.Hook();
    Bytes message = Header(7, 0x81, 1, 0, 0x2A);
    handleHSMSMessage(*link, message);
    handleHSMSMessage(*link, Header(0xFFFF, 0, 0, 5, 0x7777));
    const std::string first = HexOf(casePair.host.ReadFrame());
    if (c.reply.empty()) {
      EXPECT_EQ(first, kLinktestRsp);
    } else {
      EXPECT_EQ(first, c.reply);
      EXPECT_EQ(HexOf(casePair.host.ReadFrame()), kLinktestRsp);
    }
    auto line = caseLog.Find(c.line);
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ((*line)["level"], c.level);
    if (std::string(c.name) == "failed exchange") {
      EXPECT_EQ((*line)["reply"], "");
    }
    // A reply of the application's own (or a failed one) leaves the default responder silent.
    EXPECT_EQ(caseLog.Count("[SEND] S1F2 (On Line Data Response)  ,SystemBytes=\"0000002A\""), c.defaultReplies);
  }
}

TEST_F(Dispatch, ControlMessagesOfThePeerMoveBothStateRecords) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sTypes;         // received in this order
    bool hostGone;                            // the host reset the link before the first message
    std::vector<std::string> managerChanges;  // the link's connection-state changes, in order
    ConnState state;                          // the link's record and its manager's state at the end
    std::string machineChange;                // the last change of the communication state
  };
  const std::string toU = "[STATE] DISCONNECTED->UNSELECTED", toS = "[STATE] UNSELECTED->SELECTED",
                    backToU = "[STATE] SELECTED->UNSELECTED";
  const std::string deselected = "[STATE] COMMUNICATING -> NOT_COMMUNICATING";
  const std::vector<Case> cases{
      {"Deselect.req", {1, 3}, false, {toU, toS, backToU}, ConnState::UNSELECTED, deselected},
      {"Deselect.rsp", {1, 4}, false, {toU, toS, backToU}, ConnState::UNSELECTED, deselected},
      {"Select.rsp after a deselect", {1, 3, 2}, false, {toU, toS, backToU, toS}, ConnState::SELECTED, deselected},
      {"Linktest.rsp first", {6}, false, {}, ConnState::DISCONNECTED, "[STATE] ENABLED -> NOT_COMMUNICATING"},
      // The Select.rsp cannot be sent: the link stays unselected and the machine waits out T7.
      {"Select.rsp not sent", {1}, true, {toU}, ConnState::UNSELECTED, "[STATE] WAIT_CRA -> WAIT_DELAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AttachedLink own;  // a link of its own for each case
    auto& [caseLog, casePair, link] = own;
    link->hsmsStateMachine->SendEvent(EVENT_CONNECT);
    if (c.hostGone) casePair.host.Reset();
    std::uint32_t systemBytes = 0x100;
    for (std::uint8_t sType : c.sTypes) handleHSMSMessage(*link, Header(0xFFFF, 0, 0, sType, ++systemBytes));

    ASSERT_TRUE(caseLog.WaitFor(c.machineChange));
    // The connection-state changes: "[STATE] A->B", told from the machine's "[STATE] A -> B".
    auto changes = [&] {
      std::vector<std::string> out;
      for (const std::string& m : caseLog.Messages()) {
        if (m.rfind("[STATE] ", 0) == 0 && m.find("->") != std::string::npos && m.find(" -> ") == std::string::npos) {
          out.push_back(m);
        }
      }
      return out;
    };
    const auto until = std::chrono::steady_clock::now() + testing::kWait;
    while (changes().size() < c.managerChanges.size() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(changes(), c.managerChanges);
    EXPECT_EQ(link->state, c.state);
    EXPECT_EQ(link->stateMgr->State(), c.state);
    if (c.hostGone) {
      EXPECT_TRUE(caseLog.Find("Failed to flush Select.Response"));
    }
  }
}

TEST_F(Dispatch, AnApplicationReplyThatCannotGoOutGivesOneErrorLineAndNoSendLine) {
  for (const bool failOnWrite : {true, false}) {
    SCOPED_TRACE(failOnWrite ? "write" : "flush");
    testing::AttachedLink own;  // a link of its own for each case
    auto& [caseLog, casePair, link] = own;
    FakeApplication app;
    app.answer = [] { return Text("[]"); };
    link->PipeHandler = app.Hook();
    link->Close();
    if (failOnWrite) {
      // A frame left in the buffer makes the reply's write send it first, which fails.
      ASSERT_TRUE(link->w.Acquire().Write(Bytes(FrameWriter::kBufferSize - 8, 0)));
    }
    handleHSMSMessage(*link, Header(7, 0x81, 1, 0, 0x2A));
    std::vector<std::string> errors;
    for (const auto& line : caseLog.Lines()) {
      if (line.value("level", "") == "error") errors.push_back(line.value("message", ""));
    }
    const std::string failed = failOnWrite ? "Failed to send S1F2 response" : "Failed to flush S1F2 response";
    EXPECT_EQ(errors, std::vector<std::string>{failed});
    EXPECT_EQ(caseLog.Count("[SEND] S1F2 ([])  ,SystemBytes=\"0000002A\""), 0u);
    // Nor did the default responder answer in its place.
    EXPECT_EQ(caseLog.Count("[SEND] S1F2 (On Line Data Response)  ,SystemBytes=\"0000002A\""), 0u);
  }
}

}  // namespace
}  // namespace vorn::hsms
