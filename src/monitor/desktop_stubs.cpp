// Bound methods whose modules are not in this build yet. Each answers the
// same "not available" error; the stub of a method is deleted when its real
// implementation lands.
#include "monitor/desktop.h"

namespace tingchao {
namespace {
[[maybe_unused]] Error notYet() { return Error("此功能尚未提供"); }
}  // namespace

}  // namespace tingchao
