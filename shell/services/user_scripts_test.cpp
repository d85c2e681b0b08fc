/*
 * Exercises UserScripts against the data folder given by ServicesTest: read's states, link
 * refusals, manifest checks, change announcements, and the module's functions called through a
 * UIRuntime. Helpers run read on the work queue with sync, as the class requires. TearDown stops
 * the watch, clears emit and drains the queue, so no block from one test runs into the next.
 */
#include "shell/services/user_scripts.h"

#include <gmock/gmock.h>

#include <atomic>
#include <deque>

#include "platform/modules/ui_runtime.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_test_support.h"
#include "shell/services/user_scripts_module.h"

namespace {

using ::testing::HasSubstr;
using services::UserScripts;
using velto::Value;
namespace fs = std::filesystem;

class UserScriptsTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    scripts = data + "/Scripts";
    ext = scripts + "/extension";
  }
  void TearDown() override {
    UserScripts::shared().stop();
    UserScripts::shared().setEmit(nullptr);
    // An empty sync waits until the stop and setEmit blocks posted just before have run.
    UserScripts::work().sync([] {});
    ServicesTest::TearDown();
  }
  Value::Object snapshot() {
    Value::Object out;
    UserScripts::work().sync([&] { out = UserScripts::shared().read(); });
    return out;
  }
  std::string stateOf(Value::Object s) { return s["state"].asString(); }
  void manifest(const std::string& text) { put(ext + "/manifest.json", text); }
  static std::string withScripts(const std::string& entry) {
    return R"({"manifest_version":3,"name":"n","version":"1","content_scripts":[)" + entry + "]}";
  }

  std::string scripts, ext;
};

// Walks the generations in order. Nothing gives empty; published 5 gives absent; an extension
// folder without its own generation gives pending; own 4 below 5 is pending reporting 5; own " +6
// " with a valid manifest is ready reporting 6.
TEST_F(UserScriptsTest, StatesFollowTheGenerations) {
  auto s = snapshot();
  EXPECT_EQ(stateOf(s), "empty");
  EXPECT_TRUE(s.contains("token"));
  put(scripts + "/generation", "5\n");
  s = snapshot();
  EXPECT_EQ(stateOf(s), "absent");
  EXPECT_EQ(s["generation"], Value(5));
  EXPECT_THAT(s["path"].asString(), HasSubstr("/Scripts/extension"));
  fs::create_directories(ext);
  EXPECT_EQ(stateOf(snapshot()), "pending");
  put(ext + "/generation", "4");
  s = snapshot();
  EXPECT_EQ(stateOf(s), "pending");
  EXPECT_EQ(s["generation"], Value(5));
  put(ext + "/generation", " +6 ");
  manifest(withScripts(""));
  s = snapshot();
  EXPECT_EQ(stateOf(s), "ready");
  EXPECT_EQ(s["generation"], Value(6));
}

TEST_F(UserScriptsTest, LinksInPlaceOfFoldersAreRefused) {
  fs::create_directories(data + "/elsewhere");
  put(data + "/elsewhere/generation", "1");
  fs::create_directories(scripts);
  // The linked folder carries generation 1 and nothing is published, so the generation check
  // passes and the link itself is refused.
  fs::create_directory_symlink(data + "/elsewhere", ext);
  auto s = snapshot();
  EXPECT_EQ(stateOf(s), "invalid");
  EXPECT_EQ(s["error"], Value("Scripts/extension isn't a plain folder"));
  fs::remove(scripts + "/.lock");
  // A link at .lock makes the O_NOFOLLOW open fail, which answers a bare busy state with no token.
  fs::create_symlink(data + "/elsewhere/generation", scripts + "/.lock");
  EXPECT_EQ(snapshot(), (Value::Object{{"state", Value("busy")}}));
}

TEST_F(UserScriptsTest, ManifestRefusals) {
  fs::create_directories(ext + "/lib");
  put(ext + "/a.js", "");
  put(ext + "/lib/b.js", "");
  // linked is a directory link, so "linked/b.js" fails on its first piece.
  fs::create_directory_symlink(ext + "/lib", ext + "/linked");
  // Each case sets the manifest and expects its exact Refused text; only the first case is
  // accepted, using a nested script path.
  struct Case {
    std::string manifest;
    std::string error;  // empty: accepted
  } cases[] = {
      {withScripts(R"({"js":["a.js","lib/b.js"],"run_at":"document_idle","world":"MAIN","all_frames":true})"), ""},
      {"[1]", "manifest.json isn't a JSON object"},
      {"{\"name\":", "manifest.json isn't a JSON object"},
      {R"({"manifest_version":3,"name":"n","version":"1","content_scripts":[],"permissions":[],"background":{}})",
       "manifest.json may not contain \"background\""},
      {R"({"manifest_version":true,"name":"n","version":"1","content_scripts":[]})", "manifest_version must be 3"},
      {R"({"manifest_version":"3","name":"n","version":"1","content_scripts":[]})", "manifest_version must be 3"},
      {R"({"manifest_version":3.0,"name":1,"version":"1","content_scripts":[]})", "name must be a string"},
      {R"({"manifest_version":3,"name":"n","version":"1","content_scripts":{}})", "content_scripts must be a list"},
      {withScripts("3"), "content_scripts[0] must be an object"},
      {withScripts(R"({},{"zz":1,"js":[]})"), "content_scripts[1] may not contain \"zz\""},
      {withScripts(R"({"matches":["a",1]})"), "content_scripts[0].matches must be a list of strings"},
      {withScripts(R"({"all_frames":1})"), "content_scripts[0].all_frames must be true or false"},
      {withScripts(R"({"run_at":"soon"})"), "content_scripts[0].run_at must be document_start, document_end or document_idle"},
      {withScripts(R"({"world":"isolated"})"), "content_scripts[0].world must be ISOLATED or MAIN"},
      {withScripts(R"({"js":["../a.js"]})"), "content_scripts[0].js: \"../a.js\" must be a plain relative path inside the extension"},
      {withScripts(R"({"css":["lib//b.js"]})"), "content_scripts[0].css: \"lib//b.js\" must be a plain relative path inside the extension"},
      {withScripts(R"({"js":["/etc/passwd"]})"), "content_scripts[0].js: \"/etc/passwd\" must be a plain relative path inside the extension"},
      {withScripts(R"({"js":["linked/b.js"]})"), "content_scripts[0].js: \"linked/b.js\" must be a plain file, not a link"},
      {withScripts(R"({"js":["gone.js"]})"), "content_scripts[0].js: \"gone.js\" is missing"},
  };
  for (const auto& c : cases) {
    manifest(c.manifest);
    if (c.error.empty()) {
      EXPECT_NO_THROW(UserScripts::validateManifest(ext)) << c.manifest;
    } else {
      try {
        UserScripts::validateManifest(ext);
        ADD_FAILURE() << "accepted " << c.manifest;
      } catch (const services::Refused& r) {
        EXPECT_EQ(r.what(), c.error) << c.manifest;
      }
    }
  }
  // One byte over kManifestLimit is refused by the size check before any parse.
  put(ext + "/manifest.json", std::string(1048577, ' '));
  EXPECT_THROW(UserScripts::validateManifest(ext), services::Refused);
}

TEST_F(UserScriptsTest, ThePublishedGenerationChangingIsAnnouncedButTheStatusIsNot) {
  std::atomic<int> changes{0};
  // The emit wakes the main run loop so runUntil rechecks its condition promptly.
  UserScripts::shared().setEmit([&] {
    ++changes;
    foundation::RunLoop::main().wake();
  });
  UserScripts::shared().start();
  // Makes sure arm has run and recorded its baseline signature before anything changes.
  UserScripts::work().sync([] {});
  // Writing status.json touches the folder but not the watched signature, so it must not count as
  // a change.
  UserScripts::work().sync([&] { UserScripts::shared().writeStatus("{\"ok\":true}"); });
  // Renaming onto generation changes the published text and so the signature, which is why exactly
  // one announcement is expected.
  put(scripts + "/generation.new", "7");
  fs::rename(scripts + "/generation.new", scripts + "/generation");
  ASSERT_TRUE(loop().runUntil([&] { return changes.load() > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(changes.load(), 1);
  std::optional<std::string> status;
  UserScripts::work().sync([&] { status = UserScripts::shared().readStatus(); });
  EXPECT_EQ(status, "{\"ok\":true}");
}

TEST_F(UserScriptsTest, TheModuleReadsAndKeepsTheStatus) {
  // A runtime holding only this module; each call waits on the main loop for its promise to
  // settle, for up to ten seconds.
  modules::UIRuntime runtime{{modules::ModuleClass::of<UserScriptsModule>("UserScriptsModule")}};
  runtime.start();
  std::deque<services::testing::Outcome> outcomes;
  auto call = [&](const char* function, Value::Array args) {
    auto& o = outcomes.emplace_back();
    runtime.callAsync("VeltoUserScripts", function, args, o.promise());
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10)));
    return o.settlement->value;
  };
  EXPECT_EQ(call("read", {})["state"], Value("empty"));
  // With no status.json yet, readStatus's nullopt arrives as null.
  EXPECT_TRUE(call("readStatus", {}).isNull());
  call("writeStatus", {Value("done")});
  EXPECT_EQ(call("readStatus", {}), Value("done"));
  runtime.stop();
}

}  // namespace
