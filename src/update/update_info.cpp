/*
 * Turns the two plain structs into JSON objects for the page. Each key is spelled exactly like its
 * field, so renaming one here changes what the reader of the JSON must look up.
 */
#include "update/update_info.h"

namespace tingchao {

Json toJson(const UpdateInfo& u) {
  return Json{{"currentVersion", u.currentVersion},
              {"latestVersion", u.latestVersion},
              {"available", u.available},
              {"name", u.name},
              {"notes", u.notes},
              {"publishedAt", u.publishedAt},
              {"releaseURL", u.releaseURL},
              {"downloadSize", u.downloadSize},
              {"canInstall", u.canInstall}};
}

Json toJson(const AppInfo& a) {
  return Json{{"platform", a.platform},
              {"version", a.version},
              {"repository", a.repository},
              {"updateCheck", a.updateCheck}};
}

}  // namespace tingchao
