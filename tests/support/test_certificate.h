// A self-signed certificate for 127.0.0.1 and localhost, made at test time, so
// HTTPS peers on loopback can be trusted through an injected CA file.
#pragma once

#include <string>

namespace quote::testing {

struct TestCertificate {
  std::string dir;        // a fresh temporary directory holding both files
  std::string cert_file;  // PEM certificate (also the CA file to trust)
  std::string key_file;   // PEM private key
};

// Empty paths on failure.
TestCertificate MakeSelfSignedCertificate();

}  // namespace quote::testing
