// Fuzz target of the SECS-II decoder: any input either decodes into a tree whose every item gives its
// text, or fails with an error text; nothing else may happen (no crash, leak or undefined behaviour).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "helper/hsms/secsdata/decoder.hpp"

namespace {

using vorn::secsdata::ListData;
using vorn::secsdata::SecsItem;

std::size_t Visit(const SecsItem& root) {
  std::size_t total = 0;
  std::vector<const SecsItem*> pending = {&root};
  while (!pending.empty()) {
    const SecsItem* item = pending.back();
    pending.pop_back();
    if (!*item) std::abort();  // a decoded tree never holds an absent item
    total += (*item)->String().size();
    if (const ListData* list = vorn::secsdata::As<ListData>(*item)) {
      for (const SecsItem& child : list->Value) pending.push_back(&child);
    }
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = vorn::secsdata::ParseFromSECS2(std::span<const std::uint8_t>(data, size));
  if (result) {
    volatile std::size_t sink = Visit(*result);
    (void)sink;
  } else if (result.error().Text().empty()) {
    std::abort();  // every failure has a text
  }
  return 0;
}
