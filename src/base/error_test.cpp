#include "base/error.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tingchao {
namespace {

constexpr ErrorKind errA{"a"};
constexpr ErrorKind errB{"b"};

TEST(Error, KindSurvivesWrapping) {
  Error inner(errA, "throttled");
  Error once = wrapf("pickup: %w", inner);
  Error twice = wrapf("store %s: %w", once, "R683");
  EXPECT_EQ(twice.message(), "store R683: pickup: throttled");
  EXPECT_TRUE(is(twice, errA));
  EXPECT_FALSE(is(twice, errB));
  EXPECT_FALSE(is(Error("plain"), errA));
}

TEST(Error, ResultCarriesValueOrError) {
  Result<int> ok = 3;
  Result<int> bad = Error("no");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "no");
  Status fine;
  EXPECT_TRUE(fine.ok());
}

TEST(Format, FillsVerbsInOrder) {
  EXPECT_EQ(format("本轮发送 %d 次请求，%d 秒后重试", 3, 30), "本轮发送 3 次请求，30 秒后重试");
  EXPECT_EQ(format("%s；仅该门店冷却 %d 秒", "x", 60), "x；仅该门店冷却 60 秒");
  EXPECT_EQ(format("100%% %s", "done"), "100% done");
  EXPECT_EQ(format("%s and %s", "one"), "one and %s");
}

}  // namespace
}  // namespace tingchao
