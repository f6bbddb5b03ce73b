// E-mail over SMTP with TLS (libcurl speaks SMTP): mailtos:// is TLS from the
// first byte (port 465 unless given), mailto:// upgrades with STARTTLS and
// refuses to go on without it (port 587 unless given).
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/text.h"
#include "push/adapter.h"

namespace tingchao::push {
namespace {

// An address for an envelope and a header line: one "@", no white space,
// no angle brackets or commas (which would add recipients or headers).
bool plainAddress(const std::string& a) {
  size_t at = a.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == a.size() ||
      a.find('@', at + 1) != std::string::npos) {
    return false;
  }
  for (unsigned char c : a) {
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"')
      return false;
  }
  return true;
}

std::string rfc5322Date(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// Base64 in lines of 76 characters, as MIME wants them.
std::string base64Lines(std::string_view data) {
  std::string flat = base64(data);
  std::string out;
  for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
  return out;
}

struct Upload {
  std::string data;
  size_t pos = 0;
};

size_t readUpload(char* buf, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t len = std::min(size * n, u->data.size() - u->pos);
  std::memcpy(buf, u->data.data() + u->pos, len);
  u->pos += len;
  return len;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(user)->done() ? 1 : 0;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class EmailAdapter final : public PushAdapterBase {
 public:
  EmailAdapter(bool implicitTls, std::string server, std::string user, std::string password,
               std::string from, std::vector<std::string> to)
      : implicitTls_(implicitTls),
        server_(std::move(server)),
        user_(std::move(user)),
        password_(std::move(password)),
        from_(std::move(from)),
        to_(std::move(to)) {
    secrets = {password_};
  }

  Attempt attempt(const Context& ctx, size_t, const PushMessage& m,
                  const PushEnv& env) const override {
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return {Error("无法创建 SMTP 连接"), false};
    CURL* c = easy.get();
    std::string url = std::string(implicitTls_ ? "smtps://" : "smtp://") + server_;
    Upload upload{message(m, env), 0};
    std::unique_ptr<curl_slist, ListFree> rcpt;
    for (const std::string& r : to_)
      rcpt.reset(curl_slist_append(rcpt.release(), ("<" + r + ">").c_str()));
    std::string mailFrom = "<" + from_ + ">";
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE, static_cast<long>(upload.data.size()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
    if (!env.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, env.caFile.c_str());
    if (auto deadline = ctx.deadline(); deadline && ctx.deadlineClock()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - ctx.deadlineClock()->steadyNow());
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(1, left.count())));
    }
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return {};
    if (ctx.done()) return {*ctx.err(), false};
    if (rc == CURLE_OPERATION_TIMEDOUT) return {Error(errTimeout, "超时"), false};
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    bool refused = rc == CURLE_LOGIN_DENIED || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR;
    return {Error("SMTP：" + text), !refused && rc != CURLE_USE_SSL_FAILED};
  }

 private:
  std::string message(const PushMessage& m, const PushEnv& env) const {
    std::string to;
    for (const std::string& r : to_) to += (to.empty() ? "" : ", ") + r;
    std::string body = m.body + (m.link.empty() ? "" : "\r\n" + m.link) + "\r\n";
    return "Date: " + rfc5322Date(env.clock->now()) + "\r\n" + "From: " + from_ + "\r\n" +
           "To: " + to + "\r\n" + "Subject: " + encodedWord(m.title) + "\r\n" +
           "MIME-Version: 1.0\r\n" + "Content-Type: text/plain; charset=UTF-8\r\n" +
           "Content-Transfer-Encoding: base64\r\n" + "\r\n" + base64Lines(body);
  }

  bool implicitTls_;
  std::string server_;
  std::string user_;
  std::string password_;
  std::string from_;
  std::vector<std::string> to_;
};

}  // namespace

// mailtos://user:pass@smtp.host[:port]?to=a@b[,c@d]&from=x@y
Result<Built> emailAdapter(const SplitUrl& u) {
  const bool implicitTls = u.scheme == "mailtos";
  if (!u.hasUser || u.user.empty() || u.password.empty() || u.host.empty()) {
    return Error("邮件地址应为 mailtos://用户名:密码@SMTP主机[:端口]?to=收件人");
  }
  if (!u.path.empty()) return Error("邮件地址的收件人请写在 ?to= 中");
  std::string port = u.port.empty() ? (implicitTls ? "465" : "587") : u.port;
  std::string from = u.param("from").value_or(
      u.user.find('@') != std::string::npos ? u.user : u.user + "@" + u.host);
  std::vector<std::string> to;
  for (const std::string& r : splitString(u.param("to").value_or(""), ',')) {
    std::string a(trimSpace(r));
    if (!a.empty()) to.push_back(a);
  }
  if (to.empty()) return Error("邮件地址缺少收件人（?to=a@b）");
  for (const std::string& a : to) {
    if (!plainAddress(a)) return Error("收件人地址无效：" + a);
  }
  if (!plainAddress(from)) return Error("发件人地址无效：" + from);
  std::string server =
      (u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host) + ":" + port;
  auto adapter = std::make_shared<EmailAdapter>(implicitTls, server, u.user, u.password, from, to);
  return Built{adapter, "email", "email · " + u.host + " → " + masked(to[0])};
}

}  // namespace tingchao::push
