#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace tingchao {
namespace {

TEST(Files, UserFoldersFollowXDG) {
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(*userConfigDir(), "/tmp/cfg");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_FALSE(userConfigDir());
  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*userConfigDir(), "/home/u/.config");
  EXPECT_EQ(*userCacheDir(), "/home/u/.cache");
  unsetenv("HOME");
  EXPECT_FALSE(userConfigDir());
  if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
}

TEST(Files, AtomicWriteMakesPrivateFilesAndFolders) {
  auto root = std::filesystem::temp_directory_path() / ("tc-files-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::string dir = (root / "a" / "b").string();
  ASSERT_TRUE(makeDirs(dir, 0700));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string path = dir + "/x.json";
  ASSERT_TRUE(writeFileAtomic(path, "one"));
  ASSERT_TRUE(writeFileAtomic(path, "two"));
  EXPECT_EQ(*readFile(path), "two");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto missing = readFile(dir + "/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), errNotExist));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tingchao
