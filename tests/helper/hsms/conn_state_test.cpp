#include "helper/hsms/conn_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "conn_state_test_support.hpp"
#include "helper/hsms/defined/errors.hpp"

namespace vorn::hsms {
namespace {

using namespace testing;

constexpr ConnState D = ConnState::DISCONNECTED;
constexpr ConnState U = ConnState::UNSELECTED;
constexpr ConnState S = ConnState::SELECTED;
constexpr ConnState A = ConnState::ABORT_TRANSACTION;
constexpr ConnState ON = ConnState::ONLINE;
constexpr ConnState OFF = ConnState::OFFLINE;

void Request(ConnStateMgrBase& mgr, ConnState state) {
  switch (state.Value()) {
    case 0: mgr.ToNotConnectedAsync(); break;
    case 1: mgr.ToNotSelectedAsync(); break;
    case 2: mgr.ToSelectedAsync(); break;
    case 3: mgr.ToAbortTransactionAsync(); break;
    case 4: mgr.ToOnlineAsync(); break;
    case 5: mgr.ToOfflineAsync(); break;
    default: FAIL() << "no request for " << state.Value();
  }
}

// A manager with a recorder and a capture; Reach drives it into a state through accepted requests.
struct Fixture {
  DiagCapture diag;
  base::Context ctx;
  Recorder recorder;
  std::unique_ptr<ConnStateMgr<Link>> mgr;

  Fixture() {
    mgr = NewConnStateMgr(ctx, Link{"link-1"}, recorder.Handler());
    recorder.manager = mgr.get();
  }

  void Reach(ConnState origin) {
    std::vector<ConnState> path;
    if (origin == U) path = {U};
    if (origin == S) path = {U, S};
    if (origin == A) path = {U, S, A};
    if (origin == ON) path = {U, S, ON};
    if (origin == OFF) path = {OFF};
    for (ConnState s : path) Request(*mgr, s);
    ASSERT_TRUE(diag.WaitForLines(2 * path.size()));
    ASSERT_EQ(mgr->State(), origin);
    diag.Take();
    recorder.Take();
  }
};

TEST(ConnState, TextsAndPredicates) {
  const struct {
    std::uint32_t value;
    const char* text;
    bool notConnected, notSelected, selected, abort, online;
  } cases[] = {
      {0, "DISCONNECTED", true, false, false, false, false},
      {1, "UNSELECTED", false, true, false, false, false},
      {2, "SELECTED", false, false, true, false, false},
      {3, "ABORT-TRANSACTION", false, false, false, true, false},
      {4, "ONLINE", false, false, false, false, true},
      {5, "OFFLINE", false, false, false, false, false},
      {6, "UNKNOWN", false, false, false, false, false},
      {4294967295u, "UNKNOWN", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const ConnState s(c.value);
    EXPECT_EQ(s.String(), c.text) << c.value;
    EXPECT_EQ(s.IsNotConnected(), c.notConnected) << c.value;
    EXPECT_EQ(s.IsNotSelected(), c.notSelected) << c.value;
    EXPECT_EQ(s.IsSelected(), c.selected) << c.value;
    EXPECT_EQ(s.IsAbortTransaction(), c.abort) << c.value;
    EXPECT_EQ(s.IsOnline(), c.online) << c.value;
  }
}

TEST(ConnStateMgr, NewManagerIsDisconnected) {
  Fixture f;
  EXPECT_EQ(f.mgr->State(), D);
  EXPECT_TRUE(f.mgr->IsNotConnected());
  EXPECT_FALSE(f.mgr->IsNotSelected() || f.mgr->IsSelected() || f.mgr->IsAbortTransaction() || f.mgr->IsOnline());
}

// Every origin against every requested state, through the queue: '=' the request equals the state and
// is not queued, '+' it is applied, 'x' it is refused and DISCONNECTED follows.
TEST(ConnStateMgr, QueuedRequestsFollowTheTableOfAllowedChanges) {
  const ConnState states[] = {D, U, S, A, ON, OFF};
  const char* table[] = {
      //  D  U  S  A  ON OFF     from
      "=+xxx+",  // DISCONNECTED
      "+=+xx+",  // UNSELECTED
      "++=+++",  // SELECTED
      "++x=x+",  // ABORT-TRANSACTION
      "++xx=+",  // ONLINE
      "++xx+=",  // OFFLINE: ONLINE is allowed
  };
  for (std::size_t from = 0; from < 6; ++from) {
    for (std::size_t to = 0; to < 6; ++to) {
      const ConnState o = states[from], t = states[to];
      const char outcome = table[from][to];
      SCOPED_TRACE(fmt::format("{} -> {} ({})", o.String(), t.String(), outcome));
      Fixture f;
      f.Reach(o);
      if (::testing::Test::HasFatalFailure()) return;

      std::vector<std::string> lines;
      std::vector<Call> calls;
      ConnState final = t;
      Request(*f.mgr, t);
      if (outcome == '=') {
        // Not queued: the next request is the first the task serves.
        const ConnState next = o == D ? OFF : D;
        Request(*f.mgr, next);
        lines = {StartLine(o, o, next), EndLine(o, next, next)};
        calls = {{"link-1", o, next, next}};
        final = next;
      } else if (outcome == '+') {
        lines = {StartLine(o, o, t), EndLine(o, t, t)};
        // ToNotSelected calls the handlers before the state changes.
        calls = {{"link-1", o, t, t == U ? o : t}};
      } else {
        lines = {StartLine(o, o, t), FailedLine(o, o, t), EndLine(o, o, t)};
        if (o == D) {
          lines.insert(lines.end(), {StartLine(D, D, D), SameLine(D)});
        } else {
          lines.insert(lines.end(), {StartLine(o, o, D), EndLine(o, D, D)});
          calls = {{"link-1", o, D, D}};
        }
        final = D;
      }
      ASSERT_TRUE(f.diag.WaitForLines(lines.size()));
      EXPECT_EQ(f.mgr->State(), final);
      f.ctx.Cancel();
      ASSERT_TRUE(f.diag.WaitForLine(kTerminatedLine));
      lines.push_back(kTerminatedLine);
      EXPECT_EQ(f.diag.Take(), lines);
      EXPECT_EQ(f.recorder.Take(), calls);
    }
  }
}

TEST(ConnStateMgr, SynchronousTransitions) {
  Fixture f;
  f.mgr->ToNotConnected();  // already there
  const auto refused = f.mgr->ToSelected();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(defined::ErrInvalidTransition));
  EXPECT_EQ(refused.error().Text(), "invalid state transition");
  EXPECT_FALSE(f.mgr->ToOnline());
  EXPECT_FALSE(f.mgr->ToAbortTransaction());
  EXPECT_EQ(f.mgr->State(), D);
  EXPECT_EQ(f.recorder.Take(), std::vector<Call>{});

  EXPECT_TRUE(f.mgr->ToNotSelected());
  EXPECT_TRUE(f.mgr->ToNotSelected());  // already there: no call
  EXPECT_TRUE(f.mgr->ToSelected());
  EXPECT_TRUE(f.mgr->ToSelected());
  EXPECT_TRUE(f.mgr->ToAbortTransaction());
  EXPECT_FALSE(f.mgr->ToOnline());
  EXPECT_TRUE(f.mgr->ToNotSelected());
  EXPECT_TRUE(f.mgr->ToSelected());
  EXPECT_TRUE(f.mgr->ToOnline());
  EXPECT_TRUE(f.mgr->ToOnline());
  f.mgr->ToNotConnected();
  EXPECT_EQ(f.recorder.Take(), (std::vector<Call>{{"link-1", D, U, D},
                                                 {"link-1", U, S, S},
                                                 {"link-1", S, A, A},
                                                 {"link-1", A, U, A},
                                                 {"link-1", U, S, S},
                                                 {"link-1", S, ON, ON},
                                                 {"link-1", ON, D, D}}));
  EXPECT_EQ(f.diag.Take(), std::vector<std::string>{kAlreadyLine});
}

TEST(ConnStateMgr, HandlersGetTheRecordCopyInOrderAndEmptyOnesAreSkipped) {
  DiagCapture diag;
  base::Context ctx;
  Link link{"before"};
  std::mutex m;
  std::vector<std::string> seen;
  auto note = [&](std::string who) {
    return [&, who](Link l, ConnState p, ConnState n) {
      std::lock_guard lock(m);
      seen.push_back(who + " " + l.name + " " + std::string(p.String()) + ">" + std::string(n.String()));
    };
  };
  auto mgr = NewConnStateMgr(ctx, link, note("first"), ConnStateChangeHandler<Link>{}, note("second"));
  link.name = "after";  // the manager holds its own copy
  mgr->AddHandler(note("third"));
  mgr->ToNotSelectedAsync();
  mgr->ToSelectedAsync();
  ASSERT_TRUE(mgr->WaitState(ctx.WithTimeout(kGuard), S));
  ASSERT_TRUE(diag.WaitForLines(4));
  std::lock_guard lock(m);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "first before DISCONNECTED>UNSELECTED", "second before DISCONNECTED>UNSELECTED",
                      "third before DISCONNECTED>UNSELECTED", "first before UNSELECTED>SELECTED",
                      "second before UNSELECTED>SELECTED", "third before UNSELECTED>SELECTED"}));
}

TEST(ConnStateMgr, RequestForTheStateInEffectIsNotQueued) {
  Fixture f;
  f.mgr->ToNotConnectedAsync();
  f.mgr->ToNotConnectedAsync();
  f.mgr->ToOfflineAsync();
  f.mgr->ToOfflineAsync();  // equals the last queued request
  ASSERT_TRUE(f.diag.WaitForLines(2));
  f.ctx.Cancel();
  ASSERT_TRUE(f.diag.WaitForLine(kTerminatedLine));
  EXPECT_EQ(f.diag.Take(), (std::vector<std::string>{StartLine(D, D, OFF), EndLine(D, OFF, OFF), kTerminatedLine}));
  EXPECT_EQ(f.recorder.Take(), (std::vector<Call>{{"link-1", D, OFF, OFF}}));
}

// A deselect and a new select requested while an earlier change is still being applied: the select is
// compared with the deselect queued before it, not with the state that still holds, so it is kept.
TEST(ConnStateMgr, ReselectWhileAChangeIsPendingIsNotLost) {
  Fixture f;
  Gate gate;
  f.recorder.HoldAt(gate, U, S);
  f.mgr->ToNotSelectedAsync();
  f.mgr->ToSelectedAsync();
  ASSERT_TRUE(gate.WaitReached());
  ASSERT_EQ(f.mgr->State(), S);  // SELECTED already holds; its handler call is still running
  f.mgr->ToNotSelectedAsync();   // Deselect
  f.mgr->ToNotSelectedAsync();   // Select.req asks for UNSELECTED ...
  f.mgr->ToSelectedAsync();      // ... and SELECTED once the Select.rsp went out
  gate.Open();
  ASSERT_TRUE(f.diag.WaitForLines(8));
  EXPECT_EQ(f.mgr->State(), S);
  EXPECT_EQ(f.recorder.Take(), (std::vector<Call>{{"link-1", D, U, D},
                                                 {"link-1", U, S, S},
                                                 {"link-1", S, U, S},
                                                 {"link-1", U, S, S}}));
}

// The task refuses a request while the queue holds 10 others: DISCONNECTED is applied at once instead
// of being queued, and the task goes on with the queue.
TEST(ConnStateMgr, RefusalWithAFullQueueDoesNotBlockTheTask) {
  Fixture f;
  Gate first, refusal;
  std::atomic<bool> eleventhQueued{false};
  f.recorder.HoldAt(first, D, U);
  f.diag.OnLine([&](const std::string& line) {
    if (line == FailedLine(U, U, ON)) refusal.Pass();
  });
  f.mgr->ToNotSelectedAsync();
  ASSERT_TRUE(first.WaitReached());
  // Behind the request being applied: ONLINE (refused from UNSELECTED), then nine more.
  f.mgr->ToOnlineAsync();
  for (int i = 0; i < 9; ++i) Request(*f.mgr, i % 2 == 0 ? OFF : U);
  std::jthread eleventh([&] {
    f.mgr->ToNotSelectedAsync();  // waits for room
    eleventhQueued = true;
    refusal.Open();
  });
  first.Open();
  ASSERT_TRUE(refusal.WaitReached());
  eleventh.join();
  ASSERT_TRUE(eleventhQueued);
  // 2 lines for UNSELECTED, 3 for the refusal, 2 for each of the ten queued requests.
  ASSERT_TRUE(f.diag.WaitForLines(25));
  EXPECT_EQ(f.mgr->State(), U);
  std::vector<Call> want = {{"link-1", D, U, D}, {"link-1", U, D, D}};
  ConnState at = D;
  for (int i = 0; i < 9; ++i) {
    const ConnState next = i % 2 == 0 ? OFF : U;
    want.push_back({"link-1", at, next, next == U ? at : next});
    at = next;
  }
  want.push_back({"link-1", at, U, at});
  EXPECT_EQ(f.recorder.Take(), want);
  const auto lines = f.diag.Take();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5),
            (std::vector<std::string>{StartLine(U, U, ON), FailedLine(U, U, ON), EndLine(U, D, ON)}));
}

TEST(ConnStateMgr, RequestFromAHandlerWithAFullQueueDoesNotWait) {
  Fixture f;
  Gate first;
  f.recorder.HoldAt(first, D, U);
  std::atomic<int> asked{0};
  f.mgr->ToNotSelectedAsync();
  ASSERT_TRUE(first.WaitReached());
  for (int i = 0; i < 10; ++i) Request(*f.mgr, i % 2 == 0 ? OFF : U);
  f.recorder.During([&] {
    if (asked++ == 0) f.mgr->ToNotConnectedAsync();  // the queue is full at this point
  });
  first.Open();
  // UNSELECTED, the ten queued requests and the handler's DISCONNECTED: 2 lines each.
  ASSERT_TRUE(f.diag.WaitForLines(24));
  EXPECT_EQ(f.mgr->State(), D);
}

TEST(ConnStateMgr, CancelEndsTheTaskAndLaterRequestsReturnAtOnce) {
  Fixture f;
  Gate first;
  f.recorder.HoldAt(first, D, U);
  f.mgr->ToNotSelectedAsync();
  ASSERT_TRUE(first.WaitReached());
  for (int i = 0; i < 10; ++i) Request(*f.mgr, i % 2 == 0 ? OFF : U);
  std::jthread waiting([&] { f.mgr->ToSelectedAsync(); });  // waits for room ...
  f.ctx.Cancel();
  waiting.join();  // ... and returns once the manager stops
  for (int i = 0; i < 20; ++i) Request(*f.mgr, i % 2 == 0 ? ON : D);  // return at once
  first.Open();
  ASSERT_TRUE(f.diag.WaitForLine(kTerminatedLine));
  EXPECT_EQ(f.diag.Take(), (std::vector<std::string>{StartLine(D, D, U), EndLine(D, U, U), kTerminatedLine}));
  EXPECT_EQ(f.recorder.Take(), (std::vector<Call>{{"link-1", D, U, D}}));
  EXPECT_EQ(f.mgr->State(), U);
}

TEST(ConnStateMgr, WaitState) {
  Fixture f;
  EXPECT_TRUE(f.mgr->WaitState(f.ctx, D));  // the current state: at once

  base::Context waitCtx;
  std::atomic<bool> ended{false};
  base::Status ended_result = base::Ok();
  std::jthread never([&] {
    ended_result = f.mgr->WaitState(waitCtx, ON);
    ended = true;
  });
  base::Status offline = base::Fail("not yet");
  std::jthread reaches([&] { offline = f.mgr->WaitState(f.ctx.WithTimeout(kGuard), OFF); });
  f.mgr->ToOfflineAsync();
  reaches.join();
  EXPECT_TRUE(offline);
  EXPECT_FALSE(ended);
  waitCtx.Cancel();
  never.join();
  ASSERT_FALSE(ended_result);
  EXPECT_EQ(ended_result.error().Text(), "context canceled");

  base::Context done;
  done.Cancel();
  const auto already = f.mgr->WaitState(done, S);
  ASSERT_FALSE(already);
  EXPECT_EQ(already.error().Text(), "context canceled");
}

// Requesters on several threads, waiters and a cancel in the middle: nothing hangs, every handler call
// is a change between two different states, and the states seen follow each other.
TEST(ConnStateMgr, ConcurrentRequestersWaitersAndCancel) {
  for (int round = 0; round < 8; ++round) {
    DiagCapture diag;
    base::Context ctx;
    std::mutex m;
    std::vector<std::pair<ConnState, ConnState>> changes;
    auto mgr = NewConnStateMgr(ctx, Link{"x"}, ConnStateChangeHandler<Link>([&](Link, ConnState p, ConnState n) {
                                 std::lock_guard lock(m);
                                 changes.emplace_back(p, n);
                               }));
    std::jthread waiter([&] { (void)mgr->WaitState(ctx, ConnState(7)); });
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          std::mt19937 random(static_cast<unsigned>(round * 10 + t));
          for (int i = 0; i < 200; ++i) Request(*mgr, ConnState(random() % 6));
        });
      }
      threads.emplace_back([&] {
        std::this_thread::yield();
        if (round % 2) ctx.Cancel();
      });
    }
    ctx.Cancel();
    waiter.join();
    ASSERT_TRUE(diag.WaitForLine(kTerminatedLine));
    mgr.reset();
    std::lock_guard lock(m);
    ConnState at = D;
    for (const auto& [p, n] : changes) {
      EXPECT_NE(p, n);
      EXPECT_EQ(p, at);
      at = n;
    }
  }
}

}  // namespace
}  // namespace vorn::hsms
