/*
 * Turns the HTML of a buy page into a list of phone variants. parseMetricsProducts cuts the JSON
 * out of the page's metrics script, readMetrics turns it into plain entries, and parseProductInfo
 * splits an entry's name at its capacity word. Bad JSON or a wrong type fails the whole page,
 * while a name that cannot be split costs just its own entry. Calls share nothing but the constant
 * pattern and type table.
 */
#include "catalog/phone_products.h"

#include "base/diag.h"
#include "base/lazy_json.h"
#include "base/text.h"
#include "catalog/colors.h"
#include "catalog/html_text.h"

namespace tingchao {
namespace {

using Kind = LazyJson::Kind;

// "(?is)<script[^>]*id=[\"']metrics[\"'][^>]*>(.*?)</script>"
const ElementPattern& metricsPattern() {
  // Built on the first call and then reused. The quote required right after the id's value keeps
  // an id such as "metricsx" from matching.
  static const ElementPattern pattern("(?is)<script[^>]*id=[\"']metrics[\"'][^>]*>", "</script>",
                                      true);
  return pattern;
}

bool isCapacityWord(std::string_view word) {
  word = trimUnicodeSpace(word);
  // Case matters and digits are not looked for: "256GB" and a bare "GB" pass, "46mm" does not.
  return word.size() >= 2 && (word.ends_with("GB") || word.ends_with("TB"));
}

std::string joinWords(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

struct MetricsEntry {
  std::string sku, partNumber, name;
};

Result<std::vector<MetricsEntry>> readMetrics(std::string_view content) {
  auto doc = LazyJson::parse(content);
  if (!doc) return doc.error();
  if (!doc->absent() && !doc->isObject()) {
    return Error("json: cannot unmarshal " + std::string(doc->typeName()) +
                 " into metrics data of type object");
  }
  auto data = memberOf(*doc, "data", Kind::Object);
  if (!data) return data.error();
  auto products = memberOf(*data, "products", Kind::Array);
  if (!products) return products.error();
  std::vector<MetricsEntry> entries;
  Status status;
  products->forEachItem([&](const LazyJson& item) {
    // The callback has no way to stop the iteration, so after the first error the remaining items
    // are passed over and that error is the one returned.
    if (!status) return;
    // Becomes an entry of empty strings, which the caller still logs and then drops for want of a
    // model.
    if (item.absent()) {
      entries.emplace_back();
      return;
    }
    if (!item.isObject()) {
      status = Error("json: cannot unmarshal " + std::string(item.typeName()) +
                     " into element of products of type object");
      return;
    }
    MetricsEntry e;
    static constexpr std::string_view kNames[] = {"sku", "partNumber", "name"};
    LazyJson f[3];
    // f is filled in the order of kNames, so targets below must list the members in that same
    // order.
    item.fields(kNames, 3, f);
    std::string* targets[] = {&e.sku, &e.partNumber, &e.name};
    for (size_t i = 0; i < 3 && status; ++i) {
      // A missing field stays an empty string; one of another type, such as the number 5 for a
      // name, ends the loop with an error.
      if (f[i].absent()) continue;
      if (!f[i].isString()) {
        status = jsonTypeError(f[i], kNames[i], "string");
      } else {
        *targets[i] = f[i].str();
      }
    }
    entries.push_back(std::move(e));
  });
  if (!status) return status.error();
  return entries;
}

}  // namespace

std::string productTypeForModel(std::string_view model, std::string_view defaultType) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"iPhone Duo", "iphoneduo"},
      {"iPhone 18 Pro", "iphone18pro"},
      {"iPhone 18 Pro Max", "iphone18promax"},
      {"iPhone 16 Pro", "iphone16pro"},
      {"iPhone 16 Pro Max", "iphone16promax"},
      {"iPhone 16 Plus", "iphone16plus"},
  };
  // Whole names are compared, so "iPhone 18 Pro" cannot catch "iPhone 18 Pro Max" and the table's
  // order does not matter.
  for (const auto& [name, type] : kTypes) {
    if (name == model) return std::string(type);
  }
  return std::string(defaultType);
}

ProductInfo parseProductInfo(std::string_view name, std::string_view partNumber,
                             std::string_view defaultType) {
  ProductInfo info;
  info.Code = std::string(partNumber);
  info.Type = std::string(defaultType);
  if (name.empty()) return info;
  std::string normalized = normalizeSpaces(name);
  std::vector<std::string_view> words;
  // The words are views into normalized, which must stay unchanged while they are in use.
  for (size_t start = 0; start <= normalized.size();) {
    size_t blank = normalized.find(' ', start);
    if (blank == std::string::npos) blank = normalized.size();
    words.push_back(std::string_view(normalized).substr(start, blank - start));
    start = blank + 1;
  }
  if (words.size() < 3) return info;

  size_t capacity = 0;
  while (capacity < words.size() && !isCapacityWord(words[capacity])) ++capacity;
  // No capacity word, or one in first place, leaves no model: "256GB Black iPhone" returns with
  // just Code and Type set.
  if (capacity == words.size() || capacity == 0) return info;
  std::vector<std::string_view> modelWords(words.begin(), words.begin() + capacity);
  std::string model = joinWords(modelWords);
  if (model.empty()) return info;

  info.Model = model;
  info.Type = productTypeForModel(model, defaultType);
  info.Capacity = std::string(trimUnicodeSpace(words[capacity]));
  // The range is empty when the capacity comes last: in "iPhone Duo 512GB" it is word 2 of 0 to 2,
  // so Model and Capacity are set and Color stays empty.
  std::string color =
      joinWords(std::vector<std::string_view>(words.begin() + capacity + 1, words.end()));
  if (!color.empty()) info.Color = translateColor(color);
  return info;
}

Result<std::vector<ProductInfo>> parseMetricsProducts(std::string_view page,
                                                      std::string_view defaultType) {
  auto content = metricsPattern().content(page);
  if (!content) return Error("metrics data not found in HTML");
  auto entries = readMetrics(*content);
  if (!entries) return wrapf("failed to parse metrics data: %w", entries.error());
  std::vector<ProductInfo> products;
  for (const MetricsEntry& e : *entries) {
    diag(format("Found product: SKU=%s, PartNumber=%s, Name=%s", e.sku, e.partNumber, e.name));
    ProductInfo info = parseProductInfo(e.name, e.partNumber, defaultType);
    if (info.Code.empty() || info.Model.empty() || info.Capacity.empty() || info.Color.empty()) {
      continue;
    }
    products.push_back(std::move(info));
  }
  if (products.empty()) return Error("no products found in metrics data");
  return products;
}

}  // namespace tingchao
