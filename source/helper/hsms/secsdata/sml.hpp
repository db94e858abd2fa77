#pragma once
// SML text of item trees: one angle-bracketed element per item, "<>" for no item.
//
// Elements: lists "<L>" (empty) or "<L [n] children>"; A "<A>", <A "x"> (one byte),
// <A [n] "text">, and for a text with a byte outside 0x20..0x7E the mixed form
// <A [n] "AB" 0x0D 0x0A> (a UTF-8 sequence shows the low byte of its code point, an invalid byte 0xFD);
// B "<B>", "<B 0x01>", "<B [n] 0x01 0xAB>"; J like A without the mixed form; "<BOOLEAN 1>";
// "<U4 5>", "<I1 -5>"; floats in the shortest general form ("<F8 1e+06>"). Texts are not escaped.
//
// The compact form keeps everything on one line. The indented form puts a list's children on lines
// of their own, two blanks deeper per level, and the closing ">" on a line at the list's own
// indentation; a list whose only child is not a list stays on one line. Nesting depth is not limited
// by the call stack.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::secsdata {

std::string ConvertToSMLStringCompact(const SecsItem& item);
std::string ConvertToSMLString(const SecsItem& item);

// Item JSON text (see item_json.hpp) to SML; an empty text or exactly "null" gives "<>". Errors:
// "failed to parse JSON: <cause>".
base::Result<std::string> ConvertJSONToSMLString(std::string_view json);
base::Result<std::string> ConvertJSONToSMLStringCompact(std::string_view json);

}  // namespace vorn::secsdata
