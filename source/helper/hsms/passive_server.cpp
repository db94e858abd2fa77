#include "helper/hsms/passive_server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/recovery.hpp"
#include "base/duration_text.hpp"
#include "helper/hsms/dispatch.hpp"
#include "helper/hsms/storage/predefined.hpp"

namespace vorn::hsms {

struct Pasive::Shared {
  std::shared_ptr<const EngineLogger> logger;
  base::Context ctx;
  PassiveOptions options;

  mutable std::mutex mu;
  std::condition_variable readersDone;
  std::map<std::string, std::shared_ptr<Connection>> connections;
  // The reader tasks still running, by number. A reader that ends hands its own thread over as the
  // last one ended and joins the one ended before it, so joining the last one waits for them all.
  std::map<std::uint64_t, std::thread> readers;
  std::uint64_t nextReader = 0;
  std::thread lastEnded;

  void handleConnection(const std::shared_ptr<Connection>& conn);
  // The end of reader `number`, after its connection has gone.
  void readerEnded(std::uint64_t number);
};

namespace {

constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(10);
constexpr auto kLastAcceptRetry = std::chrono::seconds(1);
// Replies held back while more requests wait in the read buffer go out after this many.
constexpr int kCorkedRepliesMax = 8;

std::string ReadErrorText(const Connection& conn, std::string_view cause) {
  return fmt::format("read tcp {}->{}: {}", conn.LocalAddress(), conn.RemoteAddress(), cause);
}

// The listening socket of host:port; the error names the step as "listen tcp <address>: <step>: <cause>".
base::Result<int> ListenOn(const std::string& host, int port, const std::string& address) {
  // The resolver would take a larger number modulo 65536 and listen on another port.
  if (port < 0 || port > 65535) return base::Fail(fmt::format("listen tcp {}: invalid port", address));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return base::Fail(fmt::format("listen tcp {}: lookup {}: {}", address, host, ::gai_strerror(rc)));
  }
  // A name with addresses of both families (localhost is often ::1 first) is listened on at its IPv4
  // address first: hosts given that address, and hosts that fall back to it from ::1, reach it there.
  std::vector<addrinfo*> order;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) order.push_back(a);
  }
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) order.push_back(a);
  }
  std::string failure = "no address";
  int fd = -1;
  for (addrinfo* a : order) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      failure = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      failure = std::string("bind: ") + std::strerror(errno);
    } else if (::listen(fd, SOMAXCONN) != 0) {
      failure = std::string("listen: ") + std::strerror(errno);
    } else {
      break;
    }
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return base::Fail(fmt::format("listen tcp {}: {}", address, failure));
  return fd;
}

// T8: the longest wait for the rest of a frame the host sends, and for the host to take more of one
// this side sends.
std::chrono::steady_clock::duration FrameGap(const PassiveOptions& options) {
  if (options.frameGap) return *options.frameGap;
  return std::chrono::seconds(storage::GetU2Value("T8TIMEOUT"));
}

int BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return 0;
}

}  // namespace

Pasive::Pasive(Config config, std::shared_ptr<const EngineLogger> logger, PassiveOptions options)
    : address(config.Address + ":" + std::to_string(config.Port)),
      ctx(base::Context().WithCancel()),
      config(std::move(config)),
      logger(std::move(logger)),
      equipment(NewEquipment()),
      options_(std::move(options)),
      shared_(std::make_shared<Shared>()) {
  shared_->logger = this->logger;
  shared_->ctx = ctx;
  shared_->options = options_;
}

Pasive::~Pasive() {
  (void)Stop();
  Close();
  std::thread last;
  {
    std::unique_lock lock(shared_->mu);
    shared_->readersDone.wait(lock, [&] { return shared_->readers.empty(); });
    last = std::move(shared_->lastEnded);
  }
  if (last.joinable()) last.join();
}

base::Result<std::unique_ptr<Pasive>> NewPassive(const Config* config, GetHandlerFunc, PassiveOptions options) {
  Config settings;
  if (config) {
    settings = *config;
  } else {
    settings.Address = "0.0.0.0";
    settings.Port = 6000;
    settings.MaxSessions = 1;
    settings.LogRotInterval = std::chrono::hours(1);
  }
  std::shared_ptr<const EngineLogger> logger = options.logger;
  if (!logger) {
    auto made = NewEquipmentLogger(settings.LogRotInterval, options.logFolder);
    if (!made) return base::Fail(made.error());
    logger = std::move(*made);
  }
  return std::make_unique<Pasive>(std::move(settings), std::move(logger), std::move(options));
}

base::Status Pasive::Start() {
  // The listener and its accept task appear together under the stop lock, so a Stop running at the
  // same time sees either neither or both and always joins the task it shuts down.
  std::lock_guard lock(stopMu_);
  // A second listener would replace the first one's accept task while it still runs.
  if (listener >= 0 || acceptThread_.joinable()) {
    return base::Fail(base::Error("server already started").Wrap("failed to start server"));
  }
  auto fd = ListenOn(config.Address, config.Port, address);
  if (!fd) return base::Fail(fd.error().Wrap("failed to start server"));
  listenPort_.store(BoundPort(*fd));
  logger->Info("HSMS Server started on " + address, {LogField::String("address", address)});
  listener = *fd;
  try {
    acceptThread_ = std::thread([this] {
      base::SetThreadName("hsms-accept");
      base::Guard([this] { acceptConnections(); });
    });
  } catch (...) {
    // Threads ran out: no listener stays behind that takes hosts in and serves none.
    ::close(listener);
    listener = -1;
    listenPort_.store(0);
    return base::Fail(base::Error(base::CurrentExceptionText()).Wrap("failed to start server"));
  }
  return base::Ok();
}

base::Status Pasive::Stop() {
  ctx.Cancel();
  std::lock_guard lock(stopMu_);
  if (listener < 0) return base::Ok();
  // Shutting the listener down wakes a waiting accept; the descriptor is closed once the accept task
  // has ended, so it is never reused under it.
  ::shutdown(listener, SHUT_RDWR);
  if (acceptThread_.joinable() && acceptThread_.get_id() != std::this_thread::get_id()) acceptThread_.join();
  const int rc = ::close(listener);
  listener = -1;
  if (rc != 0) return base::Fail(base::SystemError("close tcp", address, errno));
  return base::Ok();
}

void Pasive::Close() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(shared_->mu);
    for (auto& [key, conn] : shared_->connections) open.push_back(conn);
  }
  for (auto& conn : open) conn->Close();
}

int Pasive::GetActiveConnections() const {
  std::lock_guard lock(shared_->mu);
  return static_cast<int>(shared_->connections.size());
}

void Pasive::acceptConnections() {
  auto retry = std::chrono::steady_clock::duration(kFirstAcceptRetry);
  const int fd = listener;
  // The task ends at the accept that fails once Stop has cancelled the context: Stop shuts the
  // listener right after, so that accept fails (at once or when woken) and its line is always written,
  // wherever the task was when Stop began.
  for (;;) {
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      const int err = errno;
      const bool stopped = ctx.Done();
      const std::string cause = stopped ? "use of closed network connection" : std::strerror(err);
      logger->Error("Failed to accept connection",
                    {LogField::String("error", fmt::format("accept tcp {}: {}", address, cause))});
      if (stopped) break;
      // Failures such as running out of descriptors repeat at once; wait before the next try (a Stop
      // meanwhile ends the wait, and the next accept ends the task).
      (void)ctx.WaitFor(retry);
      retry = std::min<std::chrono::steady_clock::duration>(retry * 2, kLastAcceptRetry);
      continue;
    }
    if (ctx.Done()) {
      // A host that came in while the server stops is not served.
      ::close(client);
      continue;
    }
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::shared_ptr<Connection> conn;
    try {
      conn = New(0, logger, PipeHandler);
      conn->SetLinktestInterval(options_.linktestInterval);
      conn->Attach(client, options_.maxMessageLength, FrameGap(options_));
      startReader(conn);
    } catch (...) {
      // A host whose tasks cannot be started (threads or memory ran out) is closed unserved; the
      // server goes on accepting, after the same wait as a failed accept, since the shortage may last.
      logger->Error("Failed to accept connection",
                    {LogField::String("error", fmt::format("accept tcp {}: {}", address, base::CurrentExceptionText()))});
      if (conn && conn->netConn == client) {
        {
          std::lock_guard lock(shared_->mu);
          if (auto it = shared_->connections.find(conn->RemoteAddress());
              it != shared_->connections.end() && it->second == conn) {
            shared_->connections.erase(it);
          }
        }
        conn->Close();
      } else {
        ::close(client);
      }
      (void)ctx.WaitFor(retry);
      retry = std::min<std::chrono::steady_clock::duration>(retry * 2, kLastAcceptRetry);
      continue;
    }
    retry = kFirstAcceptRetry;
  }
}

void Pasive::startReader(const std::shared_ptr<Connection>& conn) {
  {
    std::lock_guard lock(shared_->mu);
    shared_->connections[conn->RemoteAddress()] = conn;
  }
  if (conn->hsmsStateMachine) conn->hsmsStateMachine->SendEvent(EVENT_CONNECT);
  // Entered only once the task runs, under the lock its end takes, so a task that could not be
  // started never leaves the destructor waiting for it.
  std::lock_guard lock(shared_->mu);
  const std::uint64_t number = shared_->nextReader++;
  auto slot = shared_->readers.try_emplace(number).first;
  try {
    slot->second = std::thread([shared = shared_, conn = conn, number]() mutable {
      base::SetThreadName("hsms-reader");
      shared->handleConnection(conn);
      // The connection and its own tasks end here, before the reader counts as ended.
      conn.reset();
      shared->readerEnded(number);
    });
  } catch (...) {
    shared_->readers.erase(slot);
    throw;
  }
}

void Pasive::Shared::readerEnded(std::uint64_t number) {
  std::thread previous;
  {
    std::lock_guard lock(mu);
    auto own = readers.extract(number);
    previous = std::exchange(lastEnded, std::move(own.mapped()));
    if (readers.empty()) readersDone.notify_all();
  }
  if (previous.joinable()) previous.join();
}

void Pasive::Shared::handleConnection(const std::shared_ptr<Connection>& conn) {
  const EngineLogger& log = *logger;
  const std::string peer = conn->RemoteAddress();
  log.Info("[CONNECTED]" + peer);
  const auto frameGap = FrameGap(options);
  auto lastActivity = std::chrono::steady_clock::now();

  int handledCorked = 0;  // requests handled since the replies last went out
  auto readFrames = [&] {
    // The link's own close makes every later read fail with the closed-connection text.
    auto closedOr = [&](std::string_view cause) {
      return conn->IsClosed() ? ReadErrorText(*conn, "use of closed network connection") : std::string(cause);
    };
    while (!ctx.Done()) {
      // A closed link reads nothing more, also not the frames that arrived with the one that closed
      // it (a Separate.req) and still wait in the read buffer.
      if (conn->IsClosed()) {
        log.Error("[ERROR] " + closedOr(""));
        return;
      }
      const auto outcome = conn->r->Next(std::chrono::steady_clock::now() + options.readDeadline, frameGap);
      switch (outcome.status) {
        case FrameReader::Status::kMessage: {
          const auto started = std::chrono::steady_clock::now();
          // Replies to requests that have already arrived leave together, a few at a time, so the
          // peer can send more while the rest are handled. The log lines of those requests are
          // written after their replies, one write per output.
          EngineLogger::HoldLines();
          if (conn->r->FrameBuffered()) conn->Cork();
          handleHSMSMessage(*conn, outcome.message);
          if (!conn->r->FrameBuffered() || ++handledCorked == kCorkedRepliesMax) {
            conn->Uncork();
            handledCorked = 0;
          }
          lastActivity = started;
          continue;
        }
        case FrameReader::Status::kEmpty:
          // Replies held for the requests before it must not wait for the peer's next frame.
          if (!conn->r->FrameBuffered()) {
            conn->Uncork();
            handledCorked = 0;
          }
          continue;
        case FrameReader::Status::kTimeout:
          if (std::chrono::steady_clock::now() - lastActivity <= options.idleLimit) continue;
          log.Info("[ERROR] " + ReadErrorText(*conn, "i/o timeout"));
          return;
        case FrameReader::Status::kEof:
        case FrameReader::Status::kTruncated:
          if (conn->IsClosed()) {
            log.Error("[ERROR] " + closedOr(""));
          } else {
            log.Info(std::string("[ERROR] ") +
                     (outcome.status == FrameReader::Status::kEof ? "EOF" : "unexpected EOF"));
          }
          return;
        case FrameReader::Status::kTooLong:
          log.Error(fmt::format("[ERROR] frame length {} exceeds the limit of {} bytes", outcome.length,
                                options.maxMessageLength));
          return;
        case FrameReader::Status::kBodyTimeout:
          log.Error("[ERROR] " + ReadErrorText(*conn, fmt::format("frame of {} bytes incomplete after {}",
                                                                   outcome.length, base::FormatDuration(frameGap))));
          return;
        case FrameReader::Status::kError:
          log.Error("[ERROR] " + closedOr(ReadErrorText(*conn, std::strerror(outcome.error))));
          return;
      }
    }
  };
  try {
    readFrames();
  } catch (...) {
    // A failure while handling one message ends this link only.
    log.Error("[RECOVER] " + base::CurrentExceptionText());
  }
  // Replies still held for requests before the frame that ended the link go out first.
  conn->Uncork();
  if (conn->hsmsStateMachine) conn->hsmsStateMachine->SendEvent(EVENT_DISCONNECT);
  conn->Close();
  log.Info("[DISCONNECTED]" + peer);
  std::lock_guard lock(mu);
  if (auto it = connections.find(peer); it != connections.end() && it->second == conn) connections.erase(it);
}

}  // namespace vorn::hsms
