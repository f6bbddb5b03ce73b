#include "net/limited_read.h"

#include <algorithm>

namespace tingchao {
namespace {

// Ends a transfer on purpose: the body is not wanted, or enough was read.
constexpr ErrorKind errReadStopped{"answer read far enough"};

}  // namespace

Result<LimitedAnswer> sendReadingAtMost(const Context& ctx, HttpClient& client,
                                        const HttpRequest& request, const BoundedRead& read) {
  LimitedAnswer answer;
  bool headSeen = false;
  size_t bodyBytes = 0;
  HttpStreamHandlers handlers;
  handlers.onHead = [&](const HttpResponse& head) -> Status {
    headSeen = true;
    answer.head = head;
    if (read.wantBody && !read.wantBody(head)) return Error(errReadStopped, "body not wanted");
    if (read.limit == 0) return Error(errReadStopped, "nothing to read");
    return {};
  };
  handlers.onData = [&](std::string_view chunk) -> Status {
    const size_t room = read.limit - bodyBytes;
    const size_t take = std::min(room, chunk.size());
    bodyBytes += take;
    if (read.keep) answer.body.append(chunk.substr(0, take));
    if (bodyBytes >= read.limit) return Error(errReadStopped, "limit reached");
    if (read.enough && read.enough(answer.body)) return Error(errReadStopped, "enough read");
    return {};
  };
  auto sent = client.send(ctx, request, handlers);
  if (sent) {
    answer.head = std::move(*sent);
    answer.head.body.clear();
    answer.bodyEnded = true;
    return answer;
  }
  if (!headSeen) return sent.error();
  if (!is(sent.error(), errReadStopped)) answer.bodyError = sent.error();
  return answer;
}

}  // namespace tingchao
