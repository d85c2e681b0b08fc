/*
 * Exercises the shared host end to end with real sandboxed processes, and each test is skipped
 * when bwrap isn't found. The fixture attaches itself as the sink and records every event in an
 * `EventLog`. It waits on starts through a `Handover`, and after each test it ends all runs on the
 * host's queue. Because the host is one shared instance, that teardown keeps one test's runs from
 * leaking into the next.
 */
#include "plugins/runtime/plugin_host.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "platform/sandbox/bwrap_launcher.h"
#include "plugins/runtime/plugin_process_tree.h"
#include "plugins/runtime/plugin_runtime_testing.h"

namespace plugins {
namespace {

using Object = velto::Value::Object;
using testing::Approval;

class PluginHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sandbox::launcherPath().empty()) GTEST_SKIP() << "bwrap isn't installed";
    // Each test's attach replaces the previous fixture as the sink.
    PluginHost::shared().attach(this, [this](const std::string& name, Object payload) { events.add(name, payload); });
  }
  void TearDown() override {
    testing::Handover<bool> ended;
    // `terminateAll` touches queue state, so it is run on the host's queue, and the teardown waits
    // until it has finished.
    PluginHost::shared().queue().async([&] {
      PluginHost::shared().terminateAll();
      ended.set(true);
    });
    ended.wait();
  }

  PluginProcess::Spec spec(const std::string& name, const Approval& a) {
    PluginProcess::Spec s;
    s.name = name;
    s.folderId = a.folderId;
    s.approved = a.approved;
    s.memoryMB = 128;
    // The launch value 7 is checked later in the `onLine` payloads.
    s.launch = 7;
    return s;
  }
  Object start(PluginProcess::Spec s) {
    testing::Handover<Object> answer;
    PluginHost::shared().start(std::move(s), [&](Object o) { answer.set(std::move(o)); });
    // A missing answer becomes an empty Object, so checks on "ok" fail instead of crashing.
    auto got = answer.wait();
    return got.value_or(Object{});
  }
  std::optional<Object> line(const std::string& name, const std::string& text) {
    // Waits for an `onLine` event from this plug-in carrying exactly this text.
    return events.wait("onLine", [&](const Object& p) {
      return p.find("name")->asString() == name && p.find("line")->asString() == text;
    });
  }
  std::optional<Object> exitOf(int64_t run) {
    return events.wait("onExit", [&](const Object& p) { return p.find("run")->asInt() == run; });
  }

  testing::ScratchStore store;
  testing::EventLog events;
};

TEST_F(PluginHostTest, JavaScriptRunAnswersTheUIAndStopsWithItsChannel) {
  // The script echoes every line it receives with an "echo:" prefix and announces "ready" first.
  Approval a = store.plugin("echo", {{"main.js", "__veltoBridge.onLine(l => __veltoBridge.send('echo:' + l));\n"
                                                 "__veltoBridge.send('ready');\n"}});
  PluginProcess::Spec s = spec("echo", a);
  s.runtime = "js";
  s.entry = "main.js";
  Object answer = start(s);
  ASSERT_TRUE(answer.find("ok") && answer.find("ok")->asBool()) << velto::Value(answer)["reason"].asString();
  int64_t run = answer.find("run")->asInt();
  auto ready = line("echo", "ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->find("launch")->asInt(), 7);
  // `reply` writes to the run's channel; the script's echo shows that it arrived.
  PluginHost::shared().reply("echo", run, "hello");
  EXPECT_TRUE(line("echo", "echo:hello"));
  // A reply for another run number goes nowhere.
  PluginHost::shared().reply("echo", run + 100, "lost");
  testing::Handover<bool> stopped;
  // Run 0 stops every run of "echo", with a two-second grace.
  PluginHost::shared().stop("echo", 0, 2000, [&] { stopped.set(true); });
  EXPECT_TRUE(stopped.wait());
  auto exit = exitOf(run);
  ASSERT_TRUE(exit);
  // The host program ends with status 0 when its channel closes or it is asked to end.
  EXPECT_EQ(velto::Value(*exit)["status"], velto::Value(0));
  EXPECT_TRUE(velto::Value(*exit)["signal"].isNull());
  // No echo of the reply sent to the wrong run number may appear among all the recorded lines.
  for (const auto& [name, payload] : events.all())
    if (name == "onLine") EXPECT_NE(payload.find("line")->asString(), "echo:lost");
}

TEST_F(PluginHostTest, StartFailuresAreSentencesAndUseARunNumber) {
  Approval a = store.plugin("broken", {{"main.js", "1;\n"}});
  struct Case {
    std::string runtime;
    std::optional<std::string> entry;
    std::vector<std::string> run;
    std::string reason;
  } cases[] = {
      {"js", std::nullopt, {}, "its entry (none) wasn't found, or isn't a script file inside the plugin's folder"},
      {"js", "../x.js", {}, "its entry ../x.js wasn't found, or isn't a script file inside the plugin's folder"},
      {"process", std::nullopt, {}, "it names no program"},
      {"process", std::nullopt, {"no-such-program-here"},
       "no-such-program-here wasn't found, or isn't a program file inside the plugin's folder"},
      {"process", std::nullopt, {"bin/missing.sh"},
       "bin/missing.sh wasn't found, or isn't a program file inside the plugin's folder"},
  };
  // Each bad spec must fail with exactly its sentence.
  for (const Case& c : cases) {
    PluginProcess::Spec s = spec("broken", a);
    s.runtime = c.runtime;
    s.entry = c.entry;
    s.run = c.run;
    Object answer = start(s);
    EXPECT_EQ(velto::Value(answer)["reason"], velto::Value(c.reason));
  }
  PluginProcess::Spec stale = spec("broken", a);
  // An approval value that doesn't match the plug-in's plugin.json is refused as stale.
  stale.approved = "0000";
  stale.run = {"/bin/true"};
  EXPECT_EQ(velto::Value(start(stale))["reason"], velto::Value("its plugin.json changed since you approved it"));
}

// A program plug-in holds descriptors 0 to 3 only, sees none of the browser's environment and
// none of the home folder or the browser's data, and writes only its data folder.
TEST_F(PluginHostTest, ProgramRunIsConfined) {
  // Files planted in the home and data folders must stay unreadable from inside the sandbox.
  std::ofstream(store.root + "/home/secret") << "secret";
  std::ofstream(store.root + "/data/browser-file") << "browser";
  ::setenv("VELTO_RUNTIME_TEST_VARIABLE", "leak", 1);
  Approval a = store.plugin(
      "probe", {{"probe.sh",
                 "#!/bin/sh\n"
                 "echo \"fds $(ls /proc/self/fd | sort -n | tr '\\n' ' ')\" >&3\n"
                 "echo \"env ${VELTO_RUNTIME_TEST_VARIABLE:-none} $VELTO_PLUGIN_NAME $VELTO_PLUGIN_FD\" >&3\n"
                 "cat " + store.root + "/home/secret >/dev/null 2>&1 && echo home-read >&3 || echo home-hidden >&3\n"
                 "cat " + store.root + "/data/browser-file >/dev/null 2>&1 && echo data-read >&3 || echo data-hidden >&3\n"
                 "echo x > \"$HOME/mine\" && echo home-written >&3\n"
                 "echo x > ./own 2>/dev/null && echo folder-written >&3 || echo folder-read-only >&3\n"
                 "read answer <&3; echo \"got $answer\" >&3; exit 3\n"}});
  PluginProcess::Spec s = spec("probe", a);
  // A program run, which is sandboxed, unlike the JavaScript runtime.
  s.run = {"sh", "probe.sh"};
  Object answer = start(s);
  ASSERT_TRUE(velto::Value(answer)["ok"].isBool() && velto::Value(answer)["ok"].asBool())
      << velto::Value(answer)["reason"].asString();
  int64_t run = answer.find("run")->asInt();
  // ls itself holds one more descriptor: the folder it lists.
  auto fds = events.wait("onLine", [](const Object& p) { return p.find("line")->asString().rfind("fds ", 0) == 0; });
  ASSERT_TRUE(fds);
  EXPECT_EQ(fds->find("line")->asString(), "fds 0 1 2 3 4 ");
  // "none" shows the variable was not passed on, while the plug-in's name and channel descriptor 3
  // were.
  EXPECT_TRUE(line("probe", "env none probe 3"));
  EXPECT_TRUE(line("probe", "home-hidden"));
  EXPECT_TRUE(line("probe", "data-hidden"));
  // `$HOME` is writable; the check further down finds the file under PluginData/probe/home.
  EXPECT_TRUE(line("probe", "home-written"));
  EXPECT_TRUE(line("probe", "folder-read-only"));
  // The script reads "yes" from descriptor 3, echoes it back, and then exits with status 3.
  PluginHost::shared().reply("probe", run, "yes");
  EXPECT_TRUE(line("probe", "got yes"));
  auto exit = exitOf(run);
  ASSERT_TRUE(exit);
  EXPECT_EQ(velto::Value(*exit)["status"], velto::Value(3));
  EXPECT_TRUE(velto::Value(*exit)["signal"].isNull());
  EXPECT_TRUE(std::filesystem::exists(store.root + "/data/PluginData/probe/home/mine"));
  ::unsetenv("VELTO_RUNTIME_TEST_VARIABLE");
}

// A run that ignores SIGTERM is killed after its grace, with the processes it left behind in a
// session of their own; a second start of the same plug-in replaces the first.
TEST_F(PluginHostTest, StopKillsTheWholeFamilyAfterTheGrace) {
  Approval a = store.plugin("stubborn", {{"run.sh",
                                          "#!/bin/sh\n"
                                          "trap '' TERM\n"
                                          "setsid sh -c 'trap \"\" TERM; echo $$ > \"$HOME/left\"; sleep 60.25' &\n"
                                          "echo started >&3\n"
                                          "while :; do sleep 1; done\n"}});
  PluginProcess::Spec s = spec("stubborn", a);
  s.run = {"sh", "run.sh"};
  Object first = start(s);
  ASSERT_TRUE(velto::Value(first)["ok"].asBool()) << velto::Value(first)["reason"].asString();
  ASSERT_TRUE(line("stubborn", "started"));
  // The second start stops the first run with grace 0 before it spawns, and it takes the next run
  // number.
  Object second = start(s);
  ASSERT_TRUE(velto::Value(second)["ok"].asBool());
  EXPECT_EQ(second.find("run")->asInt(), first.find("run")->asInt() + 1);
  auto firstExit = exitOf(first.find("run")->asInt());
  ASSERT_TRUE(firstExit);
  // The first run ignored TERM, so it ends by SIGKILL.
  EXPECT_EQ(velto::Value(*firstExit)["signal"], velto::Value(SIGKILL));
  testing::Handover<bool> stopped;
  PluginHost::shared().stop("stubborn", 0, 0, [&] { stopped.set(true); });
  EXPECT_TRUE(stopped.wait());
  auto secondExit = exitOf(second.find("run")->asInt());
  ASSERT_TRUE(secondExit);
  std::string left = store.root + "/data/PluginData/stubborn/home/left";
  ASSERT_TRUE(std::filesystem::exists(left));
  // The sleeper it left in a session of its own is gone too.
  for (const auto& e : PluginProcessTree::table()) {
    std::ifstream cmdline("/proc/" + std::to_string(e.pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // Arguments in /proc cmdline are separated by NUL, so the needle is built with an explicit
    // length: 5 for "sleep", 1 for the NUL and 5 for "60.25" make 11.
    EXPECT_EQ(text.find(std::string("sleep\0" "60.25", 11), 0), std::string::npos) << "left behind: " << e.pid;
  }
}

TEST_F(PluginHostTest, EndingAllRunsReleasesWaitingOperations) {
  Approval a = store.plugin("waiter", {{"run.sh", "#!/bin/sh\ntrap '' TERM\necho up >&3\nwhile :; do sleep 1; done\n"}});
  PluginProcess::Spec s = spec("waiter", a);
  s.run = {"sh", "run.sh"};
  ASSERT_TRUE(velto::Value(start(s))["ok"].asBool());
  ASSERT_TRUE(line("waiter", "up"));
  // A long grace keeps the stop waiting; ending all runs completes it.
  testing::Handover<bool> stopped;
  // A 60-second grace would keep this stop waiting far longer than the five-second wait below.
  PluginHost::shared().stop("waiter", 0, 60000, [&] { stopped.set(true); });
  PluginHost::shared().queue().async([] { PluginHost::shared().terminateAll(); });
  // The stop must complete within five seconds, which only ending all runs can bring about.
  EXPECT_TRUE(stopped.wait(std::chrono::seconds(5)));
  // The plug-in's queue is free again: it starts anew.
  Object again = start(s);
  EXPECT_TRUE(velto::Value(again)["ok"].asBool()) << velto::Value(again)["reason"].asString();
}

}  // namespace
}  // namespace plugins
