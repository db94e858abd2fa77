/*
 * Carries out request and reply exchanges over pipes, reusing one open connection per pipe name.
 * Send and the SendAndRecv overloads meet in Transact, which takes a client from the cache or
 * opens one, runs the exchange and drops the client if it broke. The cache's map lock covers
 * lookups and updates but neither connecting nor the exchange, so a slow pipe does not hold up
 * callers of other names there. Within one client, transactMutex_ keeps a request and its reply
 * together.
 */
#include "helper/pipe/client.hpp"

#include <map>

#include <fmt/format.h>

#include "base/duration_text.hpp"
#include "helper/logger/logger.hpp"
#include "helper/logger/redact.hpp"
#include "platform/pipe/pipe_errors.hpp"
#include "platform/pipe/pipe_folder.hpp"

namespace vorn::pipe {
namespace {

// The room made for the first read of a reply.
constexpr std::size_t kReplyBufferSize = 1024;

// The result points into the text's own memory, so the text must outlive it.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The process-wide cache of open clients, keyed by the name exactly as the caller gave it.
struct ClientCache {
  std::mutex pipeClientMutex;
  // The transparent comparison lets find take a string_view without building a string for each
  // lookup.
  std::map<std::string, std::shared_ptr<TransactNamedPipeClient>, std::less<>> pipeClientMap;
  // Held for the whole of each Send, so two Send calls never overlap.
  std::mutex sendMutex;
};

ClientCache& Cache() {
  // Never deleted, so a call that runs while the program's static objects are being destroyed
  // still finds its mutexes and map.
  static ClientCache* cache = new ClientCache();
  return *cache;
}

// Looks up, opens without the lock, then looks up again. Opening may wait for kPipeBusyWait, and
// holding the lock for that long would block callers of the other pipes. The price is that two
// callers can open the same pipe at once, which the second lookup settles.
base::Result<std::shared_ptr<TransactNamedPipeClient>> CachedClient(std::string_view pipename) {
  ClientCache& cache = Cache();
  {
    std::lock_guard lock(cache.pipeClientMutex);
    // A client that is gone stays in the map until its successor is open; if opening fails, the
    // next call finds it gone again and makes a new attempt.
    if (auto it = cache.pipeClientMap.find(pipename); it != cache.pipeClientMap.end() && !it->second->Gone()) {
      return it->second;
    }
  }
  auto opened = NewTransactNamedPipeClient(pipename);
  if (!opened) return base::Fail(opened.error());
  std::lock_guard lock(cache.pipeClientMutex);
  auto it = cache.pipeClientMap.find(pipename);
  if (it == cache.pipeClientMap.end()) {
    cache.pipeClientMap.emplace(std::string(pipename), *opened);
    return *opened;
  }
  // Another caller opened the pipe meanwhile: keep the first client unless it is already gone.
  if (it->second->Gone()) it->second = *opened;
  return it->second;
}

// Compares the client as well as the name: another caller may already have put a fresh client
// under this name, and that one must stay.
void Drop(std::string_view pipename, const std::shared_ptr<TransactNamedPipeClient>& client) {
  ClientCache& cache = Cache();
  std::lock_guard lock(cache.pipeClientMutex);
  if (auto it = cache.pipeClientMap.find(pipename); it != cache.pipeClientMap.end() && it->second == client) {
    cache.pipeClientMap.erase(it);
  }
}

base::Result<Bytes> Transact(std::string_view pipename, std::span<const std::uint8_t> msg,
                             std::optional<std::chrono::milliseconds> timeout, const base::Context* until = nullptr) {
  auto client = CachedClient(pipename);
  if (!client) return base::Fail(client.error());
  // Checked after the client is obtained, so for an empty message a connection error is reported
  // first. The client itself stays cached and unbroken.
  if (msg.empty()) return base::Fail("message length is 0");
  // The callback holds its own reference, so the client is still alive if the cancellation comes
  // from another thread. Without a context the token is an unused 0.
  const auto wake = until ? until->OnCancel([c = *client] { c->Abandon(); }) : 0;
  auto reply = (*client)->TransactNamedPipe(msg, kReplyBufferSize, timeout);
  // The client stays in the cache after this call, so a later cancellation of this context must
  // not abandon it for its next user.
  if (until) until->RemoveOnCancel(wake);
  // A client abandoned before its exchange began is closed but not broken, and is not dropped
  // here; CachedClient sees it as gone and replaces it on the next call.
  if (!reply && (*client)->Broken()) Drop(pipename, *client);
  return reply;
}

// Both checks come before the client exists, so no request can go out on a socket whose peer was
// not accepted.
base::Result<std::shared_ptr<TransactNamedPipeClient>> MakeClient(const std::string& path, PipeSocket socket) {
  if (auto st = socket.RaiseBuffers(); !st) return base::Fail(st.error().Wrap("failed to set pipe handle state"));
  if (auto st = socket.CheckPeer(); !st) {
    return base::Fail(st.error().Wrap(fmt::format("failed to connect to named pipe {}", path)));
  }
  return std::make_shared<TransactNamedPipeClient>(path, std::move(socket));
}

}  // namespace

base::Result<PipeSocket> waitNamedPipe(const std::string& path, std::int64_t timeoutMs) {
  // Zero and negative waits become 1 ms, while 20000 stays as it is. An attempt with no wait calls
  // Connect directly with 0.
  return PipeSocket::Connect(path, std::chrono::milliseconds(std::max<std::int64_t>(timeoutMs, 1)));
}

base::Status transactNamedPipe(PipeSocket& handle, std::span<const std::uint8_t> request, Bytes& reply,
                               std::optional<std::chrono::milliseconds> timeout) {
  // A message that came outside any exchange would be taken for this request's reply.
  if (handle.HasUnread()) {
    // TransactNamedPipe counts this failure as a break, so the connection goes together with its
    // stray message and the next call starts on a new one.
    return base::Fail("the pipe holds an unread message that answers no request");
  }
  if (auto st = handle.Send(request); !st) return st;
  auto got = handle.Receive(reply, timeout);
  if (!got) {
    if (got.error().Is(ErrPipeTimeout)) {
      // A timeout error arises only when a bound was given, which is why the optional can be read
      // here. ErrPipeTimeout is passed along so that callers can still test for it.
      return base::Fail(base::Error(fmt::format("no reply within {}", base::FormatDuration(*timeout)), ErrPipeTimeout));
    }
    return base::Fail(got.error());
  }
  // A closed connection is told apart from a reply of zero bytes, which counts as a success.
  if (*got == RecvResult::kEnd) {
    return base::Fail(base::Error("the other end closed the pipe before replying", ErrPipeEnded));
  }
  return base::Ok();
}

base::Result<Bytes> TransactNamedPipeClient::TransactNamedPipe(std::span<const std::uint8_t> writeData,
                                                               std::size_t readBufferSize,
                                                               std::optional<std::chrono::milliseconds> timeout) {
  // Held over both sending and receiving; otherwise two callers could take each other's replies.
  // Abandon does not take this lock, so it can interrupt an exchange that is waiting.
  std::lock_guard lock(transactMutex_);
  if (closed.load()) return base::Fail("pipe is closed");
  if (writeData.empty()) return base::Fail("write data is empty");
  if (broken_.load()) return base::Fail("TransactNamedPipe failed: the connection broke in an earlier transaction");
  Bytes reply;
  reply.reserve(readBufferSize);
  if (auto st = transactNamedPipe(handle, writeData, reply, timeout); !st) {
    // A message refused for its size never left; the connection is still sound.
    if (!st.error().Is(ErrMessageTooLong)) broken_.store(true);
    // Abandon makes the exchange fail by shutting the socket down; the caller then gets the cause
    // rather than the socket error that followed from it.
    if (closed.load()) return base::Fail("pipe is closed");
    return base::Fail(st.error().Wrap("TransactNamedPipe failed"));
  }
  return reply;
}

base::Result<std::shared_ptr<TransactNamedPipeClient>> NewTransactNamedPipeClient(std::string_view pipeName) {
  auto path = PipeSocketPath(pipeName);
  if (!path) return base::Fail(path.error().Wrap(fmt::format("failed to connect to named pipe {}", pipeName)));
  // The first attempt does not wait, so a pipe that is missing or refuses fails at once; only a
  // busy one goes on to the longer wait.
  auto sock = PipeSocket::Connect(*path, std::chrono::milliseconds(0));
  if (sock) return MakeClient(*path, std::move(*sock));
  if (!sock.error().Is(ErrPipeBusy)) {
    return base::Fail(sock.error().Wrap(fmt::format("failed to connect to named pipe {}", *path)));
  }
  // Busy: each wait lasts up to kPipeBusyWait and ends with a connection or a failure.
  auto waited = waitNamedPipe(*path, kPipeBusyWait.count());
  if (waited) return MakeClient(*path, std::move(*waited));
  return base::Fail(waited.error().Wrap("could not open pipe after waiting"));
}

// The log line is written before the lock is taken, so it appears also for a request that fails
// later, and concurrent requests may be logged in another order than they are sent.
base::Result<Bytes> Send(std::string_view pipename, std::span<const std::uint8_t> msg) {
  const std::string_view text(reinterpret_cast<const char*>(msg.data()), msg.size());
  logger::WriteWithoutEcho("[REQUEST]" + logger::SafeLogText(text));
  // One lock serves all pipe names: a slow reply on one pipe holds back Send on the others.
  // SendAndRecv does not take it.
  std::lock_guard lock(Cache().sendMutex);
  // The reply is awaited although it is not returned: left unread, it would make the next exchange
  // on this client fail. There is no time limit on this wait.
  auto reply = Transact(pipename, msg, std::nullopt);
  if (!reply) return base::Fail(reply.error());
  return Bytes(msg.begin(), msg.end());
}

base::Result<Bytes> Send(std::string_view pipename, std::string_view msg) { return Send(pipename, AsBytes(msg)); }

// Without a timeout this waits for as long as the server takes to reply or to close the
// connection.
base::Result<Bytes> SendAndRecv(std::string_view pipename, std::span<const std::uint8_t> msg) {
  return Transact(pipename, msg, std::nullopt);
}

base::Result<Bytes> SendAndRecv(std::string_view pipename, std::string_view msg) {
  return Transact(pipename, AsBytes(msg), std::nullopt);
}

base::Result<Bytes> SendAndRecv(std::string_view pipename, std::span<const std::uint8_t> msg,
                                std::chrono::milliseconds timeout) {
  return Transact(pipename, msg, timeout);
}

base::Result<Bytes> SendAndRecv(std::string_view pipename, std::string_view msg, std::chrono::milliseconds timeout) {
  return Transact(pipename, AsBytes(msg), timeout);
}

base::Result<Bytes> SendAndRecv(std::string_view pipename, std::span<const std::uint8_t> msg,
                                std::optional<std::chrono::milliseconds> timeout, const base::Context& until) {
  return Transact(pipename, msg, timeout, &until);
}

}  // namespace vorn::pipe
