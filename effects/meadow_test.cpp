// The scene page's native side without a page: the poster list and the choice of a poster, the
// navigation guard, the fragment of each variant and what night does before the page is ready.
// The page itself is driven end to end in tests/ui_scene_program_e2e_test.cpp.
#include <gtest/gtest.h>

#include "effects/meadow.h"

#include "base/json.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/foundation_test_support.h"

namespace effects {
namespace {

TEST(MeadowPoster, TheListDecodesWholeOrNotAtAll) {
  auto posters = MeadowPoster::parse(
      R"([{"state":"dawn","file":"a.png","aspect":1.5,"horizon":0.2},{"state":"morning","file":"b.png","aspect":2,"horizon":1}])");
  ASSERT_EQ(posters.size(), 2u);
  EXPECT_EQ(posters[1], (MeadowPoster{"morning", "b.png", 2, 1}));
  for (const char* bad : {R"({"state":"dawn"})", R"([{"state":"dawn","file":"a.png","aspect":"wide","horizon":0}])",
                          R"([{"state":"dawn","file":"a.png","aspect":1.5,"horizon":0.2}, 3])", "not json"})
    EXPECT_TRUE(MeadowPoster::parse(bad).empty()) << bad;
}

TEST(MeadowPoster, TheNearestIsTakenByLogarithmicDistance) {
  std::vector<MeadowPoster> posters{{"dawn", "a", 1.5, 0}, {"dawn", "b", 1.7, 0}, {"dawn", "c", 1.7, 0},
                                    {"morning", "d", 1.6, 0}};
  struct Case {
    double aspect;
    bool reduceMotion;
    std::optional<std::string> file;
  } cases[] = {
      {1.6, false, "b"},  // 0.1 either way, but 1.7 lies closer by ratio; the first of two equal
      {1.0, false, "a"},
      {1.6, true, "d"},   // reduced motion takes the morning pictures
  };
  for (const auto& c : cases) {
    auto chosen = MeadowPoster::nearest(posters, c.aspect, c.reduceMotion);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->file) : std::nullopt, c.file) << c.aspect;
  }
  EXPECT_FALSE(MeadowPoster::nearest({{"dusk", "e", 1, 0}}, 1, false));
}

TEST(MeadowMessages, OnlyThePageItselfMayLoadInTheMainFrame) {
  const std::string page = "file:///app/VeltoMeadow.bundle/Contents/Resources/index.html";
  struct Case {
    std::string url;
    bool mainFrame, allowed;
  } cases[] = {
      {page, true, true},
      {page + "#night", true, true},  // a change of the fragment
      {page + "?x=1", true, false},
      {"https://example.com/", true, false},
      {"file:///etc/passwd", true, false},
      {page, false, false},  // a frame
  };
  for (const auto& c : cases) EXPECT_EQ(MeadowMessages::allows(c.url, page, c.mainFrame), c.allowed) << c.url;
}

TEST(MeadowMessages, OnlyObjectsWithATextStateAndTonesWithATextToneCount) {
  auto json = [](const char* text) { return *velto::parseJSON(text); };
  struct Case {
    const char* body;
    std::optional<std::string> state;
    std::optional<std::string> tone;  // the "onTone" payload as JSON
  } cases[] = {
      {R"({"state":"tone","tone":"dawn","halo":0.4})", "tone", R"({"tone":"dawn","halo":0.4})"},
      {R"({"state":"tone","tone":"dawn","halo":"bright"})", "tone", R"({"tone":"dawn","halo":null})"},
      {R"({"state":"tone","tone":"dawn"})", "tone", R"({"tone":"dawn","halo":null})"},
      {R"({"state":"tone","tone":3})", "tone", std::nullopt},
      {R"({"state":"ready"})", "ready", std::nullopt},
      {R"({"state":4})", std::nullopt, std::nullopt},
      {R"({"tone":"dawn"})", std::nullopt, R"({"tone":"dawn","halo":null})"},
      {R"("ready")", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    velto::Value body = json(c.body);
    EXPECT_EQ(MeadowMessages::stateOf(body), c.state) << c.body;
    auto payload = MeadowView::tonePayload(body);
    EXPECT_EQ(payload ? std::optional<std::string>(velto::JSONText(*payload)) : std::nullopt, c.tone) << c.body;
  }
}

class MeadowViewTest : public foundation::testing::VirtualTimeTest {};

TEST_F(MeadowViewTest, VariantsAndNightBeforeThePageIsReady) {
  auto view = std::make_shared<MeadowView>();
  view->didMake();
  struct Case {
    bool night, creeper;
    const char* fragment;
  } cases[] = {{false, false, "#day"}, {false, true, "#day"}, {true, false, "#night"}, {true, true, "#night-creeper"}};
  for (const auto& c : cases) {
    view->night = c.night;
    view->creeper = c.creeper;
    EXPECT_EQ(view->fragment(), std::string(c.fragment));
  }
  view->night = false;
  view->setNight(true);
  EXPECT_TRUE(view->poster->isHidden());
  view->setNight(false);
  EXPECT_FALSE(view->poster->isHidden());
  EXPECT_FALSE(view->pageNight);  // nothing went to a page
  view->pageSaid("ready", velto::Value::object());  // no page loaded: ignored
  EXPECT_FALSE(view->ready);
  EXPECT_FALSE(view->hitTest({1, 1}));
}

}  // namespace
}  // namespace effects
