#include "push/push.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "base/url.h"
#include "tests/fakes/push_receivers.h"

namespace tingchao {
namespace {

using fakes::ReceivedRequest;
using fakes::ScriptedAnswer;
using fakes::ScriptedServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kBag = "https://www.apple.com.cn/shop/bag";

PushMessage alertMessage() {
  PushMessage m;
  m.title = "有货提醒";
  m.body = "上海-环球港 iPhone 18 Pro 256GB 深蓝色";
  m.link = kBag;
  m.area = "cn";
  m.storeNumber = "R683";
  m.sku = "MYEV3CH/A";
  m.detectedAt = TimePoint(std::chrono::seconds(1'800'000'000));
  return m;
}
const std::string kTextWithLink = std::string("上海-环球港 iPhone 18 Pro 256GB 深蓝色\n") + kBag;

std::string b64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string hmac(std::string_view key, std::string_view msg) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

std::string hostOf(const std::string& base) { return base.substr(base.find("://") + 3); }

// One receiver over TLS with a test CA, the services' hosts pointed at it,
// on a manual clock.
struct PushFixture {
  fakes::TestTls tls;
  std::unique_ptr<ScriptedServer> server = fakes::pushReceiver(&tls);
  ManualClock clock;
  Endpoints endpoints;
  PushEnv env;
  PushFixture() {
    endpoints.telegramAPI = endpoints.wecomAPI = endpoints.dingtalkAPI = endpoints.feishuAPI =
        endpoints.serverchanAPI = endpoints.ntfyBase = server->base();
    env.endpoints = &endpoints;
    env.clock = &clock;
    env.caFile = tls.caFile();
    env.appriseCommand = "/nonexistent/apprise";
  }
  PushChannel channel(const std::string& url) {
    auto c = PushChannel::parse(url, env);
    EXPECT_TRUE(c) << url << ": " << (c ? "" : c.error().message());
    return c ? *c : *PushChannel::parse("ntfys://127.0.0.1/x", env);
  }
  Status send(const std::string& url, const PushMessage& m = alertMessage()) {
    return channel(url).send(Context::background(), m, env);
  }
};

void expectHeader(const ReceivedRequest& r, const std::string& name, const std::string& value) {
  EXPECT_EQ(r.header(name), value) << name;
}

// ---- Each service's request, exactly as its documentation asks ----

TEST(PushRequests, NtfyWithTokenOrLoginPostsTheMessageWithItsHeaders) {
  PushFixture f;
  const std::string host = hostOf(f.server->base());
  ASSERT_TRUE(f.send("ntfys://" + host + "/tingchao-alerts?token=tk_secret123"));
  ASSERT_TRUE(f.send("ntfys://alice:pa55word@" + host + "/tingchao-alerts"));
  ASSERT_TRUE(f.send("ntfy://bare-topic"));  // the public server (Endpoints)
  auto got = f.server->received();
  ASSERT_EQ(got.size(), 3u);
  for (const ReceivedRequest& r : got) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "上海-环球港 iPhone 18 Pro 256GB 深蓝色");
    expectHeader(r, "Title", "=?UTF-8?B?" + b64("有货提醒") + "?=");
    expectHeader(r, "Click", kBag);
    expectHeader(r, "Priority", "5");
    expectHeader(r, "Tags", "iphone");
  }
  EXPECT_EQ(got[0].target, "/tingchao-alerts");
  expectHeader(got[0], "Authorization", "Bearer tk_secret123");
  expectHeader(got[1], "Authorization", "Basic " + b64("alice:pa55word"));
  EXPECT_EQ(got[2].target, "/bare-topic");
  expectHeader(got[2], "Authorization", "");
}

TEST(PushRequests, TelegramSendsOneMessagePerChat) {
  PushFixture f;
  ASSERT_TRUE(f.send("tgram://123456:ABC-def_ghi/10001/-20002"));
  auto got = f.server->received();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].method, "POST");
    EXPECT_EQ(got[i].target, "/bot123456:ABC-def_ghi/sendMessage");
    EXPECT_THAT(got[i].header("Content-Type"), HasSubstr("application/json"));
    EXPECT_EQ(got[i].body,
              dumpJson(Json{{"chat_id", i == 0 ? "10001" : "-20002"}, {"text", kTextWithLink}}));
  }
}

TEST(PushRequests, RobotsOfWeComDingTalkAndFeishuAndServerChan) {
  PushFixture f;
  const int64_t ms = unixMillis(f.clock.now());
  const std::string s = std::to_string(ms / 1000);
  ASSERT_TRUE(f.send("wecombot://wk-KEY-1"));
  ASSERT_TRUE(f.send("dingtalk://dt-token"));
  ASSERT_TRUE(f.send("dingtalk://SECdt@dt-token"));
  ASSERT_TRUE(f.send("feishu://fs-token"));
  ASSERT_TRUE(f.send("feishu://fs-secret@fs-token"));
  ASSERT_TRUE(f.send("schan://SCT1KEY"));
  auto got = f.server->received();
  ASSERT_EQ(got.size(), 6u);
  for (const ReceivedRequest& r : got) EXPECT_EQ(r.method, "POST");
  const std::string robot =
      R"({"msgtype":"text","text":{"content":)" + dumpJson(Json(kTextWithLink)) + "}}";

  EXPECT_EQ(got[0].target, "/cgi-bin/webhook/send?key=wk-KEY-1");
  EXPECT_EQ(got[0].body, robot);

  EXPECT_EQ(got[1].target, "/robot/send?access_token=dt-token");
  EXPECT_EQ(got[1].body, robot);
  const std::string sign = queryEscape(b64(hmac("SECdt", std::to_string(ms) + "\nSECdt")));
  EXPECT_EQ(got[2].target,
            "/robot/send?access_token=dt-token&timestamp=" + std::to_string(ms) + "&sign=" + sign);
  EXPECT_EQ(got[2].body, robot);

  EXPECT_EQ(got[3].target, "/open-apis/bot/v2/hook/fs-token");
  EXPECT_EQ(got[3].body,
            R"({"msg_type":"text","content":{"text":)" + dumpJson(Json(kTextWithLink)) + "}}");
  EXPECT_EQ(got[4].target, "/open-apis/bot/v2/hook/fs-token");
  EXPECT_EQ(got[4].body,
            R"({"timestamp":")" + s + R"(","sign":")" + b64(hmac(s + "\nfs-secret", "")) +
                R"(","msg_type":"text","content":{"text":)" + dumpJson(Json(kTextWithLink)) + "}}");

  EXPECT_EQ(got[5].target, "/SCT1KEY.send");
  EXPECT_EQ(got[5].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got[5].body,
            "title=" + queryEscape("有货提醒") + "&desp=" + queryEscape(kTextWithLink));
}

TEST(PushRequests, JsonWebhookCarriesTheFindAndTheGivenHeaders) {
  PushFixture f;
  ASSERT_TRUE(f.send("jsons://" + hostOf(f.server->base()) +
                     "/hooks/stock?+X-Api-Key=k3y-secret&+X-Source=tingchao"));
  auto got = f.server->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/hooks/stock");
  expectHeader(got[0], "X-Api-Key", "k3y-secret");
  expectHeader(got[0], "X-Source", "tingchao");
  EXPECT_THAT(got[0].header("Content-Type"), HasSubstr("application/json"));
  EXPECT_EQ(
      got[0].body,
      R"({"version":"1.0","title":"有货提醒","message":"上海-环球港 iPhone 18 Pro 256GB 深蓝色",)"
      R"("type":"info","url":"https://www.apple.com.cn/shop/bag","area":"cn",)"
      R"("store_number":"R683","sku":"MYEV3CH/A","detected_at":"2027-01-15T08:00:00Z"})");
}

TEST(PushRequests, BarkUrlIsTheBarkPush) {
  PushFixture f;
  ASSERT_TRUE(f.send("barks://" + hostOf(f.server->base()) + "/devKEY9"));
  auto got = f.server->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].path, "/devKEY9/");
  EXPECT_EQ(got[0].rawQuery, "body=" + queryEscape(alertMessage().body) +
                                 "&title=" + queryEscape("有货提醒") + "&url=" + queryEscape(kBag));
}

TEST(PushRequests, PlainHttpFormsReachLoopbackHosts) {
  fakes::TestTls unused;
  auto plain = fakes::pushReceiver(nullptr);
  PushEnv env;
  const std::string host = hostOf(plain->base());
  for (const std::string& url :
       {"ntfy://" + host + "/t", "json://" + host + "/j", "bark://" + host + "/k"}) {
    auto c = PushChannel::parse(url, env);
    ASSERT_TRUE(c) << url;
    EXPECT_TRUE(c->send(Context::background(), alertMessage(), env)) << url;
  }
  auto got = plain->received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, "/t");
  EXPECT_EQ(got[1].target, "/j");
  EXPECT_EQ(got[2].path, "/k/");
}

// ---- E-mail over SMTP with TLS ----

std::string decodeBase64Lines(const std::string& text) {
  std::string flat;
  for (char c : text) {
    if (c != '\r' && c != '\n') flat += c;
  }
  std::string out(flat.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(flat.data()),
                          static_cast<int>(flat.size()));
  size_t len = static_cast<size_t>(n);
  for (size_t i = flat.size(); i > 0 && flat[i - 1] == '='; --i) --len;
  out.resize(len);
  return out;
}

TEST(PushEmail, OneMessageOverTlsOrStartTls) {
  struct Case {
    const char* scheme;
    fakes::SmtpServer::Mode mode;
  } cases[] = {{"mailtos", fakes::SmtpServer::Mode::implicitTls},
               {"mailto", fakes::SmtpServer::Mode::startTls}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    PushFixture f;
    fakes::SmtpServer smtp(f.tls, c.mode);
    const std::string url = std::string(c.scheme) +
                            "://me%40mail.test:S3cret-pw@127.0.0.1:" + std::to_string(smtp.port()) +
                            "?to=a@b.test,c@d.test&from=alerts@mail.test";
    ASSERT_TRUE(f.send(url));
    auto got = smtp.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].tls);
    EXPECT_EQ(got[0].authUser, "me@mail.test");
    EXPECT_EQ(got[0].authPassword, "S3cret-pw");
    EXPECT_EQ(got[0].mailFrom, "alerts@mail.test");
    EXPECT_EQ(got[0].rcpt, (std::vector<std::string>{"a@b.test", "c@d.test"}));
    const std::string& data = got[0].data;
    EXPECT_THAT(data, HasSubstr("\r\nSubject: =?UTF-8?B?" + b64("有货提醒") + "?=\r\n"));
    EXPECT_THAT(data, HasSubstr("From: alerts@mail.test\r\n"));
    EXPECT_THAT(data, HasSubstr("To: a@b.test, c@d.test\r\n"));
    EXPECT_THAT(data, HasSubstr("Content-Type: text/plain; charset=UTF-8\r\n"));
    size_t blank = data.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(decodeBase64Lines(data.substr(blank + 4)),
              "上海-环球港 iPhone 18 Pro 256GB 深蓝色\r\n" + std::string(kBag) + "\r\n");
  }
}

TEST(PushEmail, RefusedLoginIsOneAttemptAndNoPasswordInTheReason) {
  PushFixture f;
  fakes::SmtpServer smtp(f.tls, fakes::SmtpServer::Mode::implicitTls, true);
  auto s =
      f.send("mailtos://me:Pa55-SECRET@127.0.0.1:" + std::to_string(smtp.port()) + "?to=a@b.test");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), Not(HasSubstr("Pa55-SECRET")));
  EXPECT_EQ(smtp.authAttempts(), 1);
  EXPECT_TRUE(smtp.messages().empty());
}

// ---- The delivery policy ----

TEST(PushPolicy, AttemptsByAnswer) {
  struct Case {
    std::vector<ScriptedAnswer> answers;
    size_t requests;
    const char* reason;  // "" for success
  } cases[] = {
      {{{500, "{}"}, {200, "{}"}}, 2, ""},
      {{{503, "{}"}, {502, "{}"}}, 2, "HTTP 502"},
      {{{429, "{}"}, {200, "{}"}}, 2, ""},
      {{{403, "{}"}}, 1, "HTTP 403"},
      {{{302, "", "text/plain", "/elsewhere"}}, 1, "HTTP 302"},
      // Robots answer 200 with an error code of their own.
      {{{200, R"({"errcode":93000,"errmsg":"invalid webhook url"})"}},
       1,
       "errcode 93000：invalid webhook url"},
  };
  for (const Case& c : cases) {
    PushFixture f;
    f.server->scriptAll(c.answers);
    Status s = f.send("wecombot://the-KEY-77");
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(f.server->received().size(), c.requests);
    if (*c.reason == '\0') {
      EXPECT_TRUE(s);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.reason);
    }
  }
}

TEST(PushPolicy, AHangingServerIsAbandonedAtTheLimitOnTheClock) {
  PushFixture f;
  f.server->scriptAll({ScriptedAnswer{200, "{}", "application/json", "", std::chrono::minutes(5)}});
  PushChannel c = f.channel("tgram://777:SECRET-bot/42");
  Status outcome;
  std::thread sender([&] { outcome = c.send(Context::background(), alertMessage(), f.env); });
  ASSERT_TRUE(f.server->waitForRequests("", 1));
  f.clock.advance(std::chrono::milliseconds(7999));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(f.server->received().size(), 1u);
  f.clock.advance(std::chrono::milliseconds(1));
  sender.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "超时（8 秒内未完成）");
  EXPECT_EQ(f.server->received().size(), 1u);
}

TEST(PushPolicy, CancellingEndsTheDeliveryAtOnce) {
  PushFixture f;
  f.server->scriptAll({ScriptedAnswer{200, "{}", "application/json", "", std::chrono::minutes(5)}});
  auto [ctx, cancel] = Context::withCancel(Context::background());
  PushChannel c = f.channel("wecombot://k");
  Status outcome;
  std::thread sender([&, ctx = ctx] { outcome = c.send(ctx, alertMessage(), f.env); });
  ASSERT_TRUE(f.server->waitForRequests("", 1));
  cancel();
  sender.join();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(is(outcome.error(), errCanceled));
}

TEST(PushPolicy, TransportFailureNamesNoSecret) {
  PushFixture f;
  f.endpoints.telegramAPI = "https://127.0.0.1:1";
  Status s = f.send("tgram://999:TOKEN-never-shown/5");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), HasSubstr("网络错误"));
  EXPECT_THAT(s.error().message(), Not(HasSubstr("TOKEN-never-shown")));
}

// ---- Parsing, labels and ids ----

TEST(PushUrls, RefusedWithTheirReason) {
  PushEnv env;
  env.appriseCommand = "/nonexistent/apprise";
  struct Case {
    const char* url;
    const char* reason;
  } cases[] = {
      {"", "请输入推送地址"},
      {"ntfy.sh/topic", "推送地址应为 服务://… 的形式（例如 ntfys://ntfy.sh/主题）"},
      {"ntfy://ntfy.example.com/topic",
       "ntfy:// 只能用于本机或局域网地址，其他主机请用 ntfys://（HTTPS）"},
      {"json://hooks.example.com/x",
       "json:// 只能用于本机或局域网地址，其他主机请用 jsons://（HTTPS）"},
      {"bark://api.day.app/key",
       "bark:// 只能用于本机或局域网地址，其他主机请用 barks://（HTTPS）"},
      {"ntfys://user:pw@ntfy.sh", "ntfy 地址缺少主题"},
      {"tgram://only-token", "Telegram 地址应为 tgram://机器人令牌/聊天 ID"},
      {"wecombot://", "企业微信地址应为 wecombot://机器人 key"},
      {"mailtos://user@smtp.test?to=a@b",
       "邮件地址应为 mailtos://用户名:密码@SMTP主机[:端口]?to=收件人"},
      {"mailtos://u:p@smtp.test", "邮件地址缺少收件人（?to=a@b）"},
      {"mailtos://u:p@smtp.test?to=a@b%0D%0ABcc:x@y", "推送地址不能含有空白或控制字符"},
      {"mailtos://u:p@smtp.test?to=a@b>,<c@d", "收件人地址无效：a@b>"},
      {"ntfys://ntfy.sh:99999/t", "推送地址的端口无效"},
      {"ntfys://ntfy.sh/a b", "推送地址不能含有空白或控制字符"},
      {"discord://id/token",
       "不支持的推送地址 discord://：本程序不直接支持该服务，安装 apprise 后可使用（Debian 软件包 "
       "apprise）"},
  };
  for (const Case& c : cases) {
    auto got = PushChannel::parse(c.url, env);
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error().message(), c.reason) << c.url;
  }
  for (const char* ok : {"ntfy://192.168.1.20/t", "ntfy://localhost:8080/t", "json://10.0.0.5/hook",
                         "bark://[::1]:8080/k", "ntfy://172.20.1.1/t"}) {
    EXPECT_TRUE(PushChannel::parse(ok, env)) << ok;
  }
}

TEST(PushUrls, KindAndMaskedLabelHoldNoSecret) {
  PushEnv env;
  struct Case {
    const char* url;
    const char* secret;
    const char* kind;
    const char* label;
  } cases[] = {
      {"ntfy://tingchao-topic-x", "tingchao-topic-x", "ntfy", "ntfy · ntfy.sh/ti…"},
      {"ntfys://u:PASSWORD@ntfy.example.com/alerts-123?token=tk_TOKEN", "tk_TOKEN", "ntfy",
       "ntfy · ntfy.example.com/al…"},
      {"tgram://123456:BOT-TOKEN/777", "BOT-TOKEN", "telegram", "telegram · 12…"},
      {"wecombot://WECOM-KEY", "WECOM-KEY", "wecom", "wecom · WE…"},
      {"dingtalk://DT-SECRET@DT-TOKEN", "DT-SECRET", "dingtalk", "dingtalk · DT…"},
      {"feishu://FS-SECRET@FS-TOKEN", "FS-TOKEN", "feishu", "feishu · FS…"},
      {"schan://SCTKEY", "SCTKEY", "serverchan", "serverchan · SC…"},
      {"mailtos://me:MAILPASS@smtp.qq.com?to=you@qq.com", "MAILPASS", "email",
       "email · smtp.qq.com → yo…"},
      {"jsons://hook.example.com/HOOKPATH?+X-Key=HDRSECRET", "HDRSECRET", "json",
       "json · hook.example.com/HO…"},
      {"barks://api.day.app/DEVICEKEY", "DEVICEKEY", "bark", "bark · api.day.app/DE…"},
      {"ntfy://xyzzy", "xy", "ntfy", "ntfy · ntfy.sh/…"},
  };
  for (const Case& c : cases) {
    auto got = PushChannel::parse(c.url, env);
    ASSERT_TRUE(got) << c.url << ": " << got.error().message();
    EXPECT_EQ(got->info().kind, c.kind);
    EXPECT_EQ(got->info().label, c.label);
    EXPECT_THAT(got->info().label, Not(HasSubstr(c.secret)));
    EXPECT_EQ(got->info().id, pushChannelId(c.url));
    EXPECT_THAT(got->info().id, Not(HasSubstr(c.secret)));
  }
}

TEST(PushUrls, ServiceHostsComeFromTheEnvironment) {
  struct Case {
    const char* name;
    std::string Endpoints::*field;
  } cases[] = {{"TINGCHAO_TELEGRAM_API", &Endpoints::telegramAPI},
               {"TINGCHAO_WECOM_API", &Endpoints::wecomAPI},
               {"TINGCHAO_DINGTALK_API", &Endpoints::dingtalkAPI},
               {"TINGCHAO_FEISHU_API", &Endpoints::feishuAPI},
               {"TINGCHAO_SERVERCHAN_API", &Endpoints::serverchanAPI},
               {"TINGCHAO_NTFY_BASE", &Endpoints::ntfyBase}};
  const Endpoints defaults;
  for (const Case& c : cases) {
    {
      fakes::ScopedEnv set(c.name, "http://127.0.0.1:8080/");
      EXPECT_EQ(Endpoints::fromEnvironment().*c.field, "http://127.0.0.1:8080") << c.name;
    }
    fakes::ScopedEnv empty(c.name, "");
    EXPECT_EQ(Endpoints::fromEnvironment().*c.field, defaults.*c.field) << c.name;
  }
  EXPECT_EQ(defaults.ntfyBase, "https://ntfy.sh");
  EXPECT_EQ(defaults.telegramAPI, "https://api.telegram.org");
}

// ---- The apprise hand-off ----

struct FakeApprise {
  fakes::TempDir dir;
  std::string bin = dir.str() + "/bin";
  std::string record = dir.str() + "/record";
  fakes::ScopedEnv path{"PATH", bin + ":/usr/bin:/bin"};
  fakes::ScopedEnv rec{"FAKE_APPRISE_RECORD", record};
  FakeApprise() {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(record);
    std::filesystem::copy_file(TINGCHAO_FAKE_APPRISE, bin + "/apprise");
    std::filesystem::permissions(bin + "/apprise", std::filesystem::perms::owner_all);
  }
  std::string read(const std::string& name) const {
    std::ifstream in(record + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(PushApprise, OtherSchemesGoThroughAPrivateConfigurationFile) {
  FakeApprise apprise;
  PushEnv env;
  const std::string url = "discord://4174216298/JHMHI8qBe7bk2ZwO5U711o3dV_js";
  auto c = PushChannel::parse(url, env);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->info().kind, "apprise");
  EXPECT_EQ(c->info().label, "apprise · discord://41…");
  ASSERT_TRUE(c->send(Context::background(), alertMessage(), env));

  EXPECT_EQ(apprise.read("config"), url + "\n");
  EXPECT_EQ(apprise.read("mode"), "600\n");
  EXPECT_EQ(apprise.read("dirmode"), "700\n");
  const std::string args = apprise.read("args");
  EXPECT_THAT(args, Not(HasSubstr("JHMHI8qBe7bk2ZwO5U711o3dV_js")));
  EXPECT_THAT(args, Not(HasSubstr("4174216298")));
  EXPECT_THAT(args, HasSubstr("--config\n"));
  EXPECT_THAT(args, HasSubstr("--title\n有货提醒\n--body\n" + kTextWithLink + "\n"));
  // The configuration file is gone afterwards.
  std::string configPath = args.substr(args.find("--config\n") + 9);
  configPath = configPath.substr(0, configPath.find('\n'));
  EXPECT_FALSE(std::filesystem::exists(configPath));
}

TEST(PushApprise, ItsExitStatusIsTheReason) {
  FakeApprise apprise;
  fakes::ScopedEnv exitCode("FAKE_APPRISE_EXIT", "3");
  PushEnv env;
  auto c = PushChannel::parse("matrix://user:SECRETPW@matrix.example/room", env);
  ASSERT_TRUE(c);
  Status s = c->send(Context::background(), alertMessage(), env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "apprise 退出码 3");
}

TEST(PushApprise, AHangingCommandIsKilledAtTheLimit) {
  FakeApprise apprise;
  fakes::ScopedEnv sleep("FAKE_APPRISE_SLEEP", "30");
  ManualClock clock;
  PushEnv env;
  env.clock = &clock;
  auto c = PushChannel::parse("matrix://user:pw@matrix.example/room", env);
  ASSERT_TRUE(c);
  Status outcome;
  std::thread sender([&] { outcome = c->send(Context::background(), alertMessage(), env); });
  // The command has started once it wrote its record.
  for (int i = 0; i < 2000 && apprise.read("mode").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  clock.advance(std::chrono::seconds(8));
  sender.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "超时（8 秒内未完成）");
}

}  // namespace
}  // namespace tingchao
