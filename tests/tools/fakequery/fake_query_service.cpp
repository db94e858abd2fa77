/*
 * Plays a scripted StreamQuery peer: names and JSON become options, the nested service acts on
 * them for each request, and the outer class runs that service in a gRPC server. Both stream
 * handlers read one message, record it and only then act on it, so a test that has seen an answer
 * also finds the request recorded. Handlers of different calls may run at once: they read the
 * options without a lock, as nothing changes these after construction, while the received list and
 * the log file share one mutex.
 */
#include "fake_query_service.hpp"

#include <chrono>
#include <thread>

#include <grpcpp/server_builder.h>
#include <grpcpp/security/server_credentials.h>
#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"

namespace vorn::fakequery {

// Unset conditions are skipped and the set ones must all hold, so a rule with none matches every
// request. With key "a" and prefix "SEL", the message "SELECT 1" matches under key "a" but not
// under key "b".
bool Rule::Matches(const query::StreamRequest& request) const {
  if (key && request.key() != *key) return false;
  if (message && request.message() != *message) return false;
  if (prefix && !request.message().starts_with(*prefix)) return false;
  return true;
}

base::Result<Action> ParseAction(const std::string& name) {
  if (name == "answer") return Action::kAnswer;
  if (name == "echo") return Action::kEcho;
  if (name == "empty") return Action::kEmpty;
  if (name == "never") return Action::kNever;
  if (name == "close") return Action::kClose;
  if (name == "error") return Action::kError;
  if (name == "undecodable") return Action::kUndecodable;
  return base::Fail("unknown action: " + name);
}

base::Result<BeatMode> ParseBeatMode(const std::string& name) {
  if (name == "answer") return BeatMode::kAnswer;
  if (name == "silent") return BeatMode::kSilent;
  if (name == "end") return BeatMode::kEnd;
  if (name == "error") return BeatMode::kError;
  if (name == "undecodable") return BeatMode::kUndecodable;
  return base::Fail("unknown beat mode: " + name);
}

base::Result<std::vector<Rule>> ParseRules(const std::string& json) {
  // The false argument turns parse exceptions off: malformed text gives a discarded value, which
  // the next line turns into an ordinary failure.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return base::Fail("rules: a JSON array of objects expected");
  std::vector<Rule> rules;
  for (const auto& item : doc) {
    if (!item.is_object()) return base::Fail("rules: a JSON array of objects expected");
    Rule rule;
    // A member that is absent or not a string reads as unset, so "reply": 5 keeps the default "ok"
    // rather than failing the table.
    auto text = [&](const char* name) -> std::optional<std::string> {
      if (auto it = item.find(name); it != item.end() && it->is_string()) return it->get<std::string>();
      return std::nullopt;
    };
    rule.key = text("key");
    rule.message = text("message");
    rule.prefix = text("prefix");
    if (auto action = text("action")) {
      auto parsed = ParseAction(*action);
      if (!parsed) return base::Fail(parsed.error());
      rule.action = *parsed;
    }
    if (auto reply = text("reply")) rule.reply = *reply;
    rule.replyKey = text("reply_key");
    if (auto error = text("error")) rule.error = *error;
    if (auto it = item.find("code"); it != item.end() && it->is_number_integer()) rule.code = it->get<int>();
    // Table order is kept because RuleFor takes the first match; specific rules belong before
    // general ones.
    rules.push_back(std::move(rule));
  }
  return rules;
}

// A text field that is not UTF-8: sent as it is, refused by every receiver that decodes it.
constexpr const char* kNotUtf8 = "\xff";

class FakeQueryServer::Service final : public query::StreamQuery::Service {
 public:
  explicit Service(Options options) : options_(std::move(options)) {
    // Append mode keeps the lines of earlier runs. If the file cannot be opened, log_ stays null
    // and Record keeps requests in memory only.
    if (!options_.logPath.empty()) log_ = std::fopen(options_.logPath.c_str(), "a");
  }
  ~Service() override {
    if (log_ != nullptr) std::fclose(log_);
  }

  grpc::Status SendStream(grpc::ServerContext* context,
                          grpc::ServerReaderWriter<query::StreamResponse, query::StreamRequest>* stream) override {
    query::StreamRequest request;
    while (stream->Read(&request)) {
      Record("SendStream", request.key(), request.message(), context->peer());
      const Rule& rule = RuleFor(request);
      query::StreamResponse response;
      switch (rule.action) {
        case Action::kAnswer:
          response.set_key(rule.replyKey.value_or(request.key()));
          response.set_message(rule.reply);
          stream->Write(response);
          break;
        case Action::kEcho:
          response.set_key(rule.replyKey.value_or(request.key()));
          response.set_message(request.message());
          stream->Write(response);
          break;
        // The response goes out with neither key nor message; even a reply key set in the rule is
        // not used.
        case Action::kEmpty:
          stream->Write(response);
          break;
        // The stream stays open and reading goes on, so a later request on it can still be
        // answered by another rule.
        case Action::kNever:
          break;
        case Action::kClose:
          return grpc::Status::OK;
        case Action::kError:
          return grpc::Status(static_cast<grpc::StatusCode>(rule.code), rule.error);
        case Action::kUndecodable:
          response.set_message(kNotUtf8);
          stream->Write(response);
          break;
      }
    }
    // A client that half-closes while waiting for an answer that never comes waits until it gives up.
    if (RuleFor(request).action == Action::kNever) WaitForCancel(context);
    return grpc::Status::OK;
  }

  grpc::Status BeatStream(grpc::ServerContext* context,
                          grpc::ServerReaderWriter<query::StreamBeatResponse, query::StreamBeatRequest>* stream) override {
    query::StreamBeatRequest beat;
    // Counted per stream: a client that reconnects starts again from zero.
    int count = 0;
    while (stream->Read(&beat)) {
      Record("BeatStream", beat.key(), beat.message(), context->peer());
      ++count;
      switch (options_.beat) {
        case BeatMode::kAnswer:
          Answer(*stream, beat, 1);
          break;
        case BeatMode::kUndecodable: {
          query::StreamBeatResponse response;
          response.add_message(kNotUtf8);
          stream->Write(response);
          if (count >= options_.beatsBeforeEnd) return grpc::Status::OK;
          break;
        }
        case BeatMode::kSilent:
          break;
        case BeatMode::kEnd:
          // With beatsBeforeEnd 2 and answersPerBeat 1, the first beat gets one answer and the
          // stream goes on; the second gets one answer and then the stream ends. With
          // answersPerBeat 0 the beats are only counted.
          Answer(*stream, beat, options_.answersPerBeat);
          if (count >= options_.beatsBeforeEnd) return grpc::Status::OK;
          break;
        case BeatMode::kError:
          Answer(*stream, beat, options_.answersPerBeat);
          if (count >= options_.beatsBeforeEnd) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "heartbeat refused");
          break;
      }
    }
    if (options_.beat == BeatMode::kSilent) WaitForCancel(context);
    return grpc::Status::OK;
  }

  // Returns a copy made under the lock, so the caller can inspect it while handlers keep
  // appending.
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  const Rule& RuleFor(const query::StreamRequest& request) const {
    for (const auto& rule : options_.rules) {
      if (rule.Matches(request)) return rule;
    }
    return options_.fallback;
  }

  static void Answer(grpc::ServerReaderWriter<query::StreamBeatResponse, query::StreamBeatRequest>& stream,
                     const query::StreamBeatRequest& beat, int times) {
    query::StreamBeatResponse response;
    response.set_key(beat.key());
    response.add_message(beat.message());
    for (int i = 0; i < times; ++i) stream.Write(response);
  }

  // Holds the handler until the client cancels, its deadline passes or the server's shutdown
  // cancels the call.
  static void WaitForCancel(grpc::ServerContext* context) {
    while (!context->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // One lock covers both the list and the file, so log lines stay whole and in the order of the
  // list. The peer is kept in memory only.
  void Record(const char* rpc, const std::string& key, const std::string& message, std::string peer) {
    std::lock_guard lock(mutex_);
    received_.push_back(Received{rpc, key, message, std::move(peer)});
    if (log_ == nullptr) return;
    base::JsonWriter w;
    w.BeginObject().Key("rpc").String(rpc).Key("key").String(key).Key("message").String(message).EndObject();
    if (auto line = w.Finish()) {
      line->push_back('\n');
      std::fwrite(line->data(), 1, line->size(), log_);
      // Flushed per request so that another process can read the line while the server is still
      // running.
      std::fflush(log_);
    }
  }

  Options options_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::FILE* log_ = nullptr;
};

FakeQueryServer::FakeQueryServer(Options options) : service_(std::make_unique<Service>(std::move(options))) {}

FakeQueryServer::~FakeQueryServer() { Shutdown(); }

base::Result<int> FakeQueryServer::Start(const std::string& host, int port) {
  int selected = 0;
  grpc::ServerBuilder builder;
  // Without this, gRPC may let a second server bind the same port where the system supports it,
  // and requests could reach the wrong one.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort(host + ":" + std::to_string(port), grpc::InsecureServerCredentials(), &selected);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  // The selected port stays 0 when binding fails, so it is tested along with the server pointer.
  if (!server_ || selected == 0) {
    server_.reset();
    return base::Fail("cannot listen on " + host + ":" + std::to_string(port));
  }
  return selected;
}

void FakeQueryServer::Shutdown() {
  if (server_) {
    // Calls get 500 ms to finish and are then cancelled; that is what releases handlers blocked in
    // a read or in WaitForCancel. The pointer is cleared at the end, so the destructor's call
    // after an explicit one does nothing.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
    server_->Wait();
    server_.reset();
  }
}

void FakeQueryServer::Wait() {
  if (server_) server_->Wait();
}

// Still usable after Shutdown, since the record belongs to the service and not to the gRPC server.
std::vector<Received> FakeQueryServer::received() const { return service_->received(); }

}  // namespace vorn::fakequery
