/*
 * Works out which variables to set before GTK and WebKit start, and lists the render nodes that
 * this decision depends on. Nothing here changes the process environment: the caller applies the
 * returned list.
 */
#include "shell/gtk/drawing_env.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace tingchao {

std::vector<EnvSetting> drawingEnvironment(const std::function<const char*(const char*)>& current,
                                           const std::vector<std::string>& renderNodes) {
  std::vector<EnvSetting> out;
  auto setDefault = [&](const char* name, std::string value) {
    if (current(name) == nullptr) out.push_back({name, std::move(value)});
  };
  // WebKit's DMA-BUF renderer costs about 80 MB more for a page of this kind
  // and buys nothing here.
  setDefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Still null when the default was just added above, since adding to the list sets nothing; null
  // therefore counts as "1".
  const char* renderer = current("WEBKIT_DISABLE_DMABUF_RENDERER");
  bool bitmaps = renderer == nullptr || std::strcmp(renderer, "0") != 0;
  if (!bitmaps) return out;
  setDefault("GDK_GL", "disable");
  if (renderNodes.size() <= 1) {
    setDefault("WEBKIT_WEB_RENDER_DEVICE_FILE", renderNodes.empty() ? "/dev/null" : renderNodes[0]);
  }
  return out;
}

std::vector<std::string> findRenderNodes(const std::string& dir) {
  std::vector<std::string> nodes;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return nodes;
  while (dirent* entry = ::readdir(d)) {
    // The prefix leaves out entries such as "card0" and "by-path".
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) nodes.push_back(dir + "/" + entry->d_name);
  }
  ::closedir(d);
  // readdir() promises no order.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

}  // namespace tingchao
