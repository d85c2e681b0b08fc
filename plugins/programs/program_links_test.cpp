// The link job as the UI reaches it: its refusals in order, stale requests, a clean link, and an
// official plug-in's after-update steps (a failed step, a changed copy, a quit that stops a step
// and is called off), with the counts of stopped programs kept for the UI.
#include "plugins/programs/program_links.h"

#include <future>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "platform/foundation/dispatch.h"
#include "plugins/official/archive_testing.h"
#include "plugins/official/official_installer.h"
#include "plugins/programs/program_install.h"
#include "plugins/programs/programs_test_support.h"
#include "plugins/store/folder_safety.h"

namespace fs = std::filesystem;
using namespace plugins;
using plugins::testing::read;
using plugins::testing::sha;
using plugins::testing::write;
using Object = velto::Value::Object;

namespace {

// version is set only when given, so requests without it leave the key out.
Object request(const std::string& name, const std::string& folderId, const std::string& approved,
               velto::Value programs, std::optional<std::string> version = std::nullopt) {
  Object r;
  r.set("name", velto::Value(name));
  r.set("folderId", velto::Value(folderId));
  r.set("approved", velto::Value(approved));
  r.set("programs", std::move(programs));
  if (version) r.set("version", velto::Value(*version));
  return r;
}

velto::Value programList(std::initializer_list<std::pair<const char*, const char*>> programs) {
  velto::Value::Array list;
  for (auto& [name, path] : programs) {
    Object p;
    p.set("name", velto::Value(name));
    p.set("path", velto::Value(path));
    list.emplace_back(std::move(p));
  }
  return velto::Value(std::move(list));
}

// For a successful reply there is no reason, so the whole reply comes back as JSON. The tests
// check success by finding "\"ok\":true" at index 1.
std::string reasonOf(const Object& reply) {
  const velto::Value* r = reply.find("reason");
  return r && r->isString() ? r->asString() : velto::JSONText(velto::Value(reply));
}

// Returns once everything queued earlier on this serial queue has run.
void drain(const dispatch::Queue& queue) {
  std::promise<void> done;
  queue.async([&] { done.set_value(); });
  done.get_future().wait();
}

class ProgramLinks : public plugins::testing::ProgramStoreTest {
 protected:
  // reserved is spliced raw into the JSON array, so a caller passes R"("tool")" to reserve that
  // name; the artifact is keyed by the current platform.
  void pin(const std::string& sha256, const std::string& reserved = "") {
    write(root + "/pin.json",
          R"({"version":1,"plugins":[{"name":"tool","version":"1.0.0","release":"https://example.test/r",)"
          R"("reservedPrograms":[)" + reserved + R"(],"artifacts":{")" + std::string(OfficialPin::platformKey()) +
              R"(":{"file":"tool.tar.gz","sha256":")" + sha256 + R"("}}}]})");
  }
  // Blocks until the serial queue has answered the request.
  Object link(Object r) {
    std::promise<Object> reply;
    PluginProgramLinks::link(std::move(r), [&](Object o) { reply.set_value(std::move(o)); });
    return reply.get_future().get();
  }
  // An official plug-in "tool" in the official store whose bin/step logs its argument and the
  // environment it sees, and fails for "b" while fail-b exists and sleeps for "slow" while hold
  // exists, both in its home; "probe" logs what of the scratch, the data folder and the network
  // it can reach.
  std::pair<std::string, std::string> official() {
    std::string log = stepsHome() + "/steps.log";
    // Each log line starts with the argument, which loggedArguments cuts at the first space.
    std::string step = "#!/bin/sh\necho \"$1 $HOME ${VELTO_DATA_DIR:-none}\" >> " + log + "\n" +
                       "[ \"$1\" = slow ] && [ -e " + stepsHome() + "/hold ] && exec sleep 30\n" +
                       "[ \"$1\" = b ] && [ -e " + stepsHome() + "/fail-b ] && exit 1\n" +
                       "if [ \"$1\" = probe ]; then\n"
                       "  cat " + root + "/outside.txt >/dev/null 2>&1 && echo 'outside read' >> " + log +
                       " || echo 'outside hidden' >> " + log + "\n" +
                       "  cat " + root + "/data/browser.txt >/dev/null 2>&1 && echo 'data read' >> " + log +
                       " || echo 'data hidden' >> " + log + "\n" +
                       "  python3 -c 'import socket\ntry: socket.socket(socket.AF_INET).close(); print(\"socket open\")\n"
                       "except OSError: print(\"socket refused\")' >> " + log + "\n" +
                       "  exit 5\nfi\nexit 0\n";
    std::string manifest = R"({"name":"tool","version":"1.0.0"})";
    // The archive holds the manifest and two executable files (mode 0755): bin/tool and bin/step.
    std::string archive = plugins::testing::gzip(
        plugins::testing::tarEntry("tool/plugin.json", manifest) +
        plugins::testing::tarEntry("tool/bin/tool", "#!/bin/sh\necho official\n", '0', 0755) +
        plugins::testing::tarEntry("tool/bin/step", step, '0', 0755) + plugins::testing::tarEnd());
    // Pinning the archive's own digest is what lets verifyAndPublish accept it.
    pin(sha(archive));
    write(root + "/dl/tool.tar.gz", archive);
    auto folders = *PluginFolders::current();
    auto p = PluginFolders::officialPin();
    auto published = OfficialInstaller::verifyAndPublish(*p->entry("tool"), root + "/dl/tool.tar.gz", root + "/dl",
                                                         folders.store(), folders.programRegistry(p));
    EXPECT_TRUE(std::holds_alternative<OfficialInstaller::Published>(published));
    // This id has the official prefix and digest form that linkNow treats as a downloaded official
    // copy.
    std::string id = "official-" + sha(archive);
    return {id, PluginFiles::approvalHash(manifest, id)};
  }
  Object officialLink(const std::string& id, const std::string& approved, velto::Value steps) {
    Object program;
    program.set("name", velto::Value("tool"));
    program.set("path", velto::Value("bin/tool"));
    Object stepper;
    // With no name, linkNow leaves this entry out of the programs but still collects its steps.
    stepper.set("path", velto::Value("bin/step"));  // no name: steps only
    stepper.set("afterUpdate", std::move(steps));
    return request("tool", id, approved, velto::Value(velto::Value::Array{velto::Value(program), velto::Value(stepper)}),
                   "1.0.0");
  }
  static velto::Value argumentLists(std::initializer_list<const char*> firsts) {
    velto::Value::Array lists;
    // Each string becomes a one-argument list, so {"a","b"} makes two steps.
    for (const char* a : firsts) lists.emplace_back(velto::Value::Array{velto::Value(a)});
    return velto::Value(std::move(lists));
  }
  std::vector<std::string> loggedArguments() {
    std::vector<std::string> out;
    std::istringstream lines(read(stepsHome() + "/steps.log"));
    // Keeps only the first word of each line, the step's argument.
    for (std::string line; std::getline(lines, line);) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }
  std::string currentVersion() {
    // "" when no current version is linked.
    return FolderSafety::linkTarget(root + "/data/Programs/tool/current").value_or("");
  }
  // The home the steps get (beside the store in this isolated instance), the one folder they may write.
  std::string stepsHome() { return root + "/data/ProgramsHome"; }
  ProgramPlaces linkPlaces() {
    return std::get<ProgramPlaces>(PluginFolders::current()->programPlaces());
  }
};

TEST_F(ProgramLinks, RefusalsComeInOrderBeforeAnythingIsRead) {
  // Every case is refused before anything is read or linked, and each reply holds only ok and
  // reason.
  std::string folder = plugin("hello", "1.0.0");
  auto [id, approved] = approval(folder);
  struct Case {
    Object request;
    std::string reason;
  } cases[] = {
      {request("Hello", id, approved, programList({})), "linkPrograms needs name, folderId, approved and programs"},
      {request("-x", id, approved, programList({})), "linkPrograms needs name, folderId, approved and programs"},
      {request(std::string(41, 'a'), id, approved, programList({})),
       "linkPrograms needs name, folderId, approved and programs"},
      {request("hello\n", id, approved, programList({})), "linkPrograms needs name, folderId, approved and programs"},
      {request("hello", id, approved, velto::Value("bin/tool")),
       "linkPrograms needs name, folderId, approved and programs"},
      {request("hello", "official-" + std::string(64, 'a'), approved, programList({{"tool", "bin/tool"}})),
       "its downloaded copy is gone"},
      {request("hello", "bundled", approved, programList({{"tool", "bin/tool"}})), "its earlier copy is gone"},
      {request("hello", id, "not the approval", programList({{"tool", "bin/tool"}})),
       "its plugin.json changed since you approved it"},
      {request("hello", "official-" + std::string(64, 'A'), approved, programList({{"tool", "bin/tool"}})),
       "its folder was replaced since you approved it"},
  };
  for (auto& c : cases) {
    // Calls linkNow directly with a fresh generation, so no stale check or queue is involved.
    Object reply = PluginProgramLinks::linkNow(c.request, PluginProgramLinks::request("hello"));
    EXPECT_EQ(reasonOf(reply), c.reason);
    EXPECT_EQ(reply.size(), 2u);
  }
  // A name the registry keeps for an official plug-in.
  pin(std::string(64, 'b'), R"("tool")");
  EXPECT_EQ(reasonOf(link(request("hello", id, approved, programList({{"tool", "bin/tool"}})))),
            "tool belongs to Velto's official tool plugin");
  // Even the reserved-name refusal happens before the bin folder is made.
  EXPECT_FALSE(fs::exists(places.binDir));
}

TEST_F(ProgramLinks, ACleanLinkAndAStaleOne) {
  std::string folder = plugin("hello", "1.0.0");
  auto [id, approved] = approval(folder);
  // Both requests are made before either job starts.
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  // The gate blocks the serial queue until both link calls have taken their generations, so the
  // first job is already overtaken.
  PluginProgramLinks::queue().async([gate] { gate.wait(); });
  std::promise<Object> first, secondReply;
  PluginProgramLinks::link(request("hello", id, approved, programList({{"tool", "bin/tool"}, {"nameless", ""}})),
                           [&](Object o) { first.set_value(std::move(o)); });
  PluginProgramLinks::link(request("hello", id, approved, programList({{"tool", "bin/tool"}}), "1.0.0"),
                           [&](Object o) { secondReply.set_value(std::move(o)); });
  go.set_value();
  Object second = secondReply.get_future().get();
  // Answered stale even though its job ran first.
  Object stale = first.get_future().get();
  EXPECT_EQ(velto::JSONText(velto::Value(stale)), R"({"ok":false,"stale":true})");
  // No "kept" key appears, because this link kept no earlier copy.
  EXPECT_EQ(velto::JSONText(velto::Value(second)),
            R"({"ok":true,"linked":["tool"],"refused":{},"causes":{},"binDir":")" + places.binDir +
                R"(","adopted":false,"adoptBusy":false,"adoption":"none"})");
  EXPECT_TRUE(fs::is_symlink(places.binDir + "/tool"));
  // Unlinking takes the link off; removing takes the copy too.
  std::promise<Object> unlinked;
  // remove false withdraws only the link; the store copy stays until the next call.
  PluginProgramLinks::unlink("hello", {"tool"}, false, [&](Object o) { unlinked.set_value(std::move(o)); });
  EXPECT_EQ(velto::JSONText(velto::Value(unlinked.get_future().get())), R"({"ok":true})");
  EXPECT_FALSE(fs::exists(places.binDir + "/tool"));
  std::promise<Object> removed;
  PluginProgramLinks::unlink("hello", {}, true, [&](Object o) { removed.set_value(std::move(o)); });
  EXPECT_EQ(velto::JSONText(velto::Value(removed.get_future().get())), R"({"ok":true})");
  EXPECT_FALSE(fs::exists(places.store + "/hello"));
}

TEST_F(ProgramLinks, AfterUpdateStepsRunInOrderAndMarkTheVersionOnlyWhenAllSucceed) {
  auto [id, approved] = official();
  write(stepsHome() + "/fail-b", "");
  Object reply = link(officialLink(id, approved, argumentLists({"a", "b", "c"})));
  // On success reasonOf returns the whole JSON reply, which begins with {"ok":true.
  ASSERT_EQ(reasonOf(reply).find("\"ok\":true"), 1u) << reasonOf(reply);
  drain(PluginProgramLinks::afterUpdateQueue());
  // c still runs after b fails, so the log shows all three.
  EXPECT_EQ(loggedArguments(), (std::vector<std::string>{"a", "b", "c"}));
  // The steps see their own home beside the store in an isolated instance, and no VELTO_ variable but the data folder.
  EXPECT_NE(read(stepsHome() + "/steps.log").find(" " + root + "/data/ProgramsHome " + root + "/data\n"),
            std::string::npos)
      << read(stepsHome() + "/steps.log");
  // One failed step leaves the version still needing its steps.
  std::string version = currentVersion();
  EXPECT_TRUE(PluginPrograms::needsAfterUpdate("tool", version, linkPlaces()));
  fs::remove(stepsHome() + "/fail-b");
  // With fail-b gone, all three run again, making six log lines in all.
  link(officialLink(id, approved, argumentLists({"a", "b", "c"})));
  drain(PluginProgramLinks::afterUpdateQueue());
  EXPECT_EQ(loggedArguments().size(), 6u);
  EXPECT_FALSE(PluginPrograms::needsAfterUpdate("tool", version, linkPlaces()));
  // The version is now marked, so this link queues no steps.
  link(officialLink(id, approved, argumentLists({"a", "b", "c"})));
  drain(PluginProgramLinks::afterUpdateQueue());
  EXPECT_EQ(loggedArguments().size(), 6u) << "a marked version runs nothing";
  // The claim file for the version is gone after the steps.
  EXPECT_FALSE(fs::exists(linkPlaces().store + "/tool/" + version + "/.after-update-claim"));
}

TEST_F(ProgramLinks, AStepRunsConfinedToItsFoldersWithoutNetworkAndItsStatusCounts) {
  auto [id, approved] = official();
  write(root + "/outside.txt", "outside");
  write(root + "/data/browser.txt", "browser");
  // probe exits 5 and a runs after it.
  link(officialLink(id, approved, argumentLists({"probe", "a"})));
  drain(PluginProgramLinks::afterUpdateQueue());
  std::string log = read(stepsHome() + "/steps.log");
  EXPECT_NE(log.find("\noutside hidden\ndata hidden\n"), std::string::npos) << log;
  // The network check only runs where python3 is present.
  if (::access("/usr/bin/python3", X_OK) == 0) EXPECT_NE(log.find("\nsocket refused\n"), std::string::npos) << log;
  // The probe exits with 5: the next step still runs, and the version waits for another try.
  EXPECT_EQ(loggedArguments().back(), "a");
  EXPECT_TRUE(PluginPrograms::needsAfterUpdate("tool", currentVersion(), linkPlaces()));
}

TEST_F(ProgramLinks, AChangedCopyRunsNoStepAndGoesOffThePath) {
  auto [id, approved] = official();
  // Hold the after-update queue so the copy can change between the link and its steps.
  std::promise<void> go;
  // The gate holds the after-update queue, so bin/tool can be changed after the link but before
  // the steps run.
  std::shared_future<void> gate = go.get_future().share();
  PluginProgramLinks::afterUpdateQueue().async([gate] { gate.wait(); });
  Object reply = link(officialLink(id, approved, argumentLists({"a"})));
  ASSERT_EQ(reasonOf(reply).find("\"ok\":true"), 1u) << reasonOf(reply);
  std::string bin = std::get<ProgramPlaces>(PluginFolders::current()->programPlaces()).binDir;
  ASSERT_TRUE(fs::is_symlink(bin + "/tool"));
  std::string copy = linkPlaces().store + "/tool/" + currentVersion();
  ::chmod((copy + "/bin").c_str(), 0755);
  // A different bin/tool makes the copy no longer match what was verified.
  write(copy + "/bin/tool", "#!/bin/sh\necho changed\n", 0555);
  go.set_value();
  drain(PluginProgramLinks::afterUpdateQueue());
  // No step ran, and both the bin link and the current version link were taken off.
  EXPECT_FALSE(fs::exists(stepsHome() + "/steps.log"));
  EXPECT_FALSE(fs::is_symlink(bin + "/tool"));
  EXPECT_FALSE(fs::is_symlink(linkPlaces().store + "/tool/current"));
}

TEST_F(ProgramLinks, AQuitStopsAStepAndACancelledQuitGoesOnFromIt) {
  auto [id, approved] = official();
  // A non-empty consent, so the stopped counts are recorded.
  PluginProgramLinks::setQuitStopsConsent("consent-1");
  // hold makes the "slow" step sleep, so a quit finds it running.
  write(stepsHome() + "/hold", "");
  link(officialLink(id, approved, argumentLists({"first", "slow", "last"})));
  auto& runs = AfterUpdateRuns::shared();
  // Polls up to 500 times 10 ms, until a program is running and "first" and "slow" are logged.
  for (int i = 0; i < 500 && (runs.running() == 0 || loggedArguments().size() < 2); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(loggedArguments(), (std::vector<std::string>{"first", "slow"}));
  std::promise<AfterUpdateQuitStops> stopped;
  runs.stopForQuit(2.5, 1.0, 0.5, [&](AfterUpdateQuitStops counts) {
    PluginProgramLinks::recordWithinLimit(counts);
    stopped.set_value(counts);
  });
  // One program was stopped by the terminate signal and none had to be killed.
  EXPECT_EQ(stopped.get_future().get(), (AfterUpdateQuitStops{1, 0}));
  drain(PluginProgramLinks::afterUpdateQueue());
  // While quitting, "last" does not start.
  EXPECT_EQ(loggedArguments().size(), 2u) << "nothing runs while quitting";
  fs::remove(stepsHome() + "/hold");
  // After resume the stopped step starts over, so "slow" is logged twice before "last".
  runs.resume();
  drain(PluginProgramLinks::afterUpdateQueue());
  drain(PluginProgramLinks::afterUpdateQueue());
  EXPECT_EQ(loggedArguments(), (std::vector<std::string>{"first", "slow", "slow", "last"}));
  // Every step ended well after resume, so the version is marked.
  EXPECT_FALSE(PluginPrograms::needsAfterUpdate("tool", currentVersion(), linkPlaces()));

  std::promise<Object> taken;
  // Taking the counts clears them: the second take gets empty consent and zeros.
  PluginProgramLinks::takeQuitStops([&](Object o) { taken.set_value(std::move(o)); });
  EXPECT_EQ(velto::JSONText(velto::Value(taken.get_future().get())), R"({"consent":"consent-1","exitedOnTerm":1,"killed":0})");
  std::promise<Object> again;
  PluginProgramLinks::takeQuitStops([&](Object o) { again.set_value(std::move(o)); });
  EXPECT_EQ(velto::JSONText(velto::Value(again.get_future().get())), R"({"consent":"","exitedOnTerm":0,"killed":0})");
  PluginProgramLinks::setQuitStopsConsent("");
}

TEST_F(ProgramLinks, QuitStopCountsAddUpUnderOneConsent) {
  std::string file = root + "/data/after-update-quit-stops.json";
  PluginProgramLinks::setQuitStopsConsent("");
  // With empty consent nothing is written, and a zero count writes nothing either.
  PluginProgramLinks::recordQuitStops({1, 1}, "");
  EXPECT_FALSE(fs::exists(file));
  PluginProgramLinks::setQuitStopsConsent("a");
  PluginProgramLinks::recordWithinLimit({0, 0});
  EXPECT_FALSE(fs::exists(file));
  PluginProgramLinks::recordQuitStops({1, 2}, "a");
  // Two {1,2} records under "a" add up to {2,4}.
  PluginProgramLinks::recordQuitStops({1, 2}, "a");
  // A record under a consent other than the current one is dropped.
  PluginProgramLinks::recordQuitStops({5, 5}, "stale consent");
  EXPECT_EQ(PluginProgramLinks::readQuitStops(file), (std::pair<std::string, AfterUpdateQuitStops>{"a", {2, 4}}));
  PluginProgramLinks::setQuitStopsConsent("b");
  // A new consent starts the counts afresh at {1,0} instead of adding to a's.
  PluginProgramLinks::recordQuitStops({1, 0}, "b");
  EXPECT_EQ(PluginProgramLinks::readQuitStops(file), (std::pair<std::string, AfterUpdateQuitStops>{"b", {1, 0}}));
  // A crafted file's counts saturate instead of overflowing.
  write(file, R"({"consent":"b","exitedOnTerm":9223372036854775807,"killed":1e300})");
  // INT64_MAX plus 1 stays INT64_MAX, and 1e300 is read as INT64_MAX.
  PluginProgramLinks::recordQuitStops({1, 1}, "b");
  EXPECT_EQ(PluginProgramLinks::readQuitStops(file),
            (std::pair<std::string, AfterUpdateQuitStops>{"b", {INT64_MAX, INT64_MAX}}));
  PluginProgramLinks::setQuitStopsConsent("");
  struct Case {
    std::string text;
    std::pair<std::string, AfterUpdateQuitStops> read;
  } cases[] = {
      {R"({"consent":"c","exitedOnTerm":-3,"killed":2.5})", {"c", {0, 0}}},
      {R"({"consent":"c","exitedOnTerm":"4"})", {"c", {0, 0}}},
      {R"({"consent":7,"exitedOnTerm":4})", {"", {0, 0}}},
      {R"([1,2])", {"", {0, 0}}},
      {"not json", {"", {0, 0}}},
  };
  // Negative, fractional or string counts read as 0 with the consent kept. A non-string consent, a
  // non-object or non-JSON text reads as empty consent and zeros.
  for (const auto& c : cases) EXPECT_EQ(PluginProgramLinks::parseQuitStops(c.text), c.read) << c.text;
}

// With no pin or installs, the registry is empty and not fail-closed, no legacy owner is found,
// and a sweep still calls done.
TEST_F(ProgramLinks, TheRegistryAndEarlierInstallationsForTheUI) {
  std::promise<velto::Value> registry;
  PluginProgramLinks::registry([&](velto::Value v) { registry.set_value(std::move(v)); });
  EXPECT_EQ(velto::JSONText(registry.get_future().get()), R"({"claims":{},"failClosed":false,"legacyOwners":[]})");
  std::promise<std::vector<std::string>> installed;
  PluginProgramLinks::legacyInstalled([&](std::vector<std::string> v) { installed.set_value(std::move(v)); });
  EXPECT_TRUE(installed.get_future().get().empty());
  std::promise<void> swept;
  PluginProgramLinks::sweep({}, [&] { swept.set_value(); });
  swept.get_future().wait();
}

}  // namespace

namespace {

class LegacyCopies : public ProgramLinks {
 protected:
  // The copy an earlier installation made in the store from plug-in files the app provided.
  std::string bundledCopy() {
    // Installs under id "bundled", then deletes the source folder and the bin link, so only the
    // store copy remains; returns that version folder.
    std::string folder = plugin("tool", "1.0.0");
    std::string text = read(folder + "/plugin.json");
    auto opened = PluginFiles::openFolder(folder);
    opened->id = "bundled";
    auto places = linkPlaces();
    auto made = PluginPrograms::install("tool", *opened, PluginFiles::approvalHash(text, "bundled"), "1.0.0",
                                        {{"tool", "bin/tool"}}, places, std::nullopt, std::nullopt);
    ::close(opened->fd);
    fs::remove_all(folder);
    fs::remove(places.binDir + "/tool");
    return places.store + "/tool/" + std::get<ProgramsLinked>(made).version;
  }
  // digests is spliced raw into bundledDigests, so "" pins none and a quoted digest pins one.
  void pinBundled(const std::string& digests) {
    write(root + "/pin.json",
          R"({"version":1,"plugins":[{"name":"tool","version":"2.0.0","release":"https://example.test/r",)"
          R"("artifacts":{")" + std::string(OfficialPin::platformKey()) + R"(":{"file":"tool.tar.gz","sha256":")" +
              std::string(64, 'c') + R"("}},"trusted":{"bundledDigests":[)" + digests + "]}}]}");
  }
};

TEST_F(LegacyCopies, AnAppProvidedCopyIsLinkedAsItStandsOnlyWhileItsDigestIsPinned) {
  std::string copy = bundledCopy();
  std::string digest = *BundledCopyVerification::digest(copy);
  // The bundled digest equals the folder's payload digest taken with these flags.
  EXPECT_EQ(digest, FolderSafety::payloadDigest(copy, false, true));
  pinBundled("");
  auto folders = *PluginFolders::current();
  // An unpinned digest hides the copy, as if it were gone.
  EXPECT_FALSE(folders.legacyFolder("tool", PluginFolders::officialPin()));
  pinBundled("\"" + digest + "\"");
  EXPECT_EQ(folders.legacyFolder("tool", PluginFolders::officialPin()), copy);
  // The list shows it as the official plug-in's legacy copy.
  auto rows = folders.list();
  // One row, shown as the bundled legacy copy.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["folderId"].asString(), "bundled");
  EXPECT_TRUE(rows[0]["legacy"].asBool());
  std::string text = read(copy + "/plugin.json");
  Object reply = link(request("tool", "bundled", PluginFiles::approvalHash(text, "bundled"),
                              programList({{"tool", "bin/tool"}})));
  // "kept" holds the version folder's name of the legacy copy.
  EXPECT_EQ(velto::JSONText(velto::Value(reply)),
            R"({"ok":true,"linked":["tool"],"refused":{},"causes":{},"binDir":")" + linkPlaces().binDir +
                R"(","adopted":false,"adoptBusy":false,"adoption":"none","kept":")" + fs::path(copy).filename().string() +
                R"("})");
  // A changed copy no longer has a pinned digest: its earlier copy is gone.
  ::chmod(copy.c_str(), 0755);
  // Any added file changes the digest, so the pin no longer matches.
  write(copy + "/extra", "x");
  EXPECT_FALSE(BundledCopyVerification::digest(copy) == digest);
  // The approval "x" is never read, since the missing legacy copy refuses first.
  EXPECT_EQ(reasonOf(link(request("tool", "bundled", "x", programList({{"tool", "bin/tool"}})))),
            "its earlier copy is gone");
}

}  // namespace

namespace {

TEST(AfterUpdateRunsTest, AProgramThatNeverExitsIsEndedAtItsDeadline) {
  // Skipped when no sandbox launcher is found.
  if (sandbox::launcherPath().empty()) GTEST_SKIP() << "bwrap isn't installed";
  auto& runs = AfterUpdateRuns::shared();
  sandbox::Confinement c = sandbox::systemConfinement(true, false);
  auto started = runs.spawn("/bin/sleep", {"30"}, {}, "/", c);
  ASSERT_EQ(started.kind, AfterUpdateRuns::Spawned::Kind::started);
  auto begin = std::chrono::steady_clock::now();
  // A program that outlives its deadline answers -1 and ends within 5 s.
  EXPECT_EQ(runs.wait(started.pid, 0.3, 0.2), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  // kill with signal 0 failing shows the process no longer exists, so it was reaped.
  EXPECT_EQ(::kill(started.pid, 0), -1) << "ended and reaped";
  auto plain = runs.spawn("/bin/sh", {"-c", "exit 3"}, {}, "/", c);
  // A program that exits on its own reports its exit status.
  EXPECT_EQ(runs.wait(plain.pid, 5, 1), 3);
  EXPECT_EQ(runs.spawn("/nonexistent/program", {}, {}, "/", c).kind, AfterUpdateRuns::Spawned::Kind::failed);
  runs.beginQuit();
  // After beginQuit, spawning answers quitting until resume, and no program stays running.
  EXPECT_EQ(runs.spawn("/bin/true", {}, {}, "/", c).kind, AfterUpdateRuns::Spawned::Kind::quitting);
  runs.resume();
  EXPECT_EQ(runs.running(), 0u);
}

}  // namespace
