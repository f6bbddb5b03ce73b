/*
 * Reads the selection data embedded in a watch buy page and makes one ProductInfo for each usable
 * variant. parseWatchProducts parses the JSON after a marker into display values, links and
 * entries, in that order, and then looks up a purchase path for each entry. The lookup shares one
 * LinkIndex per page: it tries the slugs a variant could have in a link's path, then the labels
 * named in a link's text, and falls back to the base path of the series. Display values tie the
 * two sides together, as they map the codes in the entries to the words in the links.
 */
#include "catalog/watch_products.h"

#include <optional>

#include "base/lazy_json.h"
#include "base/text.h"
#include "base/text_unicode.h"
#include "catalog/html_text.h"

namespace tingchao {
namespace {

using Kind = LazyJson::Kind;

// The JSON object starts right behind this text in the page's script.
constexpr std::string_view kMarker = "productSelectionData:";
// Stands among the variant codes of a dimension without being one; add() leaves it out, so it
// cannot turn up as a colour or material.
constexpr std::string_view kVariantOrder = "variantOrder";

// "(?is)<div[^>]*>(.*?)</div>"
const ElementPattern& headerDivPattern() {
  // The last argument goes with the "i" in the pattern: tags are matched in either case here,
  // unlike in the page-data pattern of the store directory.
  static const ElementPattern pattern("(?is)<div[^>]*>", "</div>", true);
  return pattern;
}

// Reports a hit through `found`, so a missing code differs from an empty label. The returned view
// points into the string literals of the table and stays valid after the table itself is gone;
// watchColorSlugs depends on that.
std::string_view lookup(std::initializer_list<std::pair<std::string_view, std::string_view>> table,
                        std::string_view code, bool& found) {
  for (const auto& [key, label] : table) {
    if (key == code) {
      found = true;
      return label;
    }
  }
  found = false;
  return {};
}

// A code outside the table is returned as it is, so a new colour shows up under its code instead
// of vanishing.
std::string translateWith(
    std::initializer_list<std::pair<std::string_view, std::string_view>> table,
    std::string_view code) {
  bool found = false;
  std::string_view label = lookup(table, code, found);
  return std::string(found ? label : code);
}

// The label of one display value given as JSON text.
std::string labelOf(std::string_view dimension, std::string_view json) {
  // Whatever goes wrong with a display value yields an empty label and not an error: the variant
  // stays, and it merely cannot be recognised by this label in the text of a link.
  if (json.empty()) return {};
  auto value = LazyJson::parse(json);
  if (!value || !value->isObject()) return {};
  std::string header, text;
  if (!readJsonString(*value, "header", header) || !readJsonString(*value, "text", text)) {
    return {};
  }
  // "text" wins over "header" when both are given. For a material, the header may hold more than
  // the name, so the content of its first div is preferred; other dimensions use the whole header.
  if (!text.empty()) return cleanHTMLText(text);
  if (dimension == kWatchMaterialDimension) {
    if (auto div = headerDivPattern().content(header)) return cleanHTMLText(*div);
  }
  return cleanHTMLText(header);
}

// Percent-encodes the bytes that cannot stand in a URL path as they are
// (non-ASCII, blanks and a few punctuation marks) and keeps everything else
// as written, escapes included. Nothing for control characters or a "%"
// that starts no valid escape: such an address is no URL.
std::optional<std::string> escapePathAsWritten(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  auto isHex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Plain char may be signed. Without the cast, bytes from 0x80 on could be negative, fail the
    // range test below and index outside the hex table.
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (c == '%') {
      // Both digits must exist: "%4" at the end of the path is refused. Only the "%" is copied
      // here; the two digits pass through the next rounds unchanged, so an escape is not encoded
      // twice.
      if (i + 2 >= path.size() || !isHex(path[i + 1]) || !isHex(path[i + 2])) {
        return std::nullopt;
      }
      out += '%';
      continue;
    }
    if (c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      // The high half of the byte comes first: 0xE3 gives hex[14] and hex[3], written "%E3".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The path component of an absolute or relative URL reference, as written.
std::optional<std::string_view> referencePath(std::string_view ref) {
  // The fragment goes first, because a "?" behind "#" belongs to the fragment. Where the mark is
  // missing, find gives npos and substr keeps everything.
  ref = ref.substr(0, ref.find('#'));
  ref = ref.substr(0, ref.find('?'));
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t colon = ref.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool scheme = (ref[0] >= 'a' && ref[0] <= 'z') || (ref[0] >= 'A' && ref[0] <= 'Z');
    for (size_t i = 1; scheme && i < colon; ++i) {
      char c = ref[i];
      scheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    }
    // The place of the first slash decides about a colon that ends no scheme: "/shop/a:b" is kept
    // because the slash comes earlier, while "1a:b/c" is refused.
    size_t slash = ref.find('/');
    if (scheme) {
      ref.remove_prefix(colon + 1);
      if (!ref.starts_with("/")) return std::string_view();  // opaque: no path
    } else if (slash == std::string_view::npos || colon < slash) {
      return std::nullopt;  // a colon in the first segment of a relative path
    }
  }
  if (ref.starts_with("//")) {
    ref.remove_prefix(2);
    size_t slash = ref.find('/');
    return slash == std::string_view::npos ? std::string_view() : ref.substr(slash);
  }
  return ref;
}

std::string replaceAll(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    if (c == from) c = to;
  }
  return out;
}

// What the search for a variant's link needs of every link, worked out once
// per document: the path from the base on, and for the label pass the
// cleaned text with the colour and material it names.
class LinkIndex {
 public:
  // Keeps references to links and values, so both must outlive the index. The path lists and
  // labels_ run parallel to the links; an address that gives no usable path is stored as an empty
  // string to keep the positions aligned.
  LinkIndex(const std::vector<WatchLink>& links, const WatchDisplayValues& values,
            std::string_view basePath)
      : links_(links), values_(values) {
    paths_.reserve(links.size());
    for (const WatchLink& l : links) {
      std::string path = localizedWatchPath(l.url, basePath);
      lowerPaths_.push_back(toLowerASCII(path));
      paths_.push_back(std::move(path));
    }
  }

  // The first link whose path starts with one of `lowerPrefixes` (compared
  // lower-cased): links in order, for each link every prefix.
  const std::string* bySlug(const std::vector<std::string>& lowerPrefixes) const {
    for (size_t i = 0; i < paths_.size(); ++i) {
      for (const std::string& prefix : lowerPrefixes) {
        // The comparison uses the lower-cased copy, but the path is returned as the page writes
        // it. The pointer leads into paths_, which does not change after construction, and is
        // valid as long as the index.
        if (lowerPaths_[i].starts_with(prefix)) return &paths_[i];
      }
    }
    return nullptr;
  }

  // The first link whose text names the size (`needle`), the colour, the
  // material (or none) and the connection, and whose path is not empty.
  const std::string* byLabels(std::string_view needle, std::string_view color,
                              std::string_view material, bool cellular) {
    // The labels are worked out on the first call, so a page whose variants are all found by slug
    // never pays for them. This is why the method is not const.
    prepareLabels();
    for (size_t i = 0; i < labels_.size(); ++i) {
      const Labels& l = labels_[i];
      if (l.compare.find(needle) == std::string::npos) continue;
      if (l.color != color) continue;
      // A link that names no known material fits every material; one that names another is passed
      // over.
      if (!l.material.empty() && l.material != material) continue;
      if (l.plus != cellular) continue;
      // A link that fits but has no usable path does not end the search, since a later one may
      // have both.
      if (!paths_[i].empty()) return &paths_[i];
    }
    return nullptr;
  }

 private:
  struct Labels {
    std::string compare;
    std::string color;
    std::string material;
    bool plus = false;
  };

  void prepareLabels() {
    // Equal sizes mean the labels are complete. A page without links satisfies this from the
    // start.
    if (labels_.size() == links_.size()) return;
    labels_.clear();
    for (const WatchLink& link : links_) {
      std::string cleaned = cleanHTMLText(link.text);
      Labels l;
      // Normalised in the same way as the needle, so blanks, dashes and letter case cannot keep a
      // size from being found.
      l.compare = normalizeWatchComparison(cleaned);
      l.color = firstWatchDimensionValue(cleaned, values_, kWatchColorDimension);
      l.material = firstWatchDimensionValue(cleaned, values_, kWatchMaterialDimension);
      // A plus sign anywhere in the text stands for the cellular variant, as in "GPS + 蜂窝网络".
      l.plus = cleaned.find('+') != std::string::npos;
      labels_.push_back(std::move(l));
    }
  }

  const std::vector<WatchLink>& links_;
  const WatchDisplayValues& values_;
  std::vector<std::string> paths_;
  std::vector<std::string> lowerPaths_;
  std::vector<Labels> labels_;
};

// Finds the path for one variant, given by its codes. The result is empty only when the base path
// is; otherwise the worst outcome is the base path itself.
std::string purchasePath(LinkIndex& index, const WatchDisplayValues& values,
                         std::string_view basePath, std::string_view size,
                         std::string_view material, std::string_view color,
                         std::string_view connection) {
  if (basePath.empty()) return {};
  // Slugs say "cellular" where the data says "gpscell"; "gps" is the same in both.
  std::string connectionSlug = connection == "gpscell" ? "cellular" : std::string(connection);
  std::vector<std::string> sizes = {std::string(size)};
  // "42mm" is also tried as "42-mm".
  if (size_t mm = size.find("mm"); mm != std::string_view::npos) {
    std::string dashed(size);
    dashed.replace(mm, 2, "-mm");
    sizes.push_back(std::move(dashed));
  }
  std::vector<std::string> materials = {std::string(material)};
  if (material == "aluminum") materials.push_back("aluminium");

  // Slug pass: link by link, every spelling of the variant's slug.
  std::vector<std::string> prefixes;
  // Every size spelling is combined with every colour and material spelling. For 42mm, gps,
  // space_gray and aluminum that is 2 x 2 x 2 = 8 prefixes, the first being the base path followed
  // by "/42mm-gps-space-gray-aluminum-". The slash after the base path keeps out series whose base
  // path merely begins the same way, and the final dash requires the material to end there.
  for (const std::string& s : sizes) {
    for (const std::string& c : watchColorSlugs(color)) {
      for (const std::string& m : materials) {
        prefixes.push_back(
            toLowerASCII(format("%s/%s-%s-%s-%s-", basePath, s, connectionSlug, c, m)));
      }
    }
  }
  if (const std::string* path = index.bySlug(prefixes)) return *path;

  // Label pass, for sites whose slugs are in the local language.
  std::string sizeLabel = values.label(kWatchSizeDimension, size);
  // The label is what a visitor reads, so it is preferred; a size without a label is searched for
  // by its code.
  std::string needle = normalizeWatchComparison(sizeLabel.empty() ? size : sizeLabel);
  if (const std::string* path = index.byLabels(needle, color, material, connection == "gpscell")) {
    return *path;
  }
  return std::string(basePath);
}

Result<WatchDisplayValues> readDisplayValues(const LazyJson& doc) {
  auto object = memberOf(doc, "displayValues", Kind::Object);
  if (!object) return object.error();
  WatchDisplayValues values;
  Status status;
  object->forEachMember([&](std::string_view rawDimension, const LazyJson& codes) {
    if (!status || codes.absent()) return;
    std::string dimension = object->keyText(rawDimension);
    if (!codes.isObject()) {
      status = jsonTypeError(codes, "displayValues", "object");
      return;
    }
    codes.forEachMember([&](std::string_view rawCode, const LazyJson& value) {
      // The key is decoded first, as it may contain JSON escapes, while the value is handed on as
      // raw JSON for add() to interpret. A value of an unexpected type therefore ends as an empty
      // label and does not fail the page.
      values.add(dimension, codes.keyText(rawCode), value.raw());
    });
  });
  if (!status) return status.error();
  return values;
}

Result<std::vector<WatchLink>> readLinks(const LazyJson& doc) {
  auto array = memberOf(doc, "watchProductSelectionDataNoJS", Kind::Array);
  if (!array) return array.error();
  std::vector<WatchLink> links;
  Status status;
  array->forEachItem([&](const LazyJson& item) {
    if (!status) return;
    WatchLink link;
    // An absent item still adds an empty link. It does no harm: its path is empty, and neither
    // pass returns an empty path.
    if (!item.absent()) {
      if (!item.isObject()) {
        status = jsonTypeError(item, "watchProductSelectionDataNoJS", "object");
        return;
      }
      // The assignment sets the status shared by all items and the test after it leaves at once.
      // The check at the top then skips the items that follow, so the first error survives.
      if (status = readJsonString(item, "url", link.url); !status) return;
      if (status = readJsonString(item, "text", link.text); !status) return;
    }
    links.push_back(std::move(link));
  });
  if (!status) return status.error();
  return links;
}

// Holds codes as the page gives them, not labels. An empty string means the page did not give the
// value.
struct WatchEntry {
  std::string part, size, material, color, connection;
};

Result<std::vector<WatchEntry>> readEntries(const LazyJson& doc) {
  auto array = memberOf(doc, "products", Kind::Array);
  if (!array) return array.error();
  std::vector<WatchEntry> entries;
  Status status;
  array->forEachItem([&](const LazyJson& item) {
    if (!status || item.absent()) return;
    if (!item.isObject()) {
      status = jsonTypeError(item, "products", "object");
      return;
    }
    WatchEntry e;
    if (status = readJsonString(item, "part", e.part); !status) return;
    auto dims = memberOf(item, "dimensions", Kind::Object);
    if (!dims) {
      status = dims.error();
      return;
    }
    // Dimension keys are map keys: matched exactly.
    dims->forEachMember([&](std::string_view rawKey, const LazyJson& value) {
      if (!status) return;
      std::string key = dims->keyText(rawKey);
      std::string* target = key == kWatchSizeDimension         ? &e.size
                            : key == kWatchMaterialDimension   ? &e.material
                            : key == kWatchColorDimension      ? &e.color
                            : key == kWatchConnectionDimension ? &e.connection
                                                               : nullptr;
      // Unknown dimensions are ignored whatever their type; a known one must be a string or
      // absent.
      if (!target || value.absent()) return;
      if (!value.isString()) {
        status = jsonTypeError(value, key, "string");
        return;
      }
      *target = value.str();
    });
    // Also reached when a dimension had the wrong type. That incomplete entry is not used, because
    // the status check after the loop returns the error instead of the list.
    entries.push_back(std::move(e));
  });
  if (!status) return status.error();
  return entries;
}

}  // namespace

// Adds a code to its dimension, keeping the order of the page. A code given twice holds its first
// place but takes the later label.
void WatchDisplayValues::add(std::string_view dimension, std::string_view code,
                             std::string_view json) {
  if (code == kVariantOrder) return;
  auto it = dimensions_.find(dimension);
  if (it == dimensions_.end())
    it = dimensions_.emplace(std::string(dimension), std::vector<Value>{}).first;
  std::string label = labelOf(dimension, json);
  for (Value& v : it->second) {
    if (v.code == code) {
      v.label = std::move(label);
      return;
    }
  }
  it->second.push_back(Value{std::string(code), std::move(label)});
}

// An unknown code and a code whose label could not be read both give "". The reference points into
// the stored values, or to a static string, so a later add() may invalidate it.
const std::string& WatchDisplayValues::label(std::string_view dimension,
                                             std::string_view code) const {
  static const std::string kEmpty;
  for (const Value& v : values(dimension)) {
    if (v.code == code) return v.label;
  }
  return kEmpty;
}

const std::vector<WatchDisplayValues::Value>& WatchDisplayValues::values(
    std::string_view dimension) const {
  static const std::vector<Value> kNone;
  auto it = dimensions_.find(dimension);
  return it == dimensions_.end() ? kNone : it->second;
}

std::string translateWatchMaterial(std::string_view code) {
  return translateWith({{"aluminum", "铝金属"}, {"titanium", "钛金属"}, {"ceramic", "陶瓷"}}, code);
}

std::string translateWatchColor(std::string_view code) {
  return translateWith({{"black", "黑色"},
                        {"darkbronze", "深古铜色"},
                        {"lightgold", "浅金色"},
                        {"midnight", "午夜色"},
                        {"natural", "原色"},
                        {"nightblue", "夜蓝色"},
                        {"pearlwhite", "珍珠白色"},
                        {"radiantgold", "炫金色"},
                        {"space_gray", "深空灰色"},
                        {"starlight", "星光色"}},
                       code);
}

std::string translateWatchConnection(std::string_view code) {
  return translateWith({{"gps", "GPS"}, {"gpscell", "GPS + 蜂窝网络"}}, code);
}

// Returns each way a colour may be written in a link's slug. Codes that run two words together
// need the table, as nothing in "nightblue" shows where to split; for others underscores become
// dashes, and a single word such as "midnight" stays as it is.
std::vector<std::string> watchColorSlugs(std::string_view code) {
  if (code == "space_gray") return {"space-gray", "space-grey"};
  bool found = false;
  std::string_view slug = lookup({{"darkbronze", "dark-bronze"},
                                  {"lightgold", "light-gold"},
                                  {"nightblue", "night-blue"},
                                  {"pearlwhite", "pearl-white"},
                                  {"radiantgold", "radiant-gold"}},
                                 code, found);
  if (found) return {std::string(slug)};
  return {replaceAll(code, '_', '-')};
}

// An unknown type gives an empty path, which callers take to mean that there is no purchase path
// at all.
std::string_view watchBasePath(std::string_view type) {
  if (type == "watchs12") return "/shop/buy-watch/apple-watch";
  if (type == "watchse3") return "/shop/buy-watch/apple-watch-se";
  if (type == "watchultra4") return "/shop/buy-watch/apple-watch-ultra";
  return {};
}

// Drops blanks and dashes after lower-casing, so that "42 MM", "42-mm" and "42mm" all become
// "42mm".
std::string normalizeWatchComparison(std::string_view text) {
  std::string lower = toLowerUnicode(text);
  std::string out;
  out.reserve(lower.size());
  std::string_view rest = lower;
  while (!rest.empty()) {
    if (rest.front() == ' ' || rest.front() == '-') {
      // Going byte by byte does not split other characters: 0xE2 can only begin a UTF-8 sequence,
      // so the three-byte comparisons below cannot match in the middle of one.
      rest.remove_prefix(1);
    } else if (rest.starts_with("\xE2\x80\x91") || rest.starts_with("\xE2\x80\x93") ||
               rest.starts_with("\xE2\x80\x94")) {
      rest.remove_prefix(3);  // U+2011, U+2013, U+2014
    } else {
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  return out;
}

std::string watchDisplayLabel(const WatchDisplayValues& displayValues, std::string_view dimension,
                              std::string_view code) {
  return displayValues.label(dimension, code);
}

// Returns the code whose label occurs earliest in the text, or "" when none occurs. Upper and
// lower case count as equal.
std::string firstWatchDimensionValue(std::string_view text, const WatchDisplayValues& displayValues,
                                     std::string_view dimension) {
  std::string lower = toLowerUnicode(text);
  const WatchDisplayValues::Value* best = nullptr;
  size_t bestPos = std::string::npos;
  for (const auto& v : displayValues.values(dimension)) {
    // An empty label would be found at position 0 of any text and win over real ones.
    if (v.label.empty()) continue;
    size_t pos = lower.find(toLowerUnicode(v.label));
    if (pos == std::string::npos) continue;
    // On a tie the longer label wins: with "Gold" and "Gold Rose" both found at 0, the second is
    // the more exact. best cannot be null in the second half, because the first hit is below npos
    // and so passes the first.
    if (pos < bestPos || (pos == bestPos && v.label.size() > best->label.size())) {
      best = &v;
      bestPos = pos;
    }
  }
  return best ? best->code : std::string();
}

std::string localizedWatchPath(std::string_view address, std::string_view basePath) {
  auto ref = referencePath(trimUnicodeSpace(address));
  if (!ref) return {};
  auto escaped = escapePathAsWritten(*ref);
  if (!escaped) return {};
  std::string path = std::move(*escaped);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Lower-casing ASCII letters keeps the length, so the position found in the copies also holds in
  // the original path.
  size_t at = toLowerASCII(path).find(toLowerASCII(basePath));
  if (at == std::string::npos || basePath.empty()) return {};
  return path.substr(at);
}

// Looks up a single variant and builds an index just for this call. For many variants of one page,
// parseWatchProducts shares one index so that each link is prepared once.
std::string watchPurchasePath(const std::vector<WatchLink>& links,
                              const WatchDisplayValues& displayValues, std::string_view type,
                              std::string_view size, std::string_view material,
                              std::string_view color, std::string_view connection) {
  std::string_view basePath = watchBasePath(type);
  if (basePath.empty()) return {};
  LinkIndex index(links, displayValues, basePath);
  return purchasePath(index, displayValues, basePath, size, material, color, connection);
}

Result<std::vector<ProductInfo>> parseWatchProducts(std::string_view page,
                                                    std::string_view seriesName,
                                                    std::string_view type) {
  size_t marker = page.find(kMarker);
  if (marker == std::string_view::npos) {
    return Error("watch product selection data not found in HTML");
  }
  // Reads one JSON value starting behind the marker; the rest of the script after it is left
  // alone.
  auto doc = LazyJson::parsePrefix(page, marker + kMarker.size());
  if (doc && !doc->absent() && !doc->isObject()) {
    doc = Error("json: cannot unmarshal " + std::string(doc->typeName()) +
                " into product selection data of type object");
  }
  // Each step runs only if the one before succeeded and otherwise passes its error on. One check
  // on the entries therefore reports the first failure, and after it the values and links are
  // known to be present.
  Result<WatchDisplayValues> values =
      doc ? readDisplayValues(*doc) : Result<WatchDisplayValues>(doc.error());
  Result<std::vector<WatchLink>> links =
      values ? readLinks(*doc) : Result<std::vector<WatchLink>>(values.error());
  Result<std::vector<WatchEntry>> entries =
      links ? readEntries(*doc) : Result<std::vector<WatchEntry>>(links.error());
  if (!entries) return wrapf("failed to parse watch product selection data: %w", entries.error());

  std::string_view basePath = watchBasePath(type);
  LinkIndex index(*links, *values, basePath);
  std::vector<ProductInfo> products;
  for (WatchEntry& e : *entries) {
    // For this type material and connection are set whatever the entry says. It has to happen
    // before the check for empty values, which would otherwise drop entries that leave these two
    // out.
    if (type == "watchultra4") {
      e.material = "titanium";
      e.connection = "gpscell";
    }
    // An entry lacking any part is skipped without an error; the page fails only if no entry is
    // left at the end.
    if (e.part.empty() || e.size.empty() || e.material.empty() || e.color.empty() ||
        e.connection.empty()) {
      continue;
    }
    ProductInfo info;
    info.Model = std::string(seriesName);
    info.Capacity = e.size;
    // For aluminum, midnight and gps this reads "铝金属 · 午夜色 · GPS". The size is not part of it, as
    // it goes into Capacity.
    info.Color = translateWatchMaterial(e.material) + " · " + translateWatchColor(e.color) + " · " +
                 translateWatchConnection(e.connection);
    info.Code = e.part;
    info.Type = std::string(type);
    info.PurchasePath =
        purchasePath(index, *values, basePath, e.size, e.material, e.color, e.connection);
    products.push_back(std::move(info));
  }
  if (products.empty()) return Error("no products found in watch product selection data");
  return products;
}

}  // namespace tingchao
