#include "update/version.h"

#include <gtest/gtest.h>

namespace tingchao {
namespace {

TEST(NormalizeVersion, AcceptsThreeNumericParts) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2.1.0", "2.1.0"},
      {"v2.1.0", "2.1.0"},
      {" \tv 2.1.0\n", "2.1.0"},
      {"v01.2.3", "01.2.3"},  // leading zeros stay as written
      {"4294967295.0.0", "4294967295.0.0"},
      {"0.0.0", "0.0.0"},
      {"\u3000v2.1.0\u00a0", "2.1.0"},
      {"v\u20032.1.0", "2.1.0"},
  };
  for (const auto& c : cases) {
    auto r = normalizeVersion(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(NormalizeVersion, RefusesWithItsReason) {
  static const struct {
    const char* in;
    const char* message;
  } cases[] = {
      {"2.1", "版本号必须为 major.minor.patch"},
      {"2.1.0.1", "版本号必须为 major.minor.patch"},
      {"", "版本号必须为 major.minor.patch"},
      {"2..0", "版本号不能为空"},
      {".1.0", "版本号不能为空"},
      {"x..0", "版本号必须为数字"},  // parts are checked in order
      {"V2.1.0", "版本号必须为数字"},
      {"vv2.1.0", "版本号必须为数字"},
      {"2.x.0", "版本号必须为数字"},
      {"-1.0.0", "版本号必须为数字"},
      {"+1.0.0", "版本号必须为数字"},
      {"2. 1.0", "版本号必须为数字"},
      {"4294967296.0.0", "版本号必须为数字"},
      {"1.0.99999999999999999999", "版本号必须为数字"},
  };
  for (const auto& c : cases) {
    auto r = normalizeVersion(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.message) << c.in;
  }
}

TEST(CompareVersions, ComparesPartsAsNumbers) {
  static const struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"2.0.10", "2.0.9", 1},
      {"2.0.9", "2.0.10", -1},
      {"02.0.0", "2.0.0", 0},
      {"v2.1.0", "2.0.29", 1},
      {"2.0.29", "2.0.29", 0},
      {"1.99.99", "2.0.0", -1},
      {"4294967295.0.0", "4294967294.9.9", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace tingchao
