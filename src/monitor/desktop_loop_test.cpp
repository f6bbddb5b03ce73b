#include "monitor/desktop_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

using namespace std::chrono_literals;
using testing::DesktopHarness;
using ::testing::ElementsAre;
using testing::Gate;
using testing::HarnessOptions;
using testing::QueryCall;
using testing::targetID;
using testing::TargetSpec;

const TargetSpec kGlobalA{"R683", "上海-环球港", "PARTA"};
const TargetSpec kGlobalB{"R683", "上海-环球港", "PARTB"};
const TargetSpec kWangfujing{"R448", "北京-王府井", "PARTX"};
const TargetSpec kTaikoo{"R580", "成都-太古里", "PARTC"};

std::string availabilityKey(const TargetSpec& t) { return t.store + "." + t.part; }

// Every part of the call's store is out of stock.
Result<Availability> allOut(const QueryCall& call, const Context&) {
  Availability a;
  for (const auto& p : call.parts) a[call.store + "." + p] = false;
  return a;
}

TEST(StockRetryBackoff, DoublesFromOneMinuteUpToFive) {
  struct {
    Duration previous;
    Duration next;
  } cases[] = {{0s, 60s},    {59s, 60s},   {60s, 120s},  {120s, 240s}, {149s, 298s},
               {150s, 300s}, {240s, 300s}, {300s, 300s}, {1h, 300s}};
  for (const auto& c : cases)
    EXPECT_EQ(StockRetryBackoff(c.previous), c.next) << c.previous.count();
}

TEST(MonitorGroupKey, IsAreaColonStore) {
  Target t;
  t.area.ShortCode = "jp";
  t.store.StoreNumber = "R079";
  EXPECT_EQ(monitorGroupKey(t), "jp:R079");
}

TEST(DesktopStart, EmptyListFailsAndRunningIsANoOp) {
  {
    DesktopHarness h({}, allOut);
    auto s = h.desktop->Start();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "请先添加要监控的产品和门店");
    EXPECT_FALSE(h.desktop->GetState().Running);
  }
  DesktopHarness h({kGlobalA}, allOut);
  ASSERT_TRUE(h.desktop->Start());
  h.clock.waitForSleeps(1);  // the round is over, the task waits for the next
  ASSERT_TRUE(h.desktop->Start());
  EXPECT_EQ(h.calls().size(), 1u);
  EXPECT_THAT(h.logMessages(), ElementsAre("开始监控", "本轮发送 1 次请求，30 秒后重试"));
}

// A round of three stores, step by step on the manual clock: sorted order,
// one request per store carrying all its parts in list order, 3 s between
// requests, then a 30 s wait announced in NextAt.
TEST(MonitorLoop, RoundAsksEachStoreOnceInKeyOrderThreeSecondsApart) {
  DesktopHarness* self = nullptr;
  State seenDuringGlobal;
  DesktopHarness h({kGlobalA, kTaikoo, kWangfujing, kGlobalB},
                   [&](const QueryCall& call, const Context& ctx) {
                     if (call.store == "R683" && call.index == 2)
                       seenDuringGlobal = self->desktop->GetState();
                     return allOut(call, ctx);
                   });
  self = &h;
  ASSERT_TRUE(h.desktop->Start());
  State st = h.desktop->GetState();
  EXPECT_TRUE(st.Running);
  EXPECT_EQ(st.Phase, "正在查询");

  h.clock.waitForSleeps(1);  // after the first request
  st = h.desktop->GetState();
  EXPECT_EQ(st.NextAt, 0);
  EXPECT_EQ(st.Phase, "正在查询");
  EXPECT_EQ(h.item(st, kWangfujing).Status, "无货");
  EXPECT_FALSE(h.item(st, kWangfujing).CheckedAt.empty());
  EXPECT_EQ(h.item(st, kTaikoo).Status, "等待");
  // Nothing goes out before the full 3 s: a millisecond short, still one call.
  h.clock.advance(3s - 1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(h.calls().size(), 1u);
  h.clock.advance(1ms);
  h.clock.waitForSleeps(2);
  h.clock.advance(2s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(h.calls().size(), 2u);
  h.clock.advance(1s);
  h.clock.waitForSleeps(3);  // the wait between rounds

  auto calls = h.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].store, "R448");
  EXPECT_EQ(calls[1].store, "R580");
  EXPECT_EQ(calls[2].store, "R683");
  EXPECT_THAT(calls[2].parts, ElementsAre("PARTA", "PARTB"));
  EXPECT_EQ(h.secondsAt(calls[0].at), 0);
  EXPECT_EQ(h.secondsAt(calls[1].at), 3);
  EXPECT_EQ(h.secondsAt(calls[2].at), 6);

  // While its store was asked, both targets showed "查询中" with no detail.
  EXPECT_EQ(h.item(seenDuringGlobal, kGlobalA).Status, "查询中");
  EXPECT_EQ(h.item(seenDuringGlobal, kGlobalB).Status, "查询中");
  EXPECT_EQ(h.item(seenDuringGlobal, kGlobalB).Detail, "");

  st = h.desktop->GetState();
  EXPECT_EQ(st.Phase, "等待下一轮");
  EXPECT_EQ(st.NextAt, unixMillis(h.start + 36s));
  for (const Target& t : st.Items) EXPECT_EQ(t.Status, "无货") << t.ID;
  EXPECT_EQ(h.logMessages().back(), "本轮发送 3 次请求，30 秒后重试");

  h.clock.advance(30s);
  h.clock.waitForSleeps(4);  // first request of round two done
  st = h.desktop->GetState();
  EXPECT_EQ(st.NextAt, 0);
  EXPECT_EQ(st.Phase, "正在查询");
  ASSERT_EQ(h.calls().size(), 4u);
  EXPECT_EQ(h.secondsAt(h.calls()[3].at), 36);
}

// R448's answer also lists R683's parts: R683's targets get their status from
// it and R683 is not asked in that round; a part missing from every answer
// is "未返回库存".
TEST(MonitorLoop, AnotherStoresAnswerFillsItsTargetsAndSkipsThatStore) {
  DesktopHarness h({kGlobalA, kGlobalB, kWangfujing}, [](const QueryCall& call, const Context&) {
    Availability a{{availabilityKey(kWangfujing), false}, {availabilityKey(kGlobalA), false}};
    if (call.store == "R683") a = {};  // answers nothing at all
    return Result<Availability>(a);
  });
  ASSERT_TRUE(h.desktop->Start());
  h.clock.waitForSleeps(1);
  h.clock.advance(3s);
  h.clock.waitForSleeps(2);
  auto calls = h.calls();
  ASSERT_EQ(calls.size(), 2u);  // R448, then R683 for PARTB, which R448 did not cover
  EXPECT_EQ(calls[1].store, "R683");
  State st = h.desktop->GetState();
  EXPECT_EQ(h.item(st, kGlobalA).Status, "无货");
  EXPECT_EQ(h.item(st, kGlobalB).Status, "未返回库存");
  EXPECT_EQ(h.item(st, kGlobalB).Detail, "返回结果未包含所选门店 / SKU");
}

TEST(MonitorLoop, StoreCoveredByAnEarlierAnswerIsNotAsked) {
  DesktopHarness h({kGlobalA, kWangfujing}, [](const QueryCall&, const Context&) {
    return Result<Availability>(
        Availability{{availabilityKey(kWangfujing), false}, {availabilityKey(kGlobalA), false}});
  });
  ASSERT_TRUE(h.desktop->Start());
  h.clock.waitForSleeps(1);
  ASSERT_EQ(h.calls().size(), 1u);
  EXPECT_EQ(h.calls()[0].store, "R448");
  EXPECT_EQ(h.item(h.desktop->GetState(), kGlobalA).Status, "无货");
  EXPECT_EQ(h.logMessages().back(), "本轮发送 1 次请求，30 秒后重试");
}

// R683 is throttled on every request, R448 never: R683 is left alone for 60,
// 120, 240, 300 and 300 s while R448 is asked every round.
TEST(MonitorLoop, ThrottlingCoolsOnlyThatStoreWithGrowingBackoff) {
  Desktop* desktop = nullptr;
  int globalCalls = 0;
  DesktopHarness h(
      {kGlobalA, kWangfujing},
      [&](const QueryCall& call, const Context& ctx) -> Result<Availability> {
        if (call.store != "R683") return allOut(call, ctx);
        if (++globalCalls == 6) desktop->Pause();
        return testing::throttled("HTTP 503 Service Unavailable");
      },
      HarnessOptions{.autoAdvance = true});
  desktop = h.desktop.get();
  ASSERT_TRUE(h.desktop->Start());
  h.desktop->waitForTasks();

  std::vector<double> globalAt;
  int wangfujingBetween = 0;  // R448 requests between R683's first and second
  for (const auto& c : h.calls()) {
    if (c.store == "R683") globalAt.push_back(h.secondsAt(c.at));
    if (c.store == "R448" && globalAt.size() == 1) ++wangfujingBetween;
  }
  EXPECT_THAT(globalAt, ElementsAre(3, 66, 189, 432, 735, ::testing::_));
  EXPECT_EQ(wangfujingBetween, 2);  // rounds at 33 and 63

  std::vector<std::string> cooling;
  for (const auto& m : h.logMessages()) {
    if (m.rfind("上海-环球港：", 0) == 0) cooling.push_back(m);
  }
  ASSERT_EQ(cooling.size(), 5u);
  for (auto [i, secs] : {std::pair{0, 60}, {1, 120}, {2, 240}, {3, 300}, {4, 300}}) {
    EXPECT_EQ(cooling[i], "上海-环球港：throttle: HTTP 503 Service Unavailable；仅该门店冷却 " +
                              std::to_string(secs) + " 秒，其他门店继续监控");
  }
  State st = h.desktop->GetState();
  // The sixth request was in flight when the pause came: "查询中" went back
  // to "等待" and its answer was dropped.
  EXPECT_EQ(h.item(st, kGlobalA).Status, "等待");
  EXPECT_EQ(h.item(st, kWangfujing).Status, "无货");
}

TEST(MonitorLoop, OneCoolingStoreGivesThePartialPhaseAndA30SecondWait) {
  DesktopHarness h({kGlobalA, kWangfujing}, [](const QueryCall& call, const Context& ctx) {
    if (call.store == "R683") return Result<Availability>(testing::verification("HTTP 541"));
    return allOut(call, ctx);
  });
  ASSERT_TRUE(h.desktop->Start());
  h.clock.waitForSleeps(1);
  h.clock.advance(3s);
  h.clock.waitForSleeps(2);
  State st = h.desktop->GetState();
  EXPECT_EQ(st.Phase, "部分门店冷却中，其他门店继续监控");
  EXPECT_EQ(st.NextAt, unixMillis(h.start + 33s));
  EXPECT_EQ(h.item(st, kGlobalA).Status, "需官网验证");
  EXPECT_EQ(h.item(st, kGlobalA).Detail, "verify: HTTP 541；仅该门店冷却 60 秒，其他门店继续监控");
  EXPECT_EQ(h.logMessages().back(), "本轮发送 2 次请求，1 个门店单独冷却，30 秒后继续");
}

// "查询失败" leaves the cooldown table as it is: it neither starts a cooldown
// nor ends one, so the next throttling continues the back-off.
TEST(MonitorLoop, PlainFailureNeitherStartsNorEndsACooldown) {
  Desktop* desktop = nullptr;
  DesktopHarness h(
      {kGlobalA},
      [&](const QueryCall& call, const Context&) -> Result<Availability> {
        switch (call.index) {
          case 0:
          case 2:
            return Error("GET https://store/shop/retail/pickup-message: connection reset");
          case 1:
          case 3:
            return testing::throttled();
          default:
            desktop->Pause();
            return Availability{};
        }
      },
      HarnessOptions{.autoAdvance = true});
  desktop = h.desktop.get();
  ASSERT_TRUE(h.desktop->Start());
  h.desktop->waitForTasks();

  std::vector<double> at;
  for (const auto& c : h.calls()) at.push_back(h.secondsAt(c.at));
  EXPECT_THAT(at, ElementsAre(0, 30, 90, 120, ::testing::_));
  EXPECT_THAT(
      h.logMessages(),
      ElementsAre("开始监控",
                  "上海-环球港：GET https://store/shop/retail/pickup-message: connection reset",
                  "本轮发送 1 次请求，30 秒后重试",
                  "上海-环球港：throttle: HTTP 503；仅该门店冷却 60 秒，其他门店继续监控",
                  "本轮发送 1 次请求，1 个门店单独冷却，60 秒后继续",
                  "上海-环球港：GET https://store/shop/retail/pickup-message: connection reset",
                  "本轮发送 1 次请求，30 秒后重试",
                  "上海-环球港：throttle: HTTP 503；仅该门店冷却 120 秒，其他门店继续监控",
                  "本轮发送 1 次请求，1 个门店单独冷却，120 秒后继续"));
}

// A clock whose sleeps end one millisecond early, as a steady-clock timer can
// against the wall clock: a round may then begin while every store still cools.
class EarlyClock final : public Clock {
 public:
  EarlyClock() { inner.setAutoAdvance(true); }
  TimePoint now() const override { return inner.now(); }
  SteadyTime steadyNow() const override { return inner.steadyNow(); }
  bool sleepFor(const Context& ctx, Duration d) override {
    return inner.sleepFor(ctx, d > 10s ? d - 1ms : d);
  }
  ManualClock inner;
};

TEST(MonitorLoop, EveryStoreCoolingSendsNothingAndWaitsForTheEarliest) {
  EarlyClock clock;
  Desktop* desktop = nullptr;
  DesktopHarness h(
      {kGlobalA, kWangfujing},
      [&](const QueryCall& call, const Context&) {
        if (call.index == 2) desktop->Pause();
        return Result<Availability>(testing::throttled());
      },
      HarnessOptions{.clock = &clock});
  desktop = h.desktop.get();
  ASSERT_TRUE(h.desktop->Start());
  h.desktop->waitForTasks();

  auto calls = h.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(h.secondsAt(calls[0].at), 0);   // R448, cooling until 60
  EXPECT_EQ(h.secondsAt(calls[1].at), 3);   // R683, cooling until 63
  EXPECT_EQ(h.secondsAt(calls[2].at), 60);  // R448 again once its cooldown is over
  EXPECT_EQ(calls[2].store, "R448");
  EXPECT_THAT(h.logMessages(), ElementsAre("开始监控", ::testing::_, ::testing::_,
                                           "本轮发送 2 次请求，2 个门店单独冷却，57 秒后继续",
                                           // Woken 1 ms early: both still cool, so nothing is sent.
                                           "本轮发送 0 次请求，2 个门店单独冷却，0 秒后继续"));
}

// The wall clock set back an hour during a cooldown (a time correction, a
// restored virtual machine): the store is asked again after its 60 s, not
// after an hour, and NextAt follows the corrected wall clock.
TEST(MonitorLoop, CooldownOutlastsNoWallClockStepBack) {
  DesktopHarness h({kGlobalA}, [](const QueryCall&, const Context&) {
    return Result<Availability>(testing::throttled());
  });
  ASSERT_TRUE(h.desktop->Start());
  h.clock.waitForSleeps(1);  // cooling 60 s
  h.clock.stepWall(-1h);
  h.clock.advance(60s);
  h.clock.waitForSleeps(2);
  ASSERT_EQ(h.calls().size(), 2u);
  EXPECT_EQ(h.secondsAt(h.calls()[1].at), 60 - 3600);
  EXPECT_EQ(h.logMessages().back(), "本轮发送 1 次请求，1 个门店单独冷却，120 秒后继续");
  EXPECT_EQ(h.desktop->GetState().NextAt, unixMillis(h.start - 1h + 60s + 120s));
}

// The wall clock set forward an hour does not end a cooldown early: the
// cooling store sits out the round at 33 s and is asked at 66 s.
TEST(MonitorLoop, CooldownIsNotCutShortByAWallClockStepForward) {
  Desktop* desktop = nullptr;
  ManualClock* clock = nullptr;
  DesktopHarness h(
      {kGlobalA, kWangfujing},
      [&](const QueryCall& call, const Context& ctx) -> Result<Availability> {
        if (call.index == 2) clock->stepWall(1h);
        if (call.index == 4) desktop->Pause();
        if (call.store == "R683") return testing::throttled();
        return allOut(call, ctx);
      },
      HarnessOptions{.autoAdvance = true});
  desktop = h.desktop.get();
  clock = &h.clock;
  ASSERT_TRUE(h.desktop->Start());
  h.desktop->waitForTasks();
  std::vector<std::string> stores;
  for (const auto& c : h.calls()) stores.push_back(c.store);
  EXPECT_THAT(stores, ElementsAre("R448", "R683", "R448", "R448", "R683"));
}

TEST(MonitorLoop, AllCoolingPhaseAndNextAtPointAtTheEarliestCooldown) {
  DesktopHarness h({kGlobalA, kWangfujing}, [](const QueryCall&, const Context&) {
    return Result<Availability>(testing::throttled());
  });
  ASSERT_TRUE(h.desktop->Start());
  h.clock.waitForSleeps(1);
  h.clock.advance(3s);
  h.clock.waitForSleeps(2);
  State st = h.desktop->GetState();
  EXPECT_EQ(st.Phase, "触发风控，冷却中，稍后再尝试");
  EXPECT_EQ(st.NextAt, unixMillis(h.start + 60s));
  h.clock.advance(57s);
  h.clock.waitForSleeps(3);  // R448 asked at 60, R683 (until 63) skipped
  ASSERT_EQ(h.calls().size(), 3u);
  EXPECT_EQ(h.calls()[2].store, "R448");
  EXPECT_EQ(h.secondsAt(h.calls()[2].at), 60);
  EXPECT_EQ(h.logMessages().back(), "本轮发送 1 次请求，2 个门店单独冷却，3 秒后继续");
}

// Pausing while a request is in flight: the targets show "等待" at once and
// the answer, even an in-stock one, is never written.
TEST(MonitorLoop, PauseDuringARequestWritesNothingAfterwards) {
  Gate gate;
  DesktopHarness h({kGlobalA, kGlobalB}, [&](const QueryCall&, const Context&) {
    gate.waitIgnoringCancel();
    return Result<Availability>(
        Availability{{availabilityKey(kGlobalA), true}, {availabilityKey(kGlobalB), false}});
  });
  ASSERT_TRUE(h.desktop->Start());
  gate.waitEntered();
  EXPECT_EQ(h.item(h.desktop->GetState(), kGlobalA).Status, "查询中");
  h.desktop->Pause();
  State st = h.desktop->GetState();
  EXPECT_EQ(h.item(st, kGlobalA).Status, "等待");
  EXPECT_EQ(h.item(st, kGlobalB).Status, "等待");
  EXPECT_EQ(st.Phase, "已暂停");
  gate.open();
  h.desktop->waitForTasks();

  st = h.desktop->GetState();
  EXPECT_EQ(h.item(st, kGlobalA).Status, "等待");
  EXPECT_EQ(h.item(st, kGlobalA).CheckedAt, "");
  EXPECT_FALSE(st.Alert.has_value());
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Phase, "已暂停");
  EXPECT_TRUE(h.shell.openedURLs().empty());
  EXPECT_THAT(h.logMessages(), ElementsAre("开始监控"));
}

// Pause and Start while the old task's request is in flight: the new task
// begins without the old task's cooldowns, and the old answer is dropped.
TEST(MonitorLoop, PauseAndStartWithinOneRequestDropTheOldTasksResults) {
  Gate oldRequest;
  DesktopHarness h({kGlobalA, kWangfujing},
                   [&](const QueryCall& call, const Context& ctx) -> Result<Availability> {
                     if (call.index == 1)
                       return testing::throttled();  // old task: R683 cools for 60 s
                     if (call.index == 2) {          // old task, round two: R448
                       oldRequest.waitIgnoringCancel();
                       return Availability{{availabilityKey(kWangfujing), true}};
                     }
                     return allOut(call, ctx);
                   });
  ASSERT_TRUE(h.desktop->Start());
  h.clock.waitForSleeps(1);
  h.clock.advance(3s);
  h.clock.waitForSleeps(2);
  h.clock.advance(30s);
  oldRequest.waitEntered();

  h.desktop->Pause();
  ASSERT_TRUE(h.desktop->Start());
  // Round one of the new task: R448, then R683 although the old task cooled it.
  h.clock.waitForSleeps(3);
  h.clock.advance(3s);
  h.clock.waitForSleeps(4);
  oldRequest.open();
  h.desktop->Pause();
  h.desktop->waitForTasks();

  auto calls = h.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3].store, "R448");
  EXPECT_EQ(calls[4].store, "R683");
  State st = h.desktop->GetState();
  EXPECT_EQ(h.item(st, kWangfujing).Status, "无货");  // not the old task's "有货"
  EXPECT_EQ(h.item(st, kGlobalA).Status, "无货");
  EXPECT_FALSE(st.Alert.has_value());
  EXPECT_TRUE(h.shell.openedURLs().empty());
}

TEST(MonitorLoop, PauseDuringTheWaitEndsTheTaskAtOnce) {
  DesktopHarness h({kGlobalA}, allOut);
  ASSERT_TRUE(h.desktop->Start());
  h.clock.waitForSleeps(1);
  EXPECT_EQ(h.clock.sleepers(), 1);
  h.desktop->Pause();
  h.desktop->waitForTasks();
  EXPECT_EQ(h.clock.sleepers(), 0);
  State st = h.desktop->GetState();
  EXPECT_EQ(st.NextAt, 0);
  EXPECT_EQ(st.Phase, "已暂停");
  EXPECT_EQ(h.calls().size(), 1u);
}

}  // namespace
}  // namespace tingchao
