/*
 * Drives the VeltoDocuments module through a real UI runtime against a test data folder, checking
 * that each call reaches the document store and that store errors come back as the module's codes.
 * Asynchronous calls record an Outcome that the test settles by running the loop. One test blocks
 * the store's serial queue so two saves are staged before either lands.
 */
#include "shell/services/documents_module.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/modules/ui_runtime.h"
#include "shell/services/document_store.h"
#include "shell/services/document_store_internal.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_test_support.h"

namespace {

using services::testing::Outcome;
using velto::Value;
namespace fs = std::filesystem;

class DocumentsModuleTest : public services::testing::ServicesTest {
 protected:
  // The runtime starts after the services base is set up and stops before it is torn down.
  void SetUp() override {
    ServicesTest::SetUp();
    runtime.start();
  }
  void TearDown() override {
    runtime.stop();
    ServicesTest::TearDown();
  }
  Value sync(const char* function, Value::Array args) { return runtime.callSync("VeltoDocuments", function, args); }
  Outcome& async(const char* function, Value::Array args) {
    // Outcomes live in a deque, so the references handed out here stay valid as more are added.
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoDocuments", function, args, o.promise());
    return o;
  }
  // Runs the loop until the outcome settles, returning false if ten seconds pass first.
  bool settle(Outcome& o) { return loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10)); }
  std::string answerOf(const char* function, Value::Array args) {
    Outcome& o = async(function, std::move(args));
    EXPECT_TRUE(settle(o)) << function;
    return o.answer();
  }

  modules::UIRuntime runtime{{modules::ModuleClass::of<DocumentsModule>("DocumentsModule")}};
  std::deque<Outcome> outcomes;
};

TEST_F(DocumentsModuleTest, WritesReadsListsAndRemoves) {
  sync("writeDocument", {Value("tabs.json"), Value("[1]")});
  EXPECT_EQ(sync("readDocument", {Value("tabs.json")}), Value("[1]"));
  EXPECT_EQ(answerOf("documentSaved", {Value("tabs.json")}), "resolved");
  EXPECT_EQ(contents(data + "/tabs.json"), "[1]");
  EXPECT_EQ(sync("listDocuments", {Value("tabs")}), Value(Value::Array{Value("tabs.json")}));
  sync("removeDocument", {Value("tabs.json")});
  // The removal lands on the store's queue, so an empty sync task waits for it before the checks.
  services::documentState().queue.sync([] {});
  EXPECT_EQ(sync("documentExists", {Value("tabs.json")}), Value(false));
  EXPECT_TRUE(sync("readDocument", {Value("tabs.json")}).isNull());
}

TEST_F(DocumentsModuleTest, StoreErrorsBecomeTheModulesCodes) {
  put(data + "/there", "kept");
  EXPECT_EQ(answerOf("createDocument", {Value("there"), Value("x")}), "ERR_DOCUMENT_EXISTS");
  EXPECT_EQ(contents(data + "/there"), "kept");
  EXPECT_EQ(answerOf("createDocument", {Value("fresh"), Value("x")}), "resolved");
  EXPECT_EQ(answerOf("copyDocument", {Value("nothing"), Value("to")}), "ERR_DOCUMENT_GONE");
  EXPECT_EQ(answerOf("syncDocument", {Value("nothing")}), "ERR_DOCUMENT_GONE");
  EXPECT_EQ(answerOf("copyDocument", {Value("there"), Value("to")}), "resolved");
  EXPECT_EQ(contents(data + "/to"), "kept");
  // A non-empty folder at the document's path makes landing fail, so the save rejects with the
  // general code.
  fs::create_directories(data + "/blocked/inside");
  EXPECT_EQ(answerOf("saveDocument", {Value("blocked"), Value("x")}), "ERR_SAVE_DOCUMENT");
}

TEST_F(DocumentsModuleTest, TwoSavesBothResolveWhenTheSecondLands) {
  Outcome* first;
  {
    struct Hold {
      std::mutex m;
      std::condition_variable cv;
      bool go = false;
    };
    // Shared with the queue's task, which may still be waking when this block ends.
    auto hold = std::make_shared<Hold>();
    // The blocked serial queue keeps both saves below staged, so the second replaces the first
    // before anything lands.
    services::documentState().queue.async([hold] {
      std::unique_lock l(hold->m);
      hold->cv.wait(l, [&] { return hold->go; });
    });
    first = &async("saveDocument", {Value("d"), Value("one")});
    async("saveDocument", {Value("d"), Value("two")});
    {
      std::lock_guard l(hold->m);
      hold->go = true;
    }
    hold->cv.notify_all();
  }
  // The replaced first save resolving shows that the landing of "two" answers both promises.
  ASSERT_TRUE(settle(outcomes.back()));
  ASSERT_TRUE(settle(*first));
  EXPECT_EQ(first->answer(), "resolved");
  EXPECT_EQ(contents(data + "/d"), "two");
}

TEST_F(DocumentsModuleTest, AfterQuitWithoutSavingWritesAreRefused) {
  put(data + "/d", "saved");
  services::DocumentStore::close();
  // After close, saveDocument rejects and writeDocument is dropped, so the file keeps its saved
  // text.
  EXPECT_EQ(answerOf("saveDocument", {Value("d"), Value("lost")}), "ERR_SAVE_DOCUMENT");
  sync("writeDocument", {Value("d"), Value("lost")});
  EXPECT_EQ(sync("readDocument", {Value("d")}), Value("saved"));
}

}  // namespace
