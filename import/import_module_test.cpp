#include "import/import_module.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "import/test_support.h"
#include "platform/appkit/testing.h"
#include "platform/appleevents/apple_events.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/ui_runtime.h"

namespace velto_import {
namespace {

using namespace std::chrono_literals;
using modules::Promise;
using velto::Value;

struct Outcome {
  std::optional<Promise::Settlement> settlement;
  Promise promise() {
    // Settlements come from worker threads; taking them on the main queue also wakes the loop.
    return Promise([this](Promise::Settlement s) {
      dispatch::Queue::main().async([this, s = std::move(s)] { settlement = s; });
    });
  }
  bool settled() const { return settlement.has_value(); }
  std::string text() const { return settlement && settlement->value.isString() ? settlement->value.asString() : ""; }
  std::string rejection() const { return settlement ? settlement->code + ": " + settlement->message : "<pending>"; }
};

class ImportModuleTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    s.write("Library/Application Support/Google/Chrome/Default/Bookmarks",
            R"({"roots":{"other":{"type":"folder","children":[{"type":"url","name":"A","url":"https://a/"}]}}})");
    std::string sql = testing::kChromiumHistorySchema;
    for (int i = 0; i < 5; ++i)
      sql += "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES ('https://h/" + std::to_string(i) +
             "', 'h', 1, 13300000000000000);";
    testing::makeDatabase(s.path("Library/Application Support/Google/Chrome/Default/History"), sql);
    env.instance = [this](std::string_view key) -> std::optional<std::string> {
      if (key == "importSourceDir") return s.path("Library/Application Support");
      return std::nullopt;
    };
    env.testValue = [this](std::string_view key) -> std::optional<std::string> {
      if (key == "importSecret") return "peanuts";
      if (key == "importDiaWindows" && !diaWindows.empty()) return diaWindows;
      return std::nullopt;
    };
    env.engine = [this](const std::string& name, const std::string&, std::shared_ptr<velto::SecretBytes> args,
                        std::function<void(std::optional<std::string>)> done) {
      engineCalls.push_back(name);
      velto::wipe(args->data(), args->size());
      done(R"({"imported":1,"rejected":0,"existing":0})");
    };
    env.home = s.path("home");
    env.temporaryFolder = s.path("tmp");
    runtime = std::make_unique<modules::UIRuntime>(std::vector<modules::ModuleClass>{
        {"ImportModule", [this] {
           auto m = std::make_shared<ImportModule>(env);
           module = m;
           return m;
         }}});
    runtime->setEventSink([this](const std::string&, const std::string& event, const Value& body) {
      std::lock_guard guard(eventsLock);
      events.push_back(body);
      EXPECT_EQ(event, "onImportEvent");
    });
    runtime->start();
    runtime->addListener("VeltoImport", "onImportEvent");
  }
  void TearDown() override {
    runtime.reset();
    VirtualTimeTest::TearDown();
  }
  Outcome call(std::string_view function, Value::Array args) {
    Outcome o;
    runtime->callAsync("VeltoImport", function, args, o.promise());
    loop().runUntil([&] { return o.settled(); }, 10000ms);
    return o;
  }

  testing::Scratch s;
  std::string diaWindows;  // the test value "importDiaWindows", when set
  ImportEnvironment env;
  std::vector<std::string> engineCalls;
  std::mutex eventsLock;
  std::vector<Value> events;
  std::unique_ptr<modules::UIRuntime> runtime;
  std::weak_ptr<ImportModule> module;
};

TEST_F(ImportModuleTest, DeclaresItsSeventeenFunctionsAndEvent) {
  std::vector<std::string> names;
  for (const auto& row : ImportNative::functions()) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "listBrowsers", "importData", "cancelImport", "unlockBrowser", "isBrowserUnlocked",
                       "forgetUnlockedKeys", "writeImported", "discardImported", "listExtensions",
                       "importSafariExport", "safariHasFullDiskAccess", "openFullDiskAccessSettings",
                       "importSafariDirect", "readDiaTabs", "importBookmarksHTML", "importPasswordsCSV",
                       "chooseImportFile"}));
  auto m = module.lock();
  ASSERT_TRUE(m);
  auto d = m->definition();
  EXPECT_EQ(d.moduleName(), "VeltoImport");
  EXPECT_EQ(d.eventNames(), std::vector<std::string>{"onImportEvent"});
  EXPECT_EQ(d.functions().size(), ImportNative::functions().size());
}

TEST_F(ImportModuleTest, ListsTheSourceAndImportsWithStreamedHistory) {
  Outcome list = call("listBrowsers", {});
  auto sources = velto::parseJSON(list.text());
  ASSERT_TRUE(sources && sources->isArray()) << list.rejection();
  ASSERT_EQ(sources->asArray().size(), 1u);
  EXPECT_EQ(sources->asArray()[0]["id"], Value("chrome"));
  EXPECT_EQ(sources->asArray()[0]["profiles"].asArray()[0]["id"], Value("Default"));

  Value::Object options{{"streamHistory", true}, {"chunkSize", 0}};
  Outcome imported = call("importData", {"job1", "chrome", "Default", Value::array({"history", "bookmarks"}), Value(options)});
  auto result = velto::parseJSON(imported.text());
  ASSERT_TRUE(result && result->isObject()) << imported.rejection();
  EXPECT_EQ((*result)["historyCount"], Value(5));
  EXPECT_EQ((*result)["history"].asArray().size(), 0u);
  EXPECT_EQ((*result)["importCore"].asArray()[0]["backend"], Value("core"));
  EXPECT_FALSE(result->find("vaultToken"));

  std::lock_guard guard(eventsLock);
  int chunks = 0;
  bool startWithoutTotal = false;
  for (const Value& e : events) {
    EXPECT_EQ(e["jobId"], Value("job1"));
    if (e["type"] == Value("history")) {
      ++chunks;
      auto entries = velto::parseJSON(e["entries"].asString());
      ASSERT_TRUE(entries && entries->isArray());
      EXPECT_EQ(entries->asArray().size(), 1u);  // a chunk size of 0 means 1
    } else if (e["kind"] == Value("bookmarks") && e["phase"] == Value("start")) {
      startWithoutTotal = !e.find("total");
    }
  }
  EXPECT_EQ(chunks, 5);
  EXPECT_TRUE(startWithoutTotal);
}

TEST_F(ImportModuleTest, RejectsWithTheErrorsCaseName) {
  EXPECT_EQ(call("importData", {"j", "netscape", "Default", Value::array({"history"})}).rejection(),
            "notFound: Unknown browser netscape");
  EXPECT_EQ(call("importData", {"j", "chrome", "Default", Value::array({"sounds"})}).settlement->code,
            "ERR_INVALID_ARGUMENT");
  EXPECT_EQ(call("readDiaTabs", {}).rejection(), "notFound: Dia isn't installed");
  EXPECT_EQ(call("importPasswordsCSV", {s.path("missing.csv")}).settlement->code, "unreadable");
  EXPECT_EQ(call("listExtensions", {"firefox", "x"}).text(), "[]");
  runtime->callSync("VeltoImport", "cancelImport", {"nobody"});
}

// A running Dia (played by the Apple Events stand-in) whose windows come from the test file.
TEST_F(ImportModuleTest, ReadsDiasTabsFromTheRunningApp) {
  appleevents::testing::reset();
  appleevents::testing::Application dia;
  dia.bundleIdentifier = "company.thebrowser.dia";
  dia.runningNow = appleevents::RunningApplication{9, std::chrono::system_clock::now()};
  appleevents::testing::install(dia);
  diaWindows = s.write("dia.json", R"([{"id":"w","name":"W","index":1,"profiles":[{"name":"","index":2,"tabs":[
    {"id":"t","title":"T","url":"https://dia.example/","isPinned":true,"isFocused":false},
    {"id":"u","title":"U","isPinned":false,"isFocused":false}]}]}])");
  EXPECT_EQ(call("readDiaTabs", {}).text(),
            R"({"profiles":[{"id":"2:","name":"Profile 2","index":2,"pinned":[{"url":"https://dia.example/","title":"T",)"
            R"("pinned":true,"windowIndex":0,"active":false}],"tabs":[]}],"windowCount":1,"skipped":1,"duplicates":0,"favicons":[]})");
  appleevents::testing::reset();
}

TEST_F(ImportModuleTest, UnlocksWithTheTestSecretAndForgets) {
  EXPECT_EQ(runtime->callSync("VeltoImport", "isBrowserUnlocked", {"chrome"}), Value(false));
  EXPECT_TRUE(call("unlockBrowser", {"chrome", nullptr}).settlement->resolved);
  EXPECT_EQ(runtime->callSync("VeltoImport", "isBrowserUnlocked", {"chrome"}), Value(true));
  runtime->callSync("VeltoImport", "forgetUnlockedKeys", {});
  EXPECT_EQ(runtime->callSync("VeltoImport", "isBrowserUnlocked", {"chrome"}), Value(false));
}

TEST_F(ImportModuleTest, WritesAVaultEntryOnce) {
  auto m = module.lock();
  ASSERT_TRUE(m);
  Cookie c;
  c.value = shareSecret("v");
  std::string token = *m->vault().keep({c}, {}, {});
  Outcome first = call("writeImported", {token, "Default", Value::array({"cookies"})});
  EXPECT_EQ(first.text(), R"({"cookies":1,"cookiesRejected":0,"cookiesExisting":0,"addresses":0,"cards":0})");
  EXPECT_EQ(engineCalls, std::vector<std::string>{"vc_cookies_import"});
  EXPECT_EQ(call("writeImported", {token, "Default", Value::array({"cookies"})}).rejection(),
            "notFound: Nothing to write; import again");
  std::string discarded = *m->vault().keep({c}, {}, {});
  runtime->callSync("VeltoImport", "discardImported", {discarded});
  EXPECT_EQ(call("writeImported", {discarded, "Default", Value::array({"cookies"})}).settlement->code, "notFound");
}

TEST_F(ImportModuleTest, ReadsBookmarkFilesByPathURLOrTilde) {
  s.write("home/bookmarks.html", "<DL><DT><A HREF=\"https://x/\">x</A></DL>");
  for (std::string path : {s.path("home/bookmarks.html"), "file://" + s.path("home/bookmarks.html"),
                           std::string("~/bookmarks.html")}) {
    Outcome o = call("importBookmarksHTML", {path});
    EXPECT_NE(o.text().find("https://x/"), std::string::npos) << path << " " << o.rejection();
  }
}

TEST_F(ImportModuleTest, ChoosesAFileOrNothingAndOpensTheSettingsPane) {
  appkit::testing::reset();
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {"/home/me/export.zip"}});
  EXPECT_EQ(call("chooseImportFile", {"safariExport"}).text(), "/home/me/export.zip");

  appkit::testing::answerNextModal({appkit::NSModalResponseCancel, {}});
  Outcome cancelled = call("chooseImportFile", {"passwordsCSV"});
  EXPECT_TRUE(cancelled.settlement->resolved);
  EXPECT_TRUE(cancelled.settlement->value.isNull());
  EXPECT_EQ(call("chooseImportFile", {"photos"}).settlement->code, "ERR_INVALID_ARGUMENT");

  EXPECT_TRUE(call("openFullDiskAccessSettings", {}).settlement->resolved);
  appkit::testing::reset();
}

}  // namespace
}  // namespace velto_import
