// What the simulated store sells where: per area its stores and variants,
// taken from the catalog data built into the application with a few changes
// of the kind the real store makes between releases (a renamed store, a new
// store, a new colour), and the store's public pages generated from them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "site/records.h"

namespace tingchao::sim {

// How an area's pickup answers are laid out: the stores under "body.stores",
// under "body.content.pickupMessage.stores", or the parts of the one asked
// store under "body.content.pickupMessage.pickupEligibility" (only for
// requests by store number; a request by location gets the first form).
enum class PickupLayout { Stores = 1, ContentStores = 2, Eligibility = 3 };

struct AreaWorld {
  Area area;
  PickupLayout layout = PickupLayout::Stores;
  // The stores as the store-list page shows them (built-in list, then the
  // new store), and the variants as the buy pages list them, by series.
  std::vector<Store> stores;
  std::vector<std::pair<std::string, std::vector<ProductInfo>>> series;
  // What the changes were, for tests and for --help.
  std::string renamedStore;  // store number
  std::string newStore;      // store number
  std::vector<std::string> newParts;

  std::map<std::string, size_t, std::less<>> storeIndex;  // number -> stores[i]
  std::set<std::string, std::less<>> parts;               // every part number
  // Stores near a postal code: same postal code first, then the same city.
  std::vector<const Store*> storesNear(std::string_view location) const;
  const Store* findStore(std::string_view number) const;
};

// The seven areas in SupportedAreas order.
std::vector<AreaWorld> buildWorld();

// The store-list page (every area's locale) and the buy page of series
// `seriesIndex` (0-5, in the order of the refresh) of one area, with about
// `fillerBytes` of unrelated markup each.
std::string storeListPage(const std::vector<AreaWorld>& world, size_t fillerBytes);
std::string buyPage(const AreaWorld& area, size_t seriesIndex, size_t fillerBytes);

// The six buy-page routes, in series order.
const std::vector<std::string>& buyPageRoutes();

}  // namespace tingchao::sim
