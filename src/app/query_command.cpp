#include <cstdio>

#include "app/modes.h"

namespace tingchao {

int runQueryCommand(int, char**, const Endpoints&) {
  std::fputs("tingchao: this mode is not part of this build\n", stderr);
  return 1;
}

}  // namespace tingchao
