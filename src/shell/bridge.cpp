#include "shell/bridge.h"

namespace tingchao {
namespace bridge_detail {
namespace {
Error wrongType() { return Error(errBadArguments, "wrong type"); }
}  // namespace

Status decodeArg(const Json& j, std::string& out) {
  if (!j.is_string()) return wrongType();
  out = j.get<std::string>();
  return {};
}
Status decodeArg(const Json& j, bool& out) {
  if (!j.is_boolean()) return wrongType();
  out = j.get<bool>();
  return {};
}
Status decodeArg(const Json& j, int64_t& out) {
  if (!j.is_number_integer()) return wrongType();
  out = j.get<int64_t>();
  return {};
}
Status decodeArg(const Json& j, int& out) {
  if (!j.is_number_integer()) return wrongType();
  int64_t v = j.get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return wrongType();
  out = static_cast<int>(v);
  return {};
}
Status decodeArg(const Json& j, std::vector<std::string>& out) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_array()) return wrongType();
  out.clear();
  for (const auto& v : j) {
    if (!v.is_string()) return wrongType();
    out.push_back(v.get<std::string>());
  }
  return {};
}
Status decodeArg(const Json& j, std::map<std::string, std::string>& out) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_object()) return wrongType();
  out.clear();
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_string()) return wrongType();
    out[it.key()] = it.value().get<std::string>();
  }
  return {};
}
Status decodeArg(const Json& j, Json& out) {
  out = j;
  return {};
}

const char* kindName(const std::string*) { return "文本"; }
const char* kindName(const bool*) { return "布尔值"; }
const char* kindName(const int64_t*) { return "整数"; }
const char* kindName(const int*) { return "整数"; }
const char* kindName(const std::vector<std::string>*) { return "文本数组"; }
const char* kindName(const std::map<std::string, std::string>*) { return "对象"; }
const char* kindName(const Json*) { return "JSON 值"; }

}  // namespace bridge_detail

void Bridge::add(std::string name, Handler handler) {
  handlers_[std::move(name)] = std::move(handler);
}

bool Bridge::has(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

std::vector<std::string> Bridge::names() const {
  std::vector<std::string> out;
  for (const auto& [name, h] : handlers_) out.push_back(name);
  return out;
}

Result<Json> Bridge::call(std::string_view name, const Json& args) const {
  auto text = callText(name, args);
  if (!text) return text.error();
  return parseJson(*text);
}

std::string Bridge::reply(std::string_view name, const Json& args) const {
  auto text = callText(name, args);
  std::string out;
  if (!text) {
    out = "{\"error\":";
    appendJsonString(out, text.error().message());
    out += '}';
    return out;
  }
  // In place: the writers leave room at the end of their text.
  out = std::move(*text);
  out.insert(0, "{\"result\":");
  out += '}';
  return out;
}

Result<std::string> Bridge::callText(std::string_view name, const Json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return Error(errUnknownMethod, "未知方法：" + std::string(name));
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return Error(std::string(name) + "：" + e.what());
  }
}

}  // namespace tingchao
