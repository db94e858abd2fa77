#pragma once
// What a piece of a test prints on standard output or standard error.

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

// Standard error of fn, as printed.
template <class F>
std::string CaptureErrorOutput(F&& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace vorn::testing
