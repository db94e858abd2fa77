#pragma once
// What a piece of a test prints on standard output.

#include <string>

#include <gtest/gtest.h>

namespace vorn::testing {

// Standard output of fn, as printed.
template <class F>
std::string CaptureOutput(F&& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace vorn::testing
