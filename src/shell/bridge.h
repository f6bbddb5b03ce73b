// The one table from bound method name to handler. Both transports (the GTK
// message handler and the headless server) call through it: a JSON array of
// positional arguments in, a JSON result or an error text out.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"

namespace tingchao {

inline constexpr ErrorKind errUnknownMethod{"unknown method"};
inline constexpr ErrorKind errBadArguments{"bad arguments"};

namespace bridge_detail {

Status decodeArg(const Json& j, std::string& out);
Status decodeArg(const Json& j, bool& out);
Status decodeArg(const Json& j, int64_t& out);
Status decodeArg(const Json& j, int& out);
Status decodeArg(const Json& j, std::vector<std::string>& out);
Status decodeArg(const Json& j, std::map<std::string, std::string>& out);
Status decodeArg(const Json& j, Json& out);

// Results become JSON text: through the type's streaming writeJson when it
// has one (the hot GetState path), else through its document tree.
inline std::string encode(const Json& v) { return dumpJson(v); }
inline std::string encode(const JsonText& v) { return v.text; }
inline std::string encode(const std::string& v) { return dumpJson(Json(v)); }
inline std::string encode(bool v) { return v ? "true" : "false"; }
inline std::string encode(int v) { return std::to_string(v); }
inline std::string encode(int64_t v) { return std::to_string(v); }
// No value is JSON null.
template <class T>
std::string encode(const std::optional<T>& v) {
  return v ? encode(*v) : std::string("null");
}
template <class T>
std::string encode(const T& v) requires requires(JsonWriter& w) {
  writeJson(w, v);
}
{
  // Documents of one type come back at about the same size: reserve the
  // last one's size to spare the string's repeated growth.
  static thread_local size_t lastSize = 256;
  JsonWriter w(-1, lastSize + lastSize / 8);
  writeJson(w, v);
  lastSize = w.str().size();
  return w.take();
}
template <class T>
    std::string encode(const T& v) requires(!requires(JsonWriter & w) { writeJson(w, v); }) &&
    requires {
  toJson(v);
}
{ return dumpJson(toJson(v)); }

template <class T>
struct ResultTraits {
  static Result<std::string> wrap(T&& v) { return encode(v); }
};
template <class T>
struct ResultTraits<Result<T>> {
  static Result<std::string> wrap(Result<T>&& r) {
    if (!r) return r.error();
    return encode(r.value());
  }
};
template <>
struct ResultTraits<Result<void>> {
  static Result<std::string> wrap(Result<void>&& r) {
    if (!r) return r.error();
    return std::string("null");
  }
};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};

const char* kindName(const std::string*);
const char* kindName(const bool*);
const char* kindName(const int64_t*);
const char* kindName(const int*);
const char* kindName(const std::vector<std::string>*);
const char* kindName(const std::map<std::string, std::string>*);
const char* kindName(const Json*);

}  // namespace bridge_detail

class Bridge {
 public:
  // JSON array of arguments in, JSON text of the result (or an error) out.
  using Handler = std::function<Result<std::string>(const Json& args)>;

  // Registers a raw handler; a later registration of the same name replaces it.
  void add(std::string name, Handler handler);

  // Registers `fn` with its arguments decoded from the array by their C++
  // types (std::string, bool, int, int64_t, std::vector<std::string>,
  // std::map<std::string, std::string>, Json) and its result encoded: void
  // gives null, Status gives null or the error, Result<T> the value or the
  // error; values go through toJson().
  template <class F>
  void bind(std::string name, F fn) {
    using Sig = bridge_detail::Signature<F>;
    std::string methodName = name;
    add(std::move(name), [fn = std::move(fn), methodName](const Json& args) -> Result<std::string> {
      typename Sig::Args decoded;
      if (auto s = decodeAll(methodName, args, decoded); !s) return s.error();
      if constexpr (std::is_void_v<typename Sig::Return>) {
        std::apply(fn, std::move(decoded));
        return std::string("null");
      } else {
        return bridge_detail::ResultTraits<typename Sig::Return>::wrap(
            std::apply(fn, std::move(decoded)));
      }
    });
  }

  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

  // Calls a method and answers its result as JSON text. An unknown name
  // gives an error of kind errUnknownMethod; arguments that are not an array,
  // or of the wrong count or type, an error of kind errBadArguments. Never
  // throws. Thread-safe once registration is over.
  Result<std::string> callText(std::string_view name, const Json& args) const;
  // What both transports send back: {"result": <the method's JSON text>} or
  // {"error": "<message>"}. The writer's text is spliced in as it is.
  std::string reply(std::string_view name, const Json& args) const;
  // callText with the result read back into a document tree (tests and
  // callers inside the program).
  Result<Json> call(std::string_view name, const Json& args) const;

 private:
  template <class Tuple>
  static Status decodeAll(const std::string& method, const Json& args, Tuple& out) {
    constexpr size_t n = std::tuple_size_v<Tuple>;
    if (!args.is_array()) return Error(errBadArguments, method + "：参数必须是数组");
    if (args.size() != n) {
      return Error(errBadArguments,
                   format("%s：需要 %d 个参数，收到 %d 个", method, n, args.size()));
    }
    Status result;
    size_t index = 0;
    std::apply(
        [&](auto&... slot) {
          ((result.ok() ? (result = decodeOne(method, args[index], slot, index), ++index) : 0),
           ...);
        },
        out);
    return result;
  }
  template <class T>
  static Status decodeOne(const std::string& method, const Json& j, T& slot, size_t index) {
    if (auto s = bridge_detail::decodeArg(j, slot); !s) {
      return Error(errBadArguments, format("%s：第 %d 个参数应为%s", method, index + 1,
                                           bridge_detail::kindName(&slot)));
    }
    return {};
  }

  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace tingchao
