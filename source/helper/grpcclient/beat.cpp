/*
 * Runs one heartbeat call with two threads: a sender thread writes beats while the calling thread
 * reads the answers. BeatOn catches whatever RunBeat throws and logs it; RunBeat dials, waits for
 * the connection, opens the stream and starts the sender. Its receive function turns each read
 * into a receipt, and ReceiveBeats counts those receipts and decides when to stop. When RunBeat
 * leaves, the call is cancelled before the sender is joined, since a send in progress could
 * otherwise hold up the join.
 */
#include "helper/grpcclient/beat.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <fmt/core.h>
#include <grpcpp/client_context.h>

#include "base/recovery.hpp"
#include "base/time_text.hpp"
#include "helper/grpcclient/connect.hpp"
#include "helper/grpcclient/endpoint.hpp"
#include "helper/grpcclient/raw_stream.hpp"
#include "helper/grpcclient/status_text.hpp"
#include "helper/logger/logger.hpp"
#include "query/query.grpc.pb.h"

namespace vorn::grpcclient {
namespace {

// Guards exitAction, which SetExitAction may replace while a heartbeat on another thread is about
// to run it.
std::mutex exitMutex;
ExitAction exitAction;

// The action is copied under the lock and run after the lock is released, so an action that itself
// calls SetExitAction does not deadlock.
void EndProcess(int status) {
  ExitAction action;
  {
    std::lock_guard lock(exitMutex);
    action = exitAction;
  }
  if (action) {
    action(status);
    return;
  }
  // _Exit does not flush the standard streams, so log text still buffered in them would be lost
  // without this call.
  std::fflush(nullptr);
  std::_Exit(status);
}

using BeatReaderWriter = RawStream<query::StreamBeatRequest>;

// Sends a beat at once and then once a second, until a send fails or a stop is requested; then
// half-closes the stream.
void SendBeats(std::stop_token stop, BeatReaderWriter& stream) {
  std::mutex mutex;
  std::condition_variable_any wake;
  for (;;) {
    query::StreamBeatRequest beat;
    beat.set_key(std::string(kBeatKey));
    beat.set_message(base::FormatRFC3339(base::Now()));
    if (!stream.Write(beat)) break;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so wait_for returns false both when the second has passed
    // and when a stop came. The separate stop check is what ends the loop.
    if (wake.wait_for(lock, stop, kBeatInterval, [] { return false; }) || stop.stop_requested()) break;
  }
  stream.WritesDone();
}

void RunBeat(std::string_view endpoint) {
  auto channel = Dial(endpoint);
  if (!channel) {
    logger::WriteError(fmt::format("[CLOSED]Failed to connect: cannot create a connection to {}", endpoint));
    return;
  }
  if (auto failure = AwaitConnection(channel, kNoDeadline)) {
    logger::WriteError(fmt::format("[CLOSED]Error creating stream: {}", StatusText(*failure)));
    return;
  }
  grpc::ClientContext context;
  std::unique_ptr<BeatReaderWriter> stream = OpenRawStream<query::StreamBeatRequest>(channel, kBeatStreamMethod, &context);

  std::jthread sender([&stream](std::stop_token stop) {
    base::Guard([&] { SendBeats(stop, *stream); });
  });
  // On every way out, ending the call makes a pending send fail; the sender then half-closes and ends.
  struct StopSender {
    grpc::ClientContext& context;
    std::jthread& sender;
    ~StopSender() {
      context.TryCancel();
      sender.request_stop();
      if (sender.joinable()) sender.join();
    }
  } stopSender{context, sender};

  // After the stream has failed, every further receive gives the same outcome again. A message that
  // is no response fails the stream: the call is ended, and the failure is the receive error.
  std::optional<grpc::Status> final;
  auto receive = [&]() -> BeatReceived {
    if (!final) {
      query::StreamBeatResponse response;
      switch (ReadResponse(*stream, &response)) {
        case ReadOutcome::kResponse:
          return {BeatReceipt::kResponse, {}};
        case ReadOutcome::kNone:
          final = stream->Finish();
          break;
        case ReadOutcome::kUndecodable:
          // The server has not ended the call at this point, so Finish could wait for a status
          // without end unless the call is cancelled first.
          context.TryCancel();
          stream->Finish();
          final = UndecodableResponse();
          break;
      }
    }
    if (final->ok()) return {BeatReceipt::kEnd, {}};
    return {BeatReceipt::kError, StatusText(*final)};
  };
  ReceiveBeats(receive);
}

}  // namespace

void SetExitAction(ExitAction action) {
  std::lock_guard lock(exitMutex);
  exitAction = std::move(action);
}

BeatEnd ReceiveBeats(const std::function<BeatReceived()>& receive) {
  int errors = 0;
  for (;;) {
    BeatReceived got = receive();
    switch (got.kind) {
      case BeatReceipt::kResponse:
        errors = 0;
        break;
      case BeatReceipt::kEnd:
        logger::WriteInfo("closed server");
        return BeatEnd::kClosed;
      case BeatReceipt::kError:
        // With 3 errors tolerated, the first three raise the count to 3 and the fourth finds 3 + 1
        // > 3. A failed stream repeats its failure at once, so it gets here within four receives.
        if (errors + 1 > kBeatErrorsTolerated) {
          logger::WriteInfo(fmt::format("Error receiving response: {}", got.error));
          logger::WriteInfo("[EXECUTE] os exit");
          EndProcess(0);
          return BeatEnd::kExited;
        }
        ++errors;
        break;
    }
  }
}

void BeatOn(std::string_view endpoint) {
  try {
    RunBeat(endpoint);
  } catch (...) {
    logger::WriteError(fmt::format("[CLOSED]Failed to connect: {}", base::CurrentExceptionText()));
  }
}

}  // namespace vorn::grpcclient
