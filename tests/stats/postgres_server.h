// A throw-away PostgreSQL server for tests: initdb and pg_ctl from Debian's
// postgresql package into a temporary folder, on a free loopback port, with
// trust authentication for local connections only. Run as the unprivileged
// `postgres` user when the tests run as root (the server refuses root).
// Stopped and removed when destroyed.
#pragma once

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tingchao::testing {

class PostgresServer {
 public:
  PostgresServer() {
    bin_ = findBinDir();
    if (bin_.empty()) {
      problem_ = "PostgreSQL server programs not found (Debian package postgresql)";
      return;
    }
    char tmpl[] = "/tmp/tingchao-pg-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      problem_ = "cannot make a temporary folder";
      return;
    }
    dir_ = tmpl;
    if (::geteuid() == 0) {
      passwd* pw = ::getpwnam("postgres");
      if (pw == nullptr) {
        problem_ = "running as root and there is no postgres user to run the server";
        return;
      }
      runAs_ = "runuser -u postgres -- ";
      if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        problem_ = "cannot hand the temporary folder to postgres";
        return;
      }
    }
    port_ = freePort();
    if (!run(bin_ + "/initdb -D " + data() + " -U postgres -A trust -E UTF8 --locale=C --no-sync" +
             " >" + dir_ + "/initdb.log 2>&1")) {
      problem_ = "initdb failed: see " + dir_ + "/initdb.log";
      return;
    }
    if (!start()) problem_ = "the server did not start: see " + dir_ + "/server.log";
  }

  ~PostgresServer() {
    if (started_) stop();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Empty when the server runs; else why it does not.
  const std::string& problem() const { return problem_; }

  bool start() {
    started_ = run(bin_ + "/pg_ctl -D " + data() + " -l " + dir_ + "/server.log -w -t 60 -o '-p " +
                   std::to_string(port_) + " -k " + dir_ +
                   " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off' start" +
                   " >/dev/null 2>&1");
    return started_;
  }
  bool stop() {
    started_ = false;
    return run(bin_ + "/pg_ctl -D " + data() + " -m fast -w stop >/dev/null 2>&1");
  }

  int port() const { return port_; }
  // The connection address of database `postgres`, with `schema` first on the
  // search path when given.
  std::string uri(const std::string& schema = "") const {
    std::string u = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
    if (!schema.empty()) u += "?options=-csearch_path%3D" + schema;
    return u;
  }

  // Runs `sql` as the superuser; true on success.
  bool exec(const std::string& sql) const {
    PGconn* conn = PQconnectdb(uri().c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
      PGresult* res = PQexec(conn, sql.c_str());
      ok = PQresultStatus(res) == PGRES_COMMAND_OK || PQresultStatus(res) == PGRES_TUPLES_OK;
      PQclear(res);
    }
    PQfinish(conn);
    return ok;
  }

 private:
  std::string data() const { return dir_ + "/data"; }

  bool run(const std::string& command) const {
    return std::system((runAs_ + command).c_str()) == 0;
  }

  static std::string findBinDir() {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      if (std::filesystem::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
    }
    if (found.empty()) return "";
    std::sort(found.begin(), found.end());
    return found.back().string();
  }

  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }

  std::string bin_;
  std::string dir_;
  std::string runAs_;
  int port_ = 0;
  bool started_ = false;
  std::string problem_;
};

}  // namespace tingchao::testing
