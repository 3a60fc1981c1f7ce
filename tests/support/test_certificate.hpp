#pragma once
// A self-signed certificate for "localhost" and 127.0.0.1, made when a test runs, for a local
// https server; the client trusts it through its CA file option only.
#include <filesystem>

namespace kv::test {

struct TestCertificate {
  std::filesystem::path cert_file;  // PEM; also the CA file the client is given
  std::filesystem::path key_file;   // PEM, unencrypted
};

// Writes cert.pem and key.pem into `dir`; throws when OpenSSL fails.
TestCertificate make_test_certificate(const std::filesystem::path& dir);

}  // namespace kv::test
