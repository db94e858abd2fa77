/*
 * Expands the code type list into a constant table with static storage, so the returned span stays
 * valid throughout the run.
 */
#include "helper/hsms/defined/codes.hpp"

#include <array>
#include <type_traits>

namespace vorn::defined {

std::span<const CodeType> CodeTypes() {
// For example, X(BLKDEF, std::int8_t) becomes the row {"BLKDEF", 1, true}.
#define VORN_DEFINED_CODE_ENTRY(Name, Underlying) \
  CodeType{#Name, static_cast<int>(sizeof(Underlying)), std::is_signed_v<Underlying>},
  static constexpr CodeType kTypes[] = {VORN_DEFINED_CODE_TYPES(VORN_DEFINED_CODE_ENTRY)};
#undef VORN_DEFINED_CODE_ENTRY
  return kTypes;
}

}  // namespace vorn::defined
