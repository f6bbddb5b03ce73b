// The push channels of Desktop: the list in the settings file, the bound
// methods, and the pushes of a find, against loopback receivers.
#include "monitor/desktop_push.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "base/diag.h"
#include "base/files.h"
#include "tests/fakes/push_receivers.h"
#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

using fakes::ScriptedAnswer;
using testing::DesktopHarness;
using ::testing::ElementsAre;
using testing::HarnessOptions;
using ::testing::HasSubstr;
using testing::QueryCall;
using testing::TargetSpec;

// One store and one part, so a check has a single target and the query below answers a single key,
// "R683.MYEV3CH/A".
const TargetSpec kPart{"R683", "上海-环球港", "MYEV3CH/A", "iPhone 18 Pro 256GB 深蓝色"};

// Reports each asked part as in stock under the key "<store>.<part>", so the first check after
// Start is already a find and sets off the pushes.
Result<Availability> allInStock(const QueryCall& call, const Context&) {
  Availability a;
  for (const auto& p : call.parts) a[call.store + "." + p] = true;
  return a;
}

std::string hostOf(const std::string& base) { return base.substr(base.find("://") + 3); }

// Every service's host on one HTTPS receiver, the bag on a test store.
struct Receivers {
  // Declared before https, whose initializer takes its address: members are built in this order
  // and destroyed in reverse, so the TLS material outlives the server.
  fakes::TestTls tls;
  std::unique_ptr<fakes::ScriptedServer> https = fakes::pushReceiver(&tls);
  HarnessOptions options(const std::string& bark = "") {
    HarnessOptions o;
    o.bark = bark;
    // Pushes go over HTTPS to a receiver with a test certificate, so the Desktop under test has to
    // be given the matching CA file.
    o.caFile = tls.caFile();
    o.endpoints.storeCNBase = "https://cn.store.test";
    o.endpoints.statsBase = "http://127.0.0.1:9";
    o.endpoints.telegramAPI = o.endpoints.wecomAPI = o.endpoints.dingtalkAPI =
        o.endpoints.feishuAPI = o.endpoints.serverchanAPI = o.endpoints.ntfyBase = https->base();
    return o;
  }
};

// ---- The list and the settings file ----

TEST(PushChannels, AddedInOrderKeptInTheSettingsFileAndRemoved) {
  Receivers r;
  DesktopHarness h({kPart}, allInStock, r.options());
  EXPECT_TRUE(h.desktop->GetPushChannels().empty());  // a file without "push"

  // The blanks around the URL are dropped before it is kept: the add of the bare URL further down
  // counts as a duplicate, and the settings file holds it without them.
  auto first = h.desktop->AddPushChannel("  ntfy://tingchao-topic  ");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->kind, "ntfy");
  // The label shows just the first two characters of the topic, because labels go into the run log
  // and a topic is enough to read or write the channel.
  EXPECT_EQ(first->label, "ntfy · ntfy.sh/ti…");
  auto second = h.desktop->AddPushChannel("wecombot://KEY-1");
  ASSERT_TRUE(second);

  auto dup = h.desktop->AddPushChannel("ntfy://tingchao-topic");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "该推送渠道已添加");
  auto bad = h.desktop->AddPushChannel("ntfy://push.example.com/t");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr("ntfys://"));

  auto list = h.desktop->GetPushChannels();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, first->id);
  EXPECT_EQ(list[1].id, second->id);

  // The file keeps the full URLs, keys included, in the order they were added. That is why its
  // mode is checked to be readable by the owner alone.
  auto doc = parseJson(*readFile(h.home.settingsPath()));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["push"], Json::array({"ntfy://tingchao-topic", "wecombot://KEY-1"}));
  struct stat st {};
  ASSERT_EQ(::stat(h.home.settingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  {
    // A later start loads the same channels with the same ids.
    testing::StartedDesktop again;
    auto loaded = again.desktop->GetPushChannels();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, first->id);
  }

  ASSERT_TRUE(h.desktop->RemovePushChannel(first->id));
  // Removing an id that isn't in the list succeeds and changes nothing, so a repeated removal does
  // no harm.
  ASSERT_TRUE(h.desktop->RemovePushChannel("no-such-id"));
  list = h.desktop->GetPushChannels();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "wecom");
  ASSERT_TRUE(h.desktop->RemovePushChannel(second->id));
  doc = parseJson(*readFile(h.home.settingsPath()));
  // With the last channel gone the member is left out rather than written as an empty array, which
  // brings the file back to its form before the first add.
  EXPECT_FALSE(doc->contains("push"));
}

TEST(PushChannels, ASettingsFileWithAWrongPushMemberIsNotLoaded) {
  fakes::ConfigHome home;
  std::filesystem::create_directories(home.appDir());
  // The temporary stream is closed at the end of this statement, so the text is complete on disk
  // before the Desktop below reads it. "push" is a string here where an array belongs, and that
  // rejects the file as a whole.
  std::ofstream(home.settingsPath()) << R"({"items":[],"bark":"","push":"ntfy://x"})";
  testing::StartedDesktop d;
  auto logs = d.desktop->GetState().Logs;
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(logs[0].Message, HasSubstr("配置文件损坏，未加载："));
}

// ---- A find ----

TEST(PushAlert, AFindSendsExactlyOneRequestPerChannel) {
  Receivers r;
  fakes::SmtpServer smtp(r.tls, fakes::SmtpServer::Mode::implicitTls);
  const std::string host = hostOf(r.https->base());
  DesktopHarness h({kPart}, allInStock, r.options(r.https->base() + "/barkADDRESS/"));
  // Nine URLs and the Bark address from the options make ten channels: nine requests reach the
  // HTTPS receiver and one message reaches the mail server.
  for (const std::string& url :
       {"ntfys://" + host + "/topic1", std::string("tgram://1:TG/99"), std::string("wecombot://WK"),
        std::string("dingtalk://S@DT"), std::string("feishu://FS"), std::string("schan://SC"),
        "jsons://" + host + "/hook", "barks://" + host + "/barkURL",
        "mailtos://u:p@127.0.0.1:" + std::to_string(smtp.port()) + "?to=a@b.test"}) {
    ASSERT_TRUE(h.desktop->AddPushChannel(url)) << url;
  }
  ASSERT_TRUE(h.desktop->Start());
  // Start doesn't wait for the pushes, so the receivers may be counted only after the tasks have
  // ended.
  h.desktop->waitForTasks();

  std::vector<std::string> paths;
  for (const auto& req : r.https->received()) paths.push_back(req.path);
  // The channels are sent by separate tasks and arrive in no fixed order.
  std::sort(paths.begin(), paths.end());
  EXPECT_THAT(paths, ElementsAre("/SC.send", "/barkADDRESS/", "/barkURL/", "/bot1:TG/sendMessage",
                                 "/cgi-bin/webhook/send", "/hook", "/open-apis/bot/v2/hook/FS",
                                 "/robot/send", "/topic1"));
  EXPECT_EQ(smtp.messages().size(), 1u);
  for (const std::string& line : h.logMessages())
    EXPECT_THAT(line, ::testing::Not(HasSubstr("推送失败")));
}

// A channel that hangs is abandoned at 8 s by the clock while the others
// arrive; each failing channel writes one line that names it without any
// of its secrets, and no secret reaches the diagnostics or the page.
TEST(PushAlert, HangingAndFailingChannelsEachLogOneLineWithoutSecrets) {
  std::mutex diagMu;
  std::vector<std::string> diagLines;
  // The sink refers to the two locals above. It is replaced only after the inner block has
  // destroyed the Desktop, so no task can still write through it once they are gone.
  DiagSink previous = setDiagSink([&](std::string_view line) {
    std::lock_guard lock(diagMu);
    diagLines.emplace_back(line);
  });
  {
    Receivers r;
    auto hanging = fakes::pushReceiver(&r.tls);
    // The answer would be a success, but it comes five minutes late, so only the push's own time
    // limit can end the wait.
    hanging->setDefault(ScriptedAnswer{200, "{}", "application/json", "", std::chrono::minutes(5)});
    HarnessOptions o = r.options();
    o.endpoints.telegramAPI = hanging->base();
    r.https->script("/cgi-bin/webhook/send", {ScriptedAnswer{403, "{}"}});
    // Feishu reports a refusal inside a 200 answer, so the push must read the code in the body and
    // not stop at the HTTP status.
    r.https->script("/open-apis/bot/v2/hook/FEISHU-BAD-TOKEN",
                    {ScriptedAnswer{200, R"({"code":19024,"msg":"sign match fail"})"}});
    DesktopHarness h({kPart}, allInStock, o);
    const std::vector<std::string> secrets = {"HANG-bot-SECRET", "WECOM-SECRET-KEY",
                                              "FEISHU-BAD-TOKEN"};
    ASSERT_TRUE(h.desktop->AddPushChannel("tgram://77:HANG-bot-SECRET/1"));
    ASSERT_TRUE(h.desktop->AddPushChannel("wecombot://WECOM-SECRET-KEY"));
    ASSERT_TRUE(h.desktop->AddPushChannel("feishu://FEISHU-BAD-TOKEN"));

    ASSERT_TRUE(h.desktop->Start());
    // The clock may move only once this request is under way. Advanced earlier, the 8 seconds
    // could pass before the push had set its deadline, and it would then wait on a clock that
    // stands still.
    ASSERT_TRUE(hanging->waitForRequests("", 1));
    // The others arrive and finish while the hanging one waits.
    auto failureLines = [&] {
      std::vector<std::string> out;
      for (const std::string& line : h.logMessages()) {
        if (line.starts_with("推送失败：")) out.push_back(line);
      }
      return out;
    };
    // The two quick failures arrive in real time while the manual clock stands still, so this
    // polls for up to 2000 × 5 ms = 10 s.
    for (int i = 0; i < 2000 && failureLines().size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(failureLines().size(), 2u);
    h.clock.advance(std::chrono::seconds(8));
    h.desktop->waitForTasks();

    EXPECT_EQ(hanging->received().size(), 1u);
    EXPECT_EQ(r.https->received("/cgi-bin/webhook/send").size(), 1u);  // 403: no second try
    std::vector<std::string> failures = failureLines();
    EXPECT_THAT(failures, ::testing::UnorderedElementsAre(
                              "推送失败：telegram · 77…（超时（8 秒内未完成））",
                              "推送失败：wecom · WE…（HTTP 403）",
                              "推送失败：feishu · FE…（code 19024：sign match fail）"));

    Bridge bridge;
    registerDesktopMethods(bridge, *h.desktop);
    // Taken as the text the bridge hands to the page, so a secret in any member of the answers
    // would show up.
    std::vector<std::string> texts = {*bridge.callText("GetState", Json::array()),
                                      *bridge.callText("GetPushChannels", Json::array())};
    texts.insert(texts.end(), failures.begin(), failures.end());
    {
      std::lock_guard lock(diagMu);
      texts.insert(texts.end(), diagLines.begin(), diagLines.end());
    }
    for (const std::string& secret : secrets) {
      for (const std::string& text : texts) {
        EXPECT_THAT(text, ::testing::Not(HasSubstr(secret)));
      }
    }
  }
  setDiagSink(previous);
}

// Bark is a channel like the others: a failing Bark server is tried twice
// and writes one line that names Bark without the device key.
TEST(PushAlert, AFailingBarkServerIsLoggedWithoutItsKey) {
  Receivers r;
  // Two different statuses show which try is reported: the log line below names 502, the answer to
  // the second and last one. Unlike the 403 above, a 5xx answer is tried again.
  r.https->script("/DEVICE-KEY-123/", {ScriptedAnswer{500, "{}"}, ScriptedAnswer{502, "{}"}});
  DesktopHarness h({kPart}, allInStock, r.options(r.https->base() + "/DEVICE-KEY-123/"));
  ASSERT_TRUE(h.desktop->Start());
  h.desktop->waitForTasks();
  EXPECT_EQ(r.https->received("/DEVICE-KEY-123/").size(), 2u);
  EXPECT_EQ(h.logMessages().back(), "推送失败：Bark（HTTP 502）");
}

// ---- The test push ----

TEST(TestPush, WaitsForTheOutcomeOfOneChannelOrOfBark) {
  Receivers r;
  DesktopHarness h({kPart}, allInStock, r.options());
  // "bark" serves as the id of the Bark address, which isn't in the channel list and so has an
  // error of its own when unset.
  EXPECT_EQ(h.desktop->TestPush("bark").error().message(), "Bark 手机推送未配置");
  EXPECT_EQ(h.desktop->TestPush("p000000000000").error().message(), "推送渠道不存在");

  auto ok = h.desktop->AddPushChannel("schan://SCT-OK");
  auto failing = h.desktop->AddPushChannel("dingtalk://DT-FAILS");
  ASSERT_TRUE(ok && failing);
  r.https->script(
      "/robot/send",
      {ScriptedAnswer{200, R"({"errcode":310000,"errmsg":"keywords not in content"})"}});
  // TestPush returns only when the outcome is known, so the request can be checked at once,
  // without waitForTasks.
  ASSERT_TRUE(h.desktop->TestPush(ok->id));
  auto sent = r.https->received("/SCT-OK.send");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "title=" + queryEscape("测试推送") + "&desp=" + queryEscape("测试推送"));

  auto failed = h.desktop->TestPush(failing->id);
  ASSERT_FALSE(failed);
  // The caller gets the bare reason, while the run log wraps the same reason in the line that
  // names the channel.
  EXPECT_EQ(failed.error().message(), "errcode 310000：keywords not in content");
  EXPECT_EQ(h.logMessages().back(),
            "推送失败：dingtalk · DT…（errcode 310000：keywords not in content）");

  ASSERT_TRUE(h.desktop->SaveBark(r.https->base() + "/BARKKEY/"));
  ASSERT_TRUE(h.desktop->TestPush("bark"));
  auto bark = r.https->received("/BARKKEY/");
  ASSERT_EQ(bark.size(), 1u);
  EXPECT_EQ(bark[0].params["title"], std::vector<std::string>{"测试推送"});
}

}  // namespace
}  // namespace tingchao
