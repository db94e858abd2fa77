#pragma once
// Reading script values into plain values, for hosts that work on the engine's thread (inside
// Engine::Call). Includes the engine's own headers; include it only from .cpp files.
//
// The forms: undefined and null give nil; booleans; numbers: whole numbers within +-2^53 (and -0)
// give a 64-bit integer, every other number a 64-bit float; strings give UTF-8 text (a lone
// surrogate as U+FFFD); arrays give lists (holes, undefined, functions and symbols as nil); every
// other object gives a record of its own enumerable string-keyed properties in property order,
// leaving out properties that hold undefined, a function or a symbol. BigInts, and a function or
// symbol as the value itself, are ErrUnsupportedValue. Nesting deeper than `depth` levels or more
// than `values` values in all are ErrUnsupportedValue too (cycles end there).

#include <jsapi.h>

#include <cstddef>

#include "base/error.hpp"
#include "base/value.hpp"

namespace vorn::js {

struct ToValueLimits {
  int depth = 64;
  std::size_t values = 1'000'000;
};

// Reading properties may run script code (getters, proxies): a failure there comes back as the
// error of the exception it left pending (see PendingError).
base::Result<base::Value> ToValue(JSContext* cx, JS::HandleValue value, const ToValueLimits& limits = {});

// Takes the exception pending on the context and describes it as ErrScript
// "<file>:<line>:<column>: <message>"; with none pending (an uncatchable stop), ErrEngine.
base::Error PendingError(JSContext* cx);

// The UTF-8 text of a string.
base::Result<std::string> ToUtf8(JSContext* cx, JSString* str);

}  // namespace vorn::js
