/*
 * Checks that wrapping an error extends its message while its kind can still be found, that a
 * Result or Status tells success from failure, and that format fills verbs from left to right. The
 * verb counts are static_asserts, so a wrong count stops the build instead of failing a run.
 */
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
  // The wrapped error comes first in the call even though %w stands last in the pattern; "R683"
  // fills %s.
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
  // With one argument for two verbs, the second %s stays in the text as written.
  EXPECT_EQ(format(runtimePattern("%s and %s"), "one"), "one and %s");
}

// The count that decides at compile time whether a call's arguments match
// its pattern (a literal that does not match fails to build).
TEST(Format, CountsVerbsAtCompileTime) {
  static_assert(patternVerbs("本轮发送 %d 次请求，%d 秒后重试") == 2);
  static_assert(patternVerbs("100%% %s") == 1);
  // "%%" is consumed as a pair, so the s after it is plain text.
  static_assert(patternVerbs("100%%s") == 0);
  static_assert(patternVerbs("%") == 0 && patternVerbs("50% off") == 0);
  // %x is not counted; %s and %w are.
  static_assert(patternVerbs("%x %s %w") == 2);
  constexpr auto lastVerb = [](std::string_view p) {
    char last = 0;
    patternVerbs(p, &last);
    return last;
  };
  static_assert(lastVerb("store %s: %w") == 'w' && lastVerb("%w then %s") == 's');
  EXPECT_EQ(wrapf("store %s: %w", Error("down"), "R683").message(), "store R683: down");
}

}  // namespace
}  // namespace tingchao
