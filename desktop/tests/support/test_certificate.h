#pragma once

// A self-signed certificate for 127.0.0.1, made by the openssl tool, for the tests' TLS servers.

#include <filesystem>

#include "support/process.h"

namespace zvk::test {

// Makes a key and a certificate for 127.0.0.1 in `dir` (cert.pem, key.pem).
inline bool make_test_certificate(const std::filesystem::path& dir) {
  SpawnOptions make;
  make.argv = {"openssl",
               "req",
               "-x509",
               "-newkey",
               "ec",
               "-pkeyopt",
               "ec_paramgen_curve:P-256",
               "-nodes",
               "-days",
               "1",
               "-subj",
               "/CN=127.0.0.1",
               "-addext",
               "subjectAltName=IP:127.0.0.1",
               "-keyout",
               (dir / "key.pem").string(),
               "-out",
               (dir / "cert.pem").string()};
  auto child = spawn(make);
  if (!child) return false;
  auto status = child->wait();
  return status.ok() && status->success();
}

}  // namespace zvk::test
