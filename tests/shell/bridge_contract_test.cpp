// The page and the application must agree on the bound methods: the page's
// production build writes the names its call wrapper types to
// bridge-methods.json, and this test compares them with the method table the
// application fills. A method added on one side only fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "monitor/desktop.h"
#include "shell/bridge.h"
#include "shell/desktop_methods.h"
#include "tests/fakes/test_env.h"

namespace tingchao {
namespace {

std::vector<std::string> pageMethodNames() {
  std::ifstream in(TINGCHAO_PAGE_METHODS);
  EXPECT_TRUE(in) << "cannot read " << TINGCHAO_PAGE_METHODS;
  std::stringstream text;
  text << in.rdbuf();
  auto doc = parseJson(text.str());
  EXPECT_TRUE(doc) << TINGCHAO_PAGE_METHODS;
  std::vector<std::string> names;
  if (!doc || !doc->is_array()) return names;
  for (const Json& n : *doc) {
    EXPECT_TRUE(n.is_string());
    if (n.is_string()) names.push_back(n.get<std::string>());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> missingFrom(const std::vector<std::string>& from,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set_difference(names.begin(), names.end(), from.begin(), from.end(),
                      std::back_inserter(out));
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

TEST(BridgeContract, ThePageTypesExactlyTheApplicationsMethods) {
  fakes::ConfigHome home;
  auto desktop = NewDesktop(nullptr, {});
  Bridge bridge;
  registerDesktopMethods(bridge, *desktop);
  std::vector<std::string> table = bridge.names();
  std::sort(table.begin(), table.end());
  std::vector<std::string> page = pageMethodNames();

  ASSERT_FALSE(page.empty());
  EXPECT_EQ(missingFrom(page, table), std::vector<std::string>{})
      << "bound but not typed in frontend/src/lib/desktop.ts: " << joined(missingFrom(page, table));
  EXPECT_EQ(missingFrom(table, page), std::vector<std::string>{})
      << "typed in the page but not bound: " << joined(missingFrom(table, page));
}

}  // namespace
}  // namespace tingchao
