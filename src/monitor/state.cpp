#include "monitor/state.h"

namespace tingchao {

Json toJson(const Target& t) {
  return Json{{"id", t.ID},
              {"area", toJson(t.area)},
              {"store", toJson(t.store)},
              {"product", toJson(t.product)},
              {"status", t.Status},
              {"checkedAt", t.CheckedAt},
              {"detail", t.Detail}};
}

Json toJson(const Entry& e) { return Json{{"time", e.Time}, {"message", e.Message}}; }

Json toJson(const State& s) {
  Json items = Json::array();
  for (const Target& t : s.Items) items.push_back(toJson(t));
  Json logs = Json::array();
  for (const Entry& e : s.Logs) logs.push_back(toJson(e));
  return Json{{"items", std::move(items)},
              {"running", s.Running},
              {"phase", s.Phase},
              {"nextAt", s.NextAt},
              {"barkConfigured", s.BarkConfigured},
              {"logs", std::move(logs)},
              {"alert", s.Alert ? toJson(*s.Alert) : Json(nullptr)}};
}

Json toJson(const savedSettings& s) {
  Json items = Json::array();
  for (const Target& t : s.Items) items.push_back(toJson(t));
  return Json{{"items", std::move(items)}, {"bark", s.Bark}};
}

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
  return {};
}

}  // namespace tingchao
