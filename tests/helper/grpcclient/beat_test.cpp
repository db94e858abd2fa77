/*
 * Checks how the heartbeat loop ends and whether that ending also ends the process. One test feeds
 * ReceiveBeats a scripted queue of events without a network; the others run BeatOn against a fake
 * server or an endpoint nobody serves. An ExitRecorder is installed before each heartbeat, so
 * ending the process becomes a count and a status to compare. Where the output is kept, it shows
 * which ending was taken.
 */
#include "helper/grpcclient/beat.hpp"

#include <atomic>
#include <deque>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time_text.hpp"
#include "capture_output.hpp"
#include "grpc_test_support.hpp"

namespace vorn::grpcclient {
namespace {

using fakequery::BeatMode;
using vorn::testing::CaptureOutput;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::StartFake;

// Records the process-ending action instead of running it.
class ExitRecorder {
 public:
  // The action keeps this object's address, so the recorder must outlive the heartbeat under test.
  // Unlike a real exit the action returns, and the code that called it runs on.
  ExitRecorder() {
    SetExitAction([this](int status) {
      status_ = status;
      ++calls_;
    });
  }
  // Drops the action that points at this object before its counters go away.
  ~ExitRecorder() { SetExitAction({}); }
  int calls() const { return calls_; }
  int status() const { return status_; }

 private:
  std::atomic<int> calls_{0};
  // Starts at a value no case expects, so a status of 0 can only come from the action.
  std::atomic<int> status_{-1};
};

TEST(ReceiveBeats, FourthErrorInARowEndsTheProcess) {
  const BeatReceived ok{BeatReceipt::kResponse, {}};
  const BeatReceived err{BeatReceipt::kError, "broken"};
  const BeatReceived end{BeatReceipt::kEnd, {}};
  struct Case {
    const char* name;
    std::vector<BeatReceived> events;
    BeatEnd result;
    // How many events are taken before the loop returns. In "four errors" it is 4 of 5: the
    // trailing response must stay unread.
    std::size_t consumed;
  };
  // In the second case the response at event 4 clears three errors, and the three after it stay
  // below the limit, so the end at event 8 closes calmly. Without the reset, event 5 would already
  // be the fourth error.
  const std::vector<Case> cases = {
      {"four errors", {err, err, err, err, ok}, BeatEnd::kExited, 4},
      {"a response resets the count", {err, err, err, ok, err, err, err, end}, BeatEnd::kClosed, 8},
      {"then a fourth error right after", {err, err, err, ok, err, err, err, err}, BeatEnd::kExited, 8},
      {"end of stream", {ok, ok, end}, BeatEnd::kClosed, 3},
      {"end after errors", {err, err, end}, BeatEnd::kClosed, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExitRecorder exit;
    // Nothing guards against an empty queue, so each script must hold an event that ends the loop.
    std::deque<BeatReceived> queue(c.events.begin(), c.events.end());
    std::size_t consumed = 0;
    BeatEnd result{};
    const std::string out = CaptureOutput([&] {
      result = ReceiveBeats([&] {
        ++consumed;
        BeatReceived next = queue.front();
        queue.pop_front();
        return next;
      });
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(consumed, c.consumed);
    if (c.result == BeatEnd::kExited) {
      EXPECT_EQ(exit.calls(), 1);
      // The status is 0 although errors caused the exit.
      EXPECT_EQ(exit.status(), 0);
      EXPECT_THAT(out, HasSubstr("Error receiving response: broken"));
      EXPECT_THAT(out, HasSubstr("[EXECUTE] os exit"));
    } else {
      EXPECT_EQ(exit.calls(), 0);
      EXPECT_THAT(out, HasSubstr("closed server"));
      EXPECT_THAT(out, Not(HasSubstr("os exit")));
    }
  }
}

TEST(BeatOn, ServerEndingTheStreamEndsOnlyTheHeartbeat) {
  struct Case {
    const char* what;
    int beats;
    int answersPerBeat;
  };
  const Case cases[] = {
      {"beats not answered", 2, 0},
      // Each answer resets the error count, so more answers than errors tolerated still end calmly.
      {"a beat answered more often than errors are tolerated", 1, kBeatErrorsTolerated + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakequery::Options o;
    o.beat = BeatMode::kEnd;
    o.beatsBeforeEnd = c.beats;
    o.answersPerBeat = c.answersPerBeat;
    auto s = StartFake(o);
    ExitRecorder exit;
    const std::string out = CaptureOutput([&] { BeatOn(s.endpoint); });
    EXPECT_THAT(out, HasSubstr("closed server"));
    EXPECT_THAT(out, Not(HasSubstr("os exit")));
    EXPECT_EQ(exit.calls(), 0);

    auto got = s.server->received();
    // One record for each beat, however many answers the server gave to it.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(c.beats));
    for (const auto& beat : got) {
      EXPECT_EQ(beat.rpc, "BeatStream");
      EXPECT_EQ(beat.key, "vorn");
      // Whole seconds with the zone offset.
      EXPECT_TRUE(base::ParseRFC3339(beat.message).has_value()) << beat.message;
      // RFC 3339 also allows fractional seconds, so parsing alone would not show that they are
      // absent.
      EXPECT_EQ(beat.message.find('.'), std::string::npos) << beat.message;
    }
  }
}

TEST(BeatOn, AFailingStreamEndsTheProcess) {
  struct Case {
    const char* what;
    BeatMode mode;
    const char* error;
  };
  const Case cases[] = {
      {"the server fails the stream", BeatMode::kError, "UNAVAILABLE: heartbeat refused"},
      // Each beat is answered with what does not decode; then the server ends the stream with success.
      {"an answer that does not decode", BeatMode::kUndecodable, "INTERNAL: the response could not be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakequery::Options o;
    o.beat = c.mode;
    o.beatsBeforeEnd = 1;
    auto s = StartFake(o);
    ExitRecorder exit;
    const std::string out = CaptureOutput([&] { BeatOn(s.endpoint); });
    EXPECT_EQ(exit.calls(), 1);
    EXPECT_EQ(exit.status(), 0);
    EXPECT_THAT(out, HasSubstr(std::string("Error receiving response: ") + c.error));
    EXPECT_THAT(out, HasSubstr("[EXECUTE] os exit"));
    // In the undecodable case the server itself ends with success, yet the failed decoding decides
    // the outcome and no calm close is printed.
    EXPECT_THAT(out, Not(HasSubstr("closed server")));
  }
}

TEST(BeatOn, SilentServerKeepsItWaitingUntilTheServerGoes) {
  fakequery::Options o;
  o.beat = BeatMode::kSilent;
  auto s = StartFake(o);
  ExitRecorder exit;
  std::atomic<bool> returned{false};
  (void)CaptureOutput([&] {
    std::thread beat([&] {
      BeatOn(s.endpoint);
      returned = true;
    });
    // Beats keep coming once a second although nothing answers.
    ASSERT_TRUE(testing::WaitForReceived(*s.server, 2));
    EXPECT_FALSE(returned.load());
    // Must come before the join: the heartbeat is still waiting on the silent server and returns
    // only once the server goes.
    s.server->Shutdown();
    beat.join();
  });
  // A server that goes away counts as a failure, not as a calm end of the stream.
  EXPECT_EQ(exit.calls(), 1);
}

TEST(BeatOn, UnreachableServerIsLoggedAndReturns) {
  ExitRecorder exit;
  const std::string out = CaptureOutput([] { BeatOn(testing::UnusedEndpoint()); });
  EXPECT_THAT(out, HasSubstr("[CLOSED]Error creating stream: UNAVAILABLE"));
  // A stream that could not be created leaves the process running, unlike one that fails later.
  EXPECT_EQ(exit.calls(), 0);
}

}  // namespace
}  // namespace vorn::grpcclient
