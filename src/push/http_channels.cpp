// The services reached over HTTP, one small adapter each. Every adapter forms
// the request its service documents; the policy (push.cpp) sends it.
#include <chrono>

#include "base/json.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/url.h"
#include "push/adapter.h"

namespace tingchao::push {
namespace {

// Puts an HttpPush behind the interface that the delivery policy drives. The functions further
// down parse an address once and capture the pieces they need by value in `build`, so a channel
// can be sent many times without going back to its URL. The policy asks for parts() and then calls
// attempt() for one part at a time, a second time for the same part if the first result allows a
// retry.
class HttpAdapter final : public PushAdapterBase {
 public:
  // `secrets` is a member of the base class, so it is assigned in the body and not in the
  // initializer list. PushChannel::send reads it to blank those texts out of a failure's reason.
  explicit HttpAdapter(HttpPush p, std::vector<std::string> keys) : p_(std::move(p)) {
    secrets = std::move(keys);
  }
  size_t parts() const override { return p_.parts; }
  Attempt attempt(const Context& ctx, size_t part, const PushMessage& m,
                  const PushEnv& env) const override {
    // The request is built anew on every attempt, so a retry of a signed request carries a fresh
    // timestamp and signature.
    return sendHttp(ctx, p_.build(part, m, env), env, p_.accept);
  }

 private:
  HttpPush p_;
};

// `kind` and `label` end up in PushChannelInfo, which is shown to the user, so a caller passes
// keys through masked() before they go into the label. `secrets` takes the full texts.
Built built(HttpPush p, std::vector<std::string> secrets, std::string kind, std::string label) {
  return Built{std::make_shared<HttpAdapter>(std::move(p), std::move(secrets)), std::move(kind),
               std::move(label)};
}

// A null `endpoints` means the default hosts. The adapters call this inside `build`, not while
// parsing, so the environment given to send() decides the host and a stored channel is not tied to
// the one it was parsed with.
const Endpoints& endpointsOf(const PushEnv& env) {
  static const Endpoints defaults;
  return env.endpoints ? *env.endpoints : defaults;
}

HttpRequest postJson(std::string url, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

// {"msgtype":"text","text":{"content":...}} (WeCom and DingTalk robots).
std::string robotText(const PushMessage& m) {
  JsonWriter w;
  w.beginObject().key("msgtype").value("text").key("text").beginObject();
  w.key("content").value(textWithLink(m)).endObject().endObject();
  return w.take();
}

// Robots answer 200 with an error code of their own: {"errcode":0,...}, or
// Feishu's {"code":0,...}. A body that is not JSON counts as accepted.
std::function<Status(const HttpResponse&)> codeMember(const char* member, const char* text) {
  // The lambda keeps the two bare pointers, not copies, so `member` and `text` must outlive the
  // adapter; the callers pass string literals.
  return [member, text](const HttpResponse& r) -> Status {
    auto doc = parseJson(r.body);
    if (!doc || !doc->is_object()) return {};
    const Json* code = findField(*doc, member);
    // Only an integer other than 0 is a refusal. A missing member or a code of another type
    // passes, because the HTTP status was already 2xx when this check runs.
    if (!code || !code->is_number_integer() || code->get<int64_t>() == 0) return {};
    // With "errcode" and "errmsg", the body {"errcode":93000,"errmsg":"bad"} gives "errcode
    // 93000：bad"; without a text member the reason is the code alone.
    std::string why = format("%s %d", member, code->get<int64_t>());
    if (const Json* msg = findField(*doc, text); msg && msg->is_string()) {
      why += "：" + msg->get<std::string>();
    }
    return Error(why);
  };
}

Error usage(const char* text) { return Error(text); }

// Plain-HTTP forms go only to hosts on this machine or the local network.
Status plainAllowed(const SplitUrl& u, const char* tlsScheme) {
  // The request would carry its key or password unencrypted, so any other host is refused with a
  // hint naming the TLS scheme to use instead.
  if (isPrivateHost(u.host)) return {};
  return Error(u.scheme + ":// 只能用于本机或局域网地址，其他主机请用 " + tlsScheme +
               "://（HTTPS）");
}

// Expects a SplitUrl from splitUrl(), which fills `port` only with decimal digits; std::stoi would
// throw on other text.
Status checkPort(const SplitUrl& u) {
  if (u.host.empty()) return Error("推送地址缺少主机");
  // The length test comes first so that std::stoi never sees a number too large for an int.
  // "99999" passes the length test and fails the range test; "0" is refused as well.
  if (!u.port.empty() &&
      (u.port.size() > 5 || std::stoi(u.port) == 0 || std::stoi(u.port) > 65535)) {
    return Error("推送地址的端口无效");
  }
  // The host is already percent-decoded: "a%2Fb" arrives here as "a/b" and, put back into an
  // address, would move the border between host and path.
  for (char c : u.host) {
    if (c == '/' || c == '@' || c == '\\') return Error("推送地址的主机无效");
  }
  return {};
}

std::string basicAuth(const std::string& user, const std::string& pass) {
  return "Basic " + base64(user + ":" + pass);
}

}  // namespace

// ntfys://[user:pass@]host[:port]/topic, ntfy://... (plain HTTP), ntfy://topic
// (the public server); ?token=tk_... for an access token.
Result<Built> ntfyAdapter(const SplitUrl& u) {
  const bool tls = u.scheme == "ntfys";
  std::optional<std::string> token = u.param("token");
  // "auth" is a second name for the token, read only when "token" is absent.
  if (!token) token = u.param("auth");
  std::string base;  // "" for the public server (Endpoints, read at sending)
  std::string topic;
  if (u.path.empty()) {
    // ntfy://topic: the whole authority is the topic on the public server.
    if (u.host.empty() || !u.port.empty() || u.hasUser) return usage("ntfy 地址缺少主题");
    topic = u.host;
  } else {
    if (auto s = checkPort(u); !s) return s.error();
    if (!tls) {
      if (auto s = plainAllowed(u, "ntfys"); !s) return s.error();
    }
    // splitUrl drops empty segments, so "host/topic/" still counts as one topic while "host/a/b"
    // is refused.
    if (u.path.size() != 1) return usage("ntfy 地址应为 ntfys://主机/主题（一个主题）");
    base = std::string(tls ? "https://" : "http://") + hostPort(u);
    topic = u.path[0];
  }
  std::string auth;
  // A token wins over user and password when the address has both. With neither, `auth` stays
  // empty and no Authorization header is sent.
  if (token) {
    auth = "Bearer " + *token;
  } else if (u.hasUser) {
    auth = basicAuth(u.user, u.password);
  }
  HttpPush p;
  p.build = [base, topic, auth](size_t, const PushMessage& m, const PushEnv& env) {
    HttpRequest r;
    r.method = "POST";
    // The topic was percent-decoded on parsing, so it is escaped again here; a "/" inside it must
    // not become a second path segment.
    r.url = (base.empty() ? endpointsOf(env).ntfyBase : base) + "/" + pathEscape(topic);
    // The title travels in a header, where Chinese text needs the encoded-word form; the body
    // below goes out as plain UTF-8.
    r.headers = {{"Title", encodedWord(m.title)}};
    if (!m.link.empty()) r.headers.emplace_back("Click", m.link);
    r.headers.emplace_back("Priority", "5");
    r.headers.emplace_back("Tags", "iphone");
    if (!auth.empty()) r.headers.emplace_back("Authorization", auth);
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = m.body;
    return r;
  };
  std::string where = base.empty() ? "ntfy.sh" : hostPort(u);
  // `auth` is listed besides the token and the password because the Basic form holds them in
  // base64, which a search for the plain password would not find.
  return built(std::move(p), {topic, token.value_or(""), u.password, auth}, "ntfy",
               "ntfy · " + where + "/" + masked(topic));
}

// tgram://bot_token/chat_id[/chat_id...]: one sendMessage per chat.
Result<Built> telegramAdapter(const SplitUrl& u) {
  // The token itself contains a colon ("123:abc"), which splitUrl may take for a host and port, so
  // the undivided `authority` is used.
  std::string token = u.authority;
  // Accepts a token copied with the "bot" of the API path: "bot123:abc" becomes "123:abc", and
  // `build` adds the prefix back exactly once.
  if (startsWith(token, "bot")) token = token.substr(3);
  if (token.empty() || u.path.empty() || token.find('@') != std::string::npos) {
    return usage("Telegram 地址应为 tgram://机器人令牌/聊天 ID");
  }
  std::vector<std::string> chats = u.path;
  HttpPush p;
  // One part per chat, with `part` as the index into `chats`. The policy sends them in order and
  // stops at the first chat that fails, so later chats then get nothing.
  p.parts = chats.size();
  p.build = [token, chats](size_t part, const PushMessage& m, const PushEnv& env) {
    JsonWriter w;
    w.beginObject().key("chat_id").value(chats[part]).key("text").value(textWithLink(m));
    w.endObject();
    return postJson(endpointsOf(env).telegramAPI + "/bot" + token + "/sendMessage", w.take());
  };
  p.accept = [](const HttpResponse& r) -> Status {
    auto doc = parseJson(r.body);
    if (!doc || !doc->is_object()) return {};
    const Json* ok = findField(*doc, "ok");
    // Telegram reports the outcome in a boolean "ok" and not in a number, so codeMember does not
    // fit. As there, a body without a usable member counts as accepted.
    if (!ok || !ok->is_boolean() || ok->get<bool>()) return {};
    const Json* d = findField(*doc, "description");
    return Error(d && d->is_string() ? d->get<std::string>() : "Telegram 拒绝了消息");
  };
  std::vector<std::string> secrets = {token};
  return built(std::move(p), secrets, "telegram", "telegram · " + masked(token));
}

// wecombot://key
Result<Built> wecomAdapter(const SplitUrl& u) {
  std::string key = u.authority;
  if (key.empty() || !u.path.empty() || u.hasUser)
    return usage("企业微信地址应为 wecombot://机器人 key");
  HttpPush p;
  p.build = [key](size_t, const PushMessage& m, const PushEnv& env) {
    return postJson(endpointsOf(env).wecomAPI + "/cgi-bin/webhook/send?key=" + queryEscape(key),
                    robotText(m));
  };
  p.accept = codeMember("errcode", "errmsg");
  return built(std::move(p), {key}, "wecom", "wecom · " + masked(key));
}

// dingtalk://[secret@]token; with a secret the request is signed.
Result<Built> dingtalkAdapter(const SplitUrl& u) {
  // With an "@", the secret is the user part and the token the host; without one, the whole
  // authority is the token. An "@" with nothing before it is refused below, so a forgotten secret
  // does not quietly turn into unsigned requests.
  std::string token = u.hasUser ? u.host : u.authority;
  std::string secret = u.hasUser ? u.user : "";
  if (token.empty() || !u.path.empty() || (u.hasUser && secret.empty())) {
    return usage("钉钉地址应为 dingtalk://[加签密钥@]access_token");
  }
  HttpPush p;
  p.build = [token, secret](size_t, const PushMessage& m, const PushEnv& env) {
    std::string url =
        endpointsOf(env).dingtalkAPI + "/robot/send?access_token=" + queryEscape(token);
    if (!secret.empty()) {
      // The same millisecond text goes into the address and into the signed message; two readings
      // of the clock could differ and spoil the signature.
      std::string ms = std::to_string(unixMillis(env.clock->now()));
      url += "&timestamp=" + ms +
             "&sign=" + queryEscape(base64(hmacSha256(secret, ms + "\n" + secret)));
    }
    return postJson(url, robotText(m));
  };
  p.accept = codeMember("errcode", "errmsg");
  return built(std::move(p), {token, secret}, "dingtalk", "dingtalk · " + masked(token));
}

// feishu://[secret@]token; with a secret the body is signed.
Result<Built> feishuAdapter(const SplitUrl& u) {
  std::string token = u.hasUser ? u.host : u.authority;
  std::string secret = u.hasUser ? u.user : "";
  if (token.empty() || !u.path.empty() || (u.hasUser && secret.empty())) {
    return usage("飞书地址应为 feishu://[签名密钥@]webhook 令牌");
  }
  HttpPush p;
  // Unlike DingTalk, the timestamp is in seconds, and the text "timestamp, line break, secret" is
  // the HMAC key over an empty message. The two signing schemes cannot share code by swapping a
  // name.
  p.build = [token, secret](size_t, const PushMessage& m, const PushEnv& env) {
    JsonWriter w;
    w.beginObject();
    if (!secret.empty()) {
      std::string s = std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(env.clock->now().time_since_epoch())
              .count());
      w.key("timestamp").value(s).key("sign").value(base64(hmacSha256(s + "\n" + secret, "")));
    }
    w.key("msg_type").value("text").key("content").beginObject();
    w.key("text").value(textWithLink(m)).endObject().endObject();
    return postJson(endpointsOf(env).feishuAPI + "/open-apis/bot/v2/hook/" + pathEscape(token),
                    w.take());
  };
  // Two reply shapes are checked in turn: "code" with "msg", then "StatusCode" with
  // "StatusMessage". A member that is absent passes its check, so either shape alone is enough to
  // report a refusal.
  p.accept = [](const HttpResponse& r) -> Status {
    if (auto s = codeMember("code", "msg")(r); !s) return s;
    return codeMember("StatusCode", "StatusMessage")(r);
  };
  return built(std::move(p), {token, secret}, "feishu", "feishu · " + masked(token));
}

// schan://sendkey (ServerChan, a WeChat push).
Result<Built> serverchanAdapter(const SplitUrl& u) {
  std::string key = u.authority;
  if (key.empty() || !u.path.empty() || u.hasUser) return usage("Server酱地址应为 schan://SendKey");
  HttpPush p;
  p.build = [key](size_t, const PushMessage& m, const PushEnv& env) {
    HttpRequest r;
    r.method = "POST";
    r.url = endpointsOf(env).serverchanAPI + "/" + pathEscape(key) + ".send";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // Both values are escaped because "&" or "=" in a product title would otherwise start a new
    // form field.
    r.body = "title=" + queryEscape(m.title) + "&desp=" + queryEscape(textWithLink(m));
    return r;
  };
  p.accept = codeMember("code", "message");
  return built(std::move(p), {key}, "serverchan", "serverchan · " + masked(key));
}

// jsons://[user:pass@]host[:port]/path[?+Header=value], json://... (plain).
Result<Built> jsonAdapter(const SplitUrl& u) {
  const bool tls = u.scheme == "jsons";
  if (auto s = checkPort(u); !s) return s.error();
  if (!tls) {
    if (auto s = plainAllowed(u, "jsons"); !s) return s.error();
  }
  std::string url = std::string(tls ? "https://" : "http://") + hostPort(u);
  for (const std::string& seg : u.path) url += "/" + pathEscape(seg);
  if (u.path.empty()) url += "/";
  HttpHeaders extra;
  std::vector<std::string> secrets;
  for (const auto& [k, v] : u.query) {
    // Only names that start with "+" become headers: "?+X-Key=abc" adds "X-Key: abc". A lone "+"
    // has no header name and is skipped, as are other parameters.
    if (k.size() < 2 || k[0] != '+') continue;
    extra.emplace_back(k.substr(1), v);
    secrets.push_back(v);
  }
  if (u.hasUser) {
    extra.emplace_back("Authorization", basicAuth(u.user, u.password));
    secrets.push_back(u.password);
    // back() is the Authorization header added two lines up, so this must stay directly after it.
    // Its base64 text is a secret too.
    secrets.push_back(extra.back().second);
  }
  HttpPush p;
  p.build = [url, extra](size_t, const PushMessage& m, const PushEnv&) {
    JsonWriter w;
    w.beginObject();
    w.key("version").value("1.0").key("title").value(m.title).key("message").value(m.body);
    w.key("type").value("info").key("url").value(m.link).key("area").value(m.area);
    w.key("store_number").value(m.storeNumber).key("sku").value(m.sku);
    w.key("detected_at").value(formatRFC3339UTC(m.detectedAt)).endObject();
    HttpRequest r = postJson(url, w.take());
    // The headers from the address follow the Content-Type that postJson sets; they are added to
    // it and do not replace it.
    r.headers.insert(r.headers.end(), extra.begin(), extra.end());
    return r;
  };
  std::string shown = u.path.empty() ? "" : "/" + masked(u.path[0]);
  return built(std::move(p), secrets, "json", "json · " + hostPort(u) + shown);
}

namespace {

// Shared by both Bark forms. `address` is the full push address including the device key; the
// message is added as query parameters when the request is built.
HttpPush barkPush(const std::string& address) {
  HttpPush p;
  p.build = [address](size_t, const PushMessage& m, const PushEnv&) {
    HttpRequest r;
    r.url = barkPushURL(address, m.body, m.link, m.title).valueOr(address);
    return r;
  };
  // Bark answers {"code":200,...} on success.
  p.accept = [](const HttpResponse& r) -> Status {
    auto doc = parseJson(r.body);
    if (!doc || !doc->is_object()) return {};
    const Json* code = findField(*doc, "code");
    // Success is 200 here, where codeMember expects 0 and would report each delivered push as a
    // failure.
    if (!code || !code->is_number_integer() || code->get<int64_t>() == 200) return {};
    return Error(format("code %d", code->get<int64_t>()));
  };
  return p;
}

}  // namespace

// barks://host[:port]/device_key, bark://... (plain): the Bark push at
// {https|http}://host/device_key/.
Result<Built> barkAdapter(const SplitUrl& u) {
  const bool tls = u.scheme == "barks";
  if (auto s = checkPort(u); !s) return s.error();
  if (!tls) {
    if (auto s = plainAllowed(u, "barks"); !s) return s.error();
  }
  if (u.path.empty()) return usage("Bark 地址应为 barks://主机/设备 key");
  std::string address = std::string(tls ? "https://" : "http://") + hostPort(u);
  for (const std::string& seg : u.path) address += "/" + pathEscape(seg);
  address += "/";
  HttpPush p = barkPush(address);
  // Only `build` is replaced; the `accept` check from barkPush stays in force for the plain form.
  if (!tls) {
    // barkPushURL builds https addresses only; the plain form keeps its own.
    p.build = [address](size_t, const PushMessage& m, const PushEnv&) {
      HttpRequest r;
      QueryValues q{{"title", {m.title}}, {"body", {m.body}}, {"url", {m.link}}};
      r.url = address + "?" + encodeQuery(q);
      return r;
    };
  }
  return built(std::move(p), u.path, "bark", "bark · " + hostPort(u) + "/" + masked(u.path[0]));
}

Result<Built> barkAddressAdapter(const std::string& httpsAddress) {
  auto url = parseUrl(httpsAddress);
  if (!url || url->scheme != "https" || url->host.empty()) {
    return Error("请输入 Bark 提供的 HTTPS 推送地址");
  }
  // The whole address and each path segment are listed, since the device key may turn up in a
  // reason without the rest of the address.
  std::vector<std::string> secrets = {httpsAddress};
  for (const std::string& seg : splitString(url->path, '/')) {
    if (!seg.empty()) secrets.push_back(seg);
  }
  return built(barkPush(httpsAddress), secrets, "bark", "Bark");
}

}  // namespace tingchao::push
