/*
 * Runs a connection over a local TCP pair, with the test playing the host end, and compares what
 * the host reads with what the connection logs. The usual order is to make the connection with
 * New, attach the equipment end, send EVENT_CONNECT to its state machine and hand it a Select.req,
 * after which periodic Linktests run until the link closes or becomes disconnected. Outgoing
 * frames pass through a writer that is acquired, written and flushed; between Cork and Uncork a
 * successful flush only holds the bytes back. A send error therefore shows up at Flush, or in the
 * log when Uncork does the sending.
 */
#include "helper/hsms/connection.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/text.hpp"
#include "helper/hsms/dispatch.hpp"
#include "attached_link.hpp"
#include "big_endian.hpp"
#include "link_test_support.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;
using testing::AttachedLink;
using testing::Bytes;
using testing::Header;

// The bare constructor leaves the connection without a state machine, so the numeric state falls
// back to DISABLED while the text says UNKNOWN. New supplies the machine, and the text then
// becomes DISABLED too.
TEST(Connection, WithoutAMachineTheStateIsDisabledAndUnknown) {
  Connection bare(0, EngineLogger::Discard(), nullptr);
  EXPECT_EQ(bare.GetHSMSState(), DISABLED);
  EXPECT_EQ(bare.GetHSMSStateString(), "UNKNOWN");

  auto made = New(0, EngineLogger::Discard(), nullptr);
  EXPECT_EQ(made->GetHSMSStateString(), "DISABLED");
  EXPECT_EQ(made->stateMgr->State(), ConnState::DISCONNECTED);
}

TEST(Connection, ASelectedLinkSendsPeriodicLinktestsUntilItCloses) {
  testing::TestLog log;
  testing::TcpPair pair;
  auto conn = New(0, log.Logger(), nullptr);
  conn->Attach(pair.equipment, 1u << 20);
  conn->SetLinktestInterval(30ms);
  conn->hsmsStateMachine->SendEvent(EVENT_CONNECT);

  // The arguments that matter here are session 0xFFFF, SType 1 (Select.req) and system bytes 1.
  // EVENT_CONNECT has to come first, so that the machine is ready to accept the select.
  Bytes select = Header(0xFFFF, 0, 0, 1, 1);
  handleHSMSMessage(*conn, select);
  ASSERT_TRUE(pair.host.ReadFrame());  // Select.rsp
  for (int i = 0; i < 2; ++i) {
    auto frame = pair.host.ReadFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 14u);
    // The first ten bytes are the length 0000000A (10 header bytes), session FFFF, two zero header
    // bytes, PType 00 and SType 05. The last four of the 14 are system bytes that differ per
    // request, so they are matched against the log line instead of a constant.
    EXPECT_EQ(base::HexUpper(std::span(*frame).first(10)), "0000000AFFFF00000005");
    const std::string hex = base::HexUpper(std::span(*frame).subspan(10));
    EXPECT_TRUE(log.WaitFor("[SEND] Linktest.req, SystemBytes=\"" + hex + "\"")) << hex;
  }
  EXPECT_TRUE(conn->LinktestActive());

  conn->Close();
  conn->Close();  // a second close does nothing
  EXPECT_FALSE(conn->LinktestActive());
  EXPECT_TRUE(pair.host.WaitClosed());
}

TEST(Connection, LinktestsHoldBackDuringASelectExchange) {
  struct Case {
    std::vector<HSMSEvent> events;
    std::string reached;  // the change line of the last event
    std::string state;
  };
  const std::vector<Case> cases{
      {{EVENT_CONNECT, EVENT_SELECT_REQ}, "[STATE] ENABLED -> WAIT_CRA", "WAIT_CRA"},
      // The Select.rsp could not be sent: the machine waits out T7.
      {{EVENT_CONNECT, EVENT_SELECT_REQ, EVENT_SELECT_RSP_ERROR}, "[STATE] WAIT_CRA -> WAIT_DELAY", "WAIT_DELAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    testing::AttachedLink link;
    // The bindings refer to the members of AttachedLink in their declaration order, so reordering
    // those members would silently swap the names here.
    auto& [log, pair, conn] = link;
    for (HSMSEvent event : c.events) conn->hsmsStateMachine->SendEvent(event);
    // The request is tried only once the change line is logged; otherwise it might meet the
    // machine in an earlier state and be judged by that one.
    ASSERT_TRUE(log.WaitFor(c.reached));
    conn->sendLinktestRequest();
    auto warning = log.Find("Skipping Linktest.Request during HSMS state transition");
    ASSERT_TRUE(warning);
    EXPECT_EQ((*warning)["hsmsState"], c.state);
    EXPECT_EQ((*warning)["reason"], "Avoid interference with Select.Request/Response handling");
    // The log line alone would not prove that nothing was sent, so the host also listens for 50 ms
    // and must not receive even one byte.
    EXPECT_FALSE(pair.host.ReadExactly(1, 50ms)) << "a Linktest.req went out";
  }

  testing::TestLog log;
  Connection unattached(0, log.Logger(), nullptr);
  unattached.sendLinktestRequest();
  EXPECT_TRUE(log.Find("Cannot send Linktest.Request: connection not available"));
}

TEST(Connection, CloseWakesABlockedReaderAndLaterWritesFail) {
  testing::TestLog log;
  testing::TcpPair pair;
  auto conn = New(0, log.Logger(), nullptr);
  conn->Attach(pair.equipment, 1u << 20);

  // Starts at a value the test does not expect, so a reader that returned a message would fail it.
  // It is read only after join, which makes the reader thread's write visible here.
  FrameReader::Status seen = FrameReader::Status::kMessage;
  std::thread reader([&] { seen = conn->r->Next(std::nullopt, 1s).status; });
  std::this_thread::sleep_for(20ms);  // let the reader block (the test passes either way)
  conn->Close();
  reader.join();
  EXPECT_EQ(seen, FrameReader::Status::kEof);

  // After Close the writer can still be acquired and still takes four bytes into its buffer. The
  // closed socket is noticed only when Flush tries to send, so callers must check Flush as well as
  // Write.
  auto out = conn->w.Acquire();
  auto written = out.Write(Bytes{0, 0, 0, 0});
  ASSERT_TRUE(written);  // buffered
  auto flushed = out.Flush();
  ASSERT_FALSE(flushed);
  EXPECT_NE(flushed.error().Text().find("use of closed network connection"), std::string::npos)
      << flushed.error().Text();
  EXPECT_NE(flushed.error().Text().find("write tcp 127.0.0.1:"), std::string::npos);
}

TEST(Connection, FramesLargerThanTheWriteBufferGoOutWhole) {
  testing::TcpPair pair;
  auto conn = New(0, EngineLogger::Discard(), nullptr);
  conn->Attach(pair.equipment, 1u << 20);
  // The frame is 20014 bytes: 4 of length, 10 of header and 20000 of body. Four zero bytes are
  // written before it, so the buffer is already partly filled when the large write arrives, and
  // order must hold across both.
  Bytes big = testing::Host::Frame(Header(1, 2, 26, 0, 5), Bytes(20000, 0x5A));
  {
    auto out = conn->w.Acquire();
    ASSERT_TRUE(out.Write(Bytes{0, 0, 0, 0}));
    ASSERT_TRUE(out.Write(big));
    ASSERT_TRUE(out.Flush());
  }
  // Takes the four leading zero bytes off the stream first; ReadFrame would otherwise read them as
  // a length of 0.
  auto zero = pair.host.ReadExactly(4, 5000ms);
  ASSERT_TRUE(zero);
  auto frame = pair.host.ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, big);
}

// Writes and flushes one frame as a responder or the Linktest task does.
bool WriteAndFlush(Connection& conn, const Bytes& frame) {
  // The acquired writer lives until the function returns, so a write and its flush belong to one
  // holder. A failed write skips the flush and returns false.
  auto out = conn.w.Acquire();
  return out.Write(frame) && out.Flush();
}

TEST(Connection, CorkedFramesFromAnyTaskLeaveTogetherAtUncork) {
  AttachedLink link;
  const Bytes first = testing::Host::Frame(Header(0xFFFF, 0, 0, 6, 1));
  const Bytes second = testing::Host::Frame(Header(0xFFFF, 0, 0, 5, 2));

  link.conn->Cork();
  ASSERT_TRUE(WriteAndFlush(*link.conn, first));
  // Joining before Uncork fixes the order of the two held frames, which the reads below rely on:
  // first, then second.
  std::thread other([&] { EXPECT_TRUE(WriteAndFlush(*link.conn, second)); });  // another task, such as a Linktest
  other.join();
  EXPECT_FALSE(link.pair.host.ReadExactly(1, 50ms)) << "a corked frame went out";

  link.conn->Uncork();
  auto a = link.pair.host.ReadFrame();
  auto b = link.pair.host.ReadFrame();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, first);
  EXPECT_EQ(*b, second);

  // Uncorked, a flush sends at once.
  ASSERT_TRUE(WriteAndFlush(*link.conn, first));
  auto c = link.pair.host.ReadFrame(1000ms);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, first);
}

TEST(Connection, AHeldSendThatFailsAtUncorkIsLogged) {
  AttachedLink link;
  link.conn->Cork();
  // While corked, the flush reports success although nothing has left. The later failure has no
  // caller to return to, which is why Uncork must log it.
  ASSERT_TRUE(WriteAndFlush(*link.conn, testing::Host::Frame(Header(0xFFFF, 0, 0, 6, 1))));  // held, not sent
  link.conn->Close();
  link.conn->Uncork();
  auto line = link.log.WaitForPrefix("[ERROR] write tcp 127.0.0.1:");
  ASSERT_TRUE(line);
  EXPECT_NE((*line)["message"].get<std::string>().find("use of closed network connection"), std::string::npos);
}

TEST(Connection, ALinkThatBecomesDisconnectedStopsItsLinktests) {
  AttachedLink link;
  // With an interval of one hour no Linktest falls due during the test, so LinktestActive can
  // change only through the state changes made here.
  link.conn->SetLinktestInterval(1h);
  link.conn->hsmsStateMachine->SendEvent(EVENT_CONNECT);
  handleHSMSMessage(*link.conn, Header(0xFFFF, 0, 0, 1, 1));
  ASSERT_TRUE(link.pair.host.ReadFrame());  // Select.rsp
  ASSERT_TRUE(link.log.WaitFor("[STATE] UNSELECTED->SELECTED"));
  ASSERT_TRUE(link.conn->LinktestActive());
  // The state manager's change, as after a refused transition, with the link itself still open.
  link.conn->stateMgr->ToNotConnected();
  EXPECT_TRUE(link.log.Find("[STATE] SELECTED->DISCONNECTED"));
  EXPECT_FALSE(link.conn->LinktestActive());
  EXPECT_FALSE(link.conn->IsClosed());
}

TEST(Connection, NewSystemBytesAreTheClockInNanosecondsBigEndian) {
  const auto low32 = [] {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
  };
  const std::uint32_t before = low32();
  const auto bytes = NewSystemBytes();
  const std::uint32_t after = low32();
  const std::uint32_t value = vorn::testing::BigEndian32(bytes);
  // Taken modulo 2^32, so the span from before to after may wrap.
  EXPECT_LE(value - before, after - before) << base::HexUpper(bytes) << " not between " << before << " and " << after;
}

}  // namespace
}  // namespace vorn::hsms
