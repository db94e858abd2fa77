/*
 * Serves one client at a time on a pipe, either through direct and queued messages or as a loop of
 * transactions. StartServer accepts a client and stores it in client_; reads and writes take a
 * shared reference to it and work without the lock, so Disconnect can end them from another
 * thread. Queued messages pass through messageQueue to a writer task that starts with the first of
 * them. The transaction server builds on this: accept, answer requests until the session ends,
 * disconnect, accept again. Close sets closed first and then releases whatever is waiting.
 */
#include "helper/pipe/server.hpp"

#include <cstdio>

#include "base/recovery.hpp"
#include "helper/logger/logger.hpp"
#include "helper/logger/redact.hpp"
#include "platform/pipe/pipe_errors.hpp"
#include "platform/pipe/pipe_folder.hpp"

namespace vorn::pipe {
namespace {

using namespace std::chrono_literals;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The line on standard output for a transaction whose handling failed.
void PrintTransactionError(int count, std::string_view error) {
  std::fputs(fmt::format("[TRANSACTION SERVER ERROR] Error processing transaction #{}: {}\n", count,
                         logger::SafeLogText(error))
                 .c_str(),
             stdout);
  std::fflush(stdout);
}

// Shared by both server types; T needs a constructor that takes the path and the listener.
template <class T>
base::Result<std::shared_ptr<T>> MakeServer(std::string_view pipeName) {
  auto path = PipeSocketPath(pipeName);
  if (!path) return base::Fail(path.error().Wrap(fmt::format("failed to create named pipe {}", pipeName)));
  auto listener = PipeListener::Listen(*path);
  if (!listener) return base::Fail(listener.error().Wrap(fmt::format("failed to create named pipe {}", *path)));
  return std::make_shared<T>(*path, std::move(*listener));
}

}  // namespace

WindowsNamedPipeServer::WindowsNamedPipeServer(std::string path, std::unique_ptr<PipeListener> listener)
    : pipeName(std::move(path)), handle(std::move(listener)) {}

// The writer task works on this object, so it has to be stopped and joined before the members are
// destroyed.
WindowsNamedPipeServer::~WindowsNamedPipeServer() { (void)Close(); }

base::Result<std::shared_ptr<WindowsNamedPipeServer>> NewWindowsNamedPipeServer(std::string_view pipeName) {
  return MakeServer<WindowsNamedPipeServer>(pipeName);
}

base::Result<std::shared_ptr<WindowsNamedPipeTransactionServer>> NewWindowsNamedPipeTransactionServer(
    std::string_view pipeName) {
  return MakeServer<WindowsNamedPipeTransactionServer>(pipeName);
}

// Waits for one client and returns once it is stored; serving it is up to the caller. A refused
// peer does not end the wait.
base::Status WindowsNamedPipeServer::StartServer() {
  for (;;) {
    if (closed.load()) return base::Fail("server is closed");
    auto accepted = handle->Accept();
    if (accepted) {
      auto client = std::make_shared<PipeSocket>(std::move(*accepted));
      std::lock_guard lock(clientMutex_);
      // Asked again under the lock because Close may have run during the accept. Close sets closed
      // before Disconnect takes this lock, so either the flag is seen here or Disconnect finds the
      // stored client; no connection outlives the close.
      if (closed.load()) return base::Fail("server is closed");
      client_ = std::move(client);
      return base::Ok();
    }
    if (closed.load() || accepted.error().Is(ErrPipeShutDown)) return base::Fail("server is closed");
    // A refused peer says nothing about the listener, so it is logged and the next one is awaited.
    if (accepted.error().Is(ErrPeerRefused)) {
      logger::WriteWarning(fmt::format("[PIPE] {}: {}", pipeName, accepted.error().Text()));
      continue;
    }
    return base::Fail(accepted.error().Wrap("failed to connect named pipe"));
  }
}

void WindowsNamedPipeServer::Disconnect() {
  std::shared_ptr<PipeSocket> client;
  {
    std::lock_guard lock(clientMutex_);
    // The move leaves client_ null, so a second Disconnect does nothing and later reads and writes
    // report that no client is connected. A call already using the client keeps it alive through
    // its own reference.
    client = std::move(client_);
  }
  if (client) client->Shutdown();
}

base::Status WindowsNamedPipeServer::Close() {
  // Only the first caller does the work. A second one returns at once, possibly before the first
  // has finished.
  if (closed.exchange(true)) return base::Ok();
  // Wakes HandleTransactionsWithReconnect if it is pausing after a failed accept.
  closing_.Cancel();
  // The writer hands the client what still waits before its connection ends (it never waits for
  // room once stopped); ending the connection then releases a read waiting on it.
  StopQueue();
  Disconnect();
  handle->Close();
  return base::Ok();
}

// Returns a reference of the caller's own: the lock is not held during a read or write, which
// could otherwise block Disconnect for as long as the client stays silent.
std::shared_ptr<PipeSocket> WindowsNamedPipeServer::Client() const {
  std::lock_guard lock(clientMutex_);
  return client_;
}

base::Status WindowsNamedPipeServer::WriteRecord(std::span<const std::uint8_t> data) {
  auto client = Client();
  if (!client) return base::Fail("no client is connected");
  return client->Send(data);
}

// Has no time limit; a waiting read ends with a record, the end of the connection, an error or a
// Disconnect.
base::Result<RecvResult> WindowsNamedPipeServer::ReadRecord(Bytes& out) {
  auto client = Client();
  if (!client) return base::Fail("no client is connected");
  return client->Receive(out);
}

// ---- queued length-prefixed messages --------------------------------------------------------------

namespace {

// Puts the length in front as four bytes, lowest first, not counting those four. 300 bytes of data
// give the header 44, 1, 0, 0 (300 = 1 * 256 + 44) and a buffer of 304 bytes. ReadMessage expects
// the same layout.
Bytes Prefixed(std::span<const std::uint8_t> data) {
  Bytes buffer(data.size() + 4);
  const auto n = static_cast<std::uint32_t>(data.size());
  buffer[0] = static_cast<std::uint8_t>(n);
  buffer[1] = static_cast<std::uint8_t>(n >> 8);
  buffer[2] = static_cast<std::uint8_t>(n >> 16);
  buffer[3] = static_cast<std::uint8_t>(n >> 24);
  std::copy(data.begin(), data.end(), buffer.begin() + 4);
  return buffer;
}

}  // namespace

base::Status WindowsNamedPipeServer::WriteQueued(std::span<const std::uint8_t> data) {
  auto client = Client();
  if (!client) return base::Fail("no client is connected");
  const Bytes buffer = Prefixed(data);
  // A client that does not read keeps the writer waiting for room only until the stop signal.
  for (;;) {
    // Sending in slices of 50 ms lets the loop notice the stop signal between attempts. Once
    // stopped, a message gets one attempt without waiting, so a client that does not read cannot
    // hold up Close; a message that finds no room then is lost.
    auto st = client->Send(buffer, stopQueue.Done() ? 0ms : 50ms);
    if (!st && st.error().Is(ErrPipeTimeout) && !stopQueue.Done()) continue;
    return st;
  }
}

// Success means that the message is queued, not that it was sent: the writer discards the results
// of its sends. A full queue refuses the message instead of making the caller wait.
base::Status WindowsNamedPipeServer::WriteMessage(std::span<const std::uint8_t> data) {
  if (closed.load()) return base::Fail("pipe is closed");
  {
    std::lock_guard lock(queueMutex);
    // The check of closed above is made without the lock, so a Close may have stopped the queue
    // since then.
    if (stopQueue.Done()) return base::Fail("message queue is stopped");
    if (!queueStarted) {
      queueStarted = true;
      // The writer must not take queueMutex, because StopQueue holds that lock while it joins this
      // task.
      wg = base::StartTask("pipe-writer", [this] {
        for (;;) {
          auto next = messageQueue.Receive(stopQueue);
          if (next.Ok()) {
            (void)WriteQueued(*next.value);
            continue;
          }
          // Stopped: write what still waits, without waiting for more.
          while (auto rest = messageQueue.TryReceive()) (void)WriteQueued(*rest);
          return;
        }
      });
    }
    // Queued under the lock: a Close on another task stops the queue either before (the message is
    // refused) or after this (the writer then still writes it).
    if (!messageQueue.TrySend(Bytes(data.begin(), data.end()))) return base::Fail("message queue is full");
  }
  return base::Ok();
}

base::Status WindowsNamedPipeServer::SendMessageString(std::string_view text) { return WriteMessage(AsBytes(text)); }

// Keeps the lock until the writer has ended, so a WriteMessage called meanwhile waits and is then
// refused.
void WindowsNamedPipeServer::StopQueue() {
  std::lock_guard lock(queueMutex);
  // Also when no writer runs yet: a WriteMessage that saw the server still open starts none after this.
  stopQueue.Cancel();
  if (!queueStarted) return;
  if (wg.joinable()) wg.join();
  queueStarted = false;
}

// Goes past the queue, so it can overtake messages still waiting there. The result counts the
// header too: 10 bytes of data return 14.
base::Result<std::size_t> WindowsNamedPipeServer::WriteMessageSync(std::span<const std::uint8_t> data) {
  if (closed.load()) return base::Fail("pipe is closed");
  const Bytes buffer = Prefixed(data);
  if (auto st = WriteRecord(buffer); !st) return base::Fail(st.error().Wrap("failed to write to pipe"));
  return buffer.size();
}

// Sends the data without a length header, so the result is just the size of the data.
base::Result<std::size_t> WindowsNamedPipeServer::Write(std::span<const std::uint8_t> data) {
  if (closed.load()) return base::Fail("pipe is closed");
  if (auto st = WriteRecord(data); !st) return base::Fail(st.error().Wrap("failed to write to pipe"));
  return data.size();
}

base::Result<std::size_t> WindowsNamedPipeServer::WriteString(std::string_view text) { return Write(AsBytes(text)); }

// The message the writer is sending has already left the queue and is not counted. Other threads
// may change the number as soon as it is returned.
int WindowsNamedPipeServer::GetQueueLength() const { return static_cast<int>(messageQueue.Size()); }
int WindowsNamedPipeServer::GetQueueCapacity() const { return static_cast<int>(messageQueue.Capacity()); }
bool WindowsNamedPipeServer::IsQueueFull() const { return messageQueue.Size() >= messageQueue.Capacity(); }

// Looks every 10 ms and returns when the queue is empty; the last message may then still be on its
// way to the client.
void WindowsNamedPipeServer::FlushQueue() const {
  while (messageQueue.Size() > 0) std::this_thread::sleep_for(10ms);
}

// Takes one record and expects exactly one message with its length header in it; a message is not
// put together from several records.
base::Result<Bytes> WindowsNamedPipeServer::ReadMessage() {
  if (closed.load()) return base::Fail("pipe is closed");
  Bytes record;
  auto got = ReadRecord(record);
  if (!got) return base::Fail(got.error().Wrap("failed to read message length"));
  if (*got == RecvResult::kEnd) return base::Fail("failed to read message length: EOF");
  if (record.size() < 4) return base::Fail(fmt::format("incomplete length header: got {} bytes, expected 4", record.size()));
  // The bytes are widened to unsigned first, since a shift by 24 could otherwise overflow a signed
  // int. 44, 1, 0, 0 gives 44 + 256 = 300.
  const std::uint32_t length = static_cast<std::uint32_t>(record[0]) | static_cast<std::uint32_t>(record[1]) << 8 |
                               static_cast<std::uint32_t>(record[2]) << 16 | static_cast<std::uint32_t>(record[3]) << 24;
  // A length of zero is a valid empty message, returned before the size of the record is compared.
  if (length == 0) return Bytes();
  if (length > kMaxPrefixedMessage) return base::Fail(fmt::format("message too large: {} bytes", length));
  // Both missing and surplus bytes are refused: for a length of 300 the record must have 304
  // bytes, and one of 303 reports 299 of 300.
  if (record.size() - 4 != length) {
    return base::Fail(fmt::format("incomplete message data: got {} bytes, expected {}", record.size() - 4, length));
  }
  return Bytes(record.begin() + 4, record.end());
}

// ---- transactions ---------------------------------------------------------------------------------

void WindowsNamedPipeTransactionServer::SetTransactionHandler(TransactionHandlerFunc handler) {
  // The handler may be replaced while a client is served; the session fetches it anew for each
  // request, so the change applies from the next one.
  std::lock_guard lock(handlerMutex_);
  transactionHandler = std::move(handler);
}

base::Result<Bytes> WindowsNamedPipeTransactionServer::ReadRawMessage() {
  if (closed.load()) return base::Fail("pipe is closed");
  Bytes message;
  auto got = ReadRecord(message);
  // Close releases a waiting read by ending the connection, so the flag is checked again to report
  // the closing and not a read error.
  if (closed.load()) return base::Fail("pipe is closed");
  if (!got) return base::Fail(got.error().Wrap("failed to read raw message"));
  // The end of the connection is returned as an empty message, the same as a message without
  // bytes; handleClientSession ends the session on either.
  if (*got == RecvResult::kEnd) message.clear();
  return message;
}

base::Result<std::size_t> WindowsNamedPipeTransactionServer::WriteRawMessage(std::span<const std::uint8_t> data) {
  if (closed.load()) return base::Fail("pipe is closed");
  if (auto st = WriteRecord(data); !st) return base::Fail(st.error().Wrap("failed to write raw message"));
  return data.size();
}

// Runs until the server is closed. The next client is accepted only after the current session has
// ended, and a failed session does not stop the loop.
base::Status WindowsNamedPipeTransactionServer::HandleTransactionsWithReconnect() {
  {
    std::lock_guard lock(handlerMutex_);
    if (!transactionHandler) return base::Fail("transaction handler not set");
  }
  while (!closed.load()) {
    if (!StartServer()) {
      // The pause keeps a lasting accept error from turning this into a busy loop. Close cancels
      // closing_, so shutting down need not wait out the second.
      closing_.WaitFor(1s);
      continue;
    }
    (void)handleClientSession();
    Disconnect();
  }
  return base::Ok();
}

// Answers requests in order, one reply to each. A client that simply hangs up also ends the
// session with an error, which the caller ignores.
base::Status WindowsNamedPipeTransactionServer::handleClientSession() {
  int count = 0;
  while (!closed.load()) {
    auto request = ReadRawMessage();
    if (!request) return base::Fail(request.error().Wrap(fmt::format("client read error after {} messages", count)));
    if (request->empty()) return base::Fail(fmt::format("empty message received after {} messages", count));
    // Copied under the lock and called without it, so a slow handler does not block
    // SetTransactionHandler, and replacing it cannot destroy the one that is running.
    TransactionHandlerFunc handler;
    {
      std::lock_guard lock(handlerMutex_);
      handler = transactionHandler;
    }
    TransactionResult result;
    // An exception becomes an ordinary error reply: the client is not left waiting and the session
    // goes on with the next request.
    try {
      result = handler(*request);
    } catch (...) {
      const std::string text = logger::SafeLogText(base::CurrentExceptionText());
      logger::WriteError(fmt::format("[TRANSACTION SERVER ERROR] transaction handler failed: {}", text));
      const std::string reply = "ERROR: " + text;
      result.reply.assign(reply.begin(), reply.end());
      result.error = base::Error(text);
    }
    // Raised before the reply is written, so the first transaction is printed as #1 and a write
    // error counts the request it belongs to.
    ++count;
    if (result.error) PrintTransactionError(count, result.error->Text());
    auto written = WriteRawMessage(result.reply);
    if (!written && written.error().Is(ErrMessageTooLong)) {
      // A reply larger than the pipe carries never left; the client still gets an answer.
      const std::string text = written.error().Text();
      PrintTransactionError(count, text);
      // The result replaces the first one, so the check below ends the session only if this short
      // answer fails too.
      written = WriteRawMessage(AsBytes("ERROR: " + text));
    }
    if (!written) {
      return base::Fail(written.error().Wrap(fmt::format("client write error after {} messages", count)));
    }
  }
  return base::Ok();
}

}  // namespace vorn::pipe
