/*
 * Picks the Chinese or English wording of the command line's messages and writes complaints to
 * standard error. pick() asks chineseLocale() on its first call and keeps that answer for the life
 * of the process.
 */
#include "app/messages.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tingchao {

bool chineseLocale(GetEnv getenv) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view v(value);
    // The third character must end the language code: "zh_TW" matches, "zha_CN" does not.
    return v.substr(0, 2) == "zh" && (v.size() == 2 || v[2] == '_' || v[2] == '.' || v[2] == '@');
  }
  return false;
}

const char* pick(const char* zh, const char* en) {
  static const bool chinese =
      chineseLocale([](const char* name) -> const char* { return std::getenv(name); });
  return chinese ? zh : en;
}

void complain(const std::string& message) {
  std::string line = pick("tingchao：", "tingchao: ") + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tingchao
