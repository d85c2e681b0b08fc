/*
 * Tests that prepare() stamps and clamps the loss only into an object of properties and keeps a
 * plain identifier. It also checks that an identifier unfit for a file name is replaced by a fresh
 * lowercase UUID while the body's uuid stays as it was.
 */
#include "shell/reports/hover_loss_quit_commit.h"

#include <gmock/gmock.h>

#include "base/json.h"
#include "base/uuid.h"

namespace {

// Parsed values are compared, so key order in the body doesn't matter. The text must be valid
// JSON.
velto::Value parsed(const std::string& text) { return *velto::parseJSON(text); }

TEST(HoverLossQuitCommitTest, StampsTheLossIntoAnObjectOfPropertiesOnly) {
  struct Case {
    const char* held;
    int64_t seconds;
    const char* body;
  } cases[] = {
      {R"({"uuid":"A1-b2","properties":{}})", 95, R"({"uuid":"A1-b2","properties":{"lost_seconds":95}})"},
      {R"({"uuid":"A1","properties":{"lost_seconds":3,"k":1}})", 200000,
       R"({"uuid":"A1","properties":{"lost_seconds":86400,"k":1}})"},
      {R"({"uuid":"A1","properties":{"k":1}})", -1, R"({"uuid":"A1","properties":{"k":1}})"},
      {R"({"uuid":"A1","event":"x"})", 5, R"({"uuid":"A1","event":"x"})"},
      {R"({"uuid":"A1","properties":[1]})", 5, R"({"uuid":"A1","properties":[1]})"},
  };
  for (const Case& c : cases) {
    auto prepared = HoverLossQuitCommit::prepare(c.held, c.seconds);
    ASSERT_TRUE(prepared) << c.held;
    EXPECT_EQ(parsed(prepared->body), parsed(c.body)) << c.held;
    // Compact output has no spaces, and no case puts a space inside a string.
    EXPECT_EQ(prepared->body.find(' '), std::string::npos) << "compact";
  }
  EXPECT_EQ(HoverLossQuitCommit::prepare(cases[0].held, 95)->uuid, "A1-b2");
}

TEST(HoverLossQuitCommitTest, AnIdentifierUnfitForAFileNameIsReplacedButKeptInTheBody) {
  // A slash, a dot, a space, non-ASCII letters or an empty identifier each force a fresh
  // identifier.
  for (const char* id : {"a/b", "a.b", "a b", "\xc3\xa9t\xc3\xa9", ""}) {
    velto::Value::Object held;
    held.set("uuid", velto::Value(id));
    auto prepared = HoverLossQuitCommit::prepare(velto::JSONText(velto::Value(held)), 1);
    ASSERT_TRUE(prepared) << id;
    EXPECT_TRUE(velto::uuid::isUUID(prepared->uuid)) << id;
    EXPECT_EQ(prepared->uuid.find_first_of("ABCDEF"), std::string::npos) << prepared->uuid;
    EXPECT_EQ(*parsed(prepared->body).asObject().find("uuid"), velto::Value(id));
  }
  // Only a JSON object is accepted; plain text, an array or a bare string gives nothing.
  EXPECT_FALSE(HoverLossQuitCommit::prepare("not json", 1));
  EXPECT_FALSE(HoverLossQuitCommit::prepare("[1,2]", 1));
  EXPECT_FALSE(HoverLossQuitCommit::prepare("\"text\"", 1));
}

}  // namespace
