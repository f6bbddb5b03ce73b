#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.h"
#include "tests/support/files.h"

namespace tingchao {

// Set by a test: fsync of a folder fails as on a file system that reports an
// I/O error there (see the fsync below).
std::atomic<bool> failFolderSync{false};

namespace {

TEST(Files, UserFoldersFollowXDG) {
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(*userConfigDir(), "/tmp/cfg");
  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*userConfigDir(), "/home/u/.config");
  EXPECT_EQ(*userCacheDir(), "/home/u/.cache");
  // A relative path in the variables is invalid and ignored.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(*userConfigDir(), "/home/u/.config");
  EXPECT_EQ(*userCacheDir(), "/home/u/.cache");
  unsetenv("HOME");
  EXPECT_FALSE(userConfigDir());
  EXPECT_FALSE(userCacheDir());
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_FALSE(userConfigDir());
  if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
}

TEST(Files, AtomicWriteMakesPrivateFilesAndFolders) {
  support::TempDir tmp;
  const auto root = tmp.path() / "root";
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
}

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two writers of one file each write a whole file of their own: every write
// succeeds, the file holds one of them, and no temporary file stays behind.
TEST(Files, OverlappingWritersOfOneFileBothSucceed) {
  support::TempDir tmp;
  const auto root = tmp.path() / "root";
  ASSERT_TRUE(makeDirs(root.string()));
  const std::string path = (root / "cn.json").string();
  const std::string contents[2] = {std::string(3000, 'a'), std::string(2000, 'b')};
  std::atomic<int> failures{0};
  std::string firstFailure;
  std::mutex mu;
  auto writer = [&](int which) {
    for (int i = 0; i < 150; ++i) {
      if (auto s = writeFileAtomic(path, contents[which]); !s) {
        std::lock_guard lock(mu);
        if (failures++ == 0) firstFailure = s.error().message();
      }
    }
  };
  std::thread a(writer, 0);
  std::thread b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures, 0) << firstFailure;
  auto got = readFile(path);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == contents[0] || *got == contents[1]);
  EXPECT_EQ(namesIn(root), std::vector<std::string>{"cn.json"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, FailedWriteLeavesNoTemporaryFile) {
  support::TempDir tmp;
  const auto root = tmp.path() / "root";
  // The target is a folder that is not empty: the final rename fails.
  ASSERT_TRUE(makeDirs((root / "cn.json" / "inside").string()));
  auto s = writeFileAtomic((root / "cn.json").string(), "{}");
  ASSERT_FALSE(s);
  EXPECT_EQ(namesIn(root), std::vector<std::string>{"cn.json"});
}

TEST(Files, AtomicWriteKeepsTheModeAskedFor) {
  support::TempDir tmp;
  const auto root = tmp.path() / "root";
  ASSERT_TRUE(makeDirs(root.string()));
  for (unsigned mode : {0600u, 0644u, 0755u}) {
    const std::string path = (root / ("f" + std::to_string(mode))).string();
    ASSERT_TRUE(writeFileAtomic(path, "x", mode));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
}

// Temporary files of the path left by writers that died are removed on the
// next write; a temporary file whose writer still holds it, other files'
// temporary files and names of another form stay.
TEST(Files, NextWriteRemovesStaleTemporaryFilesOfThePath) {
  support::TempDir tmp;
  const auto root = tmp.path() / "root";
  ASSERT_TRUE(makeDirs(root.string()));
  for (const char* name :
       {"settings.json.tmp-a1B2c3", "settings.json.tmp-Z9y8X7", "settings.json.tmp-live01",
        "other.json.tmp-a1B2c3", "settings.json.tmp-longer-name", "settings.json.tmp"}) {
    support::writeTextFile((root / name).string(), "{\"bark\":\"https://api.day.app/KEY\"}");
  }
  int live = ::open((root / "settings.json.tmp-live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  ASSERT_TRUE(writeFileAtomic((root / "settings.json").string(), "{}"));
  ::close(live);
  EXPECT_EQ(namesIn(root), (std::vector<std::string>{
                               "other.json.tmp-a1B2c3", "settings.json", "settings.json.tmp",
                               "settings.json.tmp-live01", "settings.json.tmp-longer-name"}));
}

// Once the rename has happened the file is in place: a folder that cannot be
// flushed afterwards makes a diagnostic line, not a failed save.
TEST(Files, FolderFlushFailureAfterTheRenameIsNoFailure) {
  support::TempDir tmp;
  const auto root = tmp.path() / "root";
  ASSERT_TRUE(makeDirs(root.string()));
  const std::string path = (root / "settings.json").string();
  ASSERT_TRUE(writeFileAtomic(path, "old"));
  std::vector<std::string> lines;
  DiagSink previous = setDiagSink([&](std::string_view line) { lines.emplace_back(line); });
  failFolderSync = true;
  Status s = writeFileAtomic(path, "new");
  failFolderSync = false;
  setDiagSink(previous);
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  EXPECT_EQ(*readFile(path), "new");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("sync " + root.string() + ": Input/output error"), std::string::npos)
      << lines[0];
  EXPECT_EQ(namesIn(root), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace tingchao

// The test binary's own fsync, found before the C library's: it fails for
// folders while a test asks for it and passes everything else to the kernel.
extern "C" int fsync(int fd) {
  struct stat st {};
  if (tingchao::failFolderSync.load() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
