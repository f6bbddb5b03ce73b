// `tingchao query <area> <store-number> <part-number>... [--district <text>]`:
// asks one store once, the way the monitoring loop does, and prints one JSON
// object on standard output. Diagnostics go to standard error. Nothing is
// read from or written to the settings file.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages.h"
#include "app/modes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "site/records.h"
#include "store/pickup_query.h"

namespace tingchao {
namespace {

const char* queryUsage() {
  return pick(
      "用法：tingchao query <地区> <门店编号> <部件号>... [--district <邮编>]\n"
      "  地区：cn、hk、jp、sg、us、uk 或 au；--district 给出门店的邮政编码\n",
      "usage: tingchao query <area> <store-number> <part-number>... [--district <text>]\n"
      "  area: cn, hk, jp, sg, us, uk or au; --district gives the store's postal code\n");
}

int usage(const std::string& problem) {
  std::string line = pick("tingchao query：", "tingchao query: ") + problem + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputs(queryUsage(), stderr);
  return 2;
}

void printLine(const Json& value) {
  std::string line = dumpJson(value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int runQueryCommand(int argc, char** argv, const Endpoints& endpoints) {
  std::vector<std::string> positional;
  std::string district;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--district") {
      if (i + 1 >= argc) return usage(pick("--district 需要一个值", "--district needs a value"));
      district = argv[++i];
    } else if (arg.substr(0, 11) == "--district=") {
      district = std::string(arg.substr(11));
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(queryUsage(), stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage(pick("未知选项 ", "unknown option ") + std::string(arg));
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() < 3)
    return usage(pick("需要地区、门店编号和至少一个部件号",
                      "an area, a store number and at least one part number are needed"));

  // An unknown area code still goes to the query, which names it in its error.
  Area area;
  if (auto known = areaFor(positional[0])) {
    area = *known;
  } else {
    area.ShortCode = positional[0];
  }
  Store store;
  store.StoreNumber = positional[1];
  store.District = district;
  std::vector<Product> products;
  for (size_t i = 2; i < positional.size(); ++i) {
    Product p;
    p.Code = positional[i];
    products.push_back(std::move(p));
  }

  PickupService service(endpoints, Clock::system());
  auto result = service.QueryRetailPickup(Context::background(), area, store, products);
  if (!result) {
    printLine(Json{{"ok", false},
                   {"error", result.error().message()},
                   {"status", StockQueryErrorStatus(result.error())}});
    return 1;
  }
  Json availability = Json::object();
  for (const auto& [key, available] : *result) availability[key] = available;
  printLine(Json{{"ok", true}, {"availability", availability}});
  return 0;
}

}  // namespace tingchao
