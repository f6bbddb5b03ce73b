#include "monitor/state.h"

#include "base/text.h"

namespace tingchao {

void writeJson(JsonWriter& w, const Target& t) {
  w.beginObject();
  w.key("id").value(t.ID);
  w.key("area");
  writeJson(w, t.area);
  w.key("store");
  writeJson(w, t.store);
  w.key("product");
  writeJson(w, t.product);
  w.key("status").value(t.Status);
  w.key("checkedAt").value(t.CheckedAt);
  w.key("detail").value(t.Detail);
  w.endObject();
}

void writeJson(JsonWriter& w, const Entry& e) {
  w.beginObject().key("time").value(e.Time).key("message").value(e.Message).endObject();
}

void writeJson(JsonWriter& w, const State& s) {
  w.beginObject();
  w.key("items").beginArray();
  for (const Target& t : s.Items) writeJson(w, t);
  w.endArray();
  w.key("running").value(s.Running);
  w.key("phase").value(s.Phase);
  w.key("nextAt").value(s.NextAt);
  w.key("barkConfigured").value(s.BarkConfigured);
  w.key("logs").beginArray();
  for (const Entry& e : s.Logs) writeJson(w, e);
  w.endArray();
  w.key("alert");
  if (s.Alert) {
    writeJson(w, *s.Alert);
  } else {
    w.null();
  }
  w.endObject();
}

void writeJson(JsonWriter& w, const savedSettings& s) {
  w.beginObject();
  w.key("items").beginArray();
  for (const Target& t : s.Items) writeJson(w, t);
  w.endArray();
  w.key("bark").value(s.Bark);
  writePreferences(w, s.prefs);
  w.endObject();
}

namespace {
template <class T>
Json treeOf(const T& v) {
  JsonWriter w;
  writeJson(w, v);
  return Json::parse(w.str());
}
}  // namespace

Json toJson(const Target& t) { return treeOf(t); }
Json toJson(const Entry& e) { return treeOf(e); }
Json toJson(const State& s) { return treeOf(s); }
Json toJson(const savedSettings& s) { return treeOf(s); }

Status fromJson(const Json& j, Target& t) {
  if (!j.is_object() && !j.is_null()) {
    return Error(std::string("json: cannot unmarshal ") + j.type_name() +
                 " into value of type Target");
  }
  for (auto [name, field] : {std::pair{"id", &t.ID},
                             {"status", &t.Status},
                             {"checkedAt", &t.CheckedAt},
                             {"detail", &t.Detail}}) {
    if (auto s = readField(j, name, *field); !s) return s;
  }
  if (const Json* v = findField(j, "area")) {
    if (auto s = fromJson(*v, t.area); !s) return s;
  }
  if (const Json* v = findField(j, "store")) {
    if (auto s = fromJson(*v, t.store); !s) return s;
  }
  if (const Json* v = findField(j, "product")) {
    if (auto s = fromJson(*v, t.product); !s) return s;
  }
  return {};
}

Status fromJson(const Json& j, savedSettings& s) {
  if (!j.is_object()) {
    if (j.is_null()) return {};
    return Error(std::string("json: cannot unmarshal ") + j.type_name() +
                 " into value of type savedSettings");
  }
  if (auto st = readField(j, "bark", s.Bark); !st) return st;
  if (const Json* items = findField(j, "items"); items && !items->is_null()) {
    if (auto st = readList(*items, "items", s.Items); !st) return st;
    s.hasItems = true;
  }
  readPreferences(j, s.prefs);
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!equalFoldASCII(it.key(), "items") && !equalFoldASCII(it.key(), "bark") &&
        !isPreferenceKey(it.key())) {
      s.others[it.key()] = it.value();
    }
  }
  return {};
}

Result<savedSettings> readSavedSettings(std::string_view text) {
  auto doc = parseJson(text);
  if (!doc) return doc.error();
  savedSettings saved;
  if (auto s = fromJson(*doc, saved); !s) return s.error();
  for (Target& t : saved.Items) {
    t.Status = status::kWaiting;
    t.CheckedAt.clear();
    t.Detail.clear();
  }
  return saved;
}

std::string settingsText(const savedSettings& s) {
  JsonWriter w(2);
  writeJson(w, s);
  if (s.others.empty()) return w.str();
  // Members of newer versions (or of other tools) survive this version's
  // saves; a member this document writes itself is never written twice.
  Json doc = Json::parse(w.str());
  for (auto it = s.others.begin(); it != s.others.end(); ++it) {
    bool present = false;
    for (auto own = doc.begin(); own != doc.end() && !present; ++own) {
      present = equalFoldASCII(own.key(), it.key());
    }
    if (!present) doc[it.key()] = it.value();
  }
  return dumpJson(doc, 2);
}

}  // namespace tingchao
