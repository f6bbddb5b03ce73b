// libFuzzer target: the settings file reader as a start uses it.
//
// Checks, besides the sanitizers: a document that loads has every target
// reset to "等待" with no check time or detail, and whatever loads survives a
// save: written the way the settings file is written, it loads again to the
// same document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "monitor/state.h"

using namespace tingchao;

namespace {

std::string saved(const savedSettings& s) {
  JsonWriter w(2);
  writeJson(w, s);
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto loaded = readSavedSettings(input);
  if (!loaded) {
    if (loaded.error().message().empty()) __builtin_trap();
    return 0;
  }
  for (const Target& t : loaded->Items) {
    if (t.Status != status::kWaiting || !t.CheckedAt.empty() || !t.Detail.empty()) {
      __builtin_trap();
    }
  }
  std::string text = saved(*loaded);
  auto again = readSavedSettings(text);
  if (!again) __builtin_trap();
  if (again->Items.size() != loaded->Items.size() || again->Bark != loaded->Bark) __builtin_trap();
  if (saved(*again) != text) __builtin_trap();
  return 0;
}
