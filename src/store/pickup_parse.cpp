/*
 * Turns a pickup answer into a map from store and part to availability, and sorts failures into
 * kinds and target statuses. parseStockResponse tries three layouts in turn; a Reader collects the
 * entries of whichever one applies, and its map is moved out as the result. Separately,
 * classifyStockHTTPResponse names the kind behind an HTTP status, kindError makes an Error of it,
 * and StockQueryFailure maps that Error to a status.
 */
#include "store/pickup_parse.h"

#include "base/diag.h"
#include "base/lazy_json.h"
#include "base/text.h"
#include "base/url.h"

namespace tingchao {
namespace {

// The store's page-not-found page, as found in a lower-cased body.
constexpr std::string_view kNotFoundMarks[] = {
    "page not found",
    "page you\xE2\x80\x99re looking for",  // typographic apostrophe U+2019
    "page you're looking for",
};

// The first value of "store" in the query of the request address.
std::string storeOfRequest(std::string_view requestURL) {
  auto q = requestURL.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view raw = requestURL.substr(q + 1);
  // A fragment is not part of the query, so it is cut off before parsing.
  if (auto hash = raw.find('#'); hash != std::string_view::npos) raw = raw.substr(0, hash);
  QueryValues values = parseQuery(raw);
  auto it = values.find("store");
  if (it == values.end() || it->second.empty()) return {};
  return it->second.front();
}

class Reader {
 public:
  void record(const std::string& store, std::string_view part, const std::string& display) {
    bool available;
    if (display == "available") {
      available = true;
    } else if (display == "unavailable" || display == "ineligible") {
      available = false;
    } else {
      // Any other text, including an empty one, records nothing: the part stays absent from the
      // map and is not taken for out of stock.
      return;
    }
    std::string key;
    key.reserve(store.size() + 1 + part.size());
    key.append(store).append(".").append(part);
    // If a store and part come up twice, the later entry replaces the earlier one.
    out[std::move(key)] = available;
    diag(available
             ? format("✅ Store %s Product %s: IN STOCK (pickupDisplay=%s)", store, part, display)
             : format("❌ Store %s Product %s: OUT OF STOCK (pickupDisplay=%s)", store, part,
                      display));
  }

  void storeEntry(const LazyJson& entry) {
    std::string store = entry.member("storeNumber").text();
    LazyJson parts = entry.member("partsAvailability");
    parts.forEachMember([&](std::string_view rawPart, const LazyJson& v) {
      record(store, parts.keyText(rawPart), v.member("pickupDisplay").text());
    });
  }

  PickupAvailability out;
};

}  // namespace

Error kindError(const ErrorKind& kind) { return Error(kind, kind.name); }

const ErrorKind* classifyStockHTTPResponse(int status, std::string_view body) {
  if (status == 541) {
    // The marks are written in lower case, so the body is lowered to match them in any ASCII case.
    std::string lower = toLowerASCII(body);
    for (std::string_view mark : kNotFoundMarks) {
      if (lower.find(mark) != std::string::npos) return &errStockRestricted;
    }
    return &errBrowserVerification;
  }
  // These statuses decide by themselves, without a look at the body.
  if (status == 403 || status == 429 || status == 503) return &errStockRestricted;
  return nullptr;
}

Result<PickupAvailability> parseStockResponse(std::string_view body, std::string_view requestURL) {
  // Answers are read to any depth, and text in them is kept byte for byte.
  auto parsed = LazyJson::parse(body, {.maxDepth = LazyJson::kAnyDepth, .keepBadUTF8 = true});
  if (!parsed) return Error("stock endpoint returned invalid JSON");
  const LazyJson& doc = *parsed;
  Reader reader;
  // The result counts store entries, not recorded parts. A layout that lists a store is therefore
  // final even when none of its parts had a usable display, and the answer is then an empty map.
  auto readStores = [&](const LazyJson& list) {
    return list.forEachInList([&](const LazyJson& entry) { reader.storeEntry(entry); });
  };

  // Layout 1, then layout 2.
  if (readStores(doc.at("body.stores")) > 0) return std::move(reader.out);
  // Reached when the first layout is absent or its list is empty.
  if (readStores(doc.at("body.content.pickupMessage.stores")) > 0) {
    return std::move(reader.out);
  }

  // Layout 3: the parts of the one store asked about.
  LazyJson eligibility = doc.at("body.content.pickupMessage.pickupEligibility");
  // Only a missing member makes the format unknown; one that is present but lists no parts gives
  // an empty map.
  if (eligibility.missing()) {
    return Error(format("unknown stock response format: %s", body.substr(0, 200)));
  }
  // This layout does not go through storeEntry, so the store number for the keys is taken from the
  // request address.
  const std::string store = storeOfRequest(requestURL);
  eligibility.forEachMember([&](std::string_view rawPart, const LazyJson& v) {
    std::string display;
    // The first path with a non-empty text wins. If the regular message is empty and the part's
    // own pickupDisplay is "available", the compact message is not read.
    for (std::string_view path : {"messageTypes.regular.pickupDisplay", "pickupDisplay",
                                  "messageTypes.compact.pickupDisplay"}) {
      display = v.at(path).text();
      if (!display.empty()) break;
    }
    reader.record(store, eligibility.keyText(rawPart), display);
  });
  return std::move(reader.out);
}

// Only the two store kinds get a status of their own; the parser's errors carry neither and end as
// failed.
TargetStatus StockQueryFailure(const Error& err) {
  if (is(err, errStockRestricted)) return TargetStatus::kThrottled;
  if (is(err, errBrowserVerification)) return TargetStatus::kVerification;
  return TargetStatus::kFailed;
}

// Goes through StockQueryFailure so that the printed text and the status cannot disagree.
std::string StockQueryErrorStatus(const Error& err) {
  return std::string(statusText(StockQueryFailure(err)));
}

}  // namespace tingchao
