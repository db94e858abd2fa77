#pragma once
// A property a fuzz target checks: when it does not hold, the target names it and aborts, so the
// fuzzer keeps the input as a finding.

#include <cstdio>
#include <cstdlib>

inline void Require(bool condition, const char* what = nullptr) {
  if (condition) return;
  if (what != nullptr) std::fprintf(stderr, "violated: %s\n", what);
  std::abort();
}
