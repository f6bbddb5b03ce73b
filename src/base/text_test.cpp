#include "base/text.h"

#include <gtest/gtest.h>

namespace tingchao {
namespace {

TEST(Text, TrimAndFold) {
  EXPECT_EQ(trimSpace("  a b \n"), "a b");
  EXPECT_EQ(trimSpace(" \t "), "");
  EXPECT_TRUE(equalFoldASCII("StoreNumber", "storenumber"));
  EXPECT_FALSE(equalFoldASCII("Store", "Stores"));
  EXPECT_TRUE(containsFoldASCII("The Page You're Looking For", "page you're looking for"));
  EXPECT_EQ(splitString("a::b", ':'), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace tingchao
