#include "shell/reports/report_module.h"

#include <gmock/gmock.h>

#include <deque>
#include <filesystem>

#include "platform/modules/ui_runtime.h"
#include "shell/reports/reports_test_support.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_test_support.h"

namespace {

namespace fs = std::filesystem;
using services::testing::Outcome;
using velto::Value;

class ReportModuleTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    runtime.start();
  }
  void TearDown() override {
    runtime.stop();
    ServicesTest::TearDown();
  }
  Value sync(const char* function, Value::Array args = {}) { return runtime.callSync("VeltoReport", function, args); }
  Outcome& settled(const char* function, Value::Array args) {
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoReport", function, args, o.promise());
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10))) << function;
    return o;
  }

  modules::UIRuntime runtime{{modules::ModuleClass::of<ReportModule>("ReportModule")}};
  std::deque<Outcome> outcomes;
};

TEST_F(ReportModuleTest, GzipsFilesAndTextsIntoADraft) {
  std::string draft = sync("draftDirectory").asString();
  EXPECT_THAT(draft, ::testing::StartsWith(data + "/Report Drafts/"));
  put(draft + "/log.txt", "log lines\n");
  Outcome& file = settled("gzipFile", {Value(draft + "/log.txt"), Value(draft + "/log.txt.gz"), Value(true)});
  ASSERT_EQ(file.answer(), "resolved");
  EXPECT_EQ(file.settlement->value, Value(static_cast<int64_t>(fs::file_size(draft + "/log.txt.gz"))));
  EXPECT_EQ(reports::testing::ungzip(contents(draft + "/log.txt.gz")), "log lines\n");
  EXPECT_FALSE(fs::exists(draft + "/log.txt"));
  EXPECT_EQ(sync("fileSize", {Value(draft + "/log.txt.gz")}), file.settlement->value);

  Outcome& text = settled("gzipText", {Value(""), Value(draft + "/empty.gz")});
  ASSERT_EQ(text.answer(), "resolved");
  EXPECT_EQ(text.settlement->value, Value(20));

  // A failure rejects naming its step, and the source stays.
  put(draft + "/kept.txt", "k");
  Outcome& missing = settled("gzipFile", {Value(draft + "/none.txt"), Value(draft + "/none.gz"), Value(true)});
  EXPECT_EQ(missing.answer(), "ERR_GZIP");
  EXPECT_EQ(missing.settlement->message, "open");
  Outcome& unwritable = settled("gzipFile", {Value(draft + "/kept.txt"), Value(root + "/out.gz"), Value(true)});
  EXPECT_EQ(unwritable.settlement->message, "write");
  EXPECT_TRUE(fs::exists(draft + "/kept.txt"));
  EXPECT_FALSE(fs::exists(root + "/out.gz"));

  sync("removeFile", {Value(draft)});
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_EQ(sync("fileSize", {Value(draft)}), Value(-1));
}

TEST_F(ReportModuleTest, NothingRecordsOrUploadsYet) {
  EXPECT_EQ(sync("isRecording"), Value(false));
  Outcome& start = settled("startRecording", {Value("w1"), Value(true), Value(data + "/Report Drafts/a.mp4"),
                                              Value(nullptr), Value(nullptr), Value(nullptr)});
  EXPECT_EQ(start.settlement->value, Value(false));
  EXPECT_EQ(settled("stopRecording", {}).settlement->value, Value(false));
  EXPECT_EQ(sync("isRecording"), Value(false));
  Outcome& upload = settled("upload", {Value("u1"), Value("https://example.invalid/"), Value("POST"),
                                       Value(Value::Object{}), Value(data + "/Report Drafts/a")});
  ASSERT_EQ(upload.answer(), "resolved");
  EXPECT_EQ(*upload.settlement->value.asObject().find("status"), Value(0));
}

}  // namespace
