/*
 * Checks the reply lines `answer` gives, the size limits in both directions, and the outbox's
 * all-or-nothing queuing and in-flight bound. `answered` stands in for the post callback with a
 * fixed result: nothing means the message was queued, and a string is the error code.
 */
#include "plugins/runtime/plugin_page_messages.h"

#include <gtest/gtest.h>

namespace plugins {
namespace {

std::optional<std::string> answered(std::string_view line, bool hasPage = true,
                                    std::optional<std::string> code = std::nullopt) {
  return PluginPageMessages::answer(line, hasPage, [code](const PagePost&) { return code; });
}

// The expected replies show sorted keys, an id only when the line had one, and the newline the
// loop adds to each.
TEST(PluginPageMessages, PagePostLinesAreAnsweredByTheApp) {
  struct Case {
    std::string line;
    bool hasPage;
    std::optional<std::string> reply;
  } cases[] = {
      {R"({"method":"other","id":1})", true, std::nullopt},
      {R"(["page.post"])", true, std::nullopt},
      {R"({"method":"page.post","id":1,"params":{"view":3}})", false,
       R"({"error":{"code":"refused","message":"This plugin has no page."},"id":1})"},
      {R"({"method":"page.post","id":1,"params":{"view":3}})", true,
       R"({"error":{"code":"bad_request","message":"view must be the id a page message came with"},"id":1})"},
      {R"({"method":"page.post","params":{}})", true,
       R"({"error":{"code":"bad_request","message":"page.post needs a message"}})"},
      {R"({"method":"page.post","id":"x","params":{"message":{"a":1}}})", true, R"({"id":"x","result":{"ok":true}})"},
  };
  // A case that expects a reply compares with that reply plus "\n"; a case that expects none
  // compares with nothing.
  for (const Case& c : cases) {
    auto reply = answered(c.line, c.hasPage);
    EXPECT_EQ(reply, c.reply ? std::optional<std::string>(*c.reply + "\n") : std::nullopt) << c.line;
  }
  // Any code other than "unbound", here "overloaded", gets the sentence asking the plug-in to
  // wait.
  EXPECT_EQ(answered(R"({"method":"page.post","id":2,"params":{"message":1}})", true, "overloaded"),
            R"({"error":{"code":"overloaded","message":"The page has too many messages waiting; send more once it has caught up."},"id":2})"
            "\n");
}

TEST(PluginPageMessages, MessageSizeLimitsBothWays) {
  std::string exact = "\"" + std::string(PluginPageMessages::kPostLimit - 2, 'a') + "\"";
  // Written as a JSON string, the message gains two quotes, reaching exactly kPostLimit bytes,
  // which is allowed; one more 'a' goes over.
  velto::Value::Object params{{"message", std::string(PluginPageMessages::kPostLimit - 2, 'a')}};
  EXPECT_TRUE(std::holds_alternative<PagePost>(PluginPageMessages::toPage(params)));
  params.set("message", std::string(PluginPageMessages::kPostLimit - 1, 'a'));
  EXPECT_EQ(std::get<std::string>(PluginPageMessages::toPage(params)), "a message to a page can be at most 256 KB");

  EXPECT_EQ(PluginPageMessages::fromPage(velto::Value("{\"b\":2,\"a\":1}"), "b1"),
            "{\"pageMessage\":{\"a\":1,\"b\":2},\"view\":\"b1\"}\n");
  EXPECT_FALSE(PluginPageMessages::fromPage(velto::Value(3), "b1"));
  EXPECT_FALSE(PluginPageMessages::fromPage(velto::Value("{"), "b1"));
  // With its quotes this text is 65537 bytes, one over the page limit, so it is refused even
  // though it is valid JSON.
  std::string big = "\"" + std::string(PluginPageMessages::kPageMessageLimit - 1, 'a') + "\"";
  EXPECT_FALSE(PluginPageMessages::fromPage(velto::Value(big), "b1"));
}

TEST(PluginPageOutbox, FullTargetsRefuseTheWholePostAndDeliveriesAreBounded) {
  PluginPageOutbox box;
  // `one` and `two` belong to run 1; `other` belongs to run 2.
  PageBinding one{"p", "d", 1, "b1"}, two{"p", "d", 1, "b2"}, other{"p", "d", 2, "b3"};
  box.bind(one);
  box.bind(two);
  box.bind(other);
  for (size_t i = 0; i < PluginPageOutbox::kMaxPending; i++) ASSERT_TRUE(std::holds_alternative<std::vector<PageBinding>>(box.post("p", "d", 1, "b1", "1")));
  // A post with no view targets b1 and b2. b1 is full, so the whole post is refused and b2 gets
  // nothing.
  EXPECT_EQ(std::get<std::string>(box.post("p", "d", 1, std::nullopt, "2")), "overloaded");
  EXPECT_FALSE(box.take(two));
  // A named view nobody bound is an error, not a silent drop; no run's view is a target of another.
  EXPECT_EQ(std::get<std::string>(box.post("p", "d", 1, "b9", "2")), "unbound");
  // b3 is bound, but to run 2, so for run 1 it is unbound.
  EXPECT_EQ(std::get<std::string>(box.post("p", "d", 1, "b3", "2")), "unbound");
  // After four takes the fifth gets nothing, even though 60 messages are still waiting, until one
  // delivery is confirmed.
  for (int i = 0; i < PluginPageOutbox::kMaxInFlight; i++) EXPECT_TRUE(box.take(one));
  EXPECT_FALSE(box.take(one));
  box.delivered(one);
  EXPECT_TRUE(box.take(one));
  // Revoking drops the box together with its waiting messages, so a later post with no view
  // reaches only `two`.
  box.revoke(one);
  EXPECT_FALSE(box.take(one));
  EXPECT_EQ(std::get<std::vector<PageBinding>>(box.post("p", "d", 1, std::nullopt, "3")), std::vector<PageBinding>{two});
}

}  // namespace
}  // namespace plugins
