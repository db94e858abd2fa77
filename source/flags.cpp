/*
 * Collects "--name value" pairs; a flag takes the next word whatever it is, so "--a --b c" stores
 * just "--a" with value "--b".
 */
#include "flags.hpp"

namespace vorn {

Flags Flags::Parse(const std::vector<std::string>& words) {
  Flags flags;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() < 2 || w[0] != '-' || w[1] != '-') continue;
    std::string value;
    if (i + 1 < words.size()) value = words[++i];
    flags.table_.insert_or_assign(w, std::move(value));
  }
  return flags;
}

// A missing flag and one without a value both give empty text; the view lasts as long as the table
// entry.
std::string_view Flags::Value(std::string_view flag) const {
  auto it = table_.find(flag);
  return it == table_.end() ? std::string_view{} : std::string_view{it->second};
}

}  // namespace vorn
