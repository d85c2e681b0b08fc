/*
 * Checks the lifecycle's queueing through a recorder that logs each run and cancellation and holds
 * the running operation's done callback per plug-in, so a test decides when that operation ends.
 */
#include "plugins/store/plugin_lifecycle.h"

#include <gtest/gtest.h>

using plugins::PluginLifecycle;
using Kind = PluginLifecycle::Kind;

namespace {

struct Recorder {
  std::vector<std::string> events;
  std::map<std::string, PluginLifecycle::Done> running;
  void add(PluginLifecycle& q, const std::string& name, Kind kind, const std::string& label) {
    q.enqueue(
        name, kind, [this, label] { events.push_back("cancelled " + label); },
        [this, label, name](PluginLifecycle::Done done) {
          events.push_back("run " + label);
          running[name] = std::move(done);
        });
  }
  void finish(const std::string& name) {
    // Moves done out and erases the entry before calling it, since done may start the next
    // operation, whose work writes running[name] again.
    auto done = std::move(running[name]);
    running.erase(name);
    done();
  }
};

TEST(PluginLifecycle, StopDropsWaitingStartsInOrderAndRunsAfterTheRunningOne) {
  auto q = PluginLifecycle::make();
  Recorder r;
  r.add(*q, "a", Kind::start, "s1");
  r.add(*q, "a", Kind::start, "s2");
  r.add(*q, "a", Kind::stopRun, "run");
  r.add(*q, "a", Kind::start, "s3");
  // Only s1 runs; s2, the stopRun and s3 wait behind it.
  EXPECT_EQ(r.events, (std::vector<std::string>{"run s1"}));
  r.add(*q, "a", Kind::stop, "stop");
  // The stop cancels s2 and s3 in their waiting order but keeps the stopRun, leaving run, stop
  // waiting.
  EXPECT_EQ(r.events, (std::vector<std::string>{"run s1", "cancelled s2", "cancelled s3"}));
  r.add(*q, "a", Kind::start, "s4");  // after the stop: kept
  // The finishes end s1, then run, then stop, then s4, each one starting the next waiting
  // operation.
  r.finish("a");
  r.finish("a");
  r.finish("a");
  r.finish("a");
  EXPECT_EQ(r.events, (std::vector<std::string>{"run s1", "cancelled s2", "cancelled s3", "run run", "run stop",
                                                "run s4"}));
  EXPECT_FALSE(q->busy("a"));
  EXPECT_EQ(q->waiting("a"), 0u);
}

TEST(PluginLifecycle, PluginsAreIndependentAndRemoveStartsAtOnce) {
  auto q = PluginLifecycle::make();
  Recorder r;
  r.add(*q, "a", Kind::start, "a-start");
  r.add(*q, "b", Kind::remove, "b-remove");
  EXPECT_EQ(r.events, (std::vector<std::string>{"run a-start", "run b-remove"}));
  EXPECT_TRUE(q->busy("a"));
  EXPECT_TRUE(q->busy("b"));
}

TEST(PluginLifecycle, ALateDoneAfterTheQueueIsGoneDoesNothing) {
  auto q = PluginLifecycle::make();
  Recorder r;
  r.add(*q, "a", Kind::start, "s");
  // Dropping the only shared pointer destroys the lifecycle while s's done is still held, so that
  // done finds its weak reference expired.
  q.reset();
  r.finish("a");  // must not crash
  SUCCEED();
}

}  // namespace
