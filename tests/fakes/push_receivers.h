// Loopback receivers for the push channels: HTTPS servers that share one
// test certificate authority (so a client trusts all of them through one CA
// file), and an SMTP server that speaks TLS from the first byte or after
// STARTTLS, takes AUTH PLAIN and records each message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/bark_receiver.h"
#include "tests/fakes/scripted_server.h"
#include "tests/fakes/test_env.h"

namespace tingchao::fakes {

// A CA made for the test and a server certificate for 127.0.0.1 and
// localhost signed by it, as files.
class TestTls {
 public:
  TestTls();
  const std::string& caFile() const { return caFile_; }
  const std::string& certFile() const { return certFile_; }
  const std::string& keyFile() const { return keyFile_; }

 private:
  TempDir dir_;
  std::string caFile_;
  std::string certFile_;
  std::string keyFile_;
};

// A scripted server on 127.0.0.1 over HTTPS with `tls`'s certificate, or
// over plain HTTP when `tls` is null. Unscripted paths answer 200 "{}".
std::unique_ptr<ScriptedServer> pushReceiver(const TestTls* tls);

// One message as the SMTP server received it.
struct SmtpMessage {
  bool tls = false;  // the message travelled inside TLS
  std::string authUser;
  std::string authPassword;
  std::string mailFrom;           // inside the angle brackets
  std::vector<std::string> rcpt;  // inside the angle brackets
  std::string data;               // without the final "." line
};

class SmtpServer {
 public:
  enum class Mode { implicitTls, startTls };
  // `rejectAuth`: every AUTH is answered 535.
  SmtpServer(const TestTls& tls, Mode mode, bool rejectAuth = false);
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int port() const { return port_; }
  std::vector<SmtpMessage> messages() const;
  // Sessions that sent AUTH, whether accepted or not.
  int authAttempts() const { return authAttempts_.load(); }

 private:
  void serve();
  void session(int fd);

  Mode mode_;
  bool rejectAuth_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> authAttempts_{0};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<SmtpMessage> messages_;
};

}  // namespace tingchao::fakes
