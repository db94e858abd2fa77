/*
 * Turns a script value into a plain value by recursive descent, and a pending script exception
 * into an error. ToValue builds a Converter per call; its Convert handles scalars itself and hands
 * objects to Array or Object, which call back into Convert one level deeper. The steps share a
 * running count of values and the path to the current one, which names the spot when a value is
 * refused. Getters may run script code along the way, so a failed engine call is answered through
 * PendingError, which also takes the exception off the context.
 */
#include "platform/js/to_value.hpp"

#include <fmt/format.h>
#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <jsfriendapi.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/js/errors.hpp"

namespace vorn::js {
namespace {

constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53

// Decides what a container drops: Array puts nil in its place so that later indexes hold, while
// Object leaves the field out. The root value does not pass through here, so a lone function
// reaches Convert and is refused.
bool Skipped(const JS::Value& v) {
  if (v.isUndefined() || v.isSymbol()) return true;
  return v.isObject() && JS::IsCallable(&v.toObject());
}

class Converter {
 public:
  Converter(JSContext* cx, const ToValueLimits& limits) : cx_(cx), limits_(limits) {}

  base::Result<base::Value> Convert(JS::HandleValue v, int depth) {
    // Containers count as well as their contents, so `[1, 2]` costs three.
    if (++count_ > limits_.values) return Unsupported(fmt::format("more than {} values", limits_.values));
    if (v.isUndefined() || v.isNull()) return base::Value();
    if (v.isBoolean()) return base::Value(v.toBoolean());
    if (v.isInt32()) return base::Value::Int(v.toInt32());
    if (v.isDouble()) return Number(v.toDouble());
    if (v.isString()) {
      auto text = ToUtf8(cx_, v.toString());
      if (!text) return std::unexpected(text.error());
      return base::Value(std::move(*text));
    }
    if (v.isBigInt()) return Unsupported("a BigInt");
    if (v.isSymbol()) return Unsupported("a symbol");
    if (!v.isObject()) return Unsupported("a value of an unknown kind");
    // Scalars have returned by now, so one may sit a level below the deepest container. With a
    // limit of 1, `{a: 1}` passes and `{a: {}}` fails.
    if (depth >= limits_.depth) return Unsupported(fmt::format("nesting deeper than {} levels", limits_.depth));

    JS::RootedObject obj(cx_, &v.toObject());
    if (JS::IsCallable(obj)) return Unsupported("a function");
    bool isArray = false;
    if (!JS::IsArrayObject(cx_, obj, &isArray)) return std::unexpected(PendingError(cx_));
    return isArray ? Array(obj, depth) : Object(obj, depth);
  }

 private:
  static base::Value Number(double d) {
    // The range test keeps the cast to a 64-bit integer defined. 3.0 becomes the integer 3, while
    // 0.5 and 1e300 stay floats.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= kMaxSafeInteger) {
      return base::Value::Int(static_cast<std::int64_t>(d));
    }
    return base::Value(d);
  }

  base::Result<base::Value> Array(JS::HandleObject obj, int depth) {
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx_, obj, &length)) return std::unexpected(PendingError(cx_));
    // Tested before reserve, because a script can set a huge length without storing any elements.
    // The array itself is already counted: with a limit of 10, a root array may hold 9 elements.
    // The min keeps the unsigned subtraction from wrapping.
    if (length > limits_.values - std::min(count_, limits_.values)) {
      return Unsupported(fmt::format("an array of {} elements", length));
    }
    base::ValueList items;
    items.reserve(length);
    JS::RootedValue element(cx_);
    for (uint32_t i = 0; i < length; ++i) {
      if (!JS_GetElement(cx_, obj, i, &element)) return std::unexpected(PendingError(cx_));
      if (Skipped(element)) {
        // A skipped element does not go through Convert, so it is counted here.
        ++count_;
        items.emplace_back();
        continue;
      }
      path_.push_back(fmt::format("[{}]", i));
      auto item = Convert(element, depth + 1);
      path_.pop_back();
      if (!item) return item;
      items.push_back(std::move(*item));
    }
    return base::Value::List(std::move(items));
  }

  base::Result<base::Value> Object(JS::HandleObject obj, int depth) {
    JS::RootedIdVector ids(cx_);
    if (!::js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY, &ids)) return std::unexpected(PendingError(cx_));
    base::ValueFields fields;
    JS::RootedId id(cx_);
    JS::RootedValue key(cx_);
    JS::RootedValue field(cx_);
    for (size_t i = 0; i < ids.length(); ++i) {
      id = ids[i];
      if (!JS_IdToValue(cx_, id, &key)) return std::unexpected(PendingError(cx_));
      std::string name;
      // Index-like keys arrive as integers: the key of `{7: "x"}` becomes the text "7".
      if (key.isInt32()) {
        name = std::to_string(key.toInt32());
      } else if (key.isString()) {
        auto text = ToUtf8(cx_, key.toString());
        if (!text) return std::unexpected(text.error());
        name = std::move(*text);
      } else {
        continue;  // symbols are not asked for; nothing else is a key
      }
      if (!JS_GetPropertyById(cx_, obj, id, &field)) return std::unexpected(PendingError(cx_));
      // This also drops a key that an earlier getter deleted, since it now reads as undefined.
      if (Skipped(field)) continue;
      path_.push_back(path_.empty() ? name : "." + name);
      auto value = Convert(field, depth + 1);
      path_.pop_back();
      if (!value) return value;
      fields.emplace_back(std::move(name), std::move(*value));
    }
    return base::Value::Record(std::move(fields));
  }

  std::unexpected<base::Error> Unsupported(std::string_view what) const {
    std::string where;
    // For `{a: [1, {b: 5n}]}` the parts are "a", "[1]" and ".b", which join to "a[1].b".
    for (const auto& p : path_) where += p;
    return base::Fail(base::Error(
        fmt::format("{}: {} at {}", ErrUnsupportedValue.text, what, where.empty() ? "the value itself" : where),
        ErrUnsupportedValue));
  }

  JSContext* cx_;
  const ToValueLimits& limits_;
  std::size_t count_ = 0;
  std::vector<std::string> path_;
};

}  // namespace

base::Result<std::string> ToUtf8(JSContext* cx, JSString* str) {
  // A concatenated string may be held as a tree of pieces; flattening it takes memory and can
  // fail.
  JSLinearString* linear = JS_EnsureLinearString(cx, str);
  if (!linear) return std::unexpected(PendingError(cx));
  std::string out(JS::GetDeflatedUTF8StringLength(linear), '\0');
  const size_t written = JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
  out.resize(written);
  return out;
}

base::Result<base::Value> ToValue(JSContext* cx, JS::HandleValue value, const ToValueLimits& limits) {
  Converter c(cx, limits);
  return c.Convert(value, 0);
}

base::Error PendingError(JSContext* cx) {
  if (!JS_IsExceptionPending(cx)) return base::Error("script stopped without an exception", ErrEngine);
  JS::ExceptionStack stack(cx);
  if (!JS::StealPendingExceptionStack(cx, &stack)) {
    JS_ClearPendingException(cx);
    return base::Error("script error (its exception could not be read)", ErrScript);
  }
  JS::ErrorReportBuilder builder(cx);
  // NoSideEffects keeps the report from running script code, such as a custom toString. A failure
  // here can leave a new exception pending, hence the clearing.
  if (!builder.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects) || !builder.report()) {
    JS_ClearPendingException(cx);
    return base::Error("script error (its report could not be made)", ErrScript);
  }
  const JSErrorReport* report = builder.report();
  std::string message;
  if (builder.toStringResult()) {
    message = builder.toStringResult().c_str();
  } else if (report->message()) {
    message = report->message().c_str();
  }
  JS_ClearPendingException(cx);
  const char* file = report->filename ? report->filename : "script";
  return base::Error(fmt::format("{}:{}:{}: {}", file, report->lineno, report->column + 1, message), ErrScript);
}

}  // namespace vorn::js
