#pragma once
// A StreamQuery server for tests. Each SendStream request is answered by the first rule of a table
// that matches it (by key, by whole message or by message prefix); a rule can answer a fixed text,
// echo the message, answer an empty message, never answer, end the stream without an answer, end it
// with an error status or answer something that no receiver decodes (a text that is not UTF-8, which
// the framework sends as it is). Heartbeats on BeatStream are answered, ignored, or ended after a
// number of beats (each answered first as often as asked, or undecodably before a success). Everything received is kept in memory and, when a log file is given, appended to it as one
// JSON line per request.

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/server.h>

#include "base/error.hpp"
#include "query/query.grpc.pb.h"

namespace vorn::fakequery {

enum class Action { kAnswer, kEcho, kEmpty, kNever, kClose, kError, kUndecodable };
enum class BeatMode { kAnswer, kSilent, kEnd, kError, kUndecodable };

struct Rule {
  std::optional<std::string> key;      // request key equals
  std::optional<std::string> message;  // request message equals
  std::optional<std::string> prefix;   // request message starts with
  Action action = Action::kAnswer;
  std::string reply = "ok";             // answer text of kAnswer
  std::optional<std::string> replyKey;  // answer key; the request's key when unset
  int code = 14;                        // status code of kError (UNAVAILABLE)
  std::string error = "fake failure";   // status message of kError

  bool Matches(const query::StreamRequest& request) const;
};

struct Options {
  std::vector<Rule> rules;
  Rule fallback;  // used when no rule matches (its match fields are ignored)
  BeatMode beat = BeatMode::kAnswer;
  int beatsBeforeEnd = 1;  // kEnd, kError, kUndecodable: beats received before the stream ends
  int answersPerBeat = 0;  // kEnd, kError: responses written for each beat, before the stream ends
  std::string logPath;     // empty: no log file
};

// Reads a rule table: a JSON array of objects with the optional members "key", "message", "prefix",
// "action" ("answer", "echo", "empty", "never", "close", "error", "undecodable"), "reply", "reply_key", "code",
// "error".
base::Result<std::vector<Rule>> ParseRules(const std::string& json);
base::Result<Action> ParseAction(const std::string& name);
base::Result<BeatMode> ParseBeatMode(const std::string& name);

struct Received {
  std::string rpc;  // "SendStream" or "BeatStream"
  std::string key;
  std::string message;
  std::string peer;  // the client's address: one per connection
};

class FakeQueryServer {
 public:
  explicit FakeQueryServer(Options options);
  ~FakeQueryServer();
  FakeQueryServer(const FakeQueryServer&) = delete;
  FakeQueryServer& operator=(const FakeQueryServer&) = delete;

  // Listens on host:port (port 0 picks a free one) and returns the port. The port is never shared
  // with another server.
  base::Result<int> Start(const std::string& host, int port);
  // Ends every call and stops the server.
  void Shutdown();
  void Wait();

  std::vector<Received> received() const;

 private:
  class Service;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace vorn::fakequery
