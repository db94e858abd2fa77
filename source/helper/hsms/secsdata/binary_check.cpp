/*
 * Walks an item tree depth first and stops at the first item that fails, and separately filters a
 * run of bytes into a cleaned copy. The two share only the test for a leading EF BB BF; checking
 * never changes the data.
 */
#include "helper/hsms/secsdata/binary_check.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/number_text.hpp"

namespace vorn::secsdata {

namespace {

bool StartsWithBom(std::span<const std::uint8_t> data) {
  return data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
}

// The check of one item that is not a list.
base::Status CheckItem(const SecsItem& item) {
  if (!item) return base::Fail("data is nil");
  const BinaryData* binary = As<BinaryData>(item);
  if (binary == nullptr) return base::Ok();
  if (StartsWithBom(binary->Value)) return base::Fail("binary data contains UTF-8 BOM");
  const auto zeros = static_cast<std::size_t>(std::count(binary->Value.begin(), binary->Value.end(), 0));
  // The half is an integer division: of 5 bytes 2 zeros pass and 3 fail, a lone zero byte fails (1
  // > 0), and an empty item passes (0 > 0 is false).
  if (zeros > binary->Value.size() / 2) return base::Fail("binary data contains too many null bytes");
  return base::Ok();
}

}  // namespace

base::Status ValidateSECS2Data(const SecsItem& item) {
  // Open lists with the index of their next child; the tree is walked without recursion.
  struct Open {
    const SecsItems* children;
    std::size_t next;
  };
  std::vector<Open> open;
  const SecsItem* current = &item;
  for (;;) {
    if (const ListData* list = As<ListData>(*current)) {
      open.push_back({&list->Value, 0});
    } else if (auto status = CheckItem(*current); !status) {
      base::Error failure = std::move(status.error());
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        // next was advanced when the child was taken, so next - 1 is its index; going from the
        // innermost list outwards puts the root's index first in the text.
        failure = failure.Wrap("list item " + base::FormatUint(it->next - 1));
      }
      return base::Fail(std::move(failure));
    }
    // Drops finished lists, empty ones included, until one still has a child; an empty stack means
    // the whole tree passed.
    for (;;) {
      if (open.empty()) return base::Ok();
      Open& top = open.back();
      if (top.next < top.children->size()) {
        current = &(*top.children)[top.next++];
        break;
      }
      open.pop_back();
    }
  }
}

Bytes SanitizeBinaryData(std::span<const std::uint8_t> data) {
  if (StartsWithBom(data)) data = data.subspan(3);
  Bytes out;
  out.reserve(data.size());
  for (const std::uint8_t b : data) {
    if (b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D) out.push_back(b);
  }
  return out;
}

}  // namespace vorn::secsdata
