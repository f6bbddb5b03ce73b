// The page's names for Desktop's bound methods: the binding of each into the
// Bridge, with its positional arguments decoded from JSON.
#pragma once

namespace tingchao {

class Bridge;
class Desktop;

// Registers every bound method of `desktop` in `bridge`.
void registerDesktopMethods(Bridge& bridge, Desktop& desktop);

}  // namespace tingchao
