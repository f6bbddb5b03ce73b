// A fake Bark server on 127.0.0.1 that speaks HTTPS with a certificate made
// for the test: a fresh CA signs a server certificate for 127.0.0.1 and
// localhost. Clients under test trust it only through caFile(). Every GET is
// recorded with its path and query; answers can be scripted (statuses,
// redirects, delays).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/scripted_server.h"
#include "tests/fakes/test_env.h"

namespace tingchao::fakes {

// A CA and a server certificate signed by it, as PEM texts.
struct TestCertificates {
  std::string caCertPem;
  std::string serverCertPem;
  std::string serverKeyPem;
};
// Makes a new CA and a server certificate for 127.0.0.1 and localhost, valid
// from an hour ago for two days (P-256 keys, SHA-256 signatures).
TestCertificates makeTestCertificates();

class BarkReceiver {
 public:
  // Unscripted, every GET is answered 200 with Bark's usual success body.
  BarkReceiver();

  // "https://127.0.0.1:PORT"; a device address is base() + "/KEY".
  std::string base() const { return server_->base(); }
  // PEM file of the CA that signed the server's certificate.
  const std::string& caFile() const { return caFile_; }

  // Answers for every path, used up one per request; afterwards 200.
  void script(std::vector<ScriptedAnswer> answers);
  void scriptPath(const std::string& path, std::vector<ScriptedAnswer> answers) {
    server_->script(path, std::move(answers));
  }

  std::vector<ReceivedRequest> requests() const { return server_->received(); }
  bool waitForRequests(size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return server_->waitForRequests("", n, timeout);
  }

 private:
  TempDir dir_;
  std::string caFile_;
  std::unique_ptr<ScriptedServer> server_;
};

}  // namespace tingchao::fakes
