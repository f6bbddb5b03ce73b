// A program started by a test, with its standard output (and, unless told
// otherwise, standard error) on pipes the test reads. Killed with SIGKILL
// and reaped when the object goes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tingchao::support {

// This process's environment without the variables named in `drop` and
// those `extra` sets, followed by `extra` ("NAME=value" each).
std::vector<std::string> environmentWith(const std::vector<std::string>& extra = {},
                                         const std::vector<std::string>& drop = {});

// Starts `args` with the last two arguments `fdFlag` and a pipe's file
// descriptor, and reads one line from that pipe (the program's address, or
// its display number), waiting up to 20 s: for daemons that report where they
// listen (dbus-daemon --print-address, Xvfb -displayfd). Returns the process
// id, or -1 when it did not start; `line` stays empty when nothing came. The
// caller ends and reaps the process.
pid_t spawnReportingLine(std::vector<std::string> args, const char* fdFlag, std::string& line);

class ChildProcess {
 public:
  struct Options {
    // Standard error on a pipe for errors(); when false it is the test's own.
    bool captureErrors = true;
    // A process group of its own, all of which the final kill reaches (for a
    // script whose own children must not outlive the test).
    bool ownProcessGroup = false;
  };

  // Starts args[0] with `args` and exactly `env`; a failure to start fails
  // the running test.
  ChildProcess(std::vector<std::string> args, std::vector<std::string> env);
  ChildProcess(std::vector<std::string> args, std::vector<std::string> env, Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Its process id; -1 once it has ended and been reaped, or when it never
  // started.
  pid_t pid() const { return pid_; }

  // Reads standard output until `done` holds for all of it read so far,
  // the output ends or `timeout` passes; returns all of it read so far.
  const std::string& readUntil(const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds timeout);
  // The next line of standard output, without its newline, taken off what
  // restOfOutput() returns; "" when none comes within `timeout`.
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The first line not yet taken that starts with `prefix`, or "" when none
  // comes within `timeout`.
  std::string waitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
  // All standard output read so far.
  const std::string& output() const { return out_; }
  // Standard output not taken by readLine(), with what is ready now.
  std::string restOfOutput();
  // Standard error so far, with what is ready now.
  std::string errors();

  // Sends `sig` to the process (only to it, even in a group of its own).
  void signal(int sig);
  // The exit status once it exits; -1 when it was ended by a signal or is
  // still running after `timeout`. Its output is read meanwhile.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // signal(sig), then wait(timeout).
  int stop(int sig = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The signal that ended it; 0 while running or when it exited.
  int endSignal() const { return endSignal_; }

 private:
  bool reap();
  // Reads what the pipes hold, waiting up to `timeoutMs` for the first of
  // it; true when anything came.
  bool pump(int timeoutMs);

  pid_t pid_ = -1;
  pid_t group_ = 0;
  int outFd_ = -1;
  int errFd_ = -1;
  int exitStatus_ = -1;
  int endSignal_ = 0;
  std::string out_;
  size_t taken_ = 0;
  std::string err_;
};

}  // namespace tingchao::support
