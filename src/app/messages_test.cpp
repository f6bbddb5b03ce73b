/*
 * Runs chineseLocale() over a table of made-up environments. GetEnv is a plain function pointer
 * and cannot carry state, so fakeEnv() finds the current case's variables through a file-wide
 * pointer.
 */
#include "app/messages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tingchao {
namespace {

// Must point at a map before fakeEnv() is called, which dereferences it unchecked.
std::map<std::string, std::string>* gEnv = nullptr;

const char* fakeEnv(const char* name) {
  auto it = gEnv->find(name);
  // A missing name gives null, as getenv() does, while an empty value stays an empty string; the
  // table covers both.
  return it == gEnv->end() ? nullptr : it->second.c_str();
}

TEST(Messages, FollowTheLocaleOfTheEnvironmentInPosixOrder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool chinese;
  } cases[] = {
      {"nothing set", {}, false},
      {"LANG Chinese", {{"LANG", "zh_CN.UTF-8"}}, true},
      {"LANG Taiwanese", {{"LANG", "zh_TW.UTF-8"}}, true},
      {"bare zh", {{"LANG", "zh"}}, true},
      {"LANG English", {{"LANG", "en_US.UTF-8"}}, false},
      {"C locale", {{"LANG", "C.UTF-8"}}, false},
      {"a language merely starting with zh", {{"LANG", "zha_CN"}}, false},
      {"LC_MESSAGES over LANG", {{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, true},
      {"LC_ALL over all",
       {{"LC_ALL", "C"}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "zh_CN"}},
       false},
      {"an empty LC_ALL is not set", {{"LC_ALL", ""}, {"LANG", "zh_CN.UTF-8"}}, true},
  };
  for (auto& c : cases) {
    gEnv = &c.env;
    EXPECT_EQ(chineseLocale(fakeEnv), c.chinese) << c.what;
  }
  gEnv = nullptr;
}

}  // namespace
}  // namespace tingchao
