#include "helper/hsms/secsdata/item.hpp"

#include <array>

#include "base/number_text.hpp"

namespace vorn::secsdata {

namespace {

constexpr std::array<std::string_view, 15> kTypeNames = {
    "L", "A", "B", "BOOLEAN", "U1", "U2", "U4", "U8", "I1", "I2", "I4", "I8", "F4", "F8", "J"};

}  // namespace

std::string_view String(SecsDataType type) {
  const auto n = static_cast<int>(type);
  if (n < 0 || n >= static_cast<int>(kTypeNames.size())) return "Unknown";
  return kTypeNames[static_cast<std::size_t>(n)];
}

ListData::~ListData() {
  // Children owned by this list alone are unlinked here, level by level, so that a deep tree ends in
  // a loop instead of one destructor call per level.
  if (Value.empty()) return;
  SecsItems pending = std::move(Value);
  while (!pending.empty()) {
    SecsItem item = std::move(pending.back());
    pending.pop_back();
    if (item.use_count() != 1 || item->GetType() != SecsDataType::L) continue;
    auto* list = const_cast<ListData*>(dynamic_cast<const ListData*>(item.get()));
    if (list == nullptr) continue;
    for (SecsItem& child : list->Value) pending.push_back(std::move(child));
    list->Value.clear();
  }
}

std::string ListData::String() const { return "L[" + base::FormatUint(Value.size()) + "]"; }

std::string ValueText(const std::string& text) { return text; }

std::string ValueText(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (bytes.empty()) return out;
  out.reserve(bytes.size() * 5 - 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(' ');
    out.push_back('0');
    out.push_back('x');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

std::string ValueText(bool value) { return value ? "true" : "false"; }
std::string ValueText(std::uint8_t value) { return base::FormatUint(value); }
std::string ValueText(std::uint16_t value) { return base::FormatUint(value); }
std::string ValueText(std::uint32_t value) { return base::FormatUint(value); }
std::string ValueText(std::uint64_t value) { return base::FormatUint(value); }
std::string ValueText(std::int8_t value) { return base::FormatInt(value); }
std::string ValueText(std::int16_t value) { return base::FormatInt(value); }
std::string ValueText(std::int32_t value) { return base::FormatInt(value); }
std::string ValueText(std::int64_t value) { return base::FormatInt(value); }
std::string ValueText(float value) { return base::FormatFloat32(value); }
std::string ValueText(double value) { return base::FormatFloat(value); }

}  // namespace vorn::secsdata
