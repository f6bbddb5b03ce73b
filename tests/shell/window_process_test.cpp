// Window mode as a process, without a display: the window module loads from
// inside the executable (every symbol it takes from the program resolves) and
// the missing display is reported with exit status 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace tingchao {
namespace {

TEST(WindowProcess, WithoutADisplayExitsWithOneAndSaysWhy) {
  support::ChildProcess app({TINGCHAO_BINARY},
                            support::environmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"}));
  const int status = app.wait();
  const std::string err = app.errors();
  EXPECT_EQ(status, 1);
#ifdef TINGCHAO_HAVE_GUI
  EXPECT_NE(err.find("没有可用的图形显示"), std::string::npos) << err;
  EXPECT_EQ(err.find("窗口模块"), std::string::npos) << err;
#else
  EXPECT_NE(err.find("this build has no window"), std::string::npos) << err;
#endif
}

}  // namespace
}  // namespace tingchao
