// Where the catalog cache lives: the user's cache folder for the usual
// settings file, with the files of the earlier place (beside the settings
// file) still read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "catalog/catalog_service.h"
#include "tests/fakes/test_env.h"

namespace tingchao {
namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(CatalogCachePlace, TheUsualSettingsFileHasItsCacheInTheCacheFolderOthersBesideThemselves) {
  fakes::ConfigHome home;
  EXPECT_EQ(catalogCacheDir(home.settingsPath()),
            home.dir.str() + "/cache/Corvanto/Tingchao2/catalogs");
  EXPECT_EQ(productCachePath(home.settingsPath(), "hk"),
            home.dir.str() + "/cache/Corvanto/Tingchao2/catalogs/hk.json");
  EXPECT_EQ(catalogCacheDir("/srv/elsewhere/settings.json"), "/srv/elsewhere/catalogs");
  EXPECT_EQ(legacyCatalogCacheDir(home.settingsPath()), home.appDir() + "/catalogs");
  {
    // A relative cache folder is ignored: ~/.cache, as the XDG rules say.
    fakes::ScopedEnv relative("XDG_CACHE_HOME", "cache");
    fakes::ScopedEnv user("HOME", home.dir.str());
    EXPECT_EQ(catalogCacheDir(home.settingsPath()),
              home.dir.str() + "/.cache/Corvanto/Tingchao2/catalogs");
  }
}

TEST(CatalogCachePlace, FilesOfTheEarlierPlaceAreTakenOverWhereTheCacheFolderHasNone) {
  fakes::ConfigHome home;
  const std::string legacy = legacyCatalogCacheDir(home.settingsPath());
  const std::string dir = catalogCacheDir(home.settingsPath());
  ASSERT_TRUE(makeDirs(legacy).ok());
  ASSERT_TRUE(writeFileAtomic(legacy + "/cn.json", "old products").ok());
  ASSERT_TRUE(writeFileAtomic(legacy + "/cn-stores.json", "old stores").ok());
  ASSERT_TRUE(makeDirs(dir).ok());
  ASSERT_TRUE(writeFileAtomic(dir + "/cn-stores.json", "new stores").ok());

  adoptLegacyCatalogCache(home.settingsPath(), "cn");
  EXPECT_EQ(readFile(dir + "/cn.json").valueOr(""), "old products");
  EXPECT_EQ(modeOf(dir + "/cn.json"), 0600u);
  EXPECT_EQ(readFile(dir + "/cn-stores.json").valueOr(""), "new stores") << "never replaced";
  EXPECT_EQ(readFile(legacy + "/cn.json").valueOr(""), "old products") << "left in place";

  adoptLegacyCatalogCache(home.settingsPath(), "hk");  // nothing to take: nothing made
  EXPECT_EQ(modeOf(dir + "/hk.json"), 0u);
}

}  // namespace
}  // namespace tingchao
