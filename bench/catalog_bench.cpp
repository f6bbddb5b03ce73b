// Catalog hot paths: the first build of an area's catalog and the store merge
// a refresh performs. Goals: under 2 ms and under 100 µs.
#include <benchmark/benchmark.h>

#include "base/diag.h"
#include "catalog/catalog_service.h"
#include "catalog/merge.h"
#include "tests/support/quiet_diag.h"

namespace tingchao {
namespace {

// Diagnostic lines would measure the terminal, not the catalog.
using support::QuietDiag;

// GetCatalog's first build for us (274 stores, 79 variants): a fresh store
// service each time, so the store document is parsed every iteration too.
void BM_FirstBuildUS(benchmark::State& state) {
  static QuietDiag quiet;
  Area us = *areaFor("us");
  for (auto _ : state) {
    StoreService stores;
    auto c = buildCatalog(us, "", stores);
    if (!c || c->Stores.size() != 274 || c->Products.size() != 79) {
      state.SkipWithError("unexpected catalog");
      break;
    }
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_FirstBuildUS)->Unit(benchmark::kMicrosecond);

// 274 known stores merged with the same 274 as freshly scraped.
void BM_MergeStores274(benchmark::State& state) {
  static QuietDiag quiet;
  StoreService svc;
  std::vector<Store> base = svc.ByArea(*areaFor("us"));
  std::vector<Store> incoming = base;
  for (Store& s : incoming) s.District.clear();  // a field to skip, as scraped lists have
  for (auto _ : state) {
    auto merged = mergeStores(base, incoming);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_MergeStores274)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tingchao
