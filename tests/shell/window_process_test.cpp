// Window mode as a process, without a display: the window module loads from
// inside the executable (every symbol it takes from the program resolves) and
// the missing display is reported with exit status 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace tingchao {
namespace {

TEST(WindowProcess, WithoutADisplayExitsWithOneAndSaysWhy) {
  support::ChildProcess app(
      {TINGCHAO_BINARY},
      support::environmentWith({"LANG=zh_CN.UTF-8"},
                               {"DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES"}));
  const int status = app.wait();
  const std::string err = app.errors();
  EXPECT_EQ(status, 1);
#ifdef TINGCHAO_HAVE_GUI
  EXPECT_NE(err.find("没有图形显示：请设置 DISPLAY 或 WAYLAND_DISPLAY"), std::string::npos) << err;
  EXPECT_EQ(err.find("窗口模块"), std::string::npos) << err;
#else
  EXPECT_NE(err.find("此版本没有窗口"), std::string::npos) << err;
#endif
}

}  // namespace
}  // namespace tingchao
