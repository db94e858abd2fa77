/*
 * Exercises local socket connections that carry whole messages, and the listener that hands out
 * their server ends. The fixture gives a test its own folder and listener, and Pair() connects a
 * client and accepts it on the same thread; the listener tests further down build their own paths
 * instead. Where a call is expected to block, it or its counterpart runs on a second thread, whose
 * result is collected before it is judged. Failures are told apart by error kind, and by exact
 * text where the wording is part of the contract.
 */
#include "platform/pipe/pipe_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipe_test_support.hpp"
#include "platform/pipe/pipe_errors.hpp"
#include "platform/pipe/pipe_listener.hpp"

namespace vorn::pipe {
namespace {

using namespace std::chrono_literals;

// The period of 251 is no divisor of the usual power-of-two block sizes, so a lost or swapped
// block shows up: the byte at offset 1024 is 1024 % 251 = 20, not 0.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

class PipeSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Path("sock");
    auto l = PipeListener::Listen(path);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the listener
    // without checking it.
    ASSERT_TRUE(l) << l.error().Text();
    listener = std::move(*l);
  }

  // A connected pair: the client end and the end the listener handed out.
  std::pair<PipeSocket, PipeSocket> Pair() {
    // The connection is complete once it sits in the listener's queue, so connecting before
    // Accept() on one thread does not block.
    auto client = PipeSocket::Connect(path, 0ms);
    // EXPECT is used because the ASSERT macros return without a value, which this function's
    // return type does not allow.
    EXPECT_TRUE(client) << client.error().Text();
    EXPECT_TRUE(client->RaiseBuffers());
    auto server = listener->Accept();
    EXPECT_TRUE(server) << server.error().Text();
    return {std::move(*client), std::move(*server)};
  }

  // Members are destroyed in reverse order, so the listener goes before the folder that holds its
  // socket file.
  testing::PipeDir dir;
  std::string path;
  std::unique_ptr<PipeListener> listener;
};

TEST_F(PipeSocketTest, WholeMessagesOfEverySizeUpToTheLimit) {
  auto [client, server] = Pair();
  EXPECT_GE(client.MaxMessage(), std::size_t{4} << 20);
  for (std::size_t size : {std::size_t{1}, std::size_t{1024}, std::size_t{1025}, std::size_t{5000},
                           std::size_t{300000}, std::size_t{4} << 20}) {
    const Bytes sent = Pattern(size);
    // A large message may not fit until the other end reads, so sending on the receiving thread
    // could block for good. The join comes before the first ASSERT, because destroying a joinable
    // thread ends the program.
    std::thread sender([&] { EXPECT_TRUE(client.Send(sent)) << size; });
    Bytes got;
    auto r = server.Receive(got);
    sender.join();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, RecvResult::kMessage);
    EXPECT_EQ(got, sent) << size;
  }
}

TEST_F(PipeSocketTest, AMessageBeyondTheLimitFailsAndLeavesTheConnectionSound) {
  auto [client, server] = Pair();
  const Bytes huge(client.MaxMessage() + 1, 'h');
  auto st = client.Send(huge);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrMessageTooLong));
  EXPECT_TRUE(st.error().Text().starts_with("message too long: " + std::to_string(huge.size()) + " bytes"))
      << st.error().Text();
  // The next message to arrive must be this one, which shows that no part of the refused one was
  // sent.
  ASSERT_TRUE(client.Send(Pattern(3)));
  Bytes got;
  ASSERT_TRUE(server.Receive(got));
  EXPECT_EQ(got, Pattern(3));
}

TEST_F(PipeSocketTest, EmptyRecordAndEndOfStreamAreToldApart) {
  auto [client, server] = Pair();
  ASSERT_TRUE(client.Send({}));
  ASSERT_TRUE(client.Send(Pattern(2)));
  // Starts out with nine bytes, so that an empty result proves Receive() cleared the old content.
  Bytes got = Pattern(9);
  EXPECT_EQ(server.Receive(got).value(), RecvResult::kMessage);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(server.Receive(got).value(), RecvResult::kMessage);
  EXPECT_EQ(got, Pattern(2));
  client.Close();
  EXPECT_EQ(server.Receive(got).value(), RecvResult::kEnd);
  EXPECT_TRUE(server.PeerHungUp());
  // Writing to a closed peer must come back as an error; a SIGPIPE would by default end the test
  // program.
  auto st = server.Send(Pattern(1));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrPipeEnded));
}

TEST_F(PipeSocketTest, ReceiveWaitsAsLongAsTold) {
  auto [client, server] = Pair();
  Bytes got;
  auto r = server.Receive(got, 50ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrPipeTimeout));
  // A timeout must leave the connection usable for the next message.
  ASSERT_TRUE(client.Send(Pattern(4)));
  ASSERT_TRUE(server.Receive(got, 5000ms));
  EXPECT_EQ(got, Pattern(4));

  // A wait longer than poll's int count of milliseconds: 2^32 ms + 5 ms must not be cut to 5 ms.
  std::thread late([&client] {
    // Far longer than 5 ms, so a wait that was cut short would time out before this message is
    // sent.
    std::this_thread::sleep_for(200ms);
    (void)client.Send(Pattern(3));
  });
  auto longWait = server.Receive(got, std::chrono::milliseconds((std::int64_t{1} << 32) + 5));
  late.join();
  ASSERT_TRUE(longWait) << longWait.error().Text();
  EXPECT_EQ(got, Pattern(3));
}

TEST_F(PipeSocketTest, SendWaitsForRoomOnlyAsLongAsTold) {
  auto [client, server] = Pair();
  // Fill the socket of an end that does not read: the send that finds no room gives up.
  const Bytes chunk = Pattern(256 * 1024);
  int sent = 0;
  base::Status st = base::Ok();
  while (sent < 10000 && (st = server.Send(chunk, 0ms))) ++sent;
  // The loop also stops after 10000 chunks of 256 KiB, about 2.4 GiB; st is then still good and
  // the test fails here instead of running on.
  ASSERT_FALSE(st) << "the socket never filled";
  EXPECT_TRUE(st.error().Is(ErrPipeTimeout)) << st.error().Text();
  st = server.Send(chunk, 20ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrPipeTimeout)) << st.error().Text();
  // Once the other end reads, the waiting send goes out, and every record arrives whole.
  auto more = std::async(std::launch::async, [&server, &chunk] { return server.Send(chunk, 60000ms); });
  Bytes got;
  // The queue holds the sent records that found room, and the waiting send adds one more: with
  // sent = 3 there are four to read, i = 0 to 3.
  for (int i = 0; i <= sent; ++i) {
    ASSERT_TRUE(client.Receive(got, 10000ms));
    ASSERT_EQ(got, chunk) << i;
  }
  EXPECT_TRUE(more.get());
  client.Close();
  // With the peer gone the error must be the end of the pipe, not a timeout, even when no waiting
  // is allowed.
  st = server.Send(chunk, 0ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrPipeEnded)) << st.error().Text();
}

TEST_F(PipeSocketTest, ShutdownReleasesAReceiveOnAnotherThread) {
  auto [client, server] = Pair();
  auto waiting = std::async(std::launch::async, [&server] {
    Bytes got;
    return server.Receive(got);
  });
  // Gives the other thread time to block in Receive(); otherwise Shutdown() could come first and
  // the release would go untested.
  std::this_thread::sleep_for(50ms);
  server.Shutdown();
  auto r = waiting.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RecvResult::kEnd);
}

TEST_F(PipeSocketTest, PeerCredentialsAreOurs) {
  auto [client, server] = Pair();
  auto peer = server.Peer();
  ASSERT_TRUE(peer);
  // Both ends live in this process, so the peer's ids are its own.
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_TRUE(server.CheckPeer());
  EXPECT_TRUE(client.CheckPeer());
}

TEST_F(PipeSocketTest, ConnectWithoutListenerOrWithAFullQueue) {
  auto none = PipeSocket::Connect(dir.Path("absent"), 0ms);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoListener));
  EXPECT_EQ(none.error().Text(), "No such file or directory");

  const std::string busyPath = dir.Path("busy");
  // On Linux a backlog of 0 still lets one connection wait. The first client therefore connects
  // without an Accept(), and the second finds the queue full.
  auto busy = PipeListener::Listen(busyPath, 0);
  ASSERT_TRUE(busy);
  auto first = PipeSocket::Connect(busyPath, 0ms);
  ASSERT_TRUE(first) << first.error().Text();
  auto second = PipeSocket::Connect(busyPath, 0ms);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrPipeBusy));
  auto waited = PipeSocket::Connect(busyPath, 100ms);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(ErrPipeBusy));
  // Room comes while the third client waits.
  auto third = std::async(std::launch::async, [&] { return PipeSocket::Connect(busyPath, 10000ms); });
  std::this_thread::sleep_for(50ms);
  // Takes the first client out of the queue, which makes the room the third one is waiting for.
  ASSERT_TRUE((*busy)->Accept());
  auto connected = third.get();
  EXPECT_TRUE(connected) << connected.error().Text();
}

TEST(PipeListener, RemovesAStaleSocketButNotALiveOneOrAFile) {
  testing::PipeDir dir;
  const std::string path = dir.Path("stale");
  {
    // A socket file whose listener went away without removing it.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address supplies the closing zero that this copy leaves out.
    std::memcpy(addr.sun_path, path.data(), path.size());
    // Binding creates the socket file, and closing the descriptor later does not remove it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
  }
  auto listener = PipeListener::Listen(path);
  ASSERT_TRUE(listener) << listener.error().Text();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  auto second = PipeListener::Listen(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "Address already in use");
  EXPECT_TRUE(PipeSocket::Connect(path, 0ms)) << "the live socket was removed";

  const std::string file = dir.Path("plain");
  std::ofstream(file) << "keep";
  auto onFile = PipeListener::Listen(file);
  ASSERT_FALSE(onFile);
  EXPECT_EQ(onFile.error().Text(), file + " exists and is not a socket");
  std::ifstream in(file);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

TEST(PipeListener, OfServersStartingTogetherOnOnePathExactlyOneListens) {
  // A server that has bound but not yet listened refuses connections like a stale socket does; the
  // others must not take its file for stale and remove it from under it.
  testing::PipeDir dir;
  constexpr int kServers = 4;
  for (int round = 0; round < 1000; ++round) {
    const std::string path = dir.Path("race" + std::to_string(round));
    // Holds the threads until all four have arrived, so that their Listen() calls overlap as
    // closely as possible.
    std::latch start(kServers);
    std::vector<std::future<base::Result<std::unique_ptr<PipeListener>>>> servers;
    for (int i = 0; i < kServers; ++i) {
      // The async policy is needed: run lazily, the first task would wait at the latch for others
      // that never start.
      servers.push_back(std::async(std::launch::async, [&] {
        start.arrive_and_wait();
        return PipeListener::Listen(path);
      }));
    }
    // Winners stay alive until they are counted, so a second one cannot go unnoticed by closing
    // early.
    std::vector<std::unique_ptr<PipeListener>> listening;
    for (auto& server : servers) {
      auto r = server.get();
      if (r) {
        listening.push_back(std::move(*r));
      } else {
        EXPECT_EQ(r.error().Text(), "Address already in use");
      }
    }
    ASSERT_EQ(listening.size(), 1u) << "round " << round;
    // One success is not enough: the winner must also be reachable, which fails if a loser removed
    // its socket file.
    auto accepted = std::async(std::launch::async, [&] { return listening[0]->Accept(); });
    auto client = PipeSocket::Connect(path, 1000ms);
    ASSERT_TRUE(client) << client.error().Text();
    ASSERT_TRUE(accepted.get());
  }
}

TEST(PipeListener, CloseWakesAcceptAndRemovesTheSocketFile) {
  testing::PipeDir dir;
  const std::string path = dir.Path("closing");
  auto listener = PipeListener::Listen(path);
  ASSERT_TRUE(listener);
  auto waiting = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  std::this_thread::sleep_for(50ms);
  (*listener)->Close();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrPipeShutDown));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Closing is final: a later Accept() fails at once, and a second Close() must do no harm.
  EXPECT_FALSE((*listener)->Accept());
  (*listener)->Close();
}

TEST(PipeListener, CloseLeavesTheSocketFileOfALaterListenerInPlace) {
  // A listener started under the same name while this one was stopping has put its own socket
  // file at the path; closing this one must not remove that file.
  testing::PipeDir dir;
  const std::string path = dir.Path("restarted");
  auto first = PipeListener::Listen(path);
  ASSERT_TRUE(first);
  // Frees the path while the first listener still holds its socket, so the second can bind a new
  // file there.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  auto second = PipeListener::Listen(path);
  ASSERT_TRUE(second) << second.error().Text();
  (*first)->Close();
  EXPECT_TRUE(std::filesystem::exists(path));
  auto client = PipeSocket::Connect(path, 0ms);  // waits in the backlog of the later listener
  ASSERT_TRUE(client) << client.error().Text();
  // Accepting here shows that the file left at the path leads to the later listener.
  EXPECT_TRUE((*second)->Accept());
}

TEST(PipeListener, RefusesAClientOfAnotherUser) {
  if (!testing::IsRoot()) GTEST_SKIP() << "running a client as another user needs the super-user";
  testing::PipeDir dir;
  const std::string path = dir.Path("guarded");
  auto listener = PipeListener::Listen(path);
  ASSERT_TRUE(listener);
  testing::OpenToEveryone(dir.Dir().str(), path);
  // Must run beside the child: the child waits for its connection to be closed, and this thread
  // waits for the child.
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  // A failed check in the child would not reach this process, so the exit code carries the
  // outcome: 10 for no connection, 11 for a wrong receive, 101 for a failed change of user.
  const int child = testing::RunAsOtherUser([&] {
    auto sock = PipeSocket::Connect(path, 0ms);
    if (!sock) return 10;
    Bytes got;
    auto r = sock->Receive(got);  // the listener closes the connection
    return r && *r == RecvResult::kEnd ? 0 : 11;
  });
  EXPECT_EQ(child, 0);
  auto r = accepted.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrPeerRefused));
  EXPECT_TRUE(r.error().Text().starts_with("pipe peer of another user refused (uid 65534, pid ")) << r.error().Text();
  // The listener goes on with the next client.
  auto next = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  auto ours = PipeSocket::Connect(path, 0ms);
  ASSERT_TRUE(ours);
  EXPECT_TRUE(next.get());
}

}  // namespace
}  // namespace vorn::pipe
