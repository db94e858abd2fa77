#pragma once
// The client side of pipe transactions: an open client end of a pipe (TransactNamedPipeClient) and
// the transactions of Send and SendAndRecv over a process-wide cache of open clients.
//
// A client carries out one transaction at a time (a request, then its whole reply). A transaction
// that fails on the connection marks the client broken; the cache then drops it, so the next call
// for that name opens the pipe again (a restarted server is reached again). A cached client whose
// server has hung up since its last transaction is replaced before anything is sent, so the first
// call after a server restart reaches the new server. A reply is always whole: a reply that cannot
// be read whole is an error.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/pipe/pipe_socket.hpp"

namespace vorn::pipe {

// How long one wait for a busy pipe lasts before the open gives up.
inline constexpr std::chrono::milliseconds kPipeBusyWait{20000};

class TransactNamedPipeClient {
 public:
  TransactNamedPipeClient(std::string path, PipeSocket socket)
      : pipeName(std::move(path)), handle(std::move(socket)) {}
  TransactNamedPipeClient(const TransactNamedPipeClient&) = delete;
  TransactNamedPipeClient& operator=(const TransactNamedPipeClient&) = delete;

  // One transaction: `writeData` as one message, then the whole reply. `readBufferSize` is the room
  // first made for the reply. With a timeout, a reply that does not come in time fails the
  // transaction (and breaks the client: a late reply must not answer the next request).
  base::Result<Bytes> TransactNamedPipe(std::span<const std::uint8_t> writeData, std::size_t readBufferSize,
                                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // True once a transaction failed on the connection; such a client takes no further transaction.
  bool Broken() const { return broken_.load(); }
  // True when the client can take no further transaction: it broke or was abandoned, or the server's
  // end has hung up (checked without waiting).
  bool Gone() const { return Broken() || closed.load() || handle.PeerHungUp(); }
  // Ends a transaction under way at once ("pipe is closed") and takes no further one. Safe from any
  // thread.
  void Abandon() {
    closed.store(true);
    handle.Shutdown();
  }

  const std::string pipeName;  // the socket path
  PipeSocket handle;
  std::atomic<bool> closed{false};

 private:
  std::mutex transactMutex_;
  std::atomic<bool> broken_{false};
};

// Opens the client end of the pipe named `pipeName` (mapped to its socket file by the stem rule).
// A busy pipe (its listener's queue full) is waited for once, up to kPipeBusyWait: the wait ends with
// the connection, or with the error "could not open pipe after waiting: <cause>".
base::Result<std::shared_ptr<TransactNamedPipeClient>> NewTransactNamedPipeClient(std::string_view pipeName);

// One transaction with the cached client of `pipename` (opened and cached on first use). Logs
// "[REQUEST]<message>" without echo. Returns a copy of the bytes sent; the reply is discarded. Two
// Send calls never overlap.
base::Result<Bytes> Send(std::string_view pipename, std::span<const std::uint8_t> msg);
base::Result<Bytes> Send(std::string_view pipename, std::string_view msg);

// One transaction with the cached client of `pipename`; returns the reply. No log line.
base::Result<Bytes> SendAndRecv(std::string_view pipename, std::span<const std::uint8_t> msg);
base::Result<Bytes> SendAndRecv(std::string_view pipename, std::string_view msg);
// The same with a bound on the wait for the reply.
base::Result<Bytes> SendAndRecv(std::string_view pipename, std::span<const std::uint8_t> msg,
                                std::chrono::milliseconds timeout);
base::Result<Bytes> SendAndRecv(std::string_view pipename, std::string_view msg, std::chrono::milliseconds timeout);
// The same (no bound without a timeout) for a caller that may stop waiting: once `until` is cancelled,
// before or during the transaction, it fails at once and its client is given up.
base::Result<Bytes> SendAndRecv(std::string_view pipename, std::span<const std::uint8_t> msg,
                                std::optional<std::chrono::milliseconds> timeout, const base::Context& until);

// Connects to a pipe's socket file, waiting up to `timeoutMs` while it is busy.
base::Result<PipeSocket> waitNamedPipe(const std::string& path, std::int64_t timeoutMs);
// Writes the request as one message and reads one whole reply into `reply`. While a message that
// answers no request waits on the pipe, fails without sending.
base::Status transactNamedPipe(PipeSocket& handle, std::span<const std::uint8_t> request, Bytes& reply,
                               std::optional<std::chrono::milliseconds> timeout);

}  // namespace vorn::pipe
