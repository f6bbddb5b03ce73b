/*
 * Checks the environment decision against a table of user settings and render nodes, with a map
 * standing in for the real environment, and checks the node search against a temporary folder.
 * Neither test depends on the graphics card or the variables of the machine it runs on.
 */
#include "shell/gtk/drawing_env.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/files.h"

namespace tingchao {
namespace {

TEST(DrawingEnvironment, SetsWhatTheUserLeftOpen) {
  using Env = std::map<std::string, std::string>;
  using Nodes = std::vector<std::string>;
  using Settings = std::vector<EnvSetting>;
  const std::string one = "/dev/dri/renderD128";
  struct Case {
    const char* what;
    Env env;
    Nodes nodes;
    // Compared as a vector, so the order of the settings counts as well as their content.
    Settings want;
  } cases[] = {
      {"no card",
       {},
       {},
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"GDK_GL", "disable"},
        {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}}},
      {"one card",
       {},
       {one},
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"GDK_GL", "disable"},
        {"WEBKIT_WEB_RENDER_DEVICE_FILE", one}}},
      // Which of two cards WebKit would pick is WebKit's to find out.
      {"two cards",
       {},
       {one, "/dev/dri/renderD129"},
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"GDK_GL", "disable"}}},
      {"the user's values hold",
       {{"GDK_GL", "always"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD129"}},
       {one},
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
      {"renderer already off",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
       {one},
       {{"GDK_GL", "disable"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", one}}},
      // The DMA-BUF renderer draws through GL in the window's process.
      {"renderer turned back on", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, {}, {}},
  };
  for (const Case& c : cases) {
    // Mirrors getenv(): null for a missing name, otherwise a pointer into the map, which outlives
    // the call.
    auto current = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(drawingEnvironment(current, c.nodes), c.want) << c.what;
  }
}

TEST(DrawingEnvironment, FindsRenderNodesInNameOrder) {
  support::TempDir dir;
  // Created out of order and mixed with two names that must be skipped, so both the sorting and
  // the prefix test are exercised. Empty files are enough, since the search looks at names alone.
  for (const char* name : {"renderD129", "card0", "renderD128", "by-path"}) {
    support::writeTextFile(dir.str() + "/" + name, "");
  }
  EXPECT_EQ(findRenderNodes(dir.str()),
            (std::vector<std::string>{dir.str() + "/renderD128", dir.str() + "/renderD129"}));
  // A folder that cannot be opened gives an empty list, the same answer as a machine without a
  // card.
  EXPECT_TRUE(findRenderNodes(dir.str() + "/missing").empty());
}

}  // namespace
}  // namespace tingchao
