// Against a private bus daemon: a peer that owns logind's name announces sleep and wake; a peer
// that merely sends the same signal under its own name is not believed.
#include "platform/power/sleep_signals.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/foundation/foundation_test_support.h"

namespace {

// Starts a private bus daemon for each test and reads the address it prints; TearDown stops and
// reaps it.
class SleepSignalsTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    daemon = ::fork();
    // In the child, the pipe becomes standard output, where --print-address=1 writes the address;
    // a failed exec exits 127, so the parent reads end of file and the assertion fails.
    if (daemon == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    address = line;
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  }
  void TearDown() override {
    if (daemon > 0) {
      ::kill(daemon, SIGTERM);
      ::waitpid(daemon, nullptr, 0);
    }
    VirtualTimeTest::TearDown();
  }
  // Each call opens a separate client connection, so the two peers have different unique names.
  GDBusConnection* peer() {
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_TRUE(c) << (error ? error->message : "");
    return c;
  }
  // A signal with no destination goes to every subscriber; the flush sends it before returning.
  static void announce(GDBusConnection* c, bool sleeping) {
    g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
    g_dbus_connection_flush_sync(c, nullptr, nullptr);
  }

  pid_t daemon = -1;
  std::string address;
};

TEST_F(SleepSignalsTest, OnlyLogindsAnnouncementsCount) {
  std::vector<bool> seen;
  // start connects only on its first call in the process, so this call is the one that chooses the
  // private bus.
  ASSERT_TRUE(power::SleepSignals::start(
      [&](bool sleeping) {
        seen.push_back(sleeping);
        // The handler runs on the main queue; the wake lets runUntil check its predicate again.
        foundation::RunLoop::main().wake();
      },
      address));
  GDBusConnection* impostor = peer();
  GDBusConnection* logind = peer();
  ASSERT_TRUE(impostor && logind);
  // The logind peer takes the well-known name that the watcher filters senders by.
  GVariant* reply = g_dbus_connection_call_sync(logind, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_TRUE(reply);
  g_variant_unref(reply);
  // The subscription is made on the watcher's thread: announce until the first one is heard.
  announce(impostor, true);
  // Up to 200 rounds of 50 milliseconds each, announcing sleep until one announcement arrives.
  for (int i = 0; i < 200 && seen.empty(); ++i) {
    announce(logind, true);
    loop().runUntil([&] { return !seen.empty(); }, std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(seen.empty());
  // This first true may be logind's alone, since the impostor's true could have preceded the
  // subscription; the false round below is what tests the filter.
  EXPECT_TRUE(seen.front());
  size_t before = seen.size();
  announce(impostor, false);
  announce(logind, false);
  ASSERT_TRUE(loop().runUntil([&] { return seen.size() > before; }, std::chrono::seconds(10)));
  EXPECT_FALSE(seen.back());
  // Every "false" heard came from logind: the impostor's came first and was not taken.
  EXPECT_EQ(seen.size(), before + 1);
  g_object_unref(impostor);
  g_object_unref(logind);
}

}  // namespace
