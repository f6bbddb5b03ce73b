/*
 * Provides local receivers for push tests: a scripted HTTP or HTTPS server, and a small SMTP
 * server that records the mail it is given. Both take their certificate from the files TestTls
 * writes. The SMTP side has one thread that accepts a connection, plays the whole dialogue through
 * Line, closes it and takes the next. Finished messages go into a list shared with the test under
 * mu_.
 */
#include "tests/fakes/push_receivers.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "base/text.h"

namespace tingchao::fakes {

// Each stream is a temporary that closes at the end of its statement, so the files are complete
// before a server or client opens them.
TestTls::TestTls() {
  TestCertificates certs = makeTestCertificates();
  caFile_ = dir_.str() + "/ca.pem";
  certFile_ = dir_.str() + "/server.pem";
  keyFile_ = dir_.str() + "/server.key";
  std::ofstream(caFile_) << certs.caCertPem;
  std::ofstream(certFile_) << certs.serverCertPem;
  std::ofstream(keyFile_) << certs.serverKeyPem;
}

// A null tls selects plain HTTP. The default answer applies to requests that no script covers.
std::unique_ptr<ScriptedServer> pushReceiver(const TestTls* tls) {
  std::unique_ptr<ScriptedServer> server;
  if (tls) {
    auto https =
        std::make_unique<httplib::SSLServer>(tls->certFile().c_str(), tls->keyFile().c_str());
    if (!https->is_valid()) throw std::runtime_error("push receiver: TLS set-up failed");
    server = std::make_unique<ScriptedServer>(std::move(https), "https");
  } else {
    server = std::make_unique<ScriptedServer>(std::make_unique<httplib::Server>(), "http");
  }
  server->setDefault(ScriptedAnswer{200, "{}"});
  return server;
}

namespace {

// One side of an SMTP session: the socket, later wrapped in TLS.
class Line {
 public:
  // The descriptor is borrowed: serve() closes it after session() returns, so the destructor can
  // still send the TLS closing alert over an open socket.
  explicit Line(int fd) : fd_(fd) {}
  ~Line() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  // ssl_ is set before the handshake, so tls() is true even when this returns false; callers end
  // the session then.
  bool startTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }
  bool tls() const { return ssl_ != nullptr; }
  void send(const std::string& text) {
    std::string line = text + "\r\n";
    if (ssl_) {
      SSL_write(ssl_, line.data(), static_cast<int>(line.size()));
    } else {
      // A peer that has gone shows at the next read.
      ssize_t ignored = ::write(fd_, line.data(), line.size());
      (void)ignored;
    }
  }
  // A line without its CRLF; false once the peer is gone or after 5 s of
  // silence.
  bool read(std::string& out) {
    // Buffered text is served first, since one read can bring several lines: "a\r\nb\r\n" yields
    // "a" now and "b" on the next call without touching the socket.
    for (;;) {
      if (size_t eol = buf_.find("\r\n"); eol != std::string::npos) {
        out = buf_.substr(0, eol);
        buf_.erase(0, eol + 2);
        return true;
      }
      // Bytes OpenSSL has already decrypted are invisible to poll, which would otherwise wait for
      // data that is already here.
      if (!ssl_ || SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
      }
      char chunk[4096];
      int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk)
                   : static_cast<int>(::read(fd_, chunk, sizeof chunk));
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

// Four input characters give at most three bytes, so a buffer of the input's size is enough.
// "AGEAYg==" decodes to 6 bytes, and its two padding signs reduce that to 4: NUL, a, NUL, b.
// Undecodable input gives an empty string.
std::string unbase64(const std::string& in) {
  std::string out(in.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return {};
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) --len;
  out.resize(len);
  return out;
}

// Takes the text from the first open to the last close: "MAIL FROM:<x> SIZE=9" has them at 10 and
// 12 and gives "x". A missing delimiter gives an empty string, as does "<>".
std::string between(const std::string& s, char open, char close) {
  size_t a = s.find(open);
  size_t b = s.rfind(close);
  if (a == std::string::npos || b == std::string::npos || b < a) return {};
  return s.substr(a + 1, b - a - 1);
}

// SMTP command words are case-insensitive.
bool startsWithFold(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

SmtpServer::SmtpServer(const TestTls& tls, Mode mode, bool rejectAuth)
    : mode_(mode), rejectAuth_(rejectAuth) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls.certFile().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls.keyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("smtp server: TLS set-up failed");
  }
  ctx_ = ctx;
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the initializer, so the kernel picks a free one and getsockname reports
  // it.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 8) != 0) {
    throw std::runtime_error("smtp server: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the context and the listening socket. The socket already
  // listens, so clients can connect as soon as the constructor returns.
  thread_ = std::thread([this] { serve(); });
}

// The thread is joined before the socket is closed and the context freed, as it uses both. A
// session still open delays the join until it ends, for instance through the read timeout.
SmtpServer::~SmtpServer() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<SmtpMessage> SmtpServer::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

void SmtpServer::serve() {
  while (!stopping_) {
    // The short timeout bounds how long an idle server takes to notice stopping_. Further clients
    // wait in the listen backlog while a session runs.
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    session(fd);
    ::close(fd);
  }
}

void SmtpServer::session(int fd) {
  auto* ctx = static_cast<SSL_CTX*>(ctx_);
  Line line(fd);
  // With implicit TLS the handshake precedes the greeting; in the other modes the greeting goes
  // out in plain text.
  if (mode_ == Mode::implicitTls && !line.startTls(ctx)) return;
  line.send("220 smtp.test ESMTP");
  SmtpMessage msg;
  std::string in;
  while (line.read(in)) {
    if (startsWithFold(in, "EHLO") || startsWithFold(in, "HELO")) {
      line.send("250-smtp.test");
      // Offered only until the connection is encrypted, so the EHLO a client repeats after the
      // upgrade no longer lists it.
      if (mode_ == Mode::startTls && !line.tls()) line.send("250-STARTTLS");
      line.send("250 AUTH PLAIN");
    } else if (startsWithFold(in, "STARTTLS")) {
      // This reply must leave unencrypted, before the handshake begins.
      line.send("220 go ahead");
      if (!line.startTls(ctx)) return;
    } else if (startsWithFold(in, "AUTH PLAIN")) {
      // Counted before the verdict, so rejected attempts are included.
      ++authAttempts_;
      // "AUTH PLAIN " is 11 characters long. A client that sends no credentials with the command
      // is prompted with 334 and sends them on the next line.
      std::string blob = in.size() > 11 ? in.substr(11) : "";
      if (blob.empty()) {
        line.send("334 ");
        if (!line.read(blob)) return;
      }
      std::string plain = unbase64(blob);
      // The credentials are an identity, a user and a password separated by NULs. For NUL, a, NUL,
      // b the separators are at 0 and 2, giving user "a" and password "b". The reply depends on
      // rejectAuth_ alone, not on these values.
      size_t a = plain.find('\0');
      size_t b = a == std::string::npos ? a : plain.find('\0', a + 1);
      if (b != std::string::npos) {
        msg.authUser = plain.substr(a + 1, b - a - 1);
        msg.authPassword = plain.substr(b + 1);
      }
      line.send(rejectAuth_ ? "535 5.7.8 authentication failed" : "235 2.7.0 accepted");
    } else if (startsWithFold(in, "MAIL FROM:")) {
      msg.mailFrom = between(in, '<', '>');
      line.send("250 ok");
    } else if (startsWithFold(in, "RCPT TO:")) {
      msg.rcpt.push_back(between(in, '<', '>'));
      line.send("250 ok");
    } else if (startsWithFold(in, "DATA")) {
      line.send("354 end with .");
      std::string data;
      // A lone dot ends the body. Senders double a leading dot, so "..x" is stored as ".x".
      while (line.read(in) && in != ".")
        data += (startsWith(in, "..") ? in.substr(1) : in) + "\r\n";
      msg.data = data;
      msg.tls = line.tls();
      {
        // Stored before the reply, so a client that has read "250 queued" will find its message in
        // messages().
        std::lock_guard lock(mu_);
        messages_.push_back(msg);
      }
      line.send("250 queued");
    } else if (startsWithFold(in, "QUIT")) {
      line.send("221 bye");
      return;
    } else {
      line.send("250 ok");
    }
  }
}

}  // namespace tingchao::fakes
