#pragma once
// Text forms of numbers: the shortest general form ("%v" of a float), the JSON number text, integer
// texts and single printf-style float verbs. Digits come from std::to_chars, so every form is exact
// and round-trips; NaN and the infinities have fixed texts ("NaN", "+Inf", "-Inf").

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::base {

// Shortest digits that read back to the same 64-bit value; exponent form when the decimal exponent
// is below -4 or at least 6, with at least two exponent digits: "1e+06", "1e-05", "100000", "0.1".
std::string FormatFloat(double v);
// The same at 32-bit precision (0.1f gives "0.1").
std::string FormatFloat32(float v);

// The JSON number text: fixed notation for 1e-6 <= |v| < 1e21, exponent form otherwise ("1e-7",
// "1e+21"). bits = 32 rounds to float first and uses float precision. NaN and the infinities are
// errors "json: unsupported value: NaN" ("+Inf", "-Inf").
Result<std::string> FormatJsonFloat(double v, int bits = 64);
// The error text of FormatJsonFloat for a value without a JSON form.
std::string JsonUnsupportedValueText(double v);

std::string FormatInt(int64_t v);
std::string FormatUint(uint64_t v);

// One printf verb with its flags, width and precision ("%f", "%.4f", "%e", "%g", "%+.1f",
// "%08.3f", "%-8.2f", "%10.4e", "%v") applied to a float. `verb` holds exactly one verb.
std::string FormatFloatVerb(std::string_view verb, double v);
// The same for a 32-bit float: "%v" and "%g" without precision use the shortest digits at float
// precision (33.333332), the other verbs the exact value.
std::string FormatFloat32Verb(std::string_view verb, float v);

// A printf-style format with one float argument: the first verb formats `v`, the text around the
// verbs is copied and "%%" gives "%". A format without verbs comes back unchanged. Verbs that do not
// suit a float give "%!d(float64=3)", verbs without an argument "%!v(MISSING)".
std::string FormatPrintfFloat(std::string_view format, double v);

}  // namespace vorn::base
