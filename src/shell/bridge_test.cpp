/*
 * Builds one Bridge of small lambdas and drives it as a caller would, through call() with JSON
 * arguments and through reply() with the finished text. The bound signatures cover strings, a
 * list, a map, a record, no result, and a Status that fails, so decoding and encoding are checked
 * together. Each test makes its own bridge, which lets one of them bind a further method without
 * affecting the others.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace tingchao {
namespace {

struct Thing {
  std::string name;
};
// Found by argument-dependent lookup, so it has to stay in the namespace of Thing for the "Record"
// result to be encoded.
Json toJson(const Thing& t) { return Json{{"name", t.name}}; }

Bridge makeBridge() {
  Bridge b;
  b.bind("Echo", [](const std::string& s) { return s; });
  b.bind("Add",
         [](const std::string& area, const std::vector<std::string>& stores,
            const std::string& code) -> Result<int> {
           // A failure raised by the method itself, as opposed to one from argument decoding; the
           // message must reach the caller unchanged.
           if (code.empty()) return Error("请先选择产品");
           // Mixes both arguments into the number, so a lost or swapped one shows up in the sum.
           return static_cast<int>(stores.size()) + static_cast<int>(area.size());
         });
  b.bind("Nothing", [] {});
  b.bind("Fails", []() -> Status { return Error("请先暂停监控"); });
  b.bind("Record", [] { return Thing{"x"}; });
  b.bind("Filters",
         [](const std::map<std::string, std::string>& f) { return static_cast<int>(f.size()); });
  return b;
}

TEST(Bridge, DecodesArgumentsAndEncodesResults) {
  Bridge b = makeBridge();
  EXPECT_EQ(*b.call("Echo", Json::array({"hi"})), "hi");
  // Two stores plus the two letters of "cn" give 4.
  EXPECT_EQ(*b.call("Add", Json::parse(R"(["cn",["R1","R2"],"A"])")), 4);
  // A method without a result still succeeds, and its value is JSON null.
  EXPECT_EQ(*b.call("Nothing", Json::array()), nullptr);
  EXPECT_EQ((*b.call("Record", Json::array()))["name"], "x");
  EXPECT_EQ(*b.call("Filters", Json::parse(R"([{"a":"1","b":"2"}])")), 2);
  auto failed = b.call("Fails", Json::array());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "请先暂停监控");
  EXPECT_EQ(b.call("Add", Json::parse(R"(["cn",[],""])")).error().message(), "请先选择产品");
}

TEST(Bridge, BadCallsGiveClearErrors) {
  Bridge b = makeBridge();
  struct Case {
    const char* method;
    const char* args;
    const ErrorKind* kind;
  } cases[] = {
      {"Missing", "[]", &errUnknownMethod},
      {"Echo", "[]", &errBadArguments},
      {"Echo", "[1]", &errBadArguments},
      {"Echo", "[\"a\",\"b\"]", &errBadArguments},
      {"Echo", "{\"a\":1}", &errBadArguments},
      {"Add", "[\"cn\",[1],\"A\"]", &errBadArguments},
      {"Filters", "[{\"a\":1}]", &errBadArguments},
  };
  for (const auto& c : cases) {
    auto r = b.call(c.method, Json::parse(c.args));
    // Stops the test here on an unexpected success, because the next lines read r.error().
    ASSERT_FALSE(r) << c.method << " " << c.args;
    EXPECT_TRUE(is(r.error(), *c.kind)) << r.error().message();
    EXPECT_FALSE(r.error().message().empty());
  }
  EXPECT_EQ(b.call("Echo", Json::parse("[]")).error().message(), "Echo：需要 1 个参数，收到 0 个");
}

// The text the transports send: the result spliced into {"result": ...}, an
// error as {"error": "..."} with the message escaped.
TEST(Bridge, ReplyIsTheEnvelopeTheTransportsSend) {
  Bridge b = makeBridge();
  // The quotes and the line break in the message would break the envelope if they were copied
  // unescaped.
  b.bind("Quote", []() -> Status { return Error("不是 \"JSON\"\n"); });
  EXPECT_EQ(b.reply("Echo", Json::array({"a\"b"})), R"({"result":"a\"b"})");
  EXPECT_EQ(b.reply("Nothing", Json::array()), R"({"result":null})");
  EXPECT_EQ(b.reply("Record", Json::array()), R"({"result":{"name":"x"}})");
  EXPECT_EQ(b.reply("Quote", Json::array()), R"({"error":"不是 \"JSON\"\n"})");
  EXPECT_EQ(Json::parse(b.reply("Missing", Json::array())), (Json{{"error", "未知方法：Missing"}}));
}

}  // namespace
}  // namespace tingchao
