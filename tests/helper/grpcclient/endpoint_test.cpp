#include "helper/grpcclient/endpoint.hpp"

#include <gtest/gtest.h>

namespace vorn::grpcclient {
namespace {

TEST(DialTarget, EmptyHostMeansThisMachine) {
  struct Case {
    const char* endpoint;
    const char* target;
  };
  const Case cases[] = {
      {":51000", "127.0.0.1:51000"},
      {"127.0.0.1:51000", "127.0.0.1:51000"},
      {"0.0.0.0:50051", "0.0.0.0:50051"},
      {"localhost:5004", "localhost:5004"},
      {"[::1]:51000", "[::1]:51000"},
  };
  for (const auto& c : cases) EXPECT_EQ(DialTarget(c.endpoint), c.target) << c.endpoint;
  EXPECT_EQ(remote_vorn_endpoint, ":51000");
}

}  // namespace
}  // namespace vorn::grpcclient
