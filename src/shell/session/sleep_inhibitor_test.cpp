// The sleep inhibitor against a fake logind (tests/fakes/fake_logind.h).
#include "shell/session/sleep_inhibitor.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_logind.h"

namespace tingchao {
namespace {

using fakes::FakeLogind;

Preferences inhibiting(bool on) {
  Preferences p;
  p.inhibitSleep = on;
  return p;
}

// One fake logind for the whole test: GIO keeps its system bus connection
// for the life of the process.
TEST(SleepInhibitor, HoldsTheLockWhileMonitoringRunsWithTheSwitchOn) {
  FakeLogind logind;
  {
    SleepInhibitor inhibitor;
    // Off: monitoring alone takes nothing.
    inhibitor.runningChanged(true);
    EXPECT_FALSE(inhibitor.held());
    EXPECT_TRUE(logind.calls().empty());

    // Switched on while running: taken at once.
    inhibitor.preferencesChanged(inhibiting(true));
    ASSERT_TRUE(inhibitor.held());
    auto calls = logind.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "sleep");
    EXPECT_EQ(calls[0].who, "墨川听潮 2026");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_FALSE(FakeLogind::released(calls[0], 0));
    // Told again (a repeated value): still the one lock.
    inhibitor.runningChanged(true);
    EXPECT_EQ(logind.calls().size(), 1u);

    // A pause (or an alert) releases it.
    inhibitor.runningChanged(false);
    EXPECT_FALSE(inhibitor.held());
    EXPECT_TRUE(FakeLogind::released(calls[0], 5000));

    // Running again: a new lock; turning the switch off releases it.
    inhibitor.runningChanged(true);
    calls = logind.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(FakeLogind::released(calls[1], 0));
    inhibitor.preferencesChanged(inhibiting(false));
    EXPECT_TRUE(FakeLogind::released(calls[1], 5000));

    // Quitting while it is held releases it too.
    inhibitor.preferencesChanged(inhibiting(true));
    ASSERT_EQ(logind.calls().size(), 3u);
  }
  EXPECT_TRUE(FakeLogind::released(logind.calls()[2], 5000));
}

}  // namespace
}  // namespace tingchao
