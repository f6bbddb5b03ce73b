// Scraping the online store's pages: the store directory on an 8 MiB
// store-list page (goal: under 60 ms, and within 1.5 times the time of
// reading the page-data JSON alone), and the phone and watch scrapers on
// multi-megabyte buy pages.
#include <benchmark/benchmark.h>

#include <string>

#include "base/diag.h"
#include "base/json.h"
#include "base/lazy_json.h"
#include "catalog/html_text.h"
#include "catalog/phone_products.h"
#include "catalog/store_directory.h"
#include "catalog/watch_products.h"
#include "tests/fixtures/fixture_pages.h"

namespace tingchao {
namespace {

constexpr size_t kDirectoryPageBytes = 8 * 1024 * 1024;

// The store-list page grown to just under 8 MiB: a quarter unrelated markup,
// the rest the page-data script with the stores of many locales.
const std::string& directoryPage() {
  static const std::string page = [] {
    fixtures::Inflation how;
    how.markupBytes = kDirectoryPageBytes / 4;
    how.directoryBytes = kDirectoryPageBytes - how.markupBytes - 64 * 1024;
    std::string p = fixtures::inflatePage(fixtures::readFixturePage("storelist.html"), how);
    if (p.size() > kDirectoryPageBytes) std::abort();
    return p;
  }();
  return page;
}

std::string messyPage(const char* name, size_t bytes) {
  fixtures::Inflation how;
  how.markupBytes = bytes;
  return fixtures::inflatePage(fixtures::readFixturePage(name), how);
}

void BM_ParseStoreDirectory(benchmark::State& state) {
  const std::string& page = directoryPage();
  for (auto _ : state) {
    auto stores = parseStoreDirectory(page, "zh_CN");
    if (!stores || stores->size() != 7) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(stores);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["page_MiB"] = static_cast<double>(page.size()) / (1 << 20);
}
BENCHMARK(BM_ParseStoreDirectory)->Unit(benchmark::kMillisecond);

// Baselines: the page-data JSON alone, without finding the script or
// mapping stores. First the lazy reader (what parseStoreDirectory uses),
// then the general JSON reader building a document tree.
void BM_StoreDirectoryJsonOnly(benchmark::State& state) {
  std::string json(*findPageDataScript(directoryPage()));
  for (auto _ : state) {
    auto doc = LazyJson::parse(json);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_StoreDirectoryJsonOnly)->Unit(benchmark::kMillisecond);

void BM_StoreDirectoryJsonTree(benchmark::State& state) {
  std::string json(*findPageDataScript(directoryPage()));
  for (auto _ : state) {
    auto doc = parseJson(json);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_StoreDirectoryJsonTree)->Unit(benchmark::kMillisecond);

void BM_FindPageDataScript(benchmark::State& state) {
  const std::string& page = directoryPage();
  for (auto _ : state) benchmark::DoNotOptimize(findPageDataScript(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_FindPageDataScript)->Unit(benchmark::kMillisecond);

void BM_ParseMetricsProducts(benchmark::State& state) {
  std::string page = messyPage("iphone-16.html", static_cast<size_t>(state.range(0)) << 20);
  DiagSink old = setDiagSink([](std::string_view) {});
  for (auto _ : state) {
    auto products = parseMetricsProducts(page, "iphone16");
    if (!products) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(products);
  }
  setDiagSink(old);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseMetricsProducts)->Arg(4)->Unit(benchmark::kMillisecond);

// English slugs (slug pass) and localised slugs (label pass).
void BM_ParseWatchProducts(benchmark::State& state, const char* name) {
  std::string page = messyPage(name, static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto products = parseWatchProducts(page, "Apple Watch Series 12", "watchs12");
    if (!products) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(products);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK_CAPTURE(BM_ParseWatchProducts, english, "apple-watch.html")
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseWatchProducts, localised, "apple-watch-jp.html")
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

void BM_CleanHTMLText(benchmark::State& state) {
  std::string text =
      "46mm<b>Jet&nbsp;Black</b> Aluminium Case with Black Sport Band&nbsp;&mdash; M/L, "
      "GPS&nbsp;+&nbsp;Cellular &#x4E2D;&#25991;\xC2\xA0<span class=\"x\">end</span>";
  for (auto _ : state) benchmark::DoNotOptimize(cleanHTMLText(text));
}
BENCHMARK(BM_CleanHTMLText);

}  // namespace
}  // namespace tingchao
