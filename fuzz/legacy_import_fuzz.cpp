// libFuzzer target: the reader of the 1.x version's user_settings.json.
//
// Checks, besides the sanitizers: a document the import accepts gives items
// whose records, written into the settings file, load back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "monitor/legacy_settings.h"
#include "monitor/state.h"

using namespace tingchao;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto doc = parseJson(input);
  if (!doc) return 0;
  UserSettings legacy;
  if (!decodeUserSettings(*doc, legacy)) return 0;

  savedSettings imported;
  imported.Bark = legacy.BarkNotifyURL;
  for (const ListenItem& item : legacy.ListenItems) {
    Target t;
    t.ID = "cn:" + item.store.StoreNumber + ":" + item.product.Code;
    t.store = item.store;
    t.product = item.product;
    t.Status = status::kWaiting;
    imported.Items.push_back(std::move(t));
  }
  JsonWriter w(2);
  writeJson(w, imported);
  auto back = readSavedSettings(w.str());
  if (!back) __builtin_trap();
  if (back->Bark != imported.Bark || back->Items.size() != imported.Items.size()) __builtin_trap();
  for (size_t i = 0; i < imported.Items.size(); ++i) {
    const Target& a = imported.Items[i];
    const Target& b = back->Items[i];
    if (a.ID != b.ID || a.store.StoreNumber != b.store.StoreNumber ||
        a.store.CityStoreName != b.store.CityStoreName || a.product.Code != b.product.Code ||
        a.product.Title != b.product.Title || a.product.PurchasePath != b.product.PurchasePath) {
      __builtin_trap();
    }
  }
  return 0;
}
