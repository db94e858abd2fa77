#include "helper/hsms/active_client.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "active_test_support.hpp"
#include "gated_clock.hpp"
#include "helper/hsms/active_dial.hpp"
#include "base/clock.hpp"
#include "helper/hsms/defined/variables.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;
using testing::AsciiItem;
using testing::BinaryItem;
using testing::Bytes;
using testing::Header;
using testing::Host;
using testing::ListOf;
using testing::ReadHeader;
using testing::S1F14Body;

struct QuietFieldLogger final : defined::FieldLogger {
  void Info(std::string_view, std::string_view, const secsdata::PlainValue&) override {}
  void Error(std::string_view, std::string_view, const secsdata::PlainValue&) override {}
};

std::string StatusVariable(const std::string& key) {
  for (const auto& v : defined::SVModel.Items) {
    if (v.Key == key && v.Value.As<std::string>()) return *v.Value.As<std::string>();
  }
  return {};
}

// A client aimed at a scripted equipment end.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = testing::ConfigFor(listener.port());
    config->DeviceID = 7;
    MakeClient();
  }

  void MakeClient(base::Clock* clock = nullptr) {
    ActiveClientOptions options;
    options.clock = clock;
    client = NewActiveClient(config, log.Logger(), options);
  }

  // Connects and accepts the connection on the equipment end.
  Host ConnectHost() {
    auto connected = client->Connect();
    EXPECT_TRUE(connected) << (connected ? "" : connected.error().Text());
    return listener.Accept();
  }

  ReadHeader Next(const Host& equipment) {
    auto frame = equipment.ReadFrame();
    EXPECT_TRUE(frame) << "no frame from the host";
    return frame ? ReadHeader::Of(*frame) : ReadHeader{};
  }

  // Runs the select exchange; the equipment answers with `status`.
  base::Status Select(const Host& equipment, std::uint8_t status = 0) {
    auto select = std::async(std::launch::async, [&] { return client->SelectRequest(); });
    const ReadHeader req = Next(equipment);
    EXPECT_EQ(req.sType, 1);
    equipment.Send(Header(req.session, 0, status, 2, req.systemBytes));
    return select.get();
  }

  // Runs S1F13/S1F14; the equipment answers with `body`.
  base::Status Establish(const Host& equipment, const Bytes& body) {
    auto establish = std::async(std::launch::async, [&] { return client->EstablishCommunications(); });
    const ReadHeader req = Next(equipment);
    EXPECT_EQ(req.streamByte, 0x81);
    EXPECT_EQ(req.function, 13);
    equipment.Send(Header(req.session, 1, 14, 0, req.systemBytes), body);
    return establish.get();
  }

  // Answers two waiting S1F1 in reverse order; each caller must get the reply with its system bytes.
  void AnswerCrossed(const Host& equipment, const ReadHeader& r1, const ReadHeader& r2,
                     std::future<base::Result<Bytes>>& first, std::future<base::Result<Bytes>>& second) {
    equipment.Send(Header(7, 1, 2, 0, r2.systemBytes), ListOf({AsciiItem("second")}));
    equipment.Send(Header(7, 1, 2, 0, r1.systemBytes), ListOf({AsciiItem("first")}));
    auto reply1 = first.get();
    auto reply2 = second.get();
    ASSERT_TRUE(reply1);
    ASSERT_TRUE(reply2);
    EXPECT_EQ(ReadHeader::Of(testing::Host::Frame(*reply1)).body, ListOf({AsciiItem("first")}));
    EXPECT_EQ(ReadHeader::Of(testing::Host::Frame(*reply2)).body, ListOf({AsciiItem("second")}));
  }

  Host Online() {
    Host equipment = ConnectHost();
    EXPECT_TRUE(Select(equipment));
    EXPECT_TRUE(Establish(equipment, S1F14Body(0)));
    EXPECT_TRUE(client->IsOnline());
    return equipment;
  }

  void WaitDisconnected() {
    const auto until = std::chrono::steady_clock::now() + testing::kWait;
    while (client->IsConnected() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(client->IsConnected());
  }

  testing::TestLog log;
  testing::Listener listener;
  std::shared_ptr<defined::GemConfig> config;
  base::ManualClock clock;  // outlives the client
  std::shared_ptr<ActiveClient> client;
};

TEST(ActiveClientMake, WithoutConfigThereIsNoClient) {
  EXPECT_EQ(NewActiveClient(nullptr, nullptr), nullptr);
  auto client = NewActiveClient(std::make_shared<defined::GemConfig>(), nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->GetState(), HSMSClientState::NotConnected);
  EXPECT_FALSE(client->IsConnected());
  EXPECT_EQ(client->Recviver.Capacity(), 100u);
  EXPECT_EQ(SystemBytesKey(std::array<std::uint8_t, 4>{0x0A, 0xFF, 0x00, 0x1B}), "0AFF001B");
}

TEST_F(ClientTest, ConnectSelectEstablishAndExchangeMatchedBySystemBytes) {
  const std::string savedMdln = StatusVariable("MDLN");
  const std::string savedSoftrev = StatusVariable("SOFTREV");
  Host equipment = ConnectHost();
  EXPECT_EQ(client->GetState(), HSMSClientState::Connected);
  EXPECT_EQ(client->Connect().error().Text(), "already connected");

  auto select = std::async(std::launch::async, [&] { return client->SelectRequest(); });
  const ReadHeader selectReq = Next(equipment);
  EXPECT_EQ(selectReq.session, 7);
  EXPECT_EQ(selectReq.sType, 1);
  EXPECT_TRUE(selectReq.body.empty());
  equipment.Send(Header(7, 0, 0, 2, selectReq.systemBytes));
  ASSERT_TRUE(select.get());
  EXPECT_EQ(client->GetState(), HSMSClientState::Selected);
  EXPECT_TRUE(client->IsSelected());

  auto establish = std::async(std::launch::async, [&] { return client->EstablishCommunications(); });
  const ReadHeader s1f13 = Next(equipment);
  EXPECT_EQ(s1f13.session, 7);
  EXPECT_EQ(s1f13.streamByte, 0x81);  // wait bit from the message table
  EXPECT_EQ(s1f13.body, (Bytes{0x01, 0x00}));
  equipment.Send(Header(7, 1, 14, 0, s1f13.systemBytes), S1F14Body(0, "MDLN-X", "REV-9"));
  ASSERT_TRUE(establish.get());
  EXPECT_TRUE(client->IsOnline());
  EXPECT_EQ(StatusVariable("MDLN"), "MDLN-X");
  EXPECT_EQ(StatusVariable("SOFTREV"), "REV-9");

  // Two transactions at once, answered in reverse order, each gets the reply with its system bytes.
  auto first = std::async(std::launch::async, [&] { return client->SendMessage(1, 1, nullptr, true); });
  const ReadHeader r1 = Next(equipment);
  auto second = std::async(std::launch::async, [&] { return client->SendMessage(1, 1, nullptr, true); });
  const ReadHeader r2 = Next(equipment);
  EXPECT_NE(r1.systemBytes, r2.systemBytes);
  EXPECT_EQ(r1.streamByte, 0x81);
  EXPECT_TRUE(r1.body.empty());
  AnswerCrossed(equipment, r1, r2, first, second);
  EXPECT_EQ(client->PendingTransactions(), 0u);

  // Without waiting: the frame goes out, nothing is returned or left pending.
  auto noWait = client->SendMessage(2, 17, nullptr, false);
  ASSERT_TRUE(noWait);
  EXPECT_TRUE(noWait->empty());
  EXPECT_EQ(Next(equipment).function, 17);
  EXPECT_EQ(client->PendingTransactions(), 0u);

  ASSERT_TRUE(log.WaitFor("Receive"));
  EXPECT_EQ(log.Find("Receive")->value("expectedFunction", 0), 2);
  EXPECT_TRUE(log.Find("STATE"));
  QuietFieldLogger quiet;
  defined::SVModel.Set(quiet, "MDLN", secsdata::PlainValue(savedMdln));
  defined::SVModel.Set(quiet, "SOFTREV", secsdata::PlainValue(savedSoftrev));
}

TEST_F(ClientTest, EquipmentPrimariesAreQueuedUnansweredAndLinktestIsAnswered) {
  Host equipment = Online();
  // S6F11 with the wait bit: queued for the scenario runner, no reply.
  equipment.Send(Header(7, 0x86, 11, 0, 0x01020304), ListOf({AsciiItem("event")}));
  equipment.Send(Header(0xFFFF, 0, 0, 5, 0x0A0B0C0D));
  auto answer = equipment.ReadFrame();
  ASSERT_TRUE(answer);
  const ReadHeader rsp = ReadHeader::Of(*answer);
  EXPECT_EQ(rsp.session, 0xFFFF);
  EXPECT_EQ(rsp.sType, 6);
  EXPECT_EQ(rsp.systemBytes, 0x0A0B0C0Du);
  EXPECT_EQ(answer->size(), 14u);

  auto queued = client->Recviver.ReceiveFor(testing::kWait);
  ASSERT_TRUE(queued.Ok());
  EXPECT_EQ(queued.value->Stream, 6);
  EXPECT_EQ(queued.value->Function, 11);
  EXPECT_EQ(SystemBytesKey(queued.value->SystemBytes), "01020304");
  // Nothing else came back for the S6F11.
  EXPECT_FALSE(equipment.ReadFrame(200ms));
  EXPECT_TRUE(log.WaitFor("SEND Linktest.Rsp"));
  EXPECT_TRUE(log.Find("RECV Linktest.Req"));

  // An unsolicited control message is logged and not answered.
  equipment.Send(Header(7, 0, 0, 3, 0x11111111));
  ASSERT_TRUE(log.WaitFor("Recv unsolicited control message"));
  EXPECT_EQ(log.Find("Recv unsolicited control message")->value("sType", 0), 3);
  EXPECT_TRUE(log.Find("RECV Deselect.Request"));
  EXPECT_TRUE(client->IsOnline());
}

TEST_F(ClientTest, SelectRefusalsLeaveTheClientConnected) {
  struct Case {
    std::uint8_t sType;
    std::uint8_t code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {2, 1, "select failed with status: 1"},
      {2, 3, "select failed with status: 3"},
      {7, 4, "select failed with status: 4"},  // a Reject.req with the request's system bytes
  };
  Host equipment = ConnectHost();
  for (const Case& c : cases) {
    auto select = std::async(std::launch::async, [&] { return client->SelectRequest(); });
    const ReadHeader req = Next(equipment);
    equipment.Send(Header(req.session, 0, c.code, c.sType, req.systemBytes));
    auto result = select.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), c.error);
    EXPECT_FALSE(client->IsSelected());
    EXPECT_EQ(client->GetState(), HSMSClientState::Connected);
  }
  EXPECT_TRUE(log.Find("Select.Response"));
  EXPECT_EQ(client->EstablishCommunications().error().Text(), "not in selected state");
  EXPECT_EQ(client->SendMessage(1, 1, nullptr, true).error().Text(), "not in online state");
}

TEST_F(ClientTest, S1F14Shapes) {
  struct Case {
    std::string name;
    Bytes body;
    std::string error;         // empty: success
    std::string logError;      // the "S1F14" error line, if any
    HSMSClientState state;
  };
  const std::vector<Case> cases = {
      {"refused", S1F14Body(1), "establish communications refused: COMMACK=1", "commack not 0", HSMSClientState::Selected},
      {"refused with empty inner list", ListOf({BinaryItem({2}), ListOf({})}), "establish communications refused: COMMACK=2",
       "commack not 0", HSMSClientState::Selected},
      {"empty list", ListOf({}), "", "", HSMSClientState::Online},
      {"no body", {}, "", "", HSMSClientState::Online},
      {"second item not a list", ListOf({BinaryItem({0}), AsciiItem("x")}), "", "list2 not found", HSMSClientState::Online},
      {"first item not binary", ListOf({AsciiItem("0"), ListOf({})}), "", "commack not found", HSMSClientState::Online},
      {"empty commack", ListOf({BinaryItem({}), ListOf({})}), "", "commack not found", HSMSClientState::Online},
      {"short inner list", ListOf({BinaryItem({0}), ListOf({AsciiItem("M")})}), "", "mdln or softrev not found",
       HSMSClientState::Online},
      {"undecodable", Bytes{0x41, 0x05, 'a'}, "failed to convert data", "", HSMSClientState::Online},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestLog caseLog;
    client = NewActiveClient(config, caseLog.Logger());
    Host equipment = ConnectHost();
    ASSERT_TRUE(Select(equipment));
    auto result = Establish(equipment, c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().Text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Text().substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(client->GetState(), c.state);
    auto line = caseLog.Find("S1F14");
    if (c.logError.empty()) {
      EXPECT_FALSE(line);
    } else {
      ASSERT_TRUE(line);
      EXPECT_EQ(line->value("error", ""), c.logError);
    }
    (void)client->Disconnect();
  }
}

// The equipment answers and closes the link at once. The receiver hands the reply over, meets the end
// of the stream and disconnects the client before the caller has taken up the reply: the client must
// not come out selected or online on a connection that is gone.
TEST_F(ClientTest, ReplyTakenUpAfterTheLinkEndedChangesNoState) {
  struct Case {
    std::string name;
    bool select;  // else S1F13
    int heldLine;  // the caller's log line held until the client is disconnected
    std::uint8_t status;  // of the Select.rsp, or the COMMACK of the S1F14
    std::string error;
  };
  const std::vector<Case> cases = {
      // "RECV Select.Rsp" is written before the reply is handled, the S1F13 send line before the wait.
      {"Select.rsp", true, 2, 0, "operation cancelled"},
      {"S1F14", false, 1, 0, "operation cancelled"},
      // A refusal is still the caller's answer.
      {"refusing Select.rsp", true, 2, 2, "select failed with status: 2"},
      {"refusing S1F14", false, 1, 1, "establish communications refused: COMMACK=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static testing::GatedClock gate;  // outlives every client that logs through it
    testing::TestLog caseLog(&gate);
    client = NewActiveClient(config, caseLog.Logger());
    Host equipment = ConnectHost();
    if (!c.select) {
      ASSERT_TRUE(Select(equipment));
    }
    gate.Arm("host-caller", c.heldLine);
    auto call = std::async(std::launch::async, [&] {
      testing::GatedClock::NameThread("host-caller");
      return c.select ? client->SelectRequest() : client->EstablishCommunications();
    });
    const ReadHeader req = Next(equipment);
    if (c.select) {
      equipment.Send(Header(req.session, 0, c.status, 2, req.systemBytes));
    } else {
      equipment.Send(Header(req.session, 1, 14, 0, req.systemBytes), S1F14Body(c.status));
    }
    ::shutdown(equipment.fd(), SHUT_RDWR);
    EXPECT_TRUE(gate.WaitHeld(testing::kWait));
    WaitDisconnected();
    gate.Release();
    auto result = call.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), c.error);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(client->IsSelected());
    EXPECT_FALSE(client->IsOnline());
    EXPECT_EQ(client->GetState(), HSMSClientState::NotConnected);
  }
}

TEST_F(ClientTest, BadFramesEndTheConnection) {
  enum class End { kNone, kClose, kReset };
  struct Case {
    std::string name;
    Bytes bytes;
    End end;
    std::string logLine;  // a prefix of the logged message
  };
  std::string garbage = "GET / HTTP/1.1\r\n\r\n";
  const std::vector<Case> cases = {
      {"length 0", Bytes{0, 0, 0, 0}, End::kNone, "Invalid message length"},
      {"length above the bound", vorn::testing::BigEndian32Bytes(1048577), End::kNone, "Invalid message length"},
      {"text instead of frames", Bytes(garbage.begin(), garbage.end()), End::kNone, "Invalid message length"},
      {"body cut off", [] { Bytes b = vorn::testing::BigEndian32Bytes(100); b.resize(30, 0); return b; }(),
       End::kClose, "Failed to read message data"},
      {"closed between frames", {}, End::kClose, "[ERROR] EOF"},
      {"closed inside the length", Bytes{0, 0}, End::kClose, "[ERROR] unexpected EOF"},
      // The equipment's end is reset: the read fails with an error of its own, which names the link.
      {"reset between frames", {}, End::kReset, "[ERROR] read tcp 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestLog caseLog;
    client = NewActiveClient(config, caseLog.Logger());
    Host equipment = Online();
    equipment.SendRaw(c.bytes);
    if (c.end == End::kClose) ::shutdown(equipment.fd(), SHUT_WR);
    if (c.end == End::kReset) equipment.Reset();
    const auto line = caseLog.WaitForPrefix(c.logLine);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->value("level", ""), "error");
    if (c.end == End::kReset) {
      EXPECT_NE(line->value("message", "").find(": read: Connection reset by peer"), std::string::npos)
          << line->dump();
      WaitDisconnected();
      EXPECT_EQ(client->GetState(), HSMSClientState::NotConnected);
      EXPECT_TRUE(caseLog.Find("Disconnected"));
      continue;
    }
    WaitDisconnected();
    EXPECT_EQ(client->GetState(), HSMSClientState::NotConnected);
    EXPECT_TRUE(equipment.WaitClosed());
    EXPECT_TRUE(caseLog.Find("Disconnected"));
  }
}

TEST_F(ClientTest, UnsolicitedControlMessagesAreLoggedByNameAndNotAnswered) {
  // Deselect.req and Linktest.req are covered above; every other kind is only logged.
  const std::vector<std::pair<std::uint8_t, std::string>> cases = {
      {1, "Select.Request"}, {2, "Select.Response"}, {4, "Deselect.Response"}, {6, "Linktest.Rsp"},
      {7, "Reject.Request"}, {8, "Unknown"},         {9, "Separate.Request"},  {200, "Unknown"},
  };
  std::uint32_t systemBytes = 0x33330000;
  for (const auto& [sType, name] : cases) {
    SCOPED_TRACE(name + " " + std::to_string(sType));
    testing::TestLog caseLog;
    client = NewActiveClient(config, caseLog.Logger());
    Host caseEquipment = Online();
    caseEquipment.Send(Header(7, 0, 0, sType, ++systemBytes));
    const auto line = caseLog.WaitFor("Recv unsolicited control message");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->value("sType", -1), sType);
    const auto received = caseLog.Find("RECV " + name);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value("SystemBytes", ""), SystemBytesKey(vorn::testing::BigEndian32Bytes(systemBytes)));
    EXPECT_FALSE(caseEquipment.ReadFrame(100ms));  // no answer, not even a Reject.req
    EXPECT_TRUE(client->IsOnline());
  }
}

TEST_F(ClientTest, UndecodableDataMessagesAreDroppedAndTheLinkStays) {
  Host equipment = Online();
  // An A item that claims 5 bytes and holds 2; then a good message on the same link.
  equipment.Send(Header(7, 0x86, 11, 0, 0x44444444), Bytes{0x41, 0x05, 'a', 'b'});
  const auto failed = log.WaitFor("Failed to convert data");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value("level", ""), "error");
  EXPECT_FALSE(failed->value("error", "").empty());
  equipment.Send(Header(7, 0x86, 11, 0, 0x44444445), ListOf({AsciiItem("event")}));
  auto queued = client->Recviver.ReceiveFor(testing::kWait);
  ASSERT_TRUE(queued.Ok());
  EXPECT_EQ(SystemBytesKey(queued.value->SystemBytes), "44444445");  // the bad one never reached the queue
  EXPECT_FALSE(equipment.ReadFrame(100ms));
  EXPECT_TRUE(client->IsOnline());
}

TEST_F(ClientTest, LargestFrameIsReadAndShortFramesAreDropped) {
  Host equipment = Online();
  // A frame of 1 to 9 bytes is dropped; the link stays.
  equipment.Send(Bytes{1, 2, 3, 4, 5});
  EXPECT_TRUE(log.WaitFor("Message too short"));
  // 1,048,576 bytes in all: header, and a B item with a three-byte length.
  const std::size_t dataLength = 1048576 - 10 - 4;
  Bytes body{0x23, static_cast<std::uint8_t>(dataLength >> 16), static_cast<std::uint8_t>(dataLength >> 8),
             static_cast<std::uint8_t>(dataLength)};
  body.resize(body.size() + dataLength, 0x5A);
  equipment.Send(Header(7, 6, 11, 0, 0x22222222), body);
  auto queued = client->Recviver.ReceiveFor(testing::kWait);
  ASSERT_TRUE(queued.Ok());
  const auto* binary = secsdata::As<secsdata::BinaryData>(queued.value->Data);
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(binary->Value.size(), dataLength);
  EXPECT_TRUE(client->IsConnected());
}

TEST_F(ClientTest, LargeFramesGoOutWhole) {
  Host equipment = Online();
  std::string text(60000, 'q');
  auto sent = client->SendMessage(6, 11, secsdata::PlainValue(text), false);
  ASSERT_TRUE(sent) << sent.error().Text();
  const ReadHeader h = Next(equipment);
  ASSERT_EQ(h.body.size(), 3 + text.size());
  EXPECT_EQ(std::string(h.body.begin() + 3, h.body.end()), text);
}

TEST_F(ClientTest, EquipmentThatStopsReadingEndsTheLink) {
  Host equipment = Online();
  config->T3 = 1;
  // A data frame's stall is bounded by T3 alone; T6 (set to "never") bounds control frames only.
  config->T6 = 9'223'372'036;
  // The equipment reads nothing more: the socket buffers fill and a write finds no room.
  auto writer = std::async(std::launch::async, [&]() -> base::Status {
    const std::string text(60000, 'w');
    for (int i = 0; i < 5000; ++i) {
      if (auto sent = client->SendMessage(6, 11, secsdata::PlainValue(text), false); !sent) {
        return base::Fail(sent.error());
      }
    }
    return base::Ok();
  });
  if (writer.wait_for(3 * testing::kWait) != std::future_status::ready) {
    ADD_FAILURE() << "the write still waits for an equipment that does not read";
    equipment = Host();  // the reset ends the write
  }
  auto written = writer.get();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Text().ends_with(": i/o timeout")) << written.error().Text();
  EXPECT_NE(written.error().Text().find("failed to send message S6F11: chunk "), std::string::npos)
      << written.error().Text();
  // The link is given up: the client disconnects, and later writes fail at once.
  WaitDisconnected();
  EXPECT_EQ(client->SendLinktest().error().Text(), "not connected");
}

// A reply time as long as the clock can count, or longer (set to mean "never"), bounds no write: an
// equipment that reads again after a pause gets every frame. A longer one once wrapped in its
// conversion to nanoseconds (18446744074 s came out as under a third of a second) and cut the link.
TEST_F(ClientTest, ReplyTimeBeyondTheClockNeverCutsAnEquipmentThatReadsLate) {
  // The longest the clock holds; one whose nanoseconds wrap to a fraction of a second.
  for (const std::int64_t t3 : {std::int64_t{9'223'372'036}, std::int64_t{18'446'744'074}}) {
    SCOPED_TRACE(t3);
    MakeClient();
    Host equipment = Online();
    config->T3 = t3;
    auto writer = std::async(std::launch::async, [&]() -> base::Status {
      const std::string text(60000, 'w');
      for (int i = 0; i < 500; ++i) {
        if (auto sent = client->SendMessage(6, 11, secsdata::PlainValue(text), false); !sent) {
          return base::Fail(sent.error());
        }
      }
      return base::Ok();
    });
    // The equipment reads nothing for a while, so the writer finds the buffers full; then it reads
    // everything.
    std::this_thread::sleep_for(1s);
    Bytes sink(1 << 16);
    while (writer.wait_for(0s) != std::future_status::ready) {
      pollfd pfd{equipment.fd(), POLLIN, 0};
      if (::poll(&pfd, 1, 10) > 0 && ::recv(equipment.fd(), sink.data(), sink.size(), 0) <= 0) break;
    }
    auto written = writer.get();
    EXPECT_TRUE(written) << (written ? "" : written.error().Text());
    EXPECT_TRUE(client->IsConnected());
    (void)client->Disconnect();
  }
}

TEST_F(ClientTest, ReplyTimeBeyondTheClockWaitsForALateReply) {
  Host equipment = Online();
  // The longest the clock holds (its end, counted from now, lies past the clock's last instant); one
  // whose nanoseconds wrap to a fraction of a second.
  for (const std::int64_t t3 : {std::int64_t{9'223'372'036}, std::int64_t{18'446'744'074}}) {
    SCOPED_TRACE(t3);
    config->T3 = t3;
    auto request = std::async(std::launch::async, [&] { return client->SendMessage(1, 1, nullptr, true); });
    const ReadHeader r = Next(equipment);
    std::this_thread::sleep_for(500ms);
    equipment.Send(Header(7, 1, 2, 0, r.systemBytes), ListOf({AsciiItem("late")}));
    auto reply = request.get();
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(ReadHeader::Of(testing::Host::Frame(*reply)).body, ListOf({AsciiItem("late")}));
  }
}

TEST_F(ClientTest, FramesOfSeveralCallersNeverInterleave) {
  Host equipment = Online();
  // Frames of several pieces each, written by four callers at once.
  constexpr int kCallers = 4;
  constexpr int kFramesEach = 6;
  constexpr std::size_t kTextSize = 3 * ActiveClient::kChunkSize + 123;
  std::vector<std::future<bool>> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.push_back(std::async(std::launch::async, [&, c] {
      const std::string text(kTextSize, static_cast<char>('a' + c));
      bool ok = true;
      for (int i = 0; i < kFramesEach; ++i) ok = client->SendMessage(6, 11, secsdata::PlainValue(text), false) && ok;
      return ok;
    }));
  }
  std::vector<int> perCaller(kCallers, 0);
  for (int n = 0; n < kCallers * kFramesEach; ++n) {
    const ReadHeader h = Next(equipment);
    ASSERT_EQ(h.body.size(), 3 + kTextSize) << "frame " << n;  // A item with a two-byte length
    const char first = static_cast<char>(h.body[3]);
    ASSERT_GE(first, 'a');
    ASSERT_LT(first, 'a' + kCallers);
    EXPECT_EQ(std::count(h.body.begin() + 3, h.body.end(), first), static_cast<long>(kTextSize)) << "frame " << n;
    ++perCaller[first - 'a'];
  }
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
  EXPECT_EQ(perCaller, std::vector<int>(kCallers, kFramesEach));
}

TEST_F(ClientTest, TransactionsNeverShareSystemBytes) {
  // A clock that gives every caller the same value: the transactions still get their own system bytes.
  ActiveClientOptions options;
  options.systemBytes = [] { return std::array<std::uint8_t, 4>{0x01, 0x02, 0x03, 0xFF}; };
  client = NewActiveClient(config, log.Logger(), options);
  Host equipment = Online();
  auto first = std::async(std::launch::async, [&] { return client->SendMessage(1, 1, nullptr, true); });
  const ReadHeader r1 = Next(equipment);
  auto second = std::async(std::launch::async, [&] { return client->SendMessage(1, 1, nullptr, true); });
  const ReadHeader r2 = Next(equipment);
  auto linktest = std::async(std::launch::async, [&] { return client->SendLinktest(); });
  const ReadHeader r3 = Next(equipment);
  EXPECT_EQ(r1.systemBytes, 0x010203FFu);
  EXPECT_EQ(r2.systemBytes, 0x01020400u);  // the next free value, carried over
  EXPECT_EQ(r3.systemBytes, 0x01020401u);
  equipment.Send(Header(0xFFFF, 0, 0, 6, r3.systemBytes));
  AnswerCrossed(equipment, r1, r2, first, second);
  EXPECT_TRUE(linktest.get());
  EXPECT_EQ(client->PendingTransactions(), 0u);
  // Once the earlier transactions are done, their values are free again.
  auto again = std::async(std::launch::async, [&] { return client->SendMessage(1, 1, nullptr, true); });
  const ReadHeader r4 = Next(equipment);
  EXPECT_EQ(r4.systemBytes, 0x010203FFu);
  equipment.Send(Header(7, 1, 2, 0, r4.systemBytes), ListOf({}));
  EXPECT_TRUE(again.get());
}

TEST_F(ClientTest, SendMessageRefusals) {
  Host equipment = ConnectHost();
  ASSERT_TRUE(Select(equipment));
  // Selected is not online: nothing goes out.
  EXPECT_EQ(client->SendMessage(1, 1, nullptr, true).error().Text(), "not in online state");
  EXPECT_EQ(client->SendMessage(1, 1, nullptr, false).error().Text(), "not in online state");
  EXPECT_FALSE(equipment.ReadFrame(200ms));
  ASSERT_TRUE(Establish(equipment, S1F14Body(0)));
  // A pair the message table lacks cannot be built.
  EXPECT_EQ(client->SendMessage(99, 1, nullptr, true).error().Text(),
            "failed to create message S99F1: unknown message S99F1");
  EXPECT_FALSE(equipment.ReadFrame(200ms));
  EXPECT_EQ(client->PendingTransactions(), 0u);
}

TEST_F(ClientTest, IdleReadsWarnAndReadOn) {
  ActiveClientOptions options;
  options.readIdle = 50ms;
  client = NewActiveClient(config, log.Logger(), options);
  Host equipment = Online();
  const auto until = std::chrono::steady_clock::now() + testing::kWait;
  while (log.Count("Read timeout - connection may be idle, continuing...") < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(log.Count("Read timeout - connection may be idle, continuing..."), 2u);
  // The link is still read: a linktest of the equipment is answered.
  equipment.Send(Header(0xFFFF, 0, 0, 5, 0x44444444));
  auto answer = equipment.ReadFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(ReadHeader::Of(*answer).systemBytes, 0x44444444u);
  EXPECT_TRUE(client->IsOnline());
}

TEST_F(ClientTest, FullReceiveQueueDropsTheOldest) {
  Host equipment = Online();
  for (std::uint32_t i = 1; i <= 105; ++i) equipment.Send(Header(7, 6, 11, 0, i), ListOf({}));
  const auto until = std::chrono::steady_clock::now() + testing::kWait;
  while (log.Count("Receive queue full, dropping the oldest message") < 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(log.Count("Receive queue full, dropping the oldest message"), 5u);
  EXPECT_EQ(client->Recviver.Size(), 100u);
  auto oldest = client->Recviver.TryReceive();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(SystemBytesKey(oldest->SystemBytes), "00000006");
  // The receiver kept reading: a linktest is still answered.
  equipment.Send(Header(0xFFFF, 0, 0, 5, 0x33333333));
  auto answer = equipment.ReadFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(ReadHeader::Of(*answer).sType, 6);
}

TEST_F(ClientTest, DisconnectCancelsWaitsAndSecondConnectWaitsOutT5) {
  MakeClient(&clock);
  Host equipment = Online();
  auto waiting = std::async(std::launch::async, [&] { return client->SendMessage(1, 1, nullptr, true); });
  Next(equipment);
  ASSERT_TRUE(client->Disconnect());
  auto cancelled = waiting.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Text(), "operation cancelled");
  EXPECT_EQ(client->GetState(), HSMSClientState::NotConnected);
  EXPECT_FALSE(client->IsSelected());
  EXPECT_TRUE(equipment.WaitClosed());
  EXPECT_TRUE(client->Disconnect());  // nothing to do
  ASSERT_TRUE(log.WaitFor("T5 timeout started after disconnection"));
  EXPECT_EQ(log.Find("T5 timeout started after disconnection")->value("t5Timeout", ""), "10s");
  EXPECT_EQ(client->SendLinktest().error().Text(), "not connected");

  // The next Connect dials only once the T5 period has passed.
  auto again = std::async(std::launch::async, [&] { return client->Connect(); });
  ASSERT_TRUE(log.WaitFor("T5 timeout active - waiting for connection separation period to end"));
  EXPECT_EQ(listener.Accept(100ms).fd(), -1);
  clock.Advance(9s);
  EXPECT_EQ(listener.Accept(100ms).fd(), -1);
  clock.Advance(1s);
  auto reconnected = again.get();
  ASSERT_TRUE(reconnected) << reconnected.error().Text();
  EXPECT_NE(listener.Accept().fd(), -1);
  EXPECT_TRUE(log.Find("T5 timeout completed - proceeding with connection attempt"));
}

TEST_F(ClientTest, TimeoutsAndLateReplies) {
  // The whole test stays below the first periodic linktest (30 s).
  config->T3 = 10;
  MakeClient(&clock);
  Host equipment = ConnectHost();

  // No Select.rsp within T6.
  auto select = std::async(std::launch::async, [&] { return client->SelectRequest(); });
  Next(equipment);
  clock.WaitForPending(2);  // the periodic linktest and the T6 timer
  clock.Advance(5s);
  auto noSelect = select.get();
  ASSERT_FALSE(noSelect);
  EXPECT_EQ(noSelect.error().Text(), "T6 timeout: no Select.Response received");
  EXPECT_EQ(client->PendingTransactions(), 0u);

  ASSERT_TRUE(Select(equipment));
  ASSERT_TRUE(Establish(equipment, S1F14Body(0)));

  // No S1F2 within T3; the late reply is then queued like an unsolicited message.
  auto request = std::async(std::launch::async, [&] { return client->SendMessage(1, 1, nullptr, true); });
  const ReadHeader s1f1 = Next(equipment);
  clock.WaitForPending(2);
  clock.Advance(10s);
  auto late = request.get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "T3 timeout: no response Recv for S1F1");
  equipment.Send(Header(7, 1, 2, 0, s1f1.systemBytes), ListOf({}));
  auto queued = client->Recviver.ReceiveFor(testing::kWait);
  ASSERT_TRUE(queued.Ok());
  EXPECT_EQ(queued.value->Function, 2);

  // No Linktest.rsp within T6.
  auto linktest = std::async(std::launch::async, [&] { return client->SendLinktest(); });
  Next(equipment);
  clock.WaitForPending(2);
  clock.Advance(5s);
  EXPECT_EQ(linktest.get().error().Text(), "T6 timeout: no Linktest.Rsp received");
  EXPECT_TRUE(client->IsOnline());
}

TEST_F(ClientTest, PeriodicLinktestEveryThirtySeconds) {
  MakeClient(&clock);
  Host equipment = ConnectHost();
  ASSERT_TRUE(log.WaitFor("Starting periodic Linktest.Req"));
  EXPECT_EQ(log.Find("Starting periodic Linktest.Req")->value("interval", ""), "30s");
  for (int round = 0; round < 2; ++round) {
    clock.WaitForPending(1);
    clock.Advance(29s);
    EXPECT_FALSE(equipment.ReadFrame(100ms));
    clock.Advance(1s);
    const ReadHeader req = Next(equipment);
    EXPECT_EQ(req.sType, 5);
    EXPECT_EQ(req.session, 0xFFFF);
    equipment.Send(Header(0xFFFF, 0, 0, 6, req.systemBytes));
    const auto until = std::chrono::steady_clock::now() + testing::kWait;
    while (log.Count("RECV Linktest.Rsp") < static_cast<std::size_t>(round + 1) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(log.Count("RECV Linktest.Rsp"), 2u);
  ASSERT_TRUE(client->Disconnect());
  EXPECT_TRUE(log.Find("Stopped periodic Linktest.Req"));
}

TEST_F(ClientTest, RefusedConnection) {
  config->Listen = "127.0.0.1:" + std::to_string(testing::ClosedPort());
  auto refused = client->Connect();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("connect: Connection refused"), std::string::npos) << refused.error().Text();
  EXPECT_EQ(refused.error().Text().rfind("dial tcp ", 0), 0u);  // returned as it is
  ASSERT_TRUE(log.WaitFor("CONNECT"));
  bool endpoint = false;
  for (const auto& l : log.Lines()) {
    if (l.value("ENDPOINT", "") == "tcp: permission denied (PASIVE:" + config->Listen + ")") endpoint = true;
  }
  EXPECT_TRUE(endpoint);
  EXPECT_FALSE(client->IsConnected());
  auto retried = client->ConnectWithRetry(2);
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error().Text(), "failed to connect after 2 attempts");
  EXPECT_EQ(log.Count("Connection attempt failed"), 2u);
}

TEST_F(ClientTest, AddressesWithoutAPortAreRefusedBeforeDialling) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1", "dial tcp :: missing port in address"},  // no colon: neither host nor port
      {"127.0.0.1:", "dial tcp 127.0.0.1:: missing port in address"},
      {"127.0.0.1:70000", "dial tcp 127.0.0.1:70000: address 70000: invalid port"},
  };
  for (const auto& [listen, text] : cases) {
    SCOPED_TRACE(listen);
    config->Listen = listen;
    auto refused = client->Connect();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), text);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(client->GetState(), HSMSClientState::NotConnected);
  }
  EXPECT_EQ(listener.Accept(100ms).fd(), -1);
}

TEST_F(ClientTest, DialTimeOutStartsTheT5Period) {
  testing::FullListener full;
  config->Listen = "127.0.0.1:" + std::to_string(full.port());
  config->ConnectTimeout = 1;
  MakeClient(&clock);
  auto timedOut = client->Connect();
  ASSERT_FALSE(timedOut);
  // A listener whose queue is full lets the request wait, unless the system is set to refuse it
  // instead; only that refusal skips the case (any other text is the dial's own and must be right).
  const std::string answered = "failed to connect: dial tcp " + config->Listen + ": connect: ";
  if (timedOut.error().Text() == answered + std::strerror(ECONNREFUSED) ||
      timedOut.error().Text() == answered + std::strerror(ECONNRESET)) {
    GTEST_SKIP() << "the kernel answered the connection request: " << timedOut.error().Text();
  }
  EXPECT_EQ(timedOut.error().Text(), "failed to connect: dial tcp " + config->Listen + ": i/o timeout");
  bool typed = false;
  for (const auto& l : log.Lines()) typed = typed || l.value("type", "") == "T5Timeout";
  EXPECT_TRUE(typed);

  // The next Connect, to an equipment that answers, dials only once the T5 period has passed.
  config->Listen = "127.0.0.1:" + std::to_string(listener.port());
  auto again = std::async(std::launch::async, [&] { return client->Connect(); });
  ASSERT_TRUE(log.WaitFor("T5 timeout active - waiting for connection separation period to end"));
  EXPECT_EQ(listener.Accept(100ms).fd(), -1);
  clock.Advance(10s);
  auto connected = again.get();
  ASSERT_TRUE(connected) << connected.error().Text();
  EXPECT_NE(listener.Accept().fd(), -1);
}

TEST(PortOutOfRange, NumbersBeyondTheTcpRangeAreRefused) {
  // The resolver would take such a number modulo 65536; a service name is left to it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0", false},    {"5000", false},      {"65535", false},          {"0065535", false}, {"65536", true},
      {"70000", true}, {"000070000", true}, {"99999999999999", true}, {"http", false},    {"", false},
      // A sign is read by the resolver as well: "+70000" would be port 4464.
      {"+5000", false}, {"+65535", false}, {"+65536", true}, {"+70000", true}, {"-0", false}, {"-1", true},
      {"-65536", true}, {"+", false},     {"-", false},     {"+-1", false},
  };
  for (const auto& [port, refused] : cases) {
    const auto bad = PortOutOfRange(port, "127.0.0.1:" + port);
    EXPECT_EQ(bad.has_value(), refused) << port;
    if (bad) {
      EXPECT_EQ(bad->Text(), "dial tcp 127.0.0.1:" + port + ": address " + port + ": invalid port");
    }
  }
}

}  // namespace
}  // namespace vorn::hsms
