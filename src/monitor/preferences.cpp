#include "monitor/preferences.h"

#include "base/text.h"

namespace tingchao {
namespace {

template <class... F>
struct Overloads : F... {
  using F::operator()...;
};
template <class... F>
Overloads(F...) -> Overloads<F...>;

const Preferences kDefaults{};

}  // namespace

const PreferenceField* findPreference(std::string_view key) {
  for (const PreferenceField& f : kPreferenceFields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

bool isPreferenceKey(std::string_view key) {
  for (const PreferenceField& f : kPreferenceFields) {
    if (equalFoldASCII(f.key, key)) return true;
  }
  return false;
}

Json toJson(const Preferences& p) {
  Json out = Json::object();
  for (const PreferenceField& f : kPreferenceFields) {
    std::string key(f.key);
    std::visit(Overloads{[&](bool Preferences::*m) { out[key] = p.*m; },
                         [&](std::string Preferences::*m) { out[key] = p.*m; },
                         [&](std::optional<bool> Preferences::*m) {
                           out[key] = (p.*m) ? Json(*(p.*m)) : Json(nullptr);
                         }},
               f.member);
  }
  return out;
}

Status setPreference(Preferences& p, std::string_view key, const Json& value) {
  const PreferenceField* f = findPreference(key);
  if (!f) return Error(format("未知的设置项：%s", std::string(key)));
  const std::string name(key);
  return std::visit(Overloads{[&](bool Preferences::*m) -> Status {
                                if (!value.is_boolean())
                                  return Error(format("设置项 %s 应为 true 或 false", name));
                                p.*m = value.get<bool>();
                                return {};
                              },
                              [&](std::string Preferences::*m) -> Status {
                                if (!value.is_string())
                                  return Error(format("设置项 %s 应为文本", name));
                                p.*m = value.get<std::string>();
                                return {};
                              },
                              [&](std::optional<bool> Preferences::*m) -> Status {
                                if (value.is_null()) {
                                  (p.*m).reset();
                                } else if (value.is_boolean()) {
                                  p.*m = value.get<bool>();
                                } else {
                                  return Error(format("设置项 %s 应为 true、false 或 null", name));
                                }
                                return {};
                              }},
                    f->member);
}

void readPreferences(const Json& doc, Preferences& out) {
  for (const PreferenceField& f : kPreferenceFields) {
    const Json* v = findField(doc, f.key);
    if (!v) continue;
    Preferences next = out;
    if (setPreference(next, f.key, *v)) out = std::move(next);
  }
}

void writePreferences(JsonWriter& w, const Preferences& p) {
  for (const PreferenceField& f : kPreferenceFields) {
    std::visit(Overloads{[&](bool Preferences::*m) {
                           if (p.*m != kDefaults.*m) w.key(f.key).value(p.*m);
                         },
                         [&](std::string Preferences::*m) {
                           if (p.*m != kDefaults.*m) w.key(f.key).value(p.*m);
                         },
                         [&](std::optional<bool> Preferences::*m) {
                           if (p.*m == kDefaults.*m) return;
                           w.key(f.key);
                           if (p.*m) {
                             w.value(*(p.*m));
                           } else {
                             w.null();
                           }
                         }},
               f.member);
  }
}

}  // namespace tingchao
