#pragma once
// The server side of a pipe: WindowsNamedPipeServer is the one listening instance of a pipe, which
// serves one connected client at a time (clients that connect meanwhile wait their turn), and
// WindowsNamedPipeTransactionServer serves that client's requests one after another through a
// transaction handler, then takes the next client.
//
// Besides transactions, the server can send length-prefixed messages to its client through a queue
// of 100 buffers served by a writer task, and read messages of the same form: a 4-byte little-endian
// length, then the data, as one message.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/channel.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/pipe/pipe_listener.hpp"
#include "platform/pipe/pipe_socket.hpp"

namespace vorn::pipe {

inline constexpr std::size_t kMessageQueueCapacity = 100;
// The largest length-prefixed message ReadMessage accepts.
inline constexpr std::uint32_t kMaxPrefixedMessage = 1u << 20;

class WindowsNamedPipeServer {
 public:
  // Takes over a listening instance; NewWindowsNamedPipeServer makes one.
  WindowsNamedPipeServer(std::string path, std::unique_ptr<PipeListener> listener);
  virtual ~WindowsNamedPipeServer();
  WindowsNamedPipeServer(const WindowsNamedPipeServer&) = delete;
  WindowsNamedPipeServer& operator=(const WindowsNamedPipeServer&) = delete;

  // Waits for a client to connect. Clients of another user are refused (and logged) and the wait
  // goes on. "server is closed" after Close; other failures "failed to connect named pipe: <cause>".
  base::Status StartServer();
  // Ends the current client's connection, so the next client can be taken.
  void Disconnect();
  // Stops the server: ends the current client's connection, stops the writer task, removes the
  // socket file and wakes a waiting StartServer. Later calls do nothing.
  base::Status Close();
  bool IsClosed() const { return closed.load(); }
  // The socket path of the pipe.
  const std::string& PipeName() const { return pipeName; }

  // ---- queued length-prefixed messages to the connected client --------------------------------
  // Queues a copy of the data without waiting: "message queue is full" when 100 buffers wait,
  // "message queue is stopped" once the writer was stopped. Starts the writer task on first use.
  base::Status WriteMessage(std::span<const std::uint8_t> data);
  template <class... Args>
  base::Status SendMessage(fmt::format_string<Args...> format, Args&&... args) {
    return SendMessageString(fmt::format(format, std::forward<Args>(args)...));
  }
  base::Status SendMessageBytes(std::span<const std::uint8_t> data) { return WriteMessage(data); }
  base::Status SendMessageString(std::string_view text);
  // Writes one length-prefixed message at once, bypassing the queue; the count is length + 4.
  base::Result<std::size_t> WriteMessageSync(std::span<const std::uint8_t> data);
  // Writes the bytes as one message without a prefix.
  base::Result<std::size_t> Write(std::span<const std::uint8_t> data);
  base::Result<std::size_t> WriteString(std::string_view text);
  int GetQueueLength() const;
  int GetQueueCapacity() const;
  bool IsQueueFull() const;
  // Waits, in steps of 10 ms, until no buffer waits in the queue.
  void FlushQueue() const;
  // Reads one length-prefixed message from the connected client.
  base::Result<Bytes> ReadMessage();

 protected:
  // The connected client's socket, or null.
  std::shared_ptr<PipeSocket> Client() const;
  // Sends one message to the connected client.
  base::Status WriteRecord(std::span<const std::uint8_t> data);
  // Sends one queued buffer, length-prefixed, to the connected client (writer task).
  base::Status WriteQueued(std::span<const std::uint8_t> data);
  // Receives one whole message from the connected client.
  base::Result<RecvResult> ReadRecord(Bytes& out);
  void StopQueue();

  const std::string pipeName;
  const std::unique_ptr<PipeListener> handle;
  std::atomic<bool> closed{false};
  base::Context closing_;  // cancelled by Close: ends the one-second waits between attempts

  mutable std::mutex clientMutex_;
  std::shared_ptr<PipeSocket> client_;

  base::Channel<Bytes> messageQueue{kMessageQueueCapacity};
  base::Context stopQueue;
  bool queueStarted = false;
  std::mutex queueMutex;
  std::jthread wg;  // the writer task
};

// Creates the pipe's listening instance (failure: "failed to create named pipe <path>: <cause>").
base::Result<std::shared_ptr<WindowsNamedPipeServer>> NewWindowsNamedPipeServer(std::string_view pipeName);

// The reply of a transaction handler and its error (the reply is written in both cases).
struct TransactionResult {
  Bytes reply;
  std::optional<base::Error> error;
};
using TransactionHandlerFunc = std::function<TransactionResult(const Bytes& request)>;

class WindowsNamedPipeTransactionServer : public WindowsNamedPipeServer {
 public:
  void SetTransactionHandler(TransactionHandlerFunc handler);

  // One whole message from the client, of any length the socket carries ("pipe is closed" after
  // Close). An empty message (or the client's end of stream) reads as an empty result.
  base::Result<Bytes> ReadRawMessage();
  // One message to the client; the count written.
  base::Result<std::size_t> WriteRawMessage(std::span<const std::uint8_t> data);

  // Serves clients one after another until the server is closed.
  base::Status HandleTransactionsWithReconnect();
  // Serves the connected client until it leaves, sends an empty message or fails.
  base::Status handleClientSession();

  using WindowsNamedPipeServer::WindowsNamedPipeServer;

 private:
  std::mutex handlerMutex_;
  TransactionHandlerFunc transactionHandler;
};

base::Result<std::shared_ptr<WindowsNamedPipeTransactionServer>> NewWindowsNamedPipeTransactionServer(
    std::string_view pipeName);

}  // namespace vorn::pipe
