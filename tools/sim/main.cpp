// tingchao-sim: the store simulator as a program. See --help.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "simulator.h"

namespace {

// Printed by --help ahead of kControlHelp. The defaults are written out by hand, so a change to
// those in LifeSettings must be repeated here.
const char* const kUsage = R"(Usage: tingchao-sim [options]

A believable online store on loopback for the demo and for tests: the China
site and the global site for all seven areas (warm-up page, pickup endpoint,
store-list page, buy pages), with stock that comes and goes. It binds
127.0.0.1 only and never contacts another host. On start it prints

  listening CN=http://127.0.0.1:P1 GLOBAL=http://127.0.0.1:P2 CONTROL=http://127.0.0.1:P3

and serves until SIGINT or SIGTERM (exit status 0). Point the application at
it with TINGCHAO_STORE_CN_BASE=<CN> and TINGCHAO_STORE_GLOBAL_BASE=<GLOBAL>.

Options:
  --cn-port N          port of the China site (default 0: a free port)
  --global-port N      port of the global site (default 0: a free port)
  --control-port N     port of the control interface (default 0: a free port)
  --seed N             seed of the store's life; the same seed and the same
                       request times give the same answers (default 1)
  --stock-chance X     chance of a stock episode per store, part and 2-minute
                       window (default 0.25)
  --throttle-chance X  chance of a 541 throttle (1-4 minutes) per store and
                       10-minute window (default 0.04)
  --slow-chance X      chance of slow answers per store and 30 s (default 0.03)
  --fail-chance X      chance of 503 answers per store and 30 s (default 0.02)
  --max-drought S      after S seconds without a find in any answer, the next
                       answer finds an asked part (default 75; 0: never)
  --page-filler BYTES  unrelated markup per generated page (default 262144)
  --help               this text

What the pages change against the built-in catalog, in every area: the
second store of the list has a new name, a new store follows the list
(cn: R801 上海-前滩太古里), and iPhone 18 Pro and Pro Max come in a new colour
(Forest Green, 森林绿色). Pickup answers use the layout "body.stores" in jp
and us, "body.content.pickupMessage.stores" in cn and uk, and
"pickupEligibility" in hk, sg and au (by-location requests: stores).

)";

// Accepts a text only when strtod consumes all of it: "12x" stops at the x and is refused. Empty
// text needs its own test, because there the end pointer also rests on the terminator. The copy
// supplies that terminator, which a string_view does not promise, and out is written even on
// failure.
bool parseNumber(std::string_view text, double& out) {
  std::string s(text);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0';
}

bool parsePort(std::string_view text, int& out) {
  double v;
  // The range is tested before the cast, since converting a double too large for int is undefined.
  // A fraction such as 80.5 differs from its truncated 80 and is refused; 0 passes and asks for a
  // free port.
  if (!parseNumber(text, v) || v < 0 || v > 65535 || v != static_cast<int>(v)) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using tingchao::sim::SimulatorOptions;
  SimulatorOptions options;
  // Apart from the help flags, arguments come in pairs of name and value. Help is recognised only
  // where a name is expected: in "--seed --help" the second word is taken as the seed's value and
  // refused.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(tingchao::sim::kControlHelp, stdout);
      return 0;
    }
    // A last word with no value after it ends here, whether or not its name is known.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tingchao-sim: unknown option or missing value: %s (see --help)\n",
                   argv[i]);
      return 2;
    }
    // Moves i onto the value, so the loop's own step reaches the next name and the error message
    // below finds the name at i - 1.
    std::string_view value = argv[++i];
    double v = 0;
    bool good = true;
    if (arg == "--cn-port") {
      good = parsePort(value, options.cnPort);
    } else if (arg == "--global-port") {
      good = parsePort(value, options.globalPort);
    } else if (arg == "--control-port") {
      good = parsePort(value, options.controlPort);
    } else if (arg == "--seed") {
      good = parseNumber(value, v) && v >= 0;
      // The seed is read again as a 64-bit integer because a double holds whole numbers exactly
      // only up to 2^53.
      options.life.seed = std::strtoull(std::string(value).c_str(), nullptr, 10);
    } else if (arg == "--stock-chance" || arg == "--throttle-chance" || arg == "--slow-chance" ||
               arg == "--fail-chance") {
      // Both ends are allowed: 0 switches the event off and 1 gives every window or slot one.
      good = parseNumber(value, v) && v >= 0 && v <= 1;
      // A reference, so the single assignment below reaches the chosen field. The last arm can
      // only be --fail-chance, as the enclosing condition admits just four names.
      double& target = arg == "--stock-chance"      ? options.life.stockChance
                       : arg == "--throttle-chance" ? options.life.throttleChance
                       : arg == "--slow-chance"     ? options.life.slowChance
                                                    : options.life.failChance;
      target = v;
    } else if (arg == "--max-drought") {
      good = parseNumber(value, v) && v >= 0;
      // Fractions are cut, so 75.9 becomes 75 seconds.
      options.maxDrought = std::chrono::seconds(static_cast<int64_t>(v));
    } else if (arg == "--page-filler") {
      // The limit is 67108864 bytes, which also keeps the conversion to size_t in range.
      good = parseNumber(value, v) && v >= 0 && v <= 64.0 * 1024 * 1024;
      options.pageFillerBytes = static_cast<size_t>(v);
    } else {
      // An unknown name followed by another word is caught here and ends with the same status 2 as
      // a bad value.
      good = false;
    }
    if (!good) {
      std::fprintf(stderr, "tingchao-sim: bad option %s %s (see --help)\n", argv[i - 1], argv[i]);
      return 2;
    }
  }

  // The servers' threads inherit the blocked signals; this thread waits.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // This must come before the simulator is built: threads take their mask from their creator, and
  // sigwait needs the signals blocked. One that arrives during start-up stays pending until
  // sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tingchao::sim::Simulator simulator(options);
  if (!simulator.ok()) {
    std::fprintf(stderr, "tingchao-sim: cannot listen on 127.0.0.1 (port in use?)\n");
    return 1;
  }
  std::printf("%s\n", simulator.listeningLine().c_str());
  // Output to a pipe is buffered in full, so without the flush a parent process waiting for the
  // line would not see it while the simulator serves.
  std::fflush(stdout);

  int received = 0;
  // Either signal ends the wait, and returning from main then destroys the simulator.
  sigwait(&signals, &received);
  return 0;
}
