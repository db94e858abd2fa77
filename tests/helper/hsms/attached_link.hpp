#pragma once
// A connection attached to the equipment end of a loopback pair, logging to a test log of its own.

#include <memory>

#include "helper/hsms/connection.hpp"
#include "link_test_support.hpp"

namespace vorn::hsms::testing {

struct AttachedLink {
  AttachedLink() : conn(New(0, log.Logger(), nullptr)) { conn->Attach(pair.equipment, 1u << 20); }
  TestLog log;
  TcpPair pair;
  std::shared_ptr<Connection> conn;
};

}  // namespace vorn::hsms::testing
