#include "platform/signal_hub.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/recovery.hpp"

namespace vorn::platform {

namespace {

// Write end of the pipe that carries signals caught by a thread which did not block them (a thread
// started before Install); the hub's thread reads them beside the signalfd.
int g_caughtPipe = -1;

extern "C" void CatchSignal(int signo) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signo);
  if (g_caughtPipe >= 0) {
    [[maybe_unused]] ssize_t n = write(g_caughtPipe, &b, 1);
  }
  errno = saved;
}

sigset_t HubSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

struct SignalHub::State {
  std::mutex mutex;
  std::condition_variable idle;
  std::map<Token, Handler> subscribers;
  Token next = 1;
  bool dispatching = false;
  std::thread::id hubThread;

  void Dispatch(int signo) {
    std::unique_lock lock(mutex);
    if (subscribers.empty()) {
      // Nobody listens: end the process the way the signal does by default.
      lock.unlock();
      EndByDefault(signo);
    }
    std::vector<Handler> handlers;
    for (auto& [token, fn] : subscribers) handlers.push_back(fn);
    dispatching = true;
    lock.unlock();
    for (auto& fn : handlers) base::Guard([&] { fn(signo); });
    lock.lock();
    dispatching = false;
    idle.notify_all();
  }

  void Run(int sigFd, int pipeFd) {
    base::SetThreadName("vorn-signals");
    {
      std::lock_guard lock(mutex);
      hubThread = std::this_thread::get_id();
    }
    for (;;) {
      pollfd fds[2] = {{sigFd, POLLIN, 0}, {pipeFd, POLLIN, 0}};
      int r = poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & POLLIN) {
        // A thread that does not block the signals may have taken this one meanwhile (it then comes
        // through the pipe), so the read does not wait.
        signalfd_siginfo info;
        if (read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          Dispatch(static_cast<int>(info.ssi_signo));
        }
      }
      if (fds[1].revents & POLLIN) {
        unsigned char b = 0;
        while (read(pipeFd, &b, 1) == 1) Dispatch(b);
      }
    }
  }
};

namespace {

SignalHub::State& HubState() {
  static SignalHub::State* state = new SignalHub::State();
  return *state;
}

}  // namespace

SignalHub& SignalHub::Instance() {
  static SignalHub* hub = new SignalHub();
  Install();
  return *hub;
}

void SignalHub::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set = HubSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit fails with EFBIG like any failed write, instead of ending the
    // process (a log that outgrew the limit would otherwise end the server it logs for).
    signal(SIGXFSZ, SIG_IGN);

    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0) g_caughtPipe = pipeFds[1];
    struct sigaction sa {};
    sa.sa_handler = CatchSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int sigFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    State& state = HubState();
    std::thread([&state, sigFd, pipeFd = pipeFds[0]] { state.Run(sigFd, pipeFd); }).detach();
  });
}

SignalHub::Token SignalHub::Subscribe(Handler fn) {
  Install();
  State& s = HubState();
  std::lock_guard lock(s.mutex);
  Token t = s.next++;
  s.subscribers.emplace(t, std::move(fn));
  return t;
}

void SignalHub::Unsubscribe(Token token) {
  State& s = HubState();
  std::unique_lock lock(s.mutex);
  s.subscribers.erase(token);
  if (std::this_thread::get_id() != s.hubThread) s.idle.wait(lock, [&] { return !s.dispatching; });
}

void SignalHub::EndByDefault(int signo) {
  signal(signo, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signo);
  _exit(128 + signo);
}

int SignalHub::WaitForSignal(const base::Context& ctx) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    int signo = 0;
  };
  auto w = std::make_shared<Wait>();
  Token token = Subscribe([w](int signo) {
    std::lock_guard lock(w->m);
    if (!w->signo) w->signo = signo;
    w->cv.notify_all();
  });
  auto cb = ctx.OnCancel([w] {
    std::lock_guard lock(w->m);
    w->cv.notify_all();
  });
  int signo;
  {
    std::unique_lock lock(w->m);
    w->cv.wait(lock, [&] { return w->signo != 0 || ctx.Done(); });
    signo = w->signo;
  }
  ctx.RemoveOnCancel(cb);
  Unsubscribe(token);
  return signo;
}

}  // namespace vorn::platform
