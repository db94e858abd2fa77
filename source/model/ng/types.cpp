/*
 * Gives fault codes their printable names through one table that TypeName searches.
 */
#include "model/ng/types.hpp"

namespace vorn::ng {

const std::map<NGTYPE, std::string>& NG_TYPE_MESSAGE() {
  // Built once, on the first call, and kept until the program ends, so references to it stay
  // valid.
  static const std::map<NGTYPE, std::string> names = {
      {NG_TYPE_UNKNOWN, "NG_TYPE_UNKNOWN"},
      {NG_TYPE_NOT_EXIST, "NG_TYPE_NOT_EXIST"},
      {NG_TYPE_MISSMATCHING, "NG_TYPE_MISSMATCHING"},
      {NG_TYPE_UNDERFLOW, "NG_TYPE_UNDERFLOW"},
      {NG_TYPE_OVERFLOW, "NG_TYPE_OVERFLOW"},
      {NG_TYPE_EMPTY, "NG_TYPE_EMPTY"},
      {NG_TYPE_CREATE, "NG_TYPE_CREATE"},
      {NG_TYPE_LOAD_OBJECT, "NG_TYPE_LOAD_OBJECT"},
      {NG_TYPE_SYNTAX_ERROR, "NG_TYPE_SYNTAX_ERROR"},
      {NG_TYPE_SYNC, "NG_TYPE_SYNC"},
      {NG_TYPE_RUN, "NG_TYPE_RUN"},
      {NG_TYPE_SET, "NG_TYPE_SET"},
      {NG_TYPE_GET, "NG_TYPE_GET"},
      {NG_TYPE_ALLOCATED, "NG_TYPE_ALLOCATED"},
      {NG_TYPE_OPEN_FAIELD, "NG_TYPE_OPEN_FAIELD"},
  };
  return names;
}

std::string_view TypeName(NGTYPE code) {
  const auto& names = NG_TYPE_MESSAGE();
  auto it = names.find(code);
  // The view points into the table's own string, so nothing is copied. 1010, for example, has no
  // entry and gives the empty view.
  return it == names.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace vorn::ng
