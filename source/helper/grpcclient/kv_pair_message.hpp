#pragma once
// The outcome of one command-service request: the key and the text of the answer.

#include <string>

namespace vorn::grpcclient {

struct KvPairMessage {
  std::string key;
  std::string value;

  const std::string& GetKey() const { return key; }
  const std::string& GetMessage() const { return value; }
};

}  // namespace vorn::grpcclient
