/*
 * Tests the pipe server at two levels: request and reply sessions run by its serve loop, and
 * length-prefixed messages written through a queue or read directly. The fixture creates a
 * listening server for each test; Serve installs a handler and runs the loop on a thread, while
 * Attach accepts one client without any loop. Raw PipeSocket clients play the other side, so
 * refusals, broken connections and exact bytes can be seen. Results of the serving thread, such as
 * its final status, may be read only after Close and join.
 */
#include "helper/pipe/server.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../logger/log_test_support.hpp"
#include "helper/logger/logger.hpp"
#include "helper/logger/rotating_file.hpp"
#include "platform/pipe/pipe_errors.hpp"
#include "platform/pipe/pipe_folder.hpp"
#include "platform/pipe/pipe_listener.hpp"
#include "pipe_log_fixture.hpp"
#include "test_peer.hpp"

namespace vorn::pipe {
namespace {

using namespace std::chrono_literals;
using testing::ToBytes;
using testing::ToText;

class PipeServerTest : public testing::PipeLogFixture {
 protected:
  void SetUp() override {
    PipeLogFixture::SetUp();
    name = testing::UniqueName("server");
    auto made = NewWindowsNamedPipeTransactionServer(name);
    ASSERT_TRUE(made) << made.error().Text();
    server = *made;
  }
  // Runs after tests that have already closed and joined, so it relies on a second Close being
  // harmless and on joinable being false by then. A thread still joinable at destruction would
  // terminate the program.
  void TearDown() override {
    if (server) (void)server->Close();
    if (serving.joinable()) serving.join();
    PipeLogFixture::TearDown();
  }

  // The handler has to be in place before the loop starts, or the loop returns an error. The
  // thread writes its status to a member, which a test may read once it has joined.
  void Serve(TransactionHandlerFunc handler) {
    server->SetTransactionHandler(std::move(handler));
    serving = std::thread([this] { served = server->HandleTransactionsWithReconnect(); });
  }

  PipeSocket Connect() {
    auto sock = PipeSocket::Connect(server->PipeName(), 0ms);
    EXPECT_TRUE(sock) << sock.error().Text();
    EXPECT_TRUE(sock->RaiseBuffers());
    // The socket sits inside a result object, so it is not moved implicitly on return and needs
    // std::move.
    return std::move(*sock);
  }

  // One request on the socket and its reply ("<end>" when the server closed the connection).
  static std::string Ask(PipeSocket& sock, std::string_view request) {
    EXPECT_TRUE(sock.Send(ToBytes(request)));
    Bytes reply;
    auto r = sock.Receive(reply, 10000ms);
    // An error comes back in angle brackets as text, so a failed receive shows its reason in the
    // comparison instead of stopping the test.
    if (!r) return "<" + r.error().Text() + ">";
    return *r == RecvResult::kEnd ? "<end>" : ToText(reply);
  }

  std::string name;
  std::shared_ptr<WindowsNamedPipeTransactionServer> server;
  std::thread serving;
  base::Status served;
};

// Text and error are independent: a handler can give both, and then the client gets the text while
// the error is reported on the server's side.
TransactionResult Reply(std::string text, std::optional<base::Error> error = std::nullopt) {
  return {ToBytes(text), std::move(error)};
}

TEST_F(PipeServerTest, WithoutAHandlerNothingIsServed) {
  // Called on the test's own thread, which works because the missing handler makes the loop return
  // instead of waiting for a client.
  auto st = server->HandleTransactionsWithReconnect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "transaction handler not set");
}

TEST_F(PipeServerTest, AFailingHandlerStillAnswersAndTheSessionGoesOn) {
  testing::CaptureStdout out;
  Serve([](const Bytes& request) {
    const std::string text = ToText(request);
    if (text == "bad") return Reply("answer anyway", base::Error("bad request"));
    if (text == "throw") throw std::runtime_error("kaboom");
    return Reply("re:" + text);
  });
  PipeSocket client = Connect();
  EXPECT_EQ(Ask(client, "one"), "re:one");
  EXPECT_EQ(Ask(client, "bad"), "answer anyway");
  EXPECT_EQ(Ask(client, "throw"), "ERROR: kaboom");
  // Zero bytes and invalid UTF-8 must pass unchanged, so both lengths are given: 8 bytes for the
  // request, and 11 for the reply with "re:" in front.
  EXPECT_EQ(Ask(client, std::string("nul\0and\xff", 8)), std::string("re:nul\0and\xff", 11));
  (void)server->Close();
  // Joining comes first because the thread sets the final status, and because the output has to be
  // complete before it is taken.
  serving.join();
  EXPECT_TRUE(served);
  const std::string printed = out.Take();
  // Transactions are numbered from 1 in the order of arrival: "one" is #1, so "bad" is #2 and
  // "throw" is #3.
  EXPECT_NE(printed.find("[TRANSACTION SERVER ERROR] Error processing transaction #2: bad request\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("[TRANSACTION SERVER ERROR] Error processing transaction #3: kaboom\n"), std::string::npos)
      << printed;
  EXPECT_NE(LogText().find("[TRANSACTION SERVER ERROR] transaction handler failed: kaboom"), std::string::npos);
}

TEST_F(PipeServerTest, AReplyTooLongForThePipeIsAnsweredWithAnError) {
  testing::CaptureStdout out;
  // Filled in by the test after connecting and read by the handler on the serving thread, hence
  // atomic.
  std::atomic<std::size_t> limit{0};
  Serve([&](const Bytes& request) {
    if (ToText(request) == "huge") return TransactionResult{Bytes(limit.load() + 1, 'h'), std::nullopt};
    return Reply("re:" + ToText(request));
  });
  PipeSocket client = Connect();
  limit = client.MaxMessage();  // the server end gets the same buffers as this one
  // With a limit of 0 the "huge" reply would be a single byte and would test nothing.
  ASSERT_GT(limit.load(), 0u);
  const std::string answer = Ask(client, "huge");
  EXPECT_TRUE(answer.starts_with("ERROR: ")) << answer.substr(0, 200);
  // The reported length is one byte above the limit, the smallest reply that does not fit. The
  // client gets this error in place of the reply, and the next request shows that the session goes
  // on.
  EXPECT_NE(answer.find("message too long: " + std::to_string(limit.load() + 1) + " bytes"), std::string::npos)
      << answer.substr(0, 200);
  EXPECT_EQ(Ask(client, "after"), "re:after");
  (void)server->Close();
  serving.join();
  const std::string printed = out.Take();
  EXPECT_NE(printed.find("[TRANSACTION SERVER ERROR] Error processing transaction #1: failed to write raw message: "
                         "message too long"),
            std::string::npos)
      << printed;
}

TEST_F(PipeServerTest, EmptyRequestsAndAbruptDisconnectsEndOnlyThatSession) {
  std::atomic<int> calls{0};
  Serve([&](const Bytes& request) {
    ++calls;
    return Reply("re:" + ToText(request));
  });
  {
    PipeSocket quiet = Connect();
    // An empty request gets no reply: the server closes the connection, which Ask shows as
    // "<end>".
    EXPECT_EQ(Ask(quiet, ""), "<end>");
  }
  {
    PipeSocket rude = Connect();
    // The socket is destroyed at the end of the block, so the server has to cope with a reply that
    // nobody is there to read.
    ASSERT_TRUE(rude.Send(ToBytes("no wait")));
  }  // gone before the reply
  {
    PipeSocket silent = Connect();
  }  // gone without a word
  const Bytes big(std::size_t{1} << 20, 'B');
  PipeSocket polite = Connect();
  ASSERT_TRUE(polite.Send(big));
  Bytes reply;
  ASSERT_TRUE(polite.Receive(reply, 10000ms));
  // 1048576 bytes come back with "re:" in front, so 1048579 in all. This client connects after
  // three sessions that ended badly and is still served in full.
  EXPECT_EQ(reply.size(), big.size() + 3);
  EXPECT_EQ(Ask(polite, "still here"), "re:still here");
}

TEST_F(PipeServerTest, CloseEndsTheServeLoopAndRemovesTheSocket) {
  Serve([](const Bytes& request) { return Reply(ToText(request)); });
  PipeSocket idle = Connect();
  EXPECT_EQ(Ask(idle, "hi"), "hi");
  ASSERT_TRUE(std::filesystem::exists(server->PipeName()));
  ASSERT_TRUE(server->Close());
  serving.join();
  EXPECT_TRUE(served);
  EXPECT_FALSE(std::filesystem::exists(server->PipeName()));
  Bytes left;
  // The client was connected and idle during Close, and it must see a regular end of the stream
  // rather than an error or a timeout.
  EXPECT_EQ(idle.Receive(left, 5000ms).value(), RecvResult::kEnd);
  // After Close, starting, reading and both ways of writing each fail with their own error text,
  // while another Close succeeds, which TearDown depends on.
  EXPECT_EQ(server->StartServer().error().Text(), "server is closed");
  EXPECT_EQ(server->ReadRawMessage().error().Text(), "pipe is closed");
  EXPECT_EQ(server->WriteRawMessage(ToBytes("x")).error().Text(), "pipe is closed");
  EXPECT_EQ(server->WriteMessage(ToBytes("x")).error().Text(), "pipe is closed");
  EXPECT_TRUE(server->Close());
}

TEST_F(PipeServerTest, CloseReleasesAServerWaitingForAClient) {
  Serve([](const Bytes& request) { return Reply(ToText(request)); });
  // Gives the thread time to reach its wait for a client, so Close has to wake that wait and not
  // merely prevent it.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(server->Close());
  serving.join();
  EXPECT_TRUE(served);
}

TEST_F(PipeServerTest, ASecondServerOnALivePipeFails) {
  // The name is taken as soon as the first server has been created; neither of the two has begun
  // to serve when the second one fails.
  auto second = NewWindowsNamedPipeTransactionServer(name);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "failed to create named pipe " + server->PipeName() + ": Address already in use");
}

TEST_F(PipeServerTest, AClientOfAnotherUserIsRefusedAndLogged) {
  if (!testing::IsRoot()) GTEST_SKIP() << "running a client as another user needs the super-user";
  Serve([](const Bytes& request) { return Reply("re:" + ToText(request)); });
  // Opens the way to the socket for the other user, so that connecting succeeds and the refusal
  // comes from the server's check of its peer, not from file permissions.
  testing::OpenToEveryone(dir.Dir().str(), server->PipeName());
  const std::string path = server->PipeName();
  const int child = testing::RunAsOtherUser([&] {
    auto sock = PipeSocket::Connect(path, 0ms);
    // The exit codes tell the cases apart: 10 for no connection, 11 for a message received from
    // the server, 12 for an unexpected error, 0 for a connection closed unanswered.
    if (!sock) return 10;
    (void)sock->Send(ToBytes("let me in"));
    Bytes got;
    auto r = sock->Receive(got, 10000ms);
    // Closed unanswered: the end of the stream, or a reset since the request was never read.
    if (!r) return r.error().Is(ErrPipeEnded) ? 0 : 12;
    return *r == RecvResult::kEnd ? 0 : 11;
  });
  EXPECT_EQ(child, 0);
  PipeSocket ours = Connect();
  EXPECT_EQ(Ask(ours, "me"), "re:me");
  const std::string text = LogText();
  EXPECT_NE(text.find("[PIPE] " + path + ": pipe peer of another user refused (uid 65534"), std::string::npos) << text;
  // The refused client's request must not show up in the log, where only its user id is recorded.
  EXPECT_EQ(text.find("let me in"), std::string::npos);
}

// ---- queued length-prefixed messages --------------------------------------------------------------

class PipeQueueTest : public PipeServerTest {
 protected:
  // A client connected to the plain server (no transactions served).
  PipeSocket Attach() {
    // StartServer runs on another thread so that waiting for a client inside it cannot keep
    // Connect from being reached. Its status is collected after the client is there.
    auto started = std::async(std::launch::async, [this] { return server->StartServer(); });
    PipeSocket client = Connect();
    EXPECT_TRUE(started.get());
    return client;
  }
};

TEST_F(PipeQueueTest, MessagesGoOutWithTheirLengthInFront) {
  PipeSocket client = Attach();
  ASSERT_TRUE(server->WriteMessage(ToBytes("abc")));
  Bytes got;
  ASSERT_TRUE(client.Receive(got, 10000ms));
  // The prefix is four bytes, lowest byte first, and counts the text without itself: 3 for "abc".
  EXPECT_EQ(got, (Bytes{3, 0, 0, 0, 'a', 'b', 'c'}));
  ASSERT_TRUE(server->SendMessage("{}-{}", "n", 7));
  ASSERT_TRUE(client.Receive(got, 10000ms));
  EXPECT_EQ(got, (Bytes{3, 0, 0, 0, 'n', '-', '7'}));
  // The returned count includes the prefix: 4 + 4 = 8 bytes for "sync". WriteString adds no
  // prefix, so "raw" gives 3.
  EXPECT_EQ(server->WriteMessageSync(ToBytes("sync")).value(), 8u);
  ASSERT_TRUE(client.Receive(got, 10000ms));
  EXPECT_EQ(got, (Bytes{4, 0, 0, 0, 's', 'y', 'n', 'c'}));
  EXPECT_EQ(server->WriteString("raw").value(), 3u);
  ASSERT_TRUE(client.Receive(got, 10000ms));
  EXPECT_EQ(ToText(got), "raw");
  server->FlushQueue();
  EXPECT_EQ(server->GetQueueLength(), 0);
  EXPECT_EQ(server->GetQueueCapacity(), 100);
}

TEST_F(PipeQueueTest, AFullQueueRefusesAndCloseDoesNotWaitForAClientThatDoesNotRead) {
  PipeSocket client = Attach();
  const Bytes chunk(64 * 1024, 'q');
  base::Status last = base::Ok();
  int queued = 0;
  // The writer blocks once the client's socket holds all it takes; then the queue fills up.
  for (int i = 0; i < 5000 && last; ++i) {
    last = server->WriteMessage(chunk);
    if (last) ++queued;
  }
  ASSERT_FALSE(last) << "the queue never filled";
  EXPECT_EQ(last.error().Text(), "message queue is full");
  // Until the client's socket is full the writer may still take buffers, so the queue can drop below
  // full between two looks: fill again until a refusal is followed by a full queue seen both ways.
  bool seen_full = false;
  for (int round = 0; round < 500 && !seen_full; ++round) {
    std::this_thread::sleep_for(10ms);
    while ((last = server->WriteMessage(chunk))) ++queued;
    EXPECT_EQ(last.error().Text(), "message queue is full");
    // Both views must agree, the flag and the length of 100, which is the capacity. One refusal is
    // not enough, as the writer may take another buffer right after it.
    seen_full = server->IsQueueFull() && server->GetQueueLength() == 100;
  }
  EXPECT_TRUE(seen_full) << "the queue kept draining into a client that does not read";
  // About 6 MiB still wait in the queue, 100 chunks of 64 KiB, for a client that never reads;
  // Close has to give up on them and return.
  EXPECT_TRUE(server->Close());
}

TEST_F(PipeQueueTest, CloseWritesTheMessagesStillWaiting) {
  PipeSocket client = Attach();
  const char* texts[] = {"one", "two", "three", "four"};
  for (const char* text : texts) ASSERT_TRUE(server->WriteMessage(ToBytes(text)));
  // Close follows directly on the four writes, so some may still be queued. The client must get
  // all of them in order and only then the end of the stream.
  ASSERT_TRUE(server->Close());
  for (const char* text : texts) {
    Bytes got;
    auto r = client.Receive(got, 10000ms);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(*r, RecvResult::kMessage) << "lost before " << text;
    EXPECT_EQ(ToText(Bytes(got.begin() + 4, got.end())), text);
  }
  Bytes left;
  EXPECT_EQ(client.Receive(left, 10000ms).value(), RecvResult::kEnd);
}

// A server whose closed flag a test can set back, to replay a WriteMessage that looked at the flag just
// before a Close on another task and went on after it.
class ReplayedServer : public WindowsNamedPipeServer {
 public:
  using WindowsNamedPipeServer::WindowsNamedPipeServer;
  // Ends a writer task still waiting, so a failing test does not also hang here.
  ~ReplayedServer() override { stopQueue.Cancel(); }
  // Changes the flag and nothing else: what Close did to the queue stays done, and this is the
  // state a late writer meets.
  void SetClosedFlag(bool value) { closed.store(value); }
};

TEST_F(PipeQueueTest, AMessageOfferedWhileTheServerClosesIsRefused) {
  auto path = PipeSocketPath(testing::UniqueName("replay"));
  ASSERT_TRUE(path);
  auto listener = PipeListener::Listen(*path);
  ASSERT_TRUE(listener) << listener.error().Text();
  ReplayedServer replayed(*path, std::move(*listener));
  ASSERT_TRUE(replayed.Close());  // before any message: no writer task runs yet
  replayed.SetClosedFlag(false);  // as the late WriteMessage saw it
  auto late = replayed.WriteMessage(ToBytes("late"));
  // Put back before the first ASSERT, so that the destructor finds the server marked as closed
  // even when the check fails.
  replayed.SetClosedFlag(true);
  ASSERT_FALSE(late) << "a writer task was started after Close, and nothing would ever end it";
  // The text is that of the stopped queue, not "pipe is closed", which shows that the refusal came
  // from the second check, after the flag had been passed.
  EXPECT_EQ(late.error().Text(), "message queue is stopped");
}

TEST_F(PipeQueueTest, ReadMessageChecksTheLengthPrefix) {
  PipeSocket client = Attach();
  // The largest length a reader takes: 1 MiB.
  Bytes largest(4 + (1u << 20), 'x');
  // With the lowest byte first, 00 00 10 00 means 16 times 65536, or 1048576. The refused case
  // further down sets the first byte to 1 and so asks for 1048577.
  largest[0] = 0x00;
  largest[1] = 0x00;
  largest[2] = 0x10;
  largest[3] = 0x00;
  struct Case {
    Bytes record;
    // An empty text means that the record must be read successfully and give the data below.
    std::string error;
    Bytes data;
  };
  const Case cases[] = {
      {{5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}, "", ToBytes("hello")},
      {{0, 0, 0, 0}, "", {}},
      {{0x01, 0x00, 0x10, 0x00}, "message too large: 1048577 bytes", {}},
      {{2, 0}, "incomplete length header: got 2 bytes, expected 4", {}},
      {{5, 0, 0, 0, 'a', 'b', 'c'}, "incomplete message data: got 3 bytes, expected 5", {}},
      {{3, 0, 0, 0, 'a', 'b', 'c', 'd'}, "incomplete message data: got 4 bytes, expected 3", {}},
      {largest, "", Bytes(largest.begin() + 4, largest.end())},
  };
  for (const auto& c : cases) {
    // Send returns before the same thread starts to read, so even the largest record, 1 MiB and 4
    // bytes, has to fit into the socket buffers that Connect raised.
    ASSERT_TRUE(client.Send(c.record));
    auto got = server->ReadMessage();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.data);
    } else {
      ASSERT_FALSE(got);
      // The claimed length and the data must match exactly, so a surplus byte is refused like a
      // missing one. A bad record costs only itself: the next case is read from the same
      // connection.
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  client.Close();
  EXPECT_EQ(server->ReadMessage().error().Text(), "failed to read message length: EOF");
}

}  // namespace
}  // namespace vorn::pipe
