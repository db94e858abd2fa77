/*
 * Checks what a caller of the client gets back from SendSingleMsg: the answer's key and message,
 * or an error whose text names the cause. The tests talk to a fake server that answers, fails,
 * stays silent or sends bytes that do not decode, or to an endpoint where nothing listens. Where
 * it matters, the server's record of received requests shows what really crossed the connection.
 */
#include "helper/grpcclient/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "grpc_test_support.hpp"

namespace vorn::grpcclient {
namespace {

using fakequery::Action;
using ::testing::StartsWith;
using testing::Answering;
using testing::StartFake;

TEST(Client, RequestsShareTheConnection) {
  auto s = StartFake(Answering(Action::kAnswer, "pong"));
  auto client = New(s.endpoint);
  ASSERT_TRUE(client.has_value());
  for (const char* message : {"first", "second"}) {
    auto r = client->SendSingleMsg("session", message);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->GetKey(), "session");
    EXPECT_EQ(r->GetMessage(), "pong");
  }
  auto got = s.server->received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, "first");
  EXPECT_EQ(got[1].message, "second");
  // The same peer address for both requests means that the second did not open a connection of its
  // own.
  EXPECT_EQ(got[0].peer, got[1].peer);
}

TEST(Client, EachClientConnectsAfresh) {
  // A client made after the server came up reaches it, although an earlier client of the same
  // endpoint failed.
  const std::string endpoint = testing::UnusedEndpoint();
  auto early = New(endpoint);
  ASSERT_TRUE(early.has_value());
  // This failure has to come first: gRPC channels to one target can share connection state,
  // including the wait before reconnecting, which could make the later client fail too.
  ASSERT_FALSE(early->SendSingleMsg("session", "x").has_value());
  // Takes the digits after the last colon, so an endpoint ending in ":50051" gives port 50051.
  const int port = std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
  fakequery::FakeQueryServer server(Answering(Action::kAnswer, "up"));
  // Nothing reserves the port between choosing it and starting here, so losing it to another
  // process skips the test.
  if (!server.Start("127.0.0.1", port).has_value()) GTEST_SKIP() << "port " << port << " taken meanwhile";
  auto late = New(endpoint);
  ASSERT_TRUE(late.has_value());
  auto r = late->SendSingleMsg("session", "x");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->GetMessage(), "up");
}

TEST(Client, UnreachableServerShowsAtTheFirstRequest) {
  auto client = New(testing::UnusedEndpoint());
  // Making the client succeeds with no server there, so this result says nothing about
  // reachability.
  ASSERT_TRUE(client.has_value());
  auto r = client->SendSingleMsg("session", "status");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Text(), StartsWith("UNAVAILABLE"));
}

TEST(Client, FailuresAreTheFrameworkErrors) {
  struct Case {
    const char* name;
    Action action;
    const char* error;
  };
  const Case cases[] = {
      {"ends the stream with an error", Action::kError, "UNAVAILABLE: fake failure"},
      {"ends the stream without an answer", Action::kClose, "end of stream"},
      {"never answers", Action::kNever, "DEADLINE_EXCEEDED"},
      {"answers what does not decode", Action::kUndecodable, "INTERNAL: the response could not be decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = StartFake(Answering(c.action));
    auto client = New(s.endpoint);
    ASSERT_TRUE(client.has_value());
    auto r = client->SendSingleMsg("session", "get a b");
    ASSERT_FALSE(r.has_value());
    // Only the start is compared, since more detail may follow. The test sets no time limit
    // itself, so DEADLINE_EXCEEDED shows that the client brings its own.
    EXPECT_THAT(r.error().Text(), StartsWith(c.error));
  }
}

TEST(Client, TextsThatAreNoUtf8AreRefusedBeforeSending) {
  // The request's fields are protobuf strings, which must be UTF-8: a command line of other bytes
  // fails on this side, and the server sees nothing of it; the client stays usable.
  auto s = StartFake(Answering(Action::kAnswer, "pong"));
  auto client = New(s.endpoint);
  ASSERT_TRUE(client.has_value());
  // FF occurs nowhere in UTF-8, C3 needs a continuation byte where "(" stands, and E2 82 lacks its
  // third byte. The last case puts the bad bytes in the key, so both fields are covered.
  const std::pair<std::string, std::string> cases[] = {
      {"session", "set a \xFF"}, {"session", "get \xC3("}, {"se\xE2\x82ssion", "get a"}};
  for (const auto& [key, message] : cases) {
    SCOPED_TRACE(message);
    auto r = client->SendSingleMsg(key, message);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "string field contains invalid UTF-8");
  }
  auto r = client->SendSingleMsg("session", "get h\xC3\xA9");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->GetMessage(), "pong");
  auto got = s.server->received();
  // Only the valid request arrived; the three refused ones left no trace.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "get h\xC3\xA9");
}

TEST(Client, EmptyAnswerIsNoError) {
  auto s = StartFake(Answering(Action::kEmpty));
  auto client = New(s.endpoint);
  ASSERT_TRUE(client.has_value());
  auto r = client->SendSingleMsg("session", "x");
  // An answer with empty fields is still a value, unlike a stream that ends without an answer,
  // which gives "end of stream".
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->GetKey(), "");
  EXPECT_EQ(r->GetMessage(), "");
}

}  // namespace
}  // namespace vorn::grpcclient
