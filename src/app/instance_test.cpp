/*
 * Tests the folder lock, the message for a refused start and the window ids. The lock test works
 * on real temporary folders and takes every lock from this one process. The other tests only
 * compare strings, except that GLib judges whether a derived id is valid.
 */
#include "app/instance.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace tingchao {
namespace {

TEST(InstanceLock, OneHolderPerFolderUntilItLetsGo) {
  support::TempDir dir;
  // Two levels below the temporary folder, so acquire() has to create the parents as well.
  const std::string folder = dir.str() + "/Corvanto/Tingchao2";
  auto first = InstanceLock::acquire(folder);
  ASSERT_TRUE(first.ok()) << first.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second open of the lock file conflicts even within one process.
  pid_t holder = -1;
  // holder starts at -1, so finding our own id below shows that acquire() read it from the file.
  auto second = InstanceLock::acquire(folder, &holder);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(is(second.error(), errAlreadyRunning));
  EXPECT_EQ(holder, ::getpid());

  support::TempDir other;
  EXPECT_TRUE(InstanceLock::acquire(other.str()).ok()) << "another folder is free";

  { auto gone = std::move(*first); }
  // The inner scope moved the lock out of first and destroyed it there; first still exists but
  // holds no descriptor.
  EXPECT_TRUE(InstanceLock::acquire(folder).ok()) << "free again once released";
}

TEST(InstanceLock, TheRefusalNamesTheHolderAndTheFolder) {
  // The "x" does not reach the text, since instanceRefusal() words this kind of error itself.
  Error running(errAlreadyRunning, "x");
  std::string text = instanceRefusal(running, "/home/u/.config/Corvanto/Tingchao2", 4242);
  EXPECT_NE(text.find("4242"), std::string::npos) << text;
  EXPECT_NE(text.find("/home/u/.config/Corvanto/Tingchao2"), std::string::npos) << text;
}

TEST(WindowApplicationId, TheDesktopEntrysIdForTheUsualFolderAndOneOfItsOwnForOthers) {
  EXPECT_EQ(windowApplicationId("/home/u/.config/Corvanto/Tingchao2", "/home/u"),
            "com.corvanto.Tingchao");
  std::string a = windowApplicationId("/tmp/a/Corvanto/Tingchao2", "/home/u");
  std::string b = windowApplicationId("/tmp/b/Corvanto/Tingchao2", "/home/u");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, windowApplicationId("/tmp/a/Corvanto/Tingchao2", "/home/u")) << "stable";
  for (const std::string& id : {a, b}) {
    // rfind() from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(id.rfind("com.corvanto.Tingchao.", 0), 0u) << id;
    EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
  }
  EXPECT_NE(windowApplicationId("/home/u/.config/Corvanto/Tingchao2", ""), "com.corvanto.Tingchao")
      << "without a home folder no folder is the usual one";
}

}  // namespace
}  // namespace tingchao
