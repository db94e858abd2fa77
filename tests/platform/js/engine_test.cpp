/*
 * Runs scripts through the engine and checks what comes back: a converted Value, or an error with
 * an identity and a text. Most tests keep one engine for several runs, so a plain script after a
 * failure, a deadline, an interrupt or a memory limit shows that it can still be used. A global
 * property defined through Call is visible to a later Run. Separate engines also run at the same
 * time, each on its own thread.
 */
#include "platform/js/engine.hpp"

#include <gtest/gtest.h>
#include <js/PropertyAndElement.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/js/to_value.hpp"

namespace vorn::js {
namespace {

using base::Value;
using namespace std::chrono_literals;

// ASSERT macros need a function that returns void, so a failure is recorded here with EXPECT and
// handed on as null; callers must check for that before they use the engine.
std::unique_ptr<Engine> MakeEngine(const EngineOptions& options = {}) {
  auto engine = Engine::Create(options);
  EXPECT_TRUE(engine) << engine.error().Text();
  return engine ? std::move(*engine) : nullptr;
}

TEST(JsEngine, CompletionValueForms) {
  struct Case {
    const char* script;
    Value expected;
  };
  // Whole numbers such as 2 ** 53 become Int, while 2 ** 54 stays a double. A lone surrogate
  // becomes the three bytes of U+FFFD. In a list, undefined, holes and functions turn into empty
  // values so that later elements keep their index; in an object such properties are left out, as
  // are inherited, non-enumerable and symbol-keyed ones.
  const Case cases[] = {
      {"", Value()},
      {"1 + 2", Value::Int(3)},
      {"1.5", Value(1.5)},
      {"-0", Value::Int(0)},
      {"2 ** 53", Value::Int(9007199254740992)},
      {"2 ** 54", Value(18014398509481984.0)},
      {"'h\\u00e9llo'", Value("h\xC3\xA9llo")},
      {"'a\\u0000b'", Value(std::string("a\0b", 3))},
      {"'\\ud800'", Value("\xEF\xBF\xBD")},
      {"true", Value(true)},
      {"null", Value()},
      {"undefined", Value()},
      {"[1, 'a', null, undefined, , function () {}]",
       Value::List({Value::Int(1), Value("a"), Value(), Value(), Value(), Value()})},
      {"({ b: 1, a: { c: [true] }, u: undefined, f() {}, [Symbol('s')]: 1 })",
       Value::Record({{"b", Value::Int(1)}, {"a", Value::Record({{"c", Value::List({Value(true)})}})}})},
      {"({ 1: 'y', 0: 'x' })", Value::Record({{"0", Value("x")}, {"1", Value("y")}})},
      {"const c = { listen: { port: 6001 } }; c;",
       Value::Record({{"listen", Value::Record({{"port", Value::Int(6001)}})}})},
      {"Object.create({ inherited: 1 }, { own: { value: 2, enumerable: true }, hidden: { value: 3 } })",
       Value::Record({{"own", Value::Int(2)}})},
      {"JSON.stringify({ a: [1] })", Value("{\"a\":[1]}")},
      {"typeof print + typeof console + typeof load + typeof os + typeof require",
       Value("undefinedundefinedundefinedundefinedundefined")},
  };
  auto engine = MakeEngine();
  ASSERT_TRUE(engine);
  for (const auto& c : cases) {
    auto v = engine->Run(c.script);
    ASSERT_TRUE(v) << c.script << ": " << v.error().Text();
    EXPECT_EQ(*v, c.expected) << c.script << " gave " << base::ToText(*v);
  }
}

TEST(JsEngine, ScriptErrorsNameThePlace) {
  struct Case {
    const char* script;
    const base::ErrorIdentity* identity;
    std::vector<std::string> parts;
  };
  // The getter, BigInt and cycle scripts run to their end and fail only when the result is turned
  // into a Value. The path in the message leads to the culprit: a[1].b is property b of the second
  // element of a. A cycle has no end of its own, so the depth limit stops it.
  const Case cases[] = {
      {"const c = { listen: ", &ErrScript, {"conf.js:1:", "SyntaxError"}},
      {"\nthrow new Error('boom')", &ErrScript, {"conf.js:2:", "Error: boom"}},
      {"throw 'plain'", &ErrScript, {"conf.js:1:", "plain"}},
      {"function f() { return f() + 1; } f()", &ErrScript, {"too much recursion"}},
      {"({ get x() { throw new TypeError('in getter') } })", &ErrScript, {"TypeError: in getter"}},
      {"10n", &ErrUnsupportedValue, {"BigInt", "the value itself"}},
      {"({ a: [0, { b: 1n }] })", &ErrUnsupportedValue, {"BigInt", "a[1].b"}},
      {"(function () {})", &ErrUnsupportedValue, {"function"}},
      {"const a = {}; a.self = a; a", &ErrUnsupportedValue, {"nesting deeper than 64 levels"}},
      {"new Array(2e6).fill(0)", &ErrUnsupportedValue, {"2000000 elements"}},
  };
  auto engine = MakeEngine();
  ASSERT_TRUE(engine);
  for (const auto& c : cases) {
    auto v = engine->Run(c.script, {.filename = "conf.js"});
    ASSERT_FALSE(v) << c.script;
    EXPECT_TRUE(v.error().Is(*c.identity)) << c.script << ": " << v.error().Text();
    for (const auto& part : c.parts) {
      EXPECT_NE(v.error().Text().find(part), std::string::npos) << c.script << ": " << v.error().Text();
    }
  }
  // The engine stays usable after every failure.
  auto v = engine->Run("40 + 2");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, Value::Int(42));
}

TEST(JsEngine, DeadlineStopsEndlessScriptsAndGetters) {
  auto engine = MakeEngine();
  ASSERT_TRUE(engine);
  // The second script loops only when its result is read, so the deadline has to cover the
  // conversion too. The third would enter another endless loop if the stop could be caught or let
  // finally run.
  for (const char* script : {"for (;;) {}", "({ get x() { for (;;) {} } })",
                             "try { for (;;) {} } catch (e) {} finally { for (;;) {} }"}) {
    auto v = engine->Run(script, {.filename = "loop.js", .timeout = 100ms});
    ASSERT_FALSE(v) << script;
    EXPECT_TRUE(v.error().Is(ErrDeadline)) << v.error().Text();
    EXPECT_EQ(v.error().Text(), "loop.js: script deadline exceeded (100 ms)");
  }
  auto v = engine->Run("'still here'");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, Value("still here"));
}

TEST(JsEngine, InterruptFromAnotherThread) {
  auto engine = MakeEngine();
  ASSERT_TRUE(engine);
  engine->Interrupt();  // idle: no effect on the next run
  std::jthread stopper([&] {
    // The pause gives Run time to start, as an interrupt sent to an idle engine does nothing.
    std::this_thread::sleep_for(100ms);
    engine->Interrupt();
  });
  auto v = engine->Run("let n = 0; for (;;) { n++; }", {.filename = "spin.js"});
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().Is(ErrInterrupted)) << v.error().Text();
  stopper.join();
  auto after = engine->Run("1");
  ASSERT_TRUE(after) << after.error().Text();
}

TEST(JsEngine, MemoryGrowthIsBounded) {
  // 64 MiB is 67,108,864 bytes. Each array in the script holds 100,000 numbers of 8 bytes, so 84
  // of them are already past it.
  auto engine = MakeEngine({.memoryBytes = 64u << 20});
  ASSERT_TRUE(engine);
  // Array storage lies outside the garbage-collected heap.
  auto v = engine->Run("const a = []; for (;;) a.push(new Array(1e5).fill(1.5));",
                       {.filename = "grow.js", .timeout = 60s});
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().Is(ErrMemoryLimit) || v.error().Text().find("out of memory") != std::string::npos)
      << v.error().Text();
  auto after = engine->Run("[1, 2].length");
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(*after, Value::Int(2));
}

TEST(JsEngine, HostCallsRunOnTheEngineThread) {
  auto engine = MakeEngine();
  ASSERT_TRUE(engine);
  auto s = engine->Call([](const Scope& scope) -> base::Status {
    // Rooted because defining a property can allocate and so start a collection, which must know
    // of this pointer.
    JS::RootedObject global(scope.cx, scope.global);
    if (!JS_DefineProperty(scope.cx, global, "answer", 42, JSPROP_ENUMERATE)) return base::Fail("define failed");
    return base::Ok();
  });
  ASSERT_TRUE(s) << s.error().Text();
  auto v = engine->Run("answer + 1");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, Value::Int(43));
}

TEST(JsEngine, EnginesRunSideBySide) {
  std::vector<std::jthread> threads;
  std::vector<Value> results(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &results] {
      auto engine = Engine::Create();
      if (!engine) return;
      // The sum of 0 to 999 is 499500, and adding i tells the results of the four engines apart.
      auto v = (*engine)->Run("let s = 0; for (let k = 0; k < 1000; k++) s += k; s + " + std::to_string(i));
      if (v) results[i] = *v;
    });
  }
  // Destroying a jthread joins it, so the results are complete before they are read. An engine
  // that failed leaves an empty Value, which fails the comparison.
  threads.clear();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i], Value::Int(499500 + i));
}

}  // namespace
}  // namespace vorn::js
