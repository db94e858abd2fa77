// Fuzz target of the item JSON reader and the text inference: any input either reads into an item
// or fails with "failed to parse JSON: ..."; an item read is written as JSON (unless a float has no
// JSON form), and once the reader has rounded large integers, reading that JSON again writes the
// same text; every item gives its SML texts, its plain value and its bytes. Nothing else may happen
// (no crash, leak or undefined behaviour).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "helper/hsms/secsdata/binary_check.hpp"
#include "helper/hsms/secsdata/convert.hpp"
#include "helper/hsms/secsdata/decoder.hpp"
#include "helper/hsms/secsdata/from_string.hpp"
#include "helper/hsms/secsdata/item_json.hpp"
#include "helper/hsms/secsdata/sml.hpp"

namespace {

using namespace vorn::secsdata;

void Use(const SecsItem& item) {
  if (!item) std::abort();  // reading never gives an absent item
  volatile std::size_t sink = ConvertToSMLStringCompact(item).size() + ConvertToSMLString(item).size();
  (void)sink;
  (void)ValidateSECS2Data(item);
  auto bytes = ConvertToSECS2(item);
  if (!bytes) {
    if (bytes.error().Text().empty()) std::abort();
    return;
  }
  auto decoded = ParseFromSECS2(*bytes);
  if (!decoded && decoded.error().Text().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto item = ConvertFromJSONString(text);
  if (!item) {
    if (item.error().Text().rfind("failed to parse JSON: ", 0) != 0) std::abort();
  } else {
    Use(*item);
    auto json = ConvertToJSONString(*item);
    if (json) {
      // The reader keeps every number as a double, so a U8 or I8 value beyond 2^53 comes back rounded
      // (a U8 of 18446744073709459381 is read again as 18446744073709459456, one of 2^64 - 5 as 0,
      // being past the range). After that one rounding the written text is a fixed point: reading
      // it and writing again gives the same text.
      auto again = ConvertFromJSONString(*json);
      if (!again) std::abort();
      auto rewritten = ConvertToJSONString(*again);
      if (!rewritten) std::abort();
      auto third = ConvertFromJSONString(*rewritten);
      if (!third) std::abort();
      auto stable = ConvertToJSONString(*third);
      if (!stable || *stable != *rewritten) std::abort();
    } else if (json.error().Text().rfind("json: unsupported value: ", 0) != 0) {
      std::abort();
    }
  }
  Use(ConvertFromString(text));
  return 0;
}
