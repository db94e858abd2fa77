/*
 * Runs SyncSend against an in-process fake server, against raw TCP listeners and against a port
 * where nothing listens. Each test reads two things: the reply record with its key and message,
 * and the status, which carries the error text. The error prefix tells how far a call got: no
 * connection, a message refused before sending, or a failure while receiving. Where it matters
 * that nothing was sent, or how often, the test also counts what the fake server received.
 */
#include "helper/grpcclient/sync_send.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "grpc_test_support.hpp"
#include "temp_dir.hpp"

namespace vorn::grpcclient {
namespace {

using fakequery::Action;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Answering;
using testing::StartFake;

// A failed call still returns a filled record: the caller's key with the fixed message
// "send-failed". The cause stands only in r.status, so the tests check that text themselves.
void ExpectFailureRecord(const SyncSendResult& r, const std::string& key) {
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.reply.GetKey(), key);
  EXPECT_EQ(r.reply.GetMessage(), "send-failed");
}

TEST(SyncSend, SendsOneRequestAndReturnsTheAnswer) {
  auto s = StartFake(Answering(Action::kAnswer, "done"));
  auto r = SyncSend(s.endpoint, "set", base::Value("SET g k v"));
  ASSERT_TRUE(r.ok()) << r.status.error().Text();
  EXPECT_EQ(r.reply.GetKey(), "set");
  EXPECT_EQ(r.reply.GetMessage(), "done");
  auto got = s.server->received();
  // Must be an ASSERT: got[0] below would read past the end if nothing had arrived.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "set");
  EXPECT_EQ(got[0].message, "SET g k v");
}

TEST(SyncSend, MessageKinds) {
  auto s = StartFake(Answering(Action::kEcho));
  struct Case {
    const char* name;
    base::Value message;
    const char* sent;  // nullptr: "unsupported message"
  };
  const Case cases[] = {
      {"text", base::Value("get a b"), "get a b"},
      {"empty text", base::Value(""), ""},
      {"list sends its first text", base::Value::List({base::Value("first"), base::Value("second")}), "first"},
      {"map as compact JSON, keys ascending",
       base::Value::Map({{"method", base::Value("m")}, {"args", base::Value("<a&b>")}}),
       R"({"args":"\u003ca\u0026b\u003e","method":"m"})"},
      {"empty list", base::Value::List({}), nullptr},
      {"absent message", base::Value(), nullptr},
      {"list of numbers", base::Value::List({base::Value(1)}), nullptr},
      {"map of numbers", base::Value::Map({{"a", base::Value(1)}}), nullptr},
      {"bytes", base::Value::Bytes(std::string_view("ab")), nullptr},
      {"number", base::Value(3), nullptr},
  };
  // Counts the cases that should reach the server, 4 of the 10 here; the 6 refused ones must leave
  // no trace in received().
  std::size_t answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = SyncSend(s.endpoint, "k", c.message);
    if (c.sent == nullptr) {
      ExpectFailureRecord(r, "k");
      EXPECT_EQ(r.status.error().Text(), "unsupported message");
    } else {
      ASSERT_TRUE(r.ok()) << r.status.error().Text();
      // The server echoes, so the reply shows the text as it was sent.
      EXPECT_EQ(r.reply.GetMessage(), c.sent);
      ++answered;
    }
  }
  // Nothing is sent for a message of no accepted kind.
  EXPECT_EQ(s.server->received().size(), answered);
}

TEST(SyncSend, NothingListening) {
  const std::string endpoint = testing::UnusedEndpoint();
  // With a server present the empty list fails as "unsupported message" (see MessageKinds); here
  // the connection error has to win for both messages.
  for (const base::Value& message : {base::Value("status"), base::Value::List({})}) {
    auto r = SyncSend(endpoint, "status", message);
    ExpectFailureRecord(r, "status");
    // The stream is opened before the message is examined.
    EXPECT_THAT(r.status.error().Text(), StartsWith("the vorn-api-server not running (UNAVAILABLE"));
    // Only the two ends of the text are fixed; the detail between the parentheses is left open.
    EXPECT_EQ(r.status.error().Text().back(), ')');
  }
}

// A TCP listener on a free port of the loopback; `serve` gets each accepted connection.
class RawListener {
 public:
  // `serve` runs on the listener's thread, one connection at a time, and has to close the
  // descriptor it is given, since the listener closes only its own.
  template <class F>
  explicit RawListener(F serve) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind picks a free port; getsockname then writes that port back into
    // addr, from where endpoint_ takes it.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(fd_, 8);
    endpoint_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // With nullptr no thread accepts. The kernel still completes the TCP handshake for the queue,
    // so a client gets through at that level and then hears nothing.
    if constexpr (!std::is_same_v<F, std::nullptr_t>) {
      thread_ = std::thread([this, serve] {
        for (int peer; (peer = ::accept(fd_, nullptr, nullptr)) >= 0;) serve(peer);
      });
    }
  }
  // The order matters: shutdown makes the blocked accept fail, which ends the loop and lets join
  // return. Closing before the join could let the descriptor number be reused while the thread
  // still accepts on it.
  ~RawListener() {
    ::shutdown(fd_, SHUT_RDWR);
    // Not joinable when built with nullptr; otherwise the join is required, as destroying a
    // joinable std::thread ends the process.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  int fd_ = -1;
  std::string endpoint_;
  std::thread thread_;
};

TEST(SyncSend, PeerThatIsNoCommandService) {
  {
    SCOPED_TRACE("accepts nothing: the connection is never made");
    RawListener silent(nullptr);
    auto r = SyncSend(silent.endpoint(), "get", base::Value("get a b"));
    ExpectFailureRecord(r, "get");
    EXPECT_THAT(r.status.error().Text(), StartsWith("the vorn-api-server not running (DEADLINE_EXCEEDED"));
  }
  {
    SCOPED_TRACE("answers with something else and hangs up");
    RawListener other([](int peer) {
      // sizeof counts the terminating zero, hence the - 1 in the send. MSG_NOSIGNAL keeps a client
      // that has already hung up from raising SIGPIPE in the test process.
      static const char kReply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
      (void)::send(peer, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
      ::close(peer);
    });
    auto r = SyncSend(other.endpoint(), "get", base::Value("get a b"));
    ExpectFailureRecord(r, "get");
    // The prefix stops at the parenthesis because any status code is accepted here.
    EXPECT_THAT(r.status.error().Text(), StartsWith("the vorn-api-server not running ("));
  }
}

TEST(SyncSend, ServerMisbehaviour) {
  struct Case {
    const char* name;
    Action action;
    const char* error;
  };
  const Case cases[] = {
      {"never answers", Action::kNever, "failed to receive response: DEADLINE_EXCEEDED"},
      {"ends the stream without an answer", Action::kClose, "failed to receive response: end of stream"},
      {"ends the stream with an error", Action::kError, "failed to receive response: UNAVAILABLE: fake failure"},
      {"answers what does not decode", Action::kUndecodable,
       "failed to receive response: INTERNAL: the response could not be decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, since the action is fixed when it starts. The connection
    // itself succeeds, so each error speaks of receiving and not of a server that is not running.
    auto s = StartFake(Answering(c.action));
    auto r = SyncSend(s.endpoint, "get", base::Value("get a b"));
    ExpectFailureRecord(r, "get");
    EXPECT_THAT(r.status.error().Text(), StartsWith(c.error));
  }
}

TEST(SyncSend, EmptyAnswerAndEmptyKeyAreNoErrors) {
  auto s = StartFake(Answering(Action::kEmpty));
  auto r = SyncSend(s.endpoint, "", base::Value("ls repo"));
  ASSERT_TRUE(r.ok()) << r.status.error().Text();
  EXPECT_EQ(r.reply.GetKey(), "");
  EXPECT_EQ(r.reply.GetMessage(), "");
  // The empty key has to travel to the server as well, not just come back in the reply.
  ASSERT_EQ(s.server->received().size(), 1u);
  EXPECT_EQ(s.server->received()[0].key, "");
}

TEST(SyncSend, TextThatIsNotUtf8IsNotSent) {
  auto s = StartFake(Answering(Action::kEcho));
  struct Case {
    const char* name;
    std::string key;
    std::string message;
  };
  // The byte 0xff occurs in no valid UTF-8 text; each case puts it in one field and keeps the
  // other valid.
  const Case cases[] = {
      {"message", "set", "SET g k \xff"},
      {"key", "set\xff", "SET g k v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = SyncSend(s.endpoint, c.key, base::Value(c.message));
    // The record repeats the key as given, even when the key is what could not be sent.
    ExpectFailureRecord(r, c.key);
    EXPECT_THAT(r.status.error().Text(), StartsWith("failed to send message: "));
  }
  EXPECT_TRUE(s.server->received().empty());
}

// A proxy named in the environment is for other machines: the command service of this machine is
// reached directly, also when the proxy does not answer.
TEST(SyncSend, LocalServiceIsReachedPastAProxyOfTheEnvironment) {
  auto s = StartFake(Answering(Action::kAnswer, "done"));
  // Nothing listens at the proxy's address, so a call routed through it would fail instead of
  // returning "done".
  const std::string proxy = "http://" + testing::UnusedEndpoint();
  vorn::testing::ScopedEnv grpcProxy("grpc_proxy", proxy.c_str());
  vorn::testing::ScopedEnv httpsProxy("https_proxy", proxy.c_str());
  vorn::testing::ScopedEnv httpProxy("http_proxy", proxy.c_str());
  // gRPC bypasses the proxy for hosts named in these two variables; an exemption left over from
  // the machine's environment could hide a call that does use the proxy.
  vorn::testing::ScopedEnv noGrpcProxy("no_grpc_proxy", nullptr);
  vorn::testing::ScopedEnv noProxy("no_proxy", nullptr);
  for (const std::string& endpoint : {s.endpoint, ":" + std::to_string(s.port)}) {
    SCOPED_TRACE(endpoint);
    auto r = SyncSend(endpoint, "status", base::Value("status"));
    ASSERT_TRUE(r.ok()) << r.status.error().Text();
    EXPECT_EQ(r.reply.GetMessage(), "done");
  }
}

TEST(SyncSend, EveryCallHasAConnectionOfItsOwn) {
  auto s = StartFake(Answering(Action::kEcho));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SyncSend(s.endpoint, "k", base::Value("x")).ok());
  auto got = s.server->received();
  ASSERT_EQ(got.size(), 3u);
  // Differing peers on neighbouring calls show that the earlier connection was not reused.
  EXPECT_NE(got[0].peer, got[1].peer);
  EXPECT_NE(got[1].peer, got[2].peer);
}

TEST(SyncSend, CallsRunTogether) {
  auto s = StartFake(Answering(Action::kEcho));
  constexpr int kThreads = 8;
  constexpr int kCalls = 5;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<std::string> failures;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // The text is unique to the call, such as "3/4" for thread 3, call 4, so a reply handed to
        // the wrong caller shows up as a mismatch.
        const std::string text = std::to_string(t) + "/" + std::to_string(i);
        auto r = SyncSend(s.endpoint, "k", base::Value(text));
        // Under heavy load the framework's loopback connect very rarely fails at once (a stray errno
        // such as ENOENT in place of EINPROGRESS); that call never reached the server, so it may be
        // made once more. Any other failure, and any reply that is not the call's own, counts.
        if (!r.ok() && r.status.error().Text().starts_with("the vorn-api-server not running")) {
          r = SyncSend(s.endpoint, "k", base::Value(text));
        }
        if (!r.ok() || r.reply.GetMessage() != text) {
          // The threads share failures, and gtest assertions are left to the main thread after the
          // join.
          std::lock_guard lock(mutex);
          failures.push_back(r.ok() ? r.reply.GetMessage() : r.status.error().Text());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_THAT(failures, ::testing::IsEmpty());
  // 8 threads times 5 calls make 40. A repeated call whose first attempt had reached the server
  // after all would push the count above that.
  EXPECT_EQ(s.server->received().size(), static_cast<std::size_t>(kThreads * kCalls));
}

}  // namespace
}  // namespace vorn::grpcclient
