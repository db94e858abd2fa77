#pragma once
// An ECMAScript engine: one context of its own on a thread of its own. Calls are posted to that
// thread and wait for their result, so an Engine may be used from any thread (one call at a time
// runs; others wait their turn).
//
//   auto engine = js::Engine::Create();
//   auto value = (*engine)->Run("({ port: 6001 })", {.filename = "conf.js", .timeout = 10s});
//
// The global object holds only the language's standard objects; hosts add their own functions
// through Call. A script that runs past its time-out, is interrupted, or grows the process's memory
// beyond the limit is stopped; the engine stays usable afterwards.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/value.hpp"
#include "platform/js/errors.hpp"

struct JSContext;
class JSObject;

namespace vorn::js {

struct EngineOptions {
  // Limit of the garbage-collected heap (objects, strings); allocation beyond it fails in the script.
  std::uint32_t heapBytes = 256u << 20;
  // Limit of the growth of the process's resident memory while one script runs; this covers what the
  // heap limit does not (array and string storage). Checked every few milliseconds. 0: no limit.
  std::uint64_t memoryBytes = 512u << 20;
};

struct RunOptions {
  // The name errors give as the script's place.
  std::string filename = "script";
  // The script is stopped with ErrDeadline when it runs longer; 0 means no time-out.
  std::chrono::milliseconds timeout{0};
};

// What a host call sees: the engine's context and its global object (valid during the call only).
struct Scope {
  JSContext* cx;
  JSObject* global;
};

class Engine {
 public:
  // Starts the thread and makes the context and its global. ErrEngine when that fails.
  static base::Result<std::unique_ptr<Engine>> Create(const EngineOptions& options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Compiles and runs `source` as a classic script and returns its completion value as a plain value
  // (see ToValue in platform/js/to_value.hpp). Errors: ErrScript (thrown or syntax error, with
  // "<file>:<line>:<column>: <message>"), ErrDeadline, ErrInterrupted, ErrMemoryLimit,
  // ErrUnsupportedValue.
  base::Result<base::Value> Run(std::string_view source, const RunOptions& options = {});

  // Stops the script that runs now (from any thread); no effect while none runs.
  void Interrupt();

  // Runs fn on the engine's thread (for hosts that define functions on the global). fn must not call
  // back into this Engine.
  base::Status Call(const std::function<base::Status(const Scope&)>& fn);

 private:
  struct State;
  explicit Engine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vorn::js
