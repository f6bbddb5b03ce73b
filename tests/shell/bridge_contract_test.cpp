// The page and the application must agree on the bound methods: the page's
// production build writes the names its call wrapper types to
// bridge-methods.json, and this test compares them with the method table the
// application fills. A method added on one side only fails here. The same
// build writes the status texts the page's status table knows
// (status-texts.json), compared with every status the back end can give, and
// the page's copy of the area names (area-names.json), compared with the area
// table.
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
#include "site/areas.h"
#include "site/status.h"
#include "tests/fakes/test_env.h"

namespace tingchao {
namespace {

// The text of the file at `path`; empty when it cannot be read.
std::string pageText(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sorted strings of the JSON list in the file at `path`.
std::vector<std::string> pageList(const char* path) {
  auto doc = parseJson(pageText(path));
  EXPECT_TRUE(doc) << path;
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
  std::vector<std::string> page = pageList(TINGCHAO_PAGE_METHODS);

  ASSERT_FALSE(page.empty());
  EXPECT_EQ(missingFrom(page, table), std::vector<std::string>{})
      << "bound but not typed in frontend/src/lib/desktop.ts: " << joined(missingFrom(page, table));
  EXPECT_EQ(missingFrom(table, page), std::vector<std::string>{})
      << "typed in the page but not bound: " << joined(missingFrom(table, page));
}

TEST(BridgeContract, ThePageKnowsExactlyTheStatusesTheApplicationGives) {
  std::vector<std::string> given;
  for (TargetStatus s : kTargetStatuses) given.emplace_back(statusText(s));
  std::sort(given.begin(), given.end());
  std::vector<std::string> page = pageList(TINGCHAO_PAGE_STATUSES);

  ASSERT_FALSE(page.empty());
  EXPECT_EQ(missingFrom(page, given), std::vector<std::string>{})
      << "given but not in the page's status table: " << joined(missingFrom(page, given));
  EXPECT_EQ(missingFrom(given, page), std::vector<std::string>{})
      << "in the page's status table but never given: " << joined(missingFrom(given, page));
}

TEST(BridgeContract, ThePageNamesTheAreasAsTheAreaTableDoes) {
  Json table = Json::object();
  for (const AreaRow& row : areaTable()) table[std::string(row.code)] = std::string(row.title);
  auto page = parseJson(pageText(TINGCHAO_PAGE_AREAS));
  ASSERT_TRUE(page) << TINGCHAO_PAGE_AREAS;

  // In the table's order: the page lists them as the application does.
  EXPECT_EQ(dumpJson(*page), dumpJson(table))
      << "frontend/src/lib/area-names.json must hold the areas of src/site/areas.cpp:\n"
      << dumpJson(table, 2);
}

}  // namespace
}  // namespace tingchao
