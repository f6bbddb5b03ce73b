// The 1.x version's user_settings.json, as the import reads it.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "site/records.h"

namespace tingchao {

// The 1.x version's watched item.
struct ListenItem {
  Store store;
  Product product;
  std::string Status;
  // "Time" is accepted in any form and ignored.
};

// The 1.x version's user_settings.json.
struct UserSettings {
  std::string SelectedArea;
  std::string SelectedStore;
  std::string SelectedProduct;
  std::string BarkNotifyURL;
  std::vector<ListenItem> ListenItems;  // in document order
};

// Decodes a parsed user_settings.json. A null document is an empty one; a
// value of the wrong type anywhere fails with the decoder's text and leaves
// `out` partly filled.
Status decodeUserSettings(const Json& j, UserSettings& out);

}  // namespace tingchao
