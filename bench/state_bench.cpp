// GetState is polled every 800 ms: its snapshot and JSON must stay cheap with
// a long watch list and a full run log. Measured through Bridge::reply, the
// path both transports take. Goal: at most 100 µs for 300 targets and 100
// log lines.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "monitor/desktop.h"
#include "shell/bridge.h"
#include "shell/desktop_methods.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"

namespace tingchao {
namespace {

void BM_GetStateJson(benchmark::State& bs) {
  fakes::ConfigHome home;
  std::filesystem::create_directories(home.appDir());
  savedSettings doc;
  for (int i = 0; i < 300; ++i) {
    Target t;
    t.ID = "cn:R" + std::to_string(300 + i % 50) + ":MYEV" + std::to_string(i) + "CH/A";
    t.area = SupportedAreas()[0];
    t.store = {"R" + std::to_string(300 + i % 50), "上海-环球港", "上海", "上海", "200062"};
    t.product = {"iPhone 18 Pro Max 256GB 深蓝色", "iphone18promax", "MYEV3CH/A", ""};
    doc.Items.push_back(t);
  }
  std::ofstream(home.settingsPath()) << dumpJson(toJson(doc));
  fakes::RecordingShell shell;
  auto desktop = NewDesktop(nullptr, {});
  desktop->startup(Context::background(), shell);
  for (int i = 0; i < 100; ++i) desktop->addLog("上海-环球港：本轮发送 12 次请求，30 秒后重试");
  Bridge bridge;
  registerDesktopMethods(bridge, *desktop);
  const Json noArgs = Json::array();
  size_t bytes = 0;
  for (auto _ : bs) {
    std::string text = bridge.reply("GetState", noArgs);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  bs.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_GetStateJson)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tingchao
