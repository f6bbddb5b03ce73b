// Push channels: the alert reaches the user's phone, chat or mailbox through
// notification URLs in the Apprise syntax (scheme://credentials@host/path?options),
// one URL per channel. Each service is a small adapter that forms the
// requests its documentation asks for; every adapter runs on one delivery
// policy:
//   - at most two attempts within 8 s in all (a second one only after a
//     transport error, HTTP 429 or 5xx), redirects never followed;
//   - the limit is read on the injected clock, so tests run it in
//     milliseconds; cancelling the caller's context ends the delivery at once;
//   - the URL holds the user's keys, tokens and passwords: no text that
//     leaves this module (a label, a failure's reason) contains any of them.
// Schemes built here: ntfy(s), tgram, wecombot, dingtalk, feishu, schan,
// mailto(s), json(s), bark(s). Any other scheme is handed to the `apprise`
// command when it is installed, through a configuration file of mode 0600.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/endpoints.h"
#include "base/error.h"

namespace tingchao {

// What one push says.
struct PushMessage {
  std::string title;  // "有货提醒"
  std::string body;   // store name, a space, product title
  std::string link;   // the bag address; may be empty (test pushes)
  // Carried by the JSON webhook only.
  std::string area;         // area code
  std::string storeNumber;  // "R683"
  std::string sku;          // part number
  TimePoint detectedAt{};
};

// What the adapters need from outside.
struct PushEnv {
  // The services' fixed API hosts (Endpoints: telegramAPI, ...).
  const Endpoints* endpoints = nullptr;
  Clock* clock = &Clock::system();
  // Extra CA bundle to trust (tests only).
  std::string caFile;
  // The hand-off command: a name looked up on PATH, or a path.
  std::string appriseCommand = "apprise";
  // The delivery's time limit; the policy's 8 s.
  Duration limit = std::chrono::seconds(8);
};

// A channel as the page sees it: no secret in any member.
struct PushChannelInfo {
  std::string id;     // stable for the URL
  std::string kind;   // "ntfy", "telegram", ...
  std::string label;  // "ntfy · ntfy.sh/ti…"
};

namespace push {
class PushAdapterBase;
}

class PushChannel {
 public:
  // Parses and checks a notification URL (surrounding white space removed).
  // The error's text says what is wrong, without repeating the URL. A scheme
  // not built here needs the `apprise` command, unless `requireApprise` is
  // false (a stored channel is still listed when the command went away).
  static Result<PushChannel> parse(std::string_view url, const PushEnv& env,
                                   bool requireApprise = true);
  // The Bark address of the reminder dialog (an https URL) as a channel of
  // kind "bark" with the label "Bark" and the id "bark".
  static Result<PushChannel> bark(std::string_view address);

  const PushChannelInfo& info() const { return info_; }
  // The URL as stored (a secret).
  const std::string& url() const { return url_; }

  // Delivers `message` on the policy. The error's text is the reason of the
  // failure ("HTTP 403", "超时", ...) with no secret in it; a cancelled
  // `ctx` gives an error of kind errCanceled.
  Status send(const Context& ctx, const PushMessage& message, const PushEnv& env) const;

 private:
  PushChannel() = default;
  PushChannelInfo info_;
  std::string url_;
  std::shared_ptr<const push::PushAdapterBase> adapter_;
};

// The id of a stored URL, as info().id gives it.
std::string pushChannelId(std::string_view url);

// The Bark push address: `address` with its query parameters title, body and
// url set from the message (replacing those names; others stay), the query
// form-encoded with keys in ascending order. Fails unless `address` is an
// https URL with a host.
Result<std::string> barkPushURL(const std::string& address, const std::string& body,
                                const std::string& bagURL, const std::string& title = "有货提醒");

}  // namespace tingchao

namespace tingchao {
class JsonWriter;
// {"id":…,"kind":…,"label":…} and a list of them, as the page receives them.
void writeJson(JsonWriter& w, const PushChannelInfo& c);
void writeJson(JsonWriter& w, const std::vector<PushChannelInfo>& list);
}  // namespace tingchao
