/*
 * Answers command requests on a pipe until the process is told to stop. Run turns an exception
 * from Serve into an error. Serve uses two tasks, one waiting for a signal and one serving
 * clients, while the calling thread sleeps on a shared context that the signal task cancels; the
 * server is then closed and its task joined. On the serving task each request goes through
 * HandleRequest, which splits it into words, picks the callback, logs both sides and updates the
 * metrics.
 */
#include "helper/pipe/command_server.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/channel.hpp"
#include "base/context.hpp"
#include "base/metrics.hpp"
#include "base/recovery.hpp"
#include "base/text.hpp"
#include "helper/app/app.hpp"
#include "helper/logger/logger.hpp"
#include "helper/logger/redact.hpp"
#include "platform/pipe/pipe_folder.hpp"
#include "platform/signal_hub.hpp"

namespace vorn::pipe {
namespace {

// References to metrics held by the global registry, so that a request need not look them up by
// name.
struct CommandMetrics {
  base::CounterVec& total;
  base::HistogramVec& duration;
  base::CounterVec& errors;
};

CommandMetrics& Metrics() {
  static CommandMetrics metrics{
      base::Registry::Global().Counter("vorn_command_total", "Total number of commands processed by command type",
                                       {"command_type"}),
      base::Registry::Global().Histogram("vorn_command_duration_seconds", "Duration of command processing in seconds",
                                         {"command_type"}, {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}),
      base::Registry::Global().Counter("vorn_command_errors_total",
                                       "Total number of command processing errors by command type", {"command_type"}),
  };
  return metrics;
}

// The metrics exist from the start of the program, before the first request.
[[maybe_unused]] const CommandMetrics& registeredMetrics = Metrics();

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Calls a callback; a failure thrown out of it becomes its error.
template <class R, class F>
base::Result<R> Call(const F& fn, const std::vector<std::string>& words) {
  // An exception let through here would skip the error count and the duration in HandleRequest,
  // although the server would still answer the client.
  try {
    return fn(words);
  } catch (...) {
    return base::Fail(base::CurrentExceptionText());
  }
}

// Turns one request into one reply. 'set speed 5' calls setFunc with {speed, 5}, 'show all' calls
// InputCommand with {show, all}, and 'status' alone has too few words. The tag appears in the log
// line of the request and in that of its result, so the two can be matched.
TransactionResult HandleRequest(const Bytes& request, const SetFunc& setFunc, const CommandFunc& InputCommand) {
  const std::string tag = app::GetSystemBytes();
  const std::string_view text(reinterpret_cast<const char*>(request.data()), request.size());
  const auto fields = base::Fields(text);
  CommandMetrics& metrics = Metrics();
  // Leaves before the timer starts, so such a request is counted under 'invalid' but not timed. No
  // error is set in the result either, so the server prints nothing for it.
  if (fields.size() < 2) {
    metrics.total.With({"invalid"}).Inc();
    metrics.errors.With({"invalid"}).Inc();
    return {ToBytes("INVALID_COMMAND"), std::nullopt};
  }
  const std::vector<std::string> words(fields.begin(), fields.end());
  // Only the metric label is made valid UTF-8, as the request may hold arbitrary bytes; the choice
  // of callback below compares the word as it was sent.
  const std::string commandType = base::ValidUtf8(words[0]);
  const auto start = std::chrono::steady_clock::now();
  metrics.total.With({commandType}).Inc();
  // Redaction comes first, so that it works on the command line as received and not on text
  // already altered for the log.
  const std::string logged = logger::SafeLogText(logger::RedactCommandLine(text));

  TransactionResult result;
  // Shared by both branches. The client gets the error text as it is, while the log gets it
  // through SafeLogText; result.error makes the server print the failure as well.
  auto fail = [&](const base::Error& error) {
    logger::WriteError(fmt::format("[{}] {}", tag, logger::SafeLogText(error.Text())));
    metrics.errors.With({commandType}).Inc();
    result.reply = ToBytes("ERROR: " + error.Text());
    result.error = error;
  };
  // The comparison is exact, so 'SET' goes to the interpreter.
  if (words[0] == "set") {
    logger::WriteWithoutEcho(fmt::format("[TRANSACTION] {} ({})", logged, tag));
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    auto reply = Call<std::string>(setFunc, rest);
    if (!reply) {
      fail(reply.error());
    } else {
      logger::WriteWithoutEcho(fmt::format("[{}] {}", tag, logger::SafeLogText(*reply)));
      result.reply = ToBytes(*reply);
    }
  } else {
    logger::WriteInfo(fmt::format("[TRANSACTION] {} ({})", logged, tag));
    auto lines = Call<std::vector<std::string>>(InputCommand, words);
    if (!lines) {
      fail(lines.error());
    } else {
      // The lines a and b become 'a\nb'; an empty list gives an empty reply, which is still sent.
      const std::string joined = fmt::format("{}", fmt::join(*lines, "\n"));
      logger::WriteInfo(fmt::format("[{}] {}", tag, logger::SafeLogText(joined)));
      result.reply = ToBytes(joined);
    }
  }
  // Measured for successes and failures alike, including the logging around the callback. The unit
  // is seconds, as in the metric's name.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  metrics.duration.With({commandType}).Observe(elapsed.count());
  return result;
}

// The stem is compared in lower case, so a name whose stem is 'VORN' is refused too.
base::Status ReservedName(std::string_view pipename) {
  const std::string stem = base::ToLowerAscii(PipeStem(pipename));
  if (stem == "vorn" || stem == "rozedez") {
    return base::Fail(fmt::format("the pipe name \"{}\" is reserved: the pipe \"{}\" belongs to an attached application",
                                  pipename, stem));
  }
  return base::Ok();
}

base::Status Serve(std::string_view pipename, SetFunc setFunc, CommandFunc InputCommand) {
  // The order of these locals matters: cleanup is declared last of them and destroyed first, so
  // the waiter is joined while the context and the channel it refers to still exist.
  base::Context ctx;
  base::Channel<int> signals(1);
  // Room for one signal is enough, since the first already starts the shutdown. TrySend does not
  // wait, so a further signal that finds the channel full is dropped.
  platform::SignalHub& hub = platform::SignalHub::Instance();
  const auto token = hub.Subscribe([&signals](int signo) { signals.TrySend(signo); });
  std::jthread waiter;
  // Leaves no subscription and no waiting task behind, however this function ends: also when the
  // waiting task cannot be started, as the subscription refers to this call's channel.
  struct Cleanup {
    platform::SignalHub& hub;
    platform::SignalHub::Token token;
    base::Context& ctx;
    std::jthread& waiter;
    ~Cleanup() {
      // Unsubscribing first stops new signals from reaching the channel. The cancellation must
      // precede the join: when no signal has come, it is what ends the waiter's Receive.
      hub.Unsubscribe(token);
      ctx.Cancel();
      if (waiter.joinable()) waiter.join();
    }
  } cleanup{hub, token, ctx, waiter};
  waiter = base::StartTask("pipe-signals", [&ctx, &signals] {
    // Receive also ends when the context is cancelled, but then without a value, so the message is
    // printed only for a real signal.
    if (signals.Receive(ctx).Ok()) {
      std::fputs("\nReceived shutdown signal, stopping gracefully...\n", stdout);
      std::fflush(stdout);
      ctx.Cancel();
    }
  });

  base::Result<std::shared_ptr<WindowsNamedPipeTransactionServer>> made;
  if (auto reserved = ReservedName(pipename); !reserved) {
    made = base::Fail(reserved.error());
  } else {
    made = NewWindowsNamedPipeTransactionServer(pipename);
  }
  if (!made) {
    logger::WriteError(fmt::format("Failed to create transaction server: {}", made.error().Text()));
    ctx.Cancel();
    return base::Fail(made.error());
  }
  std::shared_ptr<WindowsNamedPipeTransactionServer> server = *made;
  // Must come before the serving task starts: HandleTransactionsWithReconnect fails at once on a
  // server without a handler.
  TransactionHandler(*server, std::move(setFunc), std::move(InputCommand));

  // The task holds its own reference to the server. An error that arrives after the server was
  // closed belongs to the shutdown and is not logged.
  std::jthread serving = base::StartTask("pipe-server", [server] {
    if (auto st = server->HandleTransactionsWithReconnect(); !st && !server->IsClosed()) {
      logger::WriteError(fmt::format("HandleTransactionsWithReconnect error: {}", st.error().Text()));
    }
  });
  logger::WriteInfo("[EXECUTE] Transaction server is ready for client connections");
  ctx.Wait();
  logger::WriteInfo("Shutdown signal received, closing transaction server");
  (void)server->Close();
  // Works only after Close: the serving loop ends once the server is marked closed and its waiting
  // accept or read is released.
  serving.join();
  ctx.Cancel();
  return base::Ok();
}

}  // namespace

void TransactionHandler(WindowsNamedPipeTransactionServer& server, SetFunc setFunc, CommandFunc InputCommand) {
  // The callbacks move into the handler and live as long as it does, beyond the return of this
  // function.
  server.SetTransactionHandler(
      [setFunc = std::move(setFunc), InputCommand = std::move(InputCommand)](const Bytes& request) {
        return HandleRequest(request, setFunc, InputCommand);
      });
}

base::Status Run(std::string_view pipename, SetFunc setFunc, CommandFunc InputCommand) {
  // By the time the catch runs, leaving Serve has already removed the subscription and joined the
  // signal task.
  try {
    return Serve(pipename, std::move(setFunc), std::move(InputCommand));
  } catch (...) {
    const std::string text = base::CurrentExceptionText();
    logger::WriteError(fmt::format("LocalMessageServer panic: {}", text));
    return base::Fail(fmt::format("LocalMessageServer panic: {}", text));
  }
}

}  // namespace vorn::pipe
