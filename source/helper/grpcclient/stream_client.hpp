#pragma once
// The type of the API server's relation stream client field. Nothing creates one or calls into it.

#include <memory>

#include "query/query.grpc.pb.h"

namespace vorn::grpcclient {

struct StreamClient {
  std::shared_ptr<query::StreamQuery::Stub> c;
};

}  // namespace vorn::grpcclient
