/*
 * Decides what the loopback server answers, working on parsed requests and never on a socket.
 * screen() judges a request from its headers and returns either a refusal or nothing; handle()
 * then takes the whole request and sends a POST to the bridge and other methods to the page's
 * files. Refusals are JSON objects with an "error" text. Host and Origin are compared with port_,
 * so the port must be known before the first request is screened.
 */
#include "shell/headless/headless_routes.h"

#include "base/json.h"
#include "base/text.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"

namespace tingchao {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// index.html with the bridge script (window.Desktop over POSTs to
// /api/call/<name>) as the first thing in <head>, so it runs before any of
// the page's own scripts.
std::string withProxyScript(std::string_view html, const Bridge& bridge) {
  std::string proxy = "<script>" + bridgeScript("installHttp", bridge) + "</script>";
  // The lower-case copy is only searched; its offsets are used on html, so lowering must keep
  // every byte in place.
  std::string lower = toLowerASCII(html);
  // Stays 0 when there is no complete head tag, which puts the script before everything. For
  // "<html><head>" the tag starts at 6 and its '>' is at 11, so the script goes in at 12.
  size_t at = 0;
  if (size_t head = lower.find("<head"); head != std::string::npos) {
    if (size_t close = lower.find('>', head); close != std::string::npos) at = close + 1;
  }
  std::string out;
  out.reserve(html.size() + proxy.size());
  out.append(html.substr(0, at));
  out.append(proxy);
  out.append(html.substr(at));
  return out;
}

HeadlessAnswer jsonAnswer(int status, std::string body) {
  HeadlessAnswer a;
  a.status = status;
  a.contentType = kJsonType;
  a.body = std::move(body);
  a.headers.emplace_back("Cache-Control", "no-store");
  return a;
}

// The message goes through the JSON writer because it can hold a method name taken from the
// request path, quotes included.
HeadlessAnswer errorAnswer(int status, std::string_view message) {
  return jsonAnswer(status, dumpJson(Json{{"error", std::string(message)}}));
}

}  // namespace

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Walks the longer text whole so neither the mismatch position nor the
  // shorter length changes the time taken beyond the lengths themselves.
  size_t n = a.size() > b.size() ? a.size() : b.size();
  // Unequal lengths must count by themselves: the shorter text is padded with zeros below, so "a"
  // and "a" followed by a NUL byte would otherwise match.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are only ever added, so a later match can't clear an earlier mismatch, and the
    // loop has no early exit.
    diff |= x ^ y;
  }
  return diff == 0;
}

HeadlessRoutes::HeadlessRoutes(const Bridge& bridge, std::string token, AssetFinder findAsset)
    : bridge_(bridge), token_(std::move(token)), findAsset_(std::move(findAsset)) {}

// Returns an empty string when there is no finder or no index page, and that result is kept too.
// call_once makes simultaneous first requests wait for one build.
const std::string& HeadlessRoutes::indexHtml() const {
  // Put together on the first request for the page: the bridge's methods are
  // registered after the routes are made, and before the server answers.
  std::call_once(indexOnce_, [this] {
    if (const Asset* index = findAsset_ ? findAsset_("/index.html") : nullptr) {
      indexHtml_ = withProxyScript(index->data, bridge_);
    }
  });
  return indexHtml_;
}

// The match is exact and needs the port: with port 8080, "localhost:8080" passes, while
// "localhost" and "LOCALHOST:8080" do not.
bool HeadlessRoutes::allowedHost(std::string_view host) const {
  std::string suffix = ":" + std::to_string(port_);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// The order of the checks decides the status when several fail: host, origin, method and path,
// token, then the bound name. An empty result lets the request go on.
std::optional<HeadlessAnswer> HeadlessRoutes::screen(std::string_view method, std::string_view path,
                                                     std::string_view host,
                                                     const std::string* origin,
                                                     std::string_view token) const {
  if (!allowedHost(host)) return errorAnswer(403, "拒绝访问：主机名不符");
  if (origin != nullptr) {
    if (!startsWith(*origin, "http://") || !allowedHost(std::string_view(*origin).substr(7))) {
      return errorAnswer(403, "拒绝访问：来源不符");
    }
  }
  bool isCall = method == "POST" && startsWith(path, kCallPathPrefix);
  bool isAsset = method == "GET" || method == "HEAD";
  if (method == "POST" && !isCall) return errorAnswer(404, "未找到");
  if (!isCall && !isAsset) return errorAnswer(405, "不支持的请求方法");
  if (isCall) {
    // Only calls need the token; files are served without it. Checking it before the name keeps a
    // client without the token from learning which methods exist.
    if (!constantTimeEqual(token, token_)) return errorAnswer(401, "访问令牌缺失或错误");
    std::string name(path.substr(kCallPathPrefix.size()));
    if (!bridge_.has(name)) return errorAnswer(404, "未知方法：" + name);
  }
  return std::nullopt;
}

// A missing Host or token becomes an empty text, and an empty Host fails with 403. Origin stays a
// pointer because its absence has a meaning of its own.
std::optional<HeadlessAnswer> HeadlessRoutes::screen(const HttpHead& head) const {
  const std::string* host = head.header("Host");
  const std::string* token = head.header(kTokenHeader);
  return screen(head.method, head.path, host ? std::string_view(*host) : std::string_view(),
                head.header("Origin"), token ? std::string_view(*token) : std::string_view());
}

// Repeats the path, token and name checks of screen(), so it does not depend on having been
// screened. The body is parsed only after they pass.
HeadlessAnswer HeadlessRoutes::call(std::string_view path, std::string_view token,
                                    std::string_view body) const {
  if (!startsWith(path, kCallPathPrefix)) return errorAnswer(404, "未找到");
  if (!constantTimeEqual(token, token_)) return errorAnswer(401, "访问令牌缺失或错误");
  std::string method(path.substr(kCallPathPrefix.size()));
  if (!bridge_.has(method)) return errorAnswer(404, "未知方法：" + method);
  auto args = parseJson(body);
  if (!args || !args->is_array()) return errorAnswer(400, "请求体必须是 JSON 数组");
  // The status is 200 whatever reply() returns, so a bound method's failure can show only in the
  // body.
  return jsonAnswer(200, bridge_.reply(method, *args));
}

HeadlessAnswer HeadlessRoutes::asset(std::string_view path) const {
  if (path == "/" || path == "/index.html") {
    const std::string& page = indexHtml();
    // An empty page stands for a missing one, since indexHtml() has no other way to report it.
    if (page.empty()) return errorAnswer(404, "未找到");
    HeadlessAnswer a;
    a.contentType = "text/html; charset=utf-8";
    a.staticBody = page;
    a.headers = {{"Cache-Control", "no-store"},
                 // The page's address carries the token: keep it out of Referer headers.
                 {"Referrer-Policy", "no-referrer"},
                 {"X-Content-Type-Options", "nosniff"}};
    return a;
  }
  const Asset* found = findAsset_ ? findAsset_(path) : nullptr;
  if (found == nullptr) return errorAnswer(404, "未找到");
  HeadlessAnswer a;
  a.contentType = std::string(found->contentType);
  a.staticBody = found->data;  // the files live as long as the program
  a.headers = {{"X-Content-Type-Options", "nosniff"}};
  return a;
}

// Does not look at Host or Origin and treats every method but POST as a file request, so screen()
// has to come first.
HeadlessAnswer HeadlessRoutes::handle(const IncomingRequest& request) const {
  const HttpHead& head = request.head;
  if (head.method == "POST") {
    const std::string* token = head.header(kTokenHeader);
    return call(head.path, token ? std::string_view(*token) : std::string_view(), request.body);
  }
  return asset(head.path);
}

// Words a refusal for a status chosen by the caller. An unlisted status keeps its number and gets
// the general text, as 400 does.
HeadlessAnswer HeadlessRoutes::refusal(int status) {
  switch (status) {
    case 411:
      return errorAnswer(status, "请求体须带 Content-Length");
    case 413:
      return errorAnswer(status, "请求体过大");
    case 415:
      return errorAnswer(status, "不接受压缩的请求体");
    case 431:
      return errorAnswer(status, "请求头过大");
    case 503:
      return errorAnswer(status, "服务器正在停止");
    case 500:
      return errorAnswer(status, "内部错误");
    default:
      return errorAnswer(status, "请求无效");
  }
}

}  // namespace tingchao
