/*
 * Exercises SendAndRecv and Send, mostly against a TestPeer listening under a name unique to the
 * test; the refusal of a foreign server uses a real listener in a child process. Calls find their
 * client through a cache keyed by pipe name, so the peer's connection count shows whether a client
 * was kept or replaced, and its request count shows what was really sent. A transaction that
 * breaks off or times out must not leave a reply for the next caller, while an empty or too long
 * message must leave the connection usable.
 */
#include "helper/pipe/client.hpp"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helper/logger/logger.hpp"
#include "helper/logger/rotating_file.hpp"
#include "platform/pipe/pipe_errors.hpp"
#include "pipe_log_fixture.hpp"
#include "test_peer.hpp"

namespace vorn::pipe {
namespace {

using namespace std::chrono_literals;
using testing::TestPeer;
using testing::ToBytes;
using testing::ToText;

using PipeClientTest = testing::PipeLogFixture;

// Replies "<n>" bytes of 'r' to a request "size:<n>", else echoes.
std::optional<Bytes> SizedReply(const Bytes& request) {
  const std::string text = ToText(request);
  // The prefix is five characters long, so "size:1024" leaves "1024" and yields 1024 bytes of 'r'.
  // std::stoul throws when no number follows, so a caller has to append one.
  if (text.starts_with("size:")) return Bytes(std::stoul(text.substr(5)), 'r');
  return request;
}

TEST_F(PipeClientTest, RepliesComeBackWhole) {
  const std::string name = testing::UniqueName("sizes");
  TestPeer peer(name, SizedReply);
  // The request stays a few bytes long while the reply grows from 2 to 300000 bytes, with 1024 and
  // 1025 as neighbours. A reply cut or split at some buffer size would fail the comparison of the
  // whole content.
  for (std::size_t size : {2, 1024, 1025, 5000, 300000}) {
    auto reply = SendAndRecv(name, "size:" + std::to_string(size));
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(*reply, Bytes(size, 'r'));
  }
  const Bytes big(std::size_t{4} << 20, 'b');
  auto echoed = SendAndRecv(name, std::span<const std::uint8_t>(big));
  ASSERT_TRUE(echoed) << echoed.error().Text();
  EXPECT_EQ(*echoed, big);
  // Five sized requests and the 4 MiB echo make six exchanges over a single connection, so a large
  // message does not cost the client its pipe.
  EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(PipeClientTest, TheStemNamesThePipeAndTheWholeNameKeysTheCache) {
  const std::string stem = testing::UniqueName("stem");
  TestPeer peer(stem, TestPeer::Echo());
  // The peer listens on the stem alone, yet the name ending in ".hsms" reaches it, so the ending
  // plays no part in finding the pipe. Both calls use the same full name, hence one connection for
  // two requests.
  auto a = SendAndRecv(stem + ".hsms", "one");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(ToText(*a), "one");
  ASSERT_TRUE(SendAndRecv(stem + ".hsms", "two"));
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_EQ(peer.Requests(), 2);
}

TEST_F(PipeClientTest, SendReturnsTheBytesSentAndLogsTheRequest) {
  const std::string name = testing::UniqueName("send");
  // Because this answer differs from the request, comparing the result of Send with the request
  // proves that the reply is not what comes back.
  TestPeer peer(name, [](const Bytes&) { return std::optional<Bytes>(ToBytes("a different reply")); });
  std::vector<std::string> echoed;
  logger::echomsg.Set(logger::TextHook([&](std::string_view t) { echoed.emplace_back(t); }));
  auto sent = Send(name, std::string_view("GROUP\x01KEY=1", 11));
  // The hook writes to a local vector by reference, so it has to be gone before the first ASSERT
  // that can leave the function.
  logger::echomsg.Reset();
  ASSERT_TRUE(sent) << sent.error().Text();
  EXPECT_EQ(ToText(*sent), std::string("GROUP\x01KEY=1", 11));
  EXPECT_TRUE(echoed.empty()) << "the request line went to the echo hook";
  const std::string text = LogText();
  // The control byte is escaped twice: it is logged as the four characters \x01, and JSON then
  // doubles the backslash. The raw string literal therefore holds two backslashes.
  EXPECT_NE(text.find(R"("message":"[REQUEST]GROUP\\x01KEY=1")"), std::string::npos) << text;
}

TEST_F(PipeClientTest, AnEmptyMessageFailsAfterTheClientIsOpened) {
  const std::string name = testing::UniqueName("empty");
  TestPeer peer(name, TestPeer::Echo());
  // Unary plus turns both lambdas into function pointers of one type, without which the braced
  // list could not deduce its element type.
  for (auto* call : {+[](const std::string& n) { return SendAndRecv(n, ""); },
                     +[](const std::string& n) { return Send(n, ""); }}) {
    auto r = call(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "message length is 0");
  }
  ASSERT_TRUE(SendAndRecv(name, "x"));
  // Two refused calls and a good one add up to one connection, so an empty message does not force
  // the next call to open another.
  EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(PipeClientTest, NoServerCachesNothingAndALaterServerIsReached) {
  const std::string name = testing::UniqueName("late");
  auto r = SendAndRecv(name, "hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "failed to connect to named pipe " + dir.Path(name) + ": No such file or directory");
  TestPeer peer(name, TestPeer::Echo());
  auto again = SendAndRecv(name, "hello");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(ToText(*again), "hello");
}

TEST_F(PipeClientTest, AFailedTransactionDropsTheClientAndARestartedServerIsReachedAgain) {
  const std::string name = testing::UniqueName("restart");
  {
    // Takes the request and goes away without a reply.
    TestPeer dying(name, [](const Bytes&) { return std::optional<Bytes>(); });
    // The handler's empty optional means no reply, so the client sees the stream end while it
    // waits. Leaving the inner scope then destroys this peer before the next one takes the same
    // name.
    auto r = SendAndRecv(name, "first");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "TransactNamedPipe failed: the other end closed the pipe before replying");
    EXPECT_TRUE(r.error().Is(ErrPipeEnded));
  }
  TestPeer second(name, TestPeer::Echo());
  auto r = SendAndRecv(name, "second");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ToText(*r), "second");
  // Stopped but not destroyed: a third peer can take the name, while this one's request count can
  // still be read at the end. It must stay at 1, or "third" went to the old server.
  second.Stop();
  // The server went away between two transactions (an application that restarted): the cached
  // client is seen to be hung up before anything is sent, so the very next request reaches the
  // new server.
  TestPeer third(name, TestPeer::Echo());
  auto fresh = SendAndRecv(name, "third");
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(ToText(*fresh), "third");
  EXPECT_EQ(third.Connections(), 1);
  EXPECT_EQ(second.Requests(), 1);
}

TEST_F(PipeClientTest, ALateReplyNeverAnswersTheNextRequest) {
  const std::string name = testing::UniqueName("slow");
  TestPeer peer(name, [](const Bytes& r) {
    if (ToText(r) == "slow") std::this_thread::sleep_for(300ms);
    return std::optional<Bytes>(r);
  });
  // The peer sleeps 300ms on this request, six times the 50ms limit, so the timeout strikes while
  // a reply is still to come. The following call must return "next"; getting "slow" would mean it
  // read the late reply as its own.
  auto late = SendAndRecv(name, "slow", 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "TransactNamedPipe failed: no reply within 50ms");
  EXPECT_TRUE(late.error().Is(ErrPipeTimeout));
  auto next = SendAndRecv(name, "next", 5000ms);
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(ToText(*next), "next");
}

TEST_F(PipeClientTest, ACallerThatStopsWaitingEndsItsTransactionAndTheNextCallOpensThePipeAgain) {
  const std::string name = testing::UniqueName("held");
  std::promise<void> arrived;
  std::promise<void> release;
  TestPeer peer(name, [&arrived, released = release.get_future().share()](const Bytes& r) {
    if (ToText(r) == "hold") {
      arrived.set_value();
      released.wait();
    }
    return std::optional<Bytes>(r);
  });
  base::Context until;
  auto held = std::async(std::launch::async, [&] { return SendAndRecv(name, ToBytes("hold"), std::nullopt, until); });
  // Waiting until the handler holds the request makes the cancel hit a transaction that is already
  // waiting for its reply. Cancelled earlier, the call could be refused before sending, which is
  // the case checked further down.
  arrived.get_future().wait();
  until.Cancel();
  const auto ended = held.get();
  // The handler is released after the caller has returned, so the call cannot have ended through a
  // reply. Doing it ahead of the first ASSERT also keeps a failed check from leaving the peer
  // blocked.
  release.set_value();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().Text(), "pipe is closed");
  // Once stopped, nothing is sent.
  const auto refused = SendAndRecv(name, ToBytes("late"), std::nullopt, until);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "pipe is closed");
  auto next = SendAndRecv(name, "next", 5000ms);
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(ToText(*next), "next");
  // The two are "hold" and "next"; a third would mean that "late" was sent although its context
  // was already cancelled.
  EXPECT_EQ(peer.Requests(), 2);
}

TEST_F(PipeClientTest, AMessageThatAnswersNoRequestIsNeverTakenForAReply) {
  const std::string name = testing::UniqueName("twice");
  // A broken server: answers each request twice.
  TestPeer peer(name, TestPeer::Several{}, [](const Bytes& r) {
    return std::optional(std::vector<Bytes>{ToBytes("1st " + ToText(r)), ToBytes("2nd " + ToText(r))});
  });
  auto first = SendAndRecv(name, "a");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(ToText(*first), "1st a");
  // Once the second answer to "a" waits, the next exchange fails without sending, and the one after
  // it has a connection of its own.
  ASSERT_TRUE(peer.WaitForSent(2));
  auto stale = SendAndRecv(name, "b");
  ASSERT_FALSE(stale) << ToText(*stale);
  EXPECT_EQ(stale.error().Text(), "TransactNamedPipe failed: the pipe holds an unread message that answers no request");
  auto fresh = SendAndRecv(name, "c");
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(ToText(*fresh), "1st c");
  EXPECT_EQ(peer.Requests(), 2);
  EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(PipeClientTest, TransactionsOfManyThreadsOnOneClientNeverInterleave) {
  const std::string name = testing::UniqueName("shared");
  TestPeer peer(name, TestPeer::Echo());
  std::vector<std::future<int>> workers;
  for (int t = 0; t < 8; ++t) {
    workers.push_back(std::async(std::launch::async, [&name, t] {
      int wrong = 0;
      for (int i = 0; i < 200; ++i) {
        // Thread number and index make the text unique, and the trailing 'x' characters vary the
        // length. A reply handed to the wrong thread shows up as a mismatch for odd i; Send
        // returns its own request, so even i adds traffic and checks for errors.
        const std::string msg = std::to_string(t) + ":" + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x');
        auto r = i % 2 ? SendAndRecv(name, msg) : Send(name, msg);
        if (!r || ToText(*r) != msg) ++wrong;
      }
      return wrong;
    }));
  }
  for (auto& w : workers) EXPECT_EQ(w.get(), 0);
  EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(PipeClientTest, ATooLongMessageFailsAndKeepsTheClient) {
  const std::string name = testing::UniqueName("long");
  TestPeer peer(name, TestPeer::Echo());
  ASSERT_TRUE(SendAndRecv(name, "warm"));
  const Bytes huge(std::size_t{64} << 20, 'h');
  auto r = SendAndRecv(name, std::span<const std::uint8_t>(huge));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrMessageTooLong));
  EXPECT_TRUE(r.error().Text().starts_with("TransactNamedPipe failed: message too long: 67108864 bytes"))
      << r.error().Text();
  ASSERT_TRUE(SendAndRecv(name, "after"));
  // The refused 64 MiB message sits between "warm" and "after", and all of it needs one
  // connection: the length check fails without dropping the client.
  EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(PipeClientTest, AServerOfAnotherUserIsRefused) {
  if (!testing::IsRoot()) GTEST_SKIP() << "running a server as another user needs the super-user";
  const std::string name = testing::UniqueName("foreign");
  const std::string path = dir.Path(name);
  // The child runs as another user and has to create its socket in this folder, which needs write
  // access for everyone.
  ASSERT_EQ(::chmod(dir.Dir().str().c_str(), 0777), 0);
  // The child listens as user 65534 until the parent has tried to connect.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  auto child = std::async(std::launch::async, [&] {
    return testing::RunAsOtherUser([&] {
      // The child reports 'y' or 'n' once it has tried to listen, then blocks until the parent
      // writes to the second pipe. Its exit code names the failed step: 2 for listening, 3 for the
      // report, 4 for the wait.
      auto listener = PipeListener::Listen(path);
      char c = listener ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1) return 3;
      if (::read(done[0], &c, 1) != 1) return 4;
      return listener ? 0 : 2;
    });
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto r = SendAndRecv(name, "secret");
  // Released after the connection attempt, so the listener was alive during it and the failure
  // checked below is a refusal, not a missing server.
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  EXPECT_EQ(child.get(), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrPeerRefused));
  EXPECT_TRUE(r.error().Text().starts_with("failed to connect to named pipe " + path +
                                           ": pipe peer of another user refused (uid 65534"))
      << r.error().Text();
}

}  // namespace
}  // namespace vorn::pipe
