// The script that defines window.Desktop in the page, for either transport:
// the compiled bridge (frontend/src/lib/bridge.ts) and a call of the
// transport's install function with the names the method table holds. The
// bridge's own names stay inside the script's function.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/bridge.h"
#include "shell/bridge_script_js.h"

namespace tingchao {

// `install` is the compiled script's function for the transport:
// "installWebKit" (the window) or "installHttp" (the headless server).
inline std::string bridgeScript(std::string_view install, const Bridge& bridge) {
  Json names = Json::array();
  for (const std::string& name : bridge.names()) names.push_back(name);
  // Inside an HTML script element "</" would end it.
  std::string list = dumpJson(names);
  for (size_t at = list.find("</"); at != std::string::npos; at = list.find("</", at)) {
    list.replace(at, 2, "<\\/");
  }
  std::string script = "(() => {\n";
  script.append(kBridgeScriptJs);
  script.append("\nTingchaoBridge.");
  script.append(install);
  script.append("(");
  script.append(list);
  script.append(");\n})();\n");
  return script;
}

}  // namespace tingchao
