#include "net/limited_read.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/fakes/scripted_server.h"

namespace tingchao {
namespace {

using fakes::ScriptedAnswer;
using fakes::ScriptedServer;

ScriptedAnswer partial(int status, size_t declared, size_t sent, bool stall = false) {
  ScriptedAnswer a{status, std::string(declared, 'b'), "text/plain"};
  a.partialBytes = sent;
  a.stallAfterPartial = stall;
  return a;
}

TEST(BoundedRead, WhatComesBackForEachKindOfBody) {
  struct {
    const char* name;
    ScriptedAnswer answer;
    BoundedRead read;
    size_t kept;
    bool ended;
    bool bodyError;
  } cases[] = {
      {"whole body within the limit", ScriptedAnswer{201, "abc"}, BoundedRead{10}, 3, true, false},
      {"limit reached is no error", ScriptedAnswer{200, std::string(5000, 'x')}, BoundedRead{4096},
       4096, false, false},
      {"discarded", ScriptedAnswer{200, "abc"}, BoundedRead{10, false}, 0, true, false},
      {"cut after 10 of 100 bytes", partial(201, 100, 10), BoundedRead{4096}, 10, false, true},
      {"cut before the body", partial(500, 100, 0), BoundedRead{4096}, 0, false, true},
      {"body not wanted", partial(503, 100, 0, true),
       BoundedRead{4096, true, [](const HttpResponse& h) { return h.status == 200; }}, 0, false,
       false},
      {"enough read before a stall", partial(200, 100, 10, true),
       BoundedRead{4096, true, {}, [](std::string_view b) { return b.size() >= 10; }}, 10, false,
       false},
  };
  for (auto& c : cases) {
    ScriptedServer server(std::make_unique<httplib::Server>(), "http");
    server.setDefault(c.answer);
    HttpClient client;
    auto got = sendReadingAtMost(Context::background(), client,
                                 HttpRequest{"GET", server.base() + "/x"}, c.read);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->head.status, c.answer.status) << c.name;
    EXPECT_EQ(got->body.size(), c.kept) << c.name;
    EXPECT_EQ(got->bodyEnded, c.ended) << c.name;
    EXPECT_EQ(got->bodyError.has_value(), c.bodyError) << c.name;
  }
}

TEST(BoundedRead, FailureBeforeTheHeadFailsTheCall) {
  std::string closedBase;
  {
    ScriptedServer gone(std::make_unique<httplib::Server>(), "http");
    closedBase = gone.base();
  }
  HttpClient client;
  auto got = sendReadingAtMost(Context::background(), client, HttpRequest{"GET", closedBase + "/x"},
                               BoundedRead{100});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("GET " + closedBase + "/x"), std::string::npos);
}

}  // namespace
}  // namespace tingchao
