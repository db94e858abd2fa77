#pragma once
// The SSH console's host key for a new installation.

#include <string>

#include "base/error.hpp"

namespace vorn::bootconf {

// A new RSA private key (3072 bits) as PEM text ("-----BEGIN RSA PRIVATE KEY-----").
base::Result<std::string> GenerateHostKey();

}  // namespace vorn::bootconf
