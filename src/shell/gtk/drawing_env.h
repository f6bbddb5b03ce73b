// The environment that GTK and WebKit read when they start, set by the
// window so that the page is drawn the cheap way.
//
// With WebKit's DMA-BUF renderer off, the page reaches the window as plain
// bitmaps: neither GTK nor the window's process needs OpenGL. Left alone,
// GTK still opens GLX when it opens the display, and WebKit opens EGL to
// find the graphics card's render node for the web process; each loads the
// system's OpenGL driver, which on Mesa carries LLVM (about 20 MB of private
// memory and a noticeable part of the start-up). So GTK's GL is switched
// off, and the render node is named to WebKit directly when it is plain
// which one it is: the only one, or none at all ("/dev/null", a device that
// no driver takes, as when the probe finds nothing).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tingchao {

struct EnvSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvSetting&) const = default;
};

// What to set, given the environment as it stands (`current` answers
// nullptr for a variable that is not set) and the machine's render nodes.
// A variable that is already set is never in the list: what the user set
// holds, and a user who turns the DMA-BUF renderer back on ("0") gets GTK's
// GL and WebKit's own probe back as well.
std::vector<EnvSetting> drawingEnvironment(const std::function<const char*(const char*)>& current,
                                           const std::vector<std::string>& renderNodes);

// The DRM render nodes in `dir` (renderD128, ...), as full paths in name
// order; none when the folder is missing.
std::vector<std::string> findRenderNodes(const std::string& dir = "/dev/dri");

}  // namespace tingchao
