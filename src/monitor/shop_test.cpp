#include "monitor/shop.h"

#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "base/url.h"
#include "monitor/desktop.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"
#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

// A list with one item per kind of link the lookup must judge.
const char* kList = R"([
  {"id":"1","name":"好链接","price":"9.9","url":"https://wxaurl.cn/good","source":"tingchao_2026_1","image":"1.webp"},
  {"id":"2","name":"http","url":"http://wxaurl.cn/plain"},
  {"id":"3","name":"别的主机","url":"https://shop.example.cn/x"},
  {"id":"4","name":"带端口","url":"https://wxmpurl.cn:8443/x"},
  {"id":"5","name":"用户信息","url":"https://buyer:secret@wxaurl.cn/x"},
  {"id":"6","name":"仅用户名","url":"https://buyer@wxmpurl.cn/x"},
  {"id":"7","name":"主机后缀","url":"https://evil-wxaurl.cn/x"},
  {"id":"8","name":"子域名","url":"https://m.wxaurl.cn/x"},
  {"id":"9","name":"大写主机","url":"https://WXAURL.cn/x"},
  {"id":"10","name":"不是地址","url":"wxaurl.cn/x"},
  {"id":"11","name":"第二个主机","url":"https://wxmpurl.cn/second"},
  {"id":"11","name":"重复的编号","url":"https://wxaurl.cn/later"},
  {"ID":"12","Name":"大写键","URL":"https://wxaurl.cn/upper"}
])";

TEST(ShopProductURL, JudgesEachLink) {
  static const struct {
    const char* id;
    const char* url;    // expected link, or nullptr
    const char* error;  // expected failure text, or nullptr
  } cases[] = {
      {"1", "https://wxaurl.cn/good", nullptr},
      {"11", "https://wxmpurl.cn/second", nullptr},  // the first of two equal ids
      {"12", "https://wxaurl.cn/upper", nullptr},    // keys read without regard to case
      {"2", nullptr, "商品购买链接不可用"},
      {"3", nullptr, "商品购买链接不可用"},
      {"4", nullptr, "商品购买链接不可用"},
      {"5", nullptr, "商品购买链接不可用"},
      {"6", nullptr, "商品购买链接不可用"},
      {"7", nullptr, "商品购买链接不可用"},
      {"8", nullptr, "商品购买链接不可用"},
      {"9", nullptr, "商品购买链接不可用"},  // compared as written
      {"10", nullptr, "商品购买链接不可用"},
      {"99", nullptr, "商品不在推荐列表中"},
      {"", nullptr, "商品不在推荐列表中"},
      {" 1", nullptr, "商品不在推荐列表中"},  // ids match exactly
      {"01", nullptr, "商品不在推荐列表中"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("id ") + c.id);
    auto r = shopProductURL(kList, c.id);
    if (c.url) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.url);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(ShopProductURL, ABrokenListFailsWithTheReadersError) {
  for (const char* doc : {"", "[{\"id\":\"1\",", "{\"id\":\"1\"}", "[1]", R"([{"id":1}])"}) {
    SCOPED_TRACE(doc);
    auto r = shopProductURL(doc, "1");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message(), "商品不在推荐列表中");
    EXPECT_NE(r.error().message(), "商品购买链接不可用");
    EXPECT_FALSE(r.error().message().empty());
  }
}

// The list that ships: nine items with their tags and pictures, every link
// accepted by the lookup.
TEST(ShopProductURL, TheBuiltInListIsWhole) {
  auto doc = parseJson(shopProductsDocument());
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(doc->is_array());
  ASSERT_EQ(doc->size(), 9u);
  std::set<std::string> ids, hosts;
  for (const Json& item : *doc) {
    std::string id = item.at("id").get<std::string>();
    SCOPED_TRACE(id);
    EXPECT_TRUE(ids.insert(id).second);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_FALSE(item.at("name").get<std::string>().empty());
    std::string price = item.at("price").get<std::string>();
    EXPECT_EQ(price.find_first_not_of("0123456789."), std::string::npos);
    EXPECT_EQ(item.at("source").get<std::string>(), "tingchao_2026_" + id);
    EXPECT_EQ(item.at("image").get<std::string>(), id + ".webp");
    auto url = shopProductURL(id);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, item.at("url").get<std::string>());
    hosts.insert(parseUrl(*url)->host);
  }
  EXPECT_EQ(hosts.size(), 2u);
}

// A window whose clipboard refuses.
class RefusingClipboard : public fakes::RecordingShell {
 public:
  Status setClipboardText(const Context&, const std::string&) override {
    return Error("剪贴板被占用");
  }
};

struct ShopDesktop {
  fakes::ConfigHome home;
  std::unique_ptr<Desktop> desktop = NewDesktop(nullptr, {});
  Bridge bridge;
  explicit ShopDesktop(Shell& shell) {
    desktop->startup(Context::background(), shell);
    registerDesktopMethods(bridge, *desktop);
  }
  ~ShopDesktop() { desktop->shutdown(Context::background()); }
};

std::string firstBuiltInId() {
  return parseJson(shopProductsDocument())->at(0).at("id").get<std::string>();
}

TEST(ShopMethods, OpenAndCopyTheLinkThroughTheBridge) {
  fakes::RecordingShell shell;
  ShopDesktop d(shell);
  std::string id = firstBuiltInId();
  std::string url = *shopProductURL(id);

  auto opened = d.bridge.call("OpenShopProduct", Json::array({id}));
  ASSERT_TRUE(opened) << opened.error().message();
  auto copied = d.bridge.call("CopyShopProductLink", Json::array({id}));
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(shell.openedURLs(), std::vector<std::string>{url});
  EXPECT_EQ(shell.clipboard(), std::vector<std::string>{url});
}

TEST(ShopMethods, FailuresComeBackUnchanged) {
  fakes::RecordingShell shell;
  ShopDesktop d(shell);
  for (const char* method : {"OpenShopProduct", "CopyShopProductLink"}) {
    SCOPED_TRACE(method);
    auto r = d.bridge.call(method, Json::array({"0"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "商品不在推荐列表中");
  }
  EXPECT_TRUE(shell.calls().empty());

  RefusingClipboard refusing;
  ShopDesktop e(refusing);
  auto r = e.bridge.call("CopyShopProductLink", Json::array({firstBuiltInId()}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "剪贴板被占用");
}

}  // namespace
}  // namespace tingchao
