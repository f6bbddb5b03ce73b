/*
 * Both merges copy the base list, index its keys by position in a hash map and walk the incoming
 * list once, so a key repeated there meets the entry its earlier occurrence left. Stores are
 * patched in place and keep their order. Products are replaced whole and sorted at the end, by a
 * comparison that treats three fields as one text.
 */
#include "catalog/merge.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tingchao {

std::vector<Store> mergeStores(const std::vector<Store>& base, const std::vector<Store>& incoming) {
  std::vector<Store> result = base;
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(result.size() + incoming.size());
  // The index points into `result`; reserve first so appends never move the
  // strings the keys view.
  result.reserve(base.size() + incoming.size());
  for (size_t i = 0; i < result.size(); ++i) index[result[i].StoreNumber] = i;

  auto fill = [](std::string& known, const std::string& fresh) {
    if (!fresh.empty()) known = fresh;
  };
  for (const Store& in : incoming) {
    if (in.StoreNumber.empty()) continue;
    auto it = index.find(in.StoreNumber);
    if (it == index.end()) {
      result.push_back(in);
      index[result.back().StoreNumber] = result.size() - 1;
      continue;
    }
    Store& known = result[it->second];
    fill(known.CityStoreName, in.CityStoreName);
    fill(known.Province, in.Province);
    fill(known.City, in.City);
    fill(known.District, in.District);
  }
  return result;
}

std::vector<ProductInfo> mergeProducts(const std::vector<ProductInfo>& base,
                                       const std::vector<ProductInfo>& incoming) {
  std::vector<ProductInfo> result = base;
  result.reserve(base.size() + incoming.size());
  // These keys are owned strings: replacing a product whole overwrites the Code that a view would
  // point into.
  std::unordered_map<std::string, size_t> index;
  index.reserve(result.size() + incoming.size());
  for (size_t i = 0; i < result.size(); ++i) index[result[i].Code] = i;

  for (const ProductInfo& in : incoming) {
    if (in.Code.empty()) continue;
    ProductInfo fresh = in;
    fresh.Color = NormalizeProductColor(fresh.Color);
    auto it = index.find(fresh.Code);
    if (it != index.end()) {
      result[it->second] = std::move(fresh);
    } else {
      // The code is read before `fresh` is moved from, and the current size is the position the
      // push is about to fill.
      index.emplace(fresh.Code, result.size());
      result.push_back(std::move(fresh));
    }
  }
  // Sorting moves entries and makes the index stale, so it comes last.
  sortCatalogProducts(result);
  return result;
}

namespace {

// Compares a + b + c with d + e + f without building the joined texts.
int compareJoined(const std::string* l[3], const std::string* r[3]) {
  size_t li = 0, lo = 0, ri = 0, ro = 0;
  for (;;) {
    while (li < 3 && lo == l[li]->size()) ++li, lo = 0;
    while (ri < 3 && ro == r[ri]->size()) ++ri, ro = 0;
    // Both sides used up means equal; a side that ends first is a prefix of the other and sorts
    // before it.
    if (li == 3 || ri == 3) return (li == 3 ? 0 : 1) - (ri == 3 ? 0 : 1);
    // Compare the longest run both current pieces still hold. AB, C against A, BC is compared as
    // A, B, C and comes out equal.
    size_t n = std::min(l[li]->size() - lo, r[ri]->size() - ro);
    int c = std::string_view(*l[li]).substr(lo, n).compare(std::string_view(*r[ri]).substr(ro, n));
    if (c != 0) return c;
    lo += n;
    ro += n;
  }
}

}  // namespace

bool catalogProductLess(const ProductInfo& a, const ProductInfo& b) {
  const std::string* l[3] = {&a.Model, &a.Capacity, &a.Color};
  const std::string* r[3] = {&b.Model, &b.Capacity, &b.Color};
  return compareJoined(l, r) < 0;
}

void sortCatalogProducts(std::vector<ProductInfo>& products) {
  std::sort(products.begin(), products.end(), catalogProductLess);
}

}  // namespace tingchao
