#pragma once
// The flag table of one command line. Every word of at least two characters that begins with "--"
// is a flag (the command word included); the word after it is its value and is not examined as a
// flag itself. A flag that is the last word has the empty value; a flag given twice keeps the later
// value. Flag words are compared exactly, dashes included; there is no "name=value" form. The words
// themselves stay in the command line.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class Flags {
 public:
  static Flags Parse(const std::vector<std::string>& words);

  bool Has(std::string_view flag) const { return table_.find(flag) != table_.end(); }
  // The flag's value; "" when the flag is not given.
  std::string_view Value(std::string_view flag) const;
  std::size_t Size() const { return table_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> table_;
};

}  // namespace vorn
