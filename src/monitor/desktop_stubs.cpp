// Bound methods whose modules are not in this build yet. Each answers the
// same "not available" error; the stub of a method is deleted when its real
// implementation lands.
#include "monitor/desktop.h"

namespace tingchao {
namespace {
Error notYet() { return Error("此功能尚未提供"); }
}  // namespace

// -- catalog refresh --
Result<Catalog> Desktop::RefreshCatalog(const std::string&) { return notYet(); }

}  // namespace tingchao
