// The statistics dialog's query. Takes no lock of Desktop.
#include "monitor/desktop.h"
#include "store/statistics.h"

namespace tingchao {

Result<Json> Desktop::GetStockStatistics(const std::map<std::string, std::string>& filters) {
  return fetchStockStatistics(ctx, endpoints_.statsBase, filters, caFile_);
}

}  // namespace tingchao
