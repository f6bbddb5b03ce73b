// Sending a request and reading at most a bounded part of its answer's body.
//
// The rule for every bounded read: once the final answer's status line and
// headers are in, the answer has been received. Whatever then happens to its
// body (the limit is reached, the caller has read enough, the peer cuts the
// body short or stalls until the time-out, the context is cancelled) never
// turns the answer into a transport failure: the head comes back with the
// part of the body that arrived, and a body that broke off is described in
// `bodyError`. Only a failure before the head fails the call. Stopping at the
// limit or at the caller's `enough` is not a body error. Each caller then
// decides what a broken-off body means for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace tingchao {

struct BoundedRead {
  // Most body bytes read; the transfer is closed once this many arrived.
  size_t limit = 0;
  // Keep what is read in LimitedAnswer::body; false reads and discards it.
  bool keep = true;
  // Decides from the head whether the body is read at all (nothing set:
  // always). A body not wanted is not read and is not a body error.
  std::function<bool(const HttpResponse& head)> wantBody;
  // Called with the body kept so far after each piece that arrives; true
  // closes the transfer: enough has been read.
  std::function<bool(std::string_view bodySoFar)> enough;
};

struct LimitedAnswer {
  HttpResponse head;               // status, headers and final address; its body is empty
  std::string body;                // what was read, when kept (at most the limit)
  bool bodyEnded = false;          // the whole body arrived within the limit
  std::optional<Error> bodyError;  // why the body broke off, if it did
};

// Sends `request` on `client` and reads its answer as stated above.
Result<LimitedAnswer> sendReadingAtMost(const Context& ctx, HttpClient& client,
                                        const HttpRequest& request, const BoundedRead& read);

}  // namespace tingchao
