/*
 * Runs scripts on a thread of the engine's own, where the context is made, used and destroyed. Run
 * and Call queue a task for that thread and block until its result is in, one caller at a time.
 * While a script runs under a limit, the waiting caller also watches it: it sets a stop reason or
 * just requests an interrupt, and the interrupt callback on the engine thread then decides whether
 * the script goes on. Create returns only after the context is set up or has failed, and the
 * destructor joins the thread.
 */
#include "platform/js/engine.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "platform/js/to_value.hpp"

namespace vorn::js {
namespace {

// The engine's library is set up once per process; the first context must be made while no other
// thread touches the library, so every context is made under this lock.
std::mutex& LibraryLock() {
  static std::mutex m;
  return m;
}

// Contexts alive now (under LibraryLock).
int liveContexts = 0;

// The library's own threads must be stopped before its static objects go at process exit, or the
// exit crashes; that is only allowed once no context is left.
void ShutDownAtExit() {
  std::lock_guard lock(LibraryLock());
  if (liveContexts == 0) JS_ShutDown();
}

bool InitLibrary() {
  // The static keeps the first outcome for the whole process, so a JS_Init that failed is not
  // tried again.
  static const bool ok = [] {
    if (!JS_Init()) return false;
    std::atexit(&ShutDownAtExit);
    return true;
  }();
  return ok;
}

constexpr std::size_t kThreadStack = 16u << 20;
// Half of the 16 MiB thread stack: a script that recurses too deep meets the engine's own check
// while 8 MiB are still left for native frames.
constexpr std::size_t kScriptStackQuota = 8u << 20;
// The pace at which a waiting Run looks at its script, so a deadline may be noticed about 5 ms
// late.
constexpr auto kTick = std::chrono::milliseconds(5);

enum StopReason : int { kNone = 0, kInterrupt, kDeadline, kMemory };

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// Resident memory of the process in bytes (0 when it cannot be read).
std::uint64_t ResidentBytes() {
  static const long page = ::sysconf(_SC_PAGESIZE);
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(buf, "%llu %llu", &size, &resident) != 2) return 0;
  // The second number in statm counts resident pages: 2500 pages of 4096 bytes make 10240000
  // bytes.
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page);
}

}  // namespace

struct Engine::State {
  explicit State(const EngineOptions& o) : options(o) {}

  EngineOptions options;

  std::mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;

  std::mutex callMutex;  // one call at a time
  pthread_t thread{};
  bool threadStarted = false;

  // Owned by the engine thread; other threads only request interrupts through it.
  std::atomic<JSContext*> cx{nullptr};
  JSObject* global = nullptr;  // kept alive by `root`
  std::optional<JS::PersistentRootedObject> root;

  std::atomic<bool> running{false};
  std::atomic<int> stop{kNone};
  std::uint64_t baseline = 0;  // resident bytes when the current script started

  std::promise<base::Status> ready;

  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(queueMutex);
      tasks.push_back(std::move(fn));
    }
    queueCv.notify_one();
  }

  // The first reason wins: an interrupt after a deadline is still reported as a deadline. It is
  // stored before the interrupt is requested, because the callback lets a script go on when it
  // finds no reason.
  void RequestStop(StopReason reason) {
    int expected = kNone;
    stop.compare_exchange_strong(expected, reason);
    if (JSContext* c = cx.load()) JS_RequestInterruptCallback(c);
  }

  // The engine calls this on its own thread while script code runs; returning false ends the
  // script without letting it catch the error. With no Run in progress it returns true at once, so
  // work given to Call is under no limit.
  static bool OnInterrupt(JSContext* c) {
    auto* s = static_cast<State*>(JS_GetContextPrivate(c));
    if (!s || !s->running.load()) return true;
    if (s->stop.load() != kNone) return false;
    if (s->options.memoryBytes != 0) {
      const std::uint64_t now = ResidentBytes();
      // The first test keeps the unsigned subtraction from wrapping when memory has shrunk since
      // the start. With a baseline of 100 MB and a limit of 50 MB, the script is stopped above 150
      // MB. The figure covers the whole process, so memory taken by other threads counts too.
      if (now > s->baseline && now - s->baseline > s->options.memoryBytes) {
        int expected = kNone;
        s->stop.compare_exchange_strong(expected, kMemory);
        return false;
      }
    }
    return true;
  }

  base::Status Setup() {
    JSContext* c = nullptr;
    {
      std::lock_guard lock(LibraryLock());
      if (!InitLibrary()) return base::Fail(base::Error("the script engine library could not be set up", ErrEngine));
      c = JS_NewContext(options.heapBytes);
      if (!c) return base::Fail(base::Error("no script context could be made", ErrEngine));
      if (!::js::UseInternalJobQueues(c) || !JS::InitSelfHostedCode(c)) {
        // The context is not counted yet, so it is destroyed directly; later failures go through
        // DestroyContext, which lowers the count.
        JS_DestroyContext(c);
        return base::Fail(base::Error("the script context could not be set up", ErrEngine));
      }
      ++liveContexts;
    }
    JS_SetNativeStackQuota(c, kScriptStackQuota);
    JS_SetContextPrivate(c, this);
    JS_AddInterruptCallback(c, &State::OnInterrupt);
    JS::RealmOptions realmOptions;
    JSObject* g = JS_NewGlobalObject(c, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realmOptions);
    if (!g) {
      DestroyContext(c);
      return base::Fail(base::Error("the script global could not be made", ErrEngine));
    }
    root.emplace(c, g);
    global = g;
    // Entered once and left only in Teardown, so Evaluate and the functions given to Call find the
    // realm already entered.
    JS::EnterRealm(c, g);
    cx.store(c);
    return base::Ok();
  }

  void Teardown() {
    JSContext* c = cx.exchange(nullptr);
    if (!c) return;
    JS::LeaveRealm(c, nullptr);
    // The root is registered with the context and has to go before it.
    root.reset();
    global = nullptr;
    DestroyContext(c);
  }

  static void DestroyContext(JSContext* c) {
    JS_DestroyContext(c);
    // The count drops only after the context is gone, so a process exit in between does not shut
    // the library down under it.
    std::lock_guard lock(LibraryLock());
    --liveContexts;
  }

  void Loop() {
    auto setup = Setup();
    const bool ok = setup.has_value();
    ready.set_value(std::move(setup));
    if (ok) {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(queueMutex);
          queueCv.wait(lock, [&] { return stopping || !tasks.empty(); });
          // A stop alone does not end the loop: queued tasks run first, so the promises their
          // callers wait on are still fulfilled.
          if (tasks.empty()) break;
          task = std::move(tasks.front());
          tasks.pop_front();
        }
        task();
      }
    }
    Teardown();
  }

  static void* ThreadMain(void* arg) {
    static_cast<State*>(arg)->Loop();
    return nullptr;
  }

  // Runs on the engine thread.
  base::Result<base::Value> Evaluate(std::string_view source, const RunOptions& options) {
    JSContext* c = cx.load();
    JS::SourceText<mozilla::Utf8Unit> text;
    // The text is borrowed, not copied into an owned buffer, so the caller's bytes must stay in
    // place until the evaluation ends.
    if (!text.init(c, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
      return std::unexpected(PendingError(c));
    }
    JS::CompileOptions compile(c);
    compile.setFileAndLine(options.filename.c_str(), 1);
    JS::RootedValue result(c);
    if (!JS::Evaluate(c, compile, text, &result)) return std::unexpected(PendingError(c));
    return ToValue(c, result);
  }

  base::Error StopError(const RunOptions& options) {
    JSContext* c = cx.load();
    JS_ClearPendingException(c);
    switch (stop.load()) {
      case kDeadline:
        return base::Error(fmt::format("{}: {} ({} ms)", options.filename, ErrDeadline.text, options.timeout.count()),
                           ErrDeadline);
      case kMemory:
        JS_GC(c);
        return base::Error(fmt::format("{}: {} ({} bytes)", options.filename, ErrMemoryLimit.text,
                                       this->options.memoryBytes),
                           ErrMemoryLimit);
      default:
        return base::Error(fmt::format("{}: {}", options.filename, ErrInterrupted.text), ErrInterrupted);
    }
  }
};

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}

base::Result<std::unique_ptr<Engine>> Engine::Create(const EngineOptions& options) {
  auto state = std::make_unique<State>(options);
  auto ready = state->ready.get_future();
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, kThreadStack);
  const int rc = ::pthread_create(&state->thread, &attr, &State::ThreadMain, state.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return base::Fail(base::Error("no script engine thread could be started", ErrEngine));
  state->threadStarted = true;
  auto status = ready.get();
  // Wrapped before the status is checked, so a failed setup also passes through the destructor,
  // which joins the thread before the state is freed.
  std::unique_ptr<Engine> engine(new Engine(std::move(state)));
  if (!status) return base::Fail(status.error());
  return engine;
}

Engine::~Engine() {
  if (!state_ || !state_->threadStarted) return;
  // This comes before stopping is set: until then the loop cannot end, so the context cannot be
  // destroyed while the request uses it.
  state_->RequestStop(kInterrupt);
  {
    std::lock_guard lock(state_->queueMutex);
    state_->stopping = true;
  }
  state_->queueCv.notify_one();
  ::pthread_join(state_->thread, nullptr);
}

void Engine::Interrupt() {
  if (state_->running.load()) state_->RequestStop(kInterrupt);
}

base::Result<base::Value> Engine::Run(std::string_view source, const RunOptions& options) {
  std::lock_guard call(state_->callMutex);
  State* s = state_.get();
  std::promise<base::Result<base::Value>> done;
  auto result = done.get_future();
  // The task borrows source, options and done from this call, so Run must not return before the
  // result is in.
  s->Post([s, source, &options, &done] {
    // Clears a request that arrived after the previous script had ended.
    s->stop.store(kNone);
    s->baseline = s->options.memoryBytes ? ResidentBytes() : 0;
    s->running.store(true);
    auto value = s->Evaluate(source, options);
    s->running.store(false);
    // Only a failed script gets the stop error; one that finished before the request took hold
    // keeps its value.
    if (!value && s->stop.load() != kNone) value = std::unexpected(s->StopError(options));
    s->stop.store(kNone);
    done.set_value(std::move(value));
  });

  const bool watch = options.timeout.count() > 0 || s->options.memoryBytes != 0;
  if (!watch) return result.get();
  // Counted from here, after callMutex was obtained, so waiting for another call does not use up
  // the timeout.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (result.wait_for(kTick) != std::future_status::ready) {
    // The script has not started yet or has just ended, so there is nothing to stop.
    if (!s->running.load()) continue;
    if (options.timeout.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
      s->RequestStop(kDeadline);
    } else if (JSContext* c = s->cx.load()) {
      JS_RequestInterruptCallback(c);  // the callback checks the memory limit
    }
  }
  return result.get();
}

// Runs fn on the engine thread and returns its status. fn must not use Run or Call of the same
// engine: callMutex is held until fn returns, so both threads would wait for good.
base::Status Engine::Call(const std::function<base::Status(const Scope&)>& fn) {
  std::lock_guard call(state_->callMutex);
  State* s = state_.get();
  std::promise<base::Status> done;
  auto result = done.get_future();
  s->Post([s, &fn, &done] { done.set_value(fn(Scope{s->cx.load(), s->global})); });
  return result.get();
}

}  // namespace vorn::js
