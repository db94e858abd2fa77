#pragma once
// The base of the pipe helper tests: a pipe folder of the test's own, and the log lines in a file of
// the test instead of on the console.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../platform/pipe/pipe_test_support.hpp"
#include "file_helpers.hpp"
#include "helper/logger/logger.hpp"
#include "helper/logger/rotating_file.hpp"
#include "temp_dir.hpp"

namespace vorn::testing {

class PipeLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log = logger::New(std::chrono::hours(1), "pipe", logs.str(), {});
    logger::active.Set(log);
  }
  void TearDown() override { logger::active.Reset(); }

  // All that the test's log file holds.
  std::string LogText() const { return ReadFile(log->Logger().File()->CurrentPath()); }

  PipeDir dir;
  TempDir logs;
  std::shared_ptr<logger::VornLogger> log;
};

}  // namespace vorn::testing
