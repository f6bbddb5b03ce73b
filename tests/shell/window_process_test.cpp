// Window mode as a process, without a display: the window module loads from
// inside the executable (every symbol it takes from the program resolves) and
// the missing display is reported with exit status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern char** environ;

namespace tingchao {
namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

Outcome runWithoutDisplay() {
  int err[2];
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(v);
  }
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string bin = TINGCHAO_BINARY;
  char* argv[] = {bin.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  Outcome out;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(err[0], buf, sizeof buf)) > 0) out.err.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(WindowProcess, WithoutADisplayExitsWithOneAndSaysWhy) {
  Outcome out = runWithoutDisplay();
  EXPECT_EQ(out.status, 1);
#ifdef TINGCHAO_HAVE_GUI
  EXPECT_NE(out.err.find("没有可用的图形显示"), std::string::npos) << out.err;
  EXPECT_EQ(out.err.find("窗口模块"), std::string::npos) << out.err;
#else
  EXPECT_NE(out.err.find("this build has no window"), std::string::npos) << out.err;
#endif
}

}  // namespace
}  // namespace tingchao
