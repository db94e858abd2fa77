// Tasks that cannot be started, or started but not entered where they are kept, as when threads or
// memory run out. This test program starts its threads through the pthread_create below and takes
// its memory through the operator new below; a thread that arms a Shortage makes its n-th thread
// start fail, or the first allocation after its n-th thread start.

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "active_test_support.hpp"
#include "base/clock.hpp"
#include "base/worker_pool.hpp"
#include "helper/hsms/active_client.hpp"
#include "helper/hsms/active_session.hpp"
#include "helper/hsms/engine_start.hpp"
#include "helper/hsms/passive_server.hpp"
#include "helper/pipe/command_server.hpp"
#include "platform/kv/store.hpp"
#include "platform/signal_hub.hpp"

namespace {

enum class Kind { kThread, kMemoryAfterThread };

// The thread starts of this thread still to come before the shortage; 0: none armed.
thread_local int startsBeforeShortage = 0;
thread_local Kind shortageKind = Kind::kThread;
// The next allocation on this thread fails.
thread_local bool failNextAllocation = false;

void* Allocate(std::size_t size) {
  if (failNextAllocation) {
    failNextAllocation = false;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

// Armed on the thread that makes it, for its lifetime.
class Shortage {
 public:
  Shortage(Kind kind, int start) {
    shortageKind = kind;
    startsBeforeShortage = start;
  }
  ~Shortage() {
    startsBeforeShortage = 0;
    failNextAllocation = false;
  }
  Shortage(const Shortage&) = delete;
  Shortage& operator=(const Shortage&) = delete;
  // The n-th thread start has come.
  bool Reached() const { return startsBeforeShortage == 0; }
};

// Ends the test program when `done` is not ready in time: what it waits for can no longer end.
template <class T>
void Watch(std::future<T>& done, const std::string& what) {
  if (done.wait_for(3 * vorn::hsms::testing::kWait) == std::future_status::ready) return;
  std::fprintf(stderr, "%s\n", what.c_str());
  std::_Exit(1);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (startsBeforeShortage > 0 && --startsBeforeShortage == 0) {
    if (shortageKind == Kind::kThread) return EAGAIN;
    const int rc = real(thread, attr, start, arg);
    failNextAllocation = rc == 0;
    return rc;
  }
  return real(thread, attr, start, arg);
}

// Every form of new and delete that a plain new may meet goes through malloc and free, so the pairs
// stay matched (also under the address sanitizer, which checks them). The compiler, which takes new
// and delete for the library's own, would see a mismatch in each free below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vorn::hsms {
namespace {

using testing::Host;

class TaskStartFailure : public ::testing::Test {
 protected:
  // The log's shared workers start before any shortage is armed: only the tasks under test count.
  void SetUp() override { (void)base::WorkerPool::Shared(); }
};

TEST_F(TaskStartFailure, AClientTaskThatCannotBeEnteredLeavesConnectAndTheClientUsable) {
  struct Case {
    std::string name;
    int start;  // the thread start after which memory runs out
  };
  const std::vector<Case> cases = {{"receiver", 1}, {"periodic Linktest", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestLog log;
    testing::Listener listener;
    auto config = testing::ConfigFor(listener.port());
    config->T5 = 0;
    auto client = NewActiveClient(config, log.Logger());
    auto connecting = std::async(std::launch::async, [&] {
      Shortage shortage(Kind::kMemoryAfterThread, c.start);
      auto connected = client->Connect();
      return std::make_pair(std::move(connected), shortage.Reached());
    });
    Host first = listener.Accept();
    // Else the task is joined by a Connect that holds the lock the task waits for.
    Watch(connecting, "Connect still waits for the " + c.name + " task it could not enter");
    auto [connected, reached] = connecting.get();
    EXPECT_TRUE(reached) << "Connect started fewer tasks";
    EXPECT_EQ(client->IsConnected(), static_cast<bool>(connected));
    // The client goes on: it disconnects when connected, and connects again.
    ASSERT_TRUE(client->Disconnect());
    auto again = client->Connect();
    ASSERT_TRUE(again) << again.error().Text();
    Host second = listener.Accept();
    EXPECT_GE(second.fd(), 0);
    ASSERT_TRUE(client->Disconnect());
  }
}

TEST_F(TaskStartFailure, AKeepAliveTaskThatCannotStartFailsTheSessionStart) {
  testing::AutoEquipment equipment;
  testing::TestLog log;
  ActiveOptions options;
  options.logger = log.Logger();
  auto made = NewActive(testing::ConfigFor(equipment.port()), nullptr, options);
  ASSERT_TRUE(made) << made.error().Text();
  std::shared_ptr<Active> session = *made;
  auto starting = std::async(std::launch::async, [&] {
    // The receiver and the periodic Linktest of the connection start first.
    Shortage shortage(Kind::kThread, 3);
    auto started = session->Start();
    return std::make_pair(std::move(started), shortage.Reached());
  });
  std::pair<base::Status, bool> result;
  ASSERT_NO_THROW(result = starting.get());
  EXPECT_TRUE(result.second) << "Start started fewer tasks";
  ASSERT_FALSE(result.first);
  EXPECT_TRUE(result.first.error().Text().starts_with("failed to start the keep-alive task: "))
      << result.first.error().Text();
  // Nothing is left running: the host side stays down.
  EXPECT_EQ(session->GetConnectionStatus(), std::make_tuple(false, false, false));
  EXPECT_TRUE(session->Stop());
}

TEST_F(TaskStartFailure, AWorkerPoolRunsWithTheThreadsThatStarted) {
  struct Case {
    std::string name;
    int failingStart;
    std::size_t threads;  // 0: the pool cannot be made
  };
  const std::vector<Case> cases = {{"second of three", 2, 1}, {"first", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto making = std::async(std::launch::async, [&]() -> std::size_t {
      Shortage shortage(Kind::kThread, c.failingStart);
      try {
        base::WorkerPool pool(3, 8);
        std::promise<void> ran;
        EXPECT_TRUE(pool.Submit([&] { ran.set_value(); }));
        ran.get_future().wait();
        return pool.Threads();
      } catch (const std::system_error&) {
        return 0;
      }
    });
    // Else the pool joins the started threads, which wait for work without end.
    Watch(making, "the pool waits for the threads that started");
    EXPECT_EQ(making.get(), c.threads);
  }
}

TEST_F(TaskStartFailure, AnEngineWhoseStartTaskCannotStartLogsItAndEnds) {
  vorn::testing::TempDir dir;
  const std::string store = (dir / ".pd").string();
  {
    auto opened = kv::Open(store, 0644);
    ASSERT_TRUE(opened) << opened.error().Text();
    const std::string gem = "\\app\\gem\\.gem";
    ASSERT_TRUE(opened->Update([&](kv::Tx& tx) -> base::Status {
      auto bucket = tx.CreateBucketIfNotExists(gem);
      if (!bucket) return base::Fail(bucket.error());
      return bucket->Put(gem, "Mode=passive\nListen=127.0.0.1:0\n");
    }));
    (void)opened->Close();
  }
  testing::TestLog log;
  RunOptions options;
  options.passive.logger = log.Logger();
  options.active.logger = log.Logger();
  auto running = std::async(std::launch::async, [&] {
    Shortage shortage(Kind::kThread, 1);  // the start task
    auto ran = hsms::Run(store, nullptr, options);
    return std::make_pair(std::move(ran), shortage.Reached());
  });
  Watch(running, "the engine waits for a start task that never started");
  std::pair<base::Status, bool> result;
  ASSERT_NO_THROW(result = running.get());
  EXPECT_TRUE(result.second) << "Run started no task";
  EXPECT_TRUE(result.first);
  bool logged = false;
  for (const auto& line : log.Lines()) {
    logged = logged || (line.value("message", "") == "HSMS" && line.value("level", "") == "error" &&
                        !line.value("error", "").empty());
  }
  EXPECT_TRUE(logged);
}

TEST_F(TaskStartFailure, AServerWhoseAcceptTaskCannotStartFailsToStartAndListensNowhere) {
  testing::TestLog log;
  Config config;
  config.Address = "127.0.0.1";
  config.Port = 0;
  PassiveOptions options;
  options.logger = log.Logger();
  auto made = NewPassive(&config, nullptr, options);
  ASSERT_TRUE(made) << made.error().Text();
  auto starting = std::async(std::launch::async, [&] {
    Shortage shortage(Kind::kThread, 1);  // the accept task
    auto started = (*made)->Start();
    return std::make_pair(std::move(started), shortage.Reached());
  });
  std::pair<base::Status, bool> result;
  ASSERT_NO_THROW(result = starting.get());
  EXPECT_TRUE(result.second) << "Start started no task";
  ASSERT_FALSE(result.first);
  EXPECT_TRUE(result.first.error().Text().starts_with("failed to start server: ")) << result.first.error().Text();
  EXPECT_EQ((*made)->ListenPort(), 0);
  // Started again once there is room, it serves.
  ASSERT_TRUE((*made)->Start());
  Host host = Host::Connect((*made)->ListenPort());
  host.Send(testing::Header(0xFFFF, 0, 0, 5, 1));
  auto reply = host.ReadFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(testing::ReadHeader::Of(*reply).sType, 6);
}

}  // namespace

// The process's clock starts its timer thread when it is made, so a timer set later (a link's T5
// period, started on the thread that ends the link) never has a thread to start: before, the first
// one did, and when threads had run out by then the failure ended the program. Child processes
// give each case a fresh clock.
TEST(TaskStartFailureDeathTest, AClockStartsItsTimerThreadBeforeItsFirstTimer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        base::SteadyClock& clock = base::SteadyClock::Instance();
        std::promise<void> fired;
        auto done = fired.get_future();
        {
          Shortage shortage(Kind::kThread, 1);
          try {
            (void)clock.Schedule(clock.Now(), [&fired] { fired.set_value(); });
          } catch (const std::system_error&) {
            std::fprintf(stderr, "the first timer had to start the clock's thread\n");
            std::_Exit(2);
          }
        }
        Watch(done, "the first timer never fired");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A clock whose own start of its timer thread fails tries again at each timer: the one that fails
// gets the failure, and a later one starts the thread and fires.
TEST(TaskStartFailureDeathTest, AClockWhoseTimerThreadCannotStartStartsItOnTheNextUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        base::SteadyClock* made = nullptr;
        {
          // The start the clock makes for itself fails; so does the first timer's below, and the
          // timer after that starts the thread.
          Shortage shortage(Kind::kThread, 1);
          made = &base::SteadyClock::Instance();
          if (!shortage.Reached()) {
            std::fprintf(stderr, "the clock's timer thread was already running\n");
            std::_Exit(2);
          }
        }
        base::SteadyClock& clock = *made;
        {
          Shortage shortage(Kind::kThread, 1);
          bool threw = false;
          try {
            (void)clock.Schedule(clock.Now(), [] {});
          } catch (const std::system_error&) {
            threw = true;
          }
          if (!threw || !shortage.Reached()) {
            std::fprintf(stderr, "the first timer started no timer thread\n");
            std::_Exit(2);
          }
        }
        std::promise<void> fired;
        auto done = fired.get_future();
        (void)clock.Schedule(clock.Now(), [&fired] { fired.set_value(); });
        Watch(done, "no timer fires after the clock's first thread start failed");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Runs fn on a thread of its own whose stack is made unreachable once the thread has ended, so that
// anything that still refers to what lived on that stack faults at once.
void RunOnDisposableStack(std::function<void()> fn) {
  constexpr std::size_t kStackSize = 16u << 20;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    std::fprintf(stderr, "no stack\n");
    std::_Exit(2);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, kStackSize);
  pthread_t thread;
  const auto body = [](void* call) -> void* {
    (*static_cast<std::function<void()>*>(call))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &fn) != 0) {
    std::fprintf(stderr, "no thread\n");
    std::_Exit(2);
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ::mprotect(stack, kStackSize, PROT_NONE);
}

// A command pipe whose signal task cannot start fails its run, and no signal handler of that run is
// left behind: the handler refers to the run's own objects, which are gone once it has returned.
// The signal sent afterwards reaches every subscriber still there.
TEST(TaskStartFailureDeathTest, ACommandPipeWhoseSignalTaskCannotStartLeavesNoHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::SignalHub& hub = platform::SignalHub::Instance();
        std::promise<void> signalled;
        auto seen = signalled.get_future();
        std::atomic<bool> once{false};
        const auto token = hub.Subscribe([&](int) {
          if (!once.exchange(true)) signalled.set_value();
        });
        bool failed = false;
        bool reached = false;
        RunOnDisposableStack([&] {
          Shortage shortage(Kind::kThread, 1);  // the task that waits for the signal
          failed = !pipe::Run("lifetime.cmd", nullptr, nullptr);
          reached = shortage.Reached();
        });
        if (!reached || !failed) {
          std::fprintf(stderr, "the run started no task or did not fail\n");
          std::_Exit(2);
        }
        (void)::kill(::getpid(), SIGTERM);
        Watch(seen, "the signal never came");
        // Returns once every handler of the signal has run.
        hub.Unsubscribe(token);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace vorn::hsms
