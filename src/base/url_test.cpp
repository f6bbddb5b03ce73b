#include "base/url.h"

#include <gtest/gtest.h>

namespace tingchao {
namespace {

TEST(Url, Escaping) {
  EXPECT_EQ(queryEscape("a b/c~é"), "a+b%2Fc~%C3%A9");
  EXPECT_EQ(pathEscape("a b"), "a%20b");
  EXPECT_EQ(*queryUnescape("a+b%2fc"), "a b/c");
  EXPECT_FALSE(queryUnescape("%zz"));
  EXPECT_FALSE(queryUnescape("%4"));
}

TEST(Url, ParseParts) {
  auto u = parseUrl("HTTPS://user:pw@Example.com:8443/p/a%20b?x=1&y=2#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->hasUser);
  EXPECT_EQ(u->user, "user:pw");
  EXPECT_EQ(u->host, "Example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/p/a%20b");
  EXPECT_EQ(u->rawQuery, "x=1&y=2");
  EXPECT_EQ(u->fragment, "f");
  EXPECT_FALSE(parseUrl("no scheme"));
  EXPECT_FALSE(parseUrl("http://h:port/"));
  EXPECT_EQ(parseUrl("https://api.day.app/KEY/")->toString(), "https://api.day.app/KEY/");
}

TEST(Url, TextThatIsNoAddressDoesNotParse) {
  for (const char* text :
       {"https://exa mple.com/k", "https://api.day.app/%zz", "https://h/%4", "https://h/p?x=%G1",
        "https://h/p#%", "https://h:99999/", "https://h:-1/", "https://[::1/", "https:///k",
        "https://\\\\h/", "https://", "https://h\x7f/", "", "://h/", "1http://h/"}) {
    EXPECT_FALSE(parseUrl(text)) << text;
  }
}

TEST(Url, PartsAsTheConnectionSeesThem) {
  struct {
    const char* text;
    const char* host;
    const char* port;
    bool hasUser;
    const char* path;
  } cases[] = {
      {"https://api.day.app/KEY", "api.day.app", "", false, "/KEY"},
      {"https://api.day.app", "api.day.app", "", false, ""},
      {"https://api.day.app?x=1", "api.day.app", "", false, ""},
      {"https://[::1]:8443/k", "[::1]", "8443", false, "/k"},
      {"https://@github.com/x", "github.com", "", true, "/x"},
      {"https://evil.example\\@github.com/x", "github.com", "", true, "/x"},
      {"https://github.com:443@evil.example/x", "evil.example", "", true, "/x"},
      {"https://github.com%2f@evil.example/x", "evil.example", "", true, "/x"},
  };
  for (const auto& c : cases) {
    auto u = parseUrl(c.text);
    if (!u) {
      ADD_FAILURE() << c.text << ": " << u.error().message();
      continue;
    }
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->hasUser, c.hasUser) << c.text;
    EXPECT_EQ(u->path, c.path) << c.text;
  }
}

TEST(Url, QueryRoundTripSortsKeys) {
  QueryValues q = parseQuery("title=old&group=a&b=x+y");
  q["title"] = {"有货提醒"};
  EXPECT_EQ(encodeQuery(q), "b=x+y&group=a&title=%E6%9C%89%E8%B4%A7%E6%8F%90%E9%86%92");
}

}  // namespace
}  // namespace tingchao
