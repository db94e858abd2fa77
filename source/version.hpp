#pragma once
// The program's version text, fixed at build time.

#include <string_view>

namespace vorn {

#ifndef VORN_VERSION
#error "VORN_VERSION must be defined by the build"
#endif

inline constexpr std::string_view version = VORN_VERSION;

}  // namespace vorn
