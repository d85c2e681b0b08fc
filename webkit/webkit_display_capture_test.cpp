// Screen-sharing requests held for the UI's answer: the answer's source kind decides, each request
// is decided once, at most 16 wait per tab, and a tab's requests are denied when its page goes or
// the tab itself does.
#include "webkit/webkit_display_capture.h"

#include <gtest/gtest.h>

#include "webkit/webkit_tab.h"

namespace {

struct Decisions {
  std::vector<int> seen;
  WebKitDisplayCapture::Decide recorder() {
    return [this](int decision) { seen.push_back(decision); };
  }
};

class WebKitDisplayCaptureTest : public ::testing::Test {
 protected:
  void TearDown() override { WebKitDisplayCapture::pending().clear(); }
};

TEST_F(WebKitDisplayCaptureTest, TheAnswersSourceKindDecidesOnceForEachRequest) {
  auto tab = std::make_shared<WebKitTab>();
  struct Case {
    std::optional<std::string> source;
    int decision;
  } cases[] = {{"screen:0", 1}, {"window:42", 2}, {"camera:1", 0}, {"", 0}, {std::nullopt, 0}};
  for (const Case& c : cases) {
    Decisions decisions;
    auto id = WebKitDisplayCapture::hold(tab, decisions.recorder());
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->starts_with("wk-display-")) << *id;
    WebKitDisplayCapture::answer(*id, c.source);
    WebKitDisplayCapture::answer(*id, "screen:1");  // answered already: ignored
    EXPECT_EQ(decisions.seen, std::vector<int>{c.decision}) << c.source.value_or("none");
  }
  EXPECT_TRUE(WebKitDisplayCapture::pending().empty());
}

TEST_F(WebKitDisplayCaptureTest, SixteenWaitPerTabAndATabsRequestsGoWithItsPageOrItself) {
  auto tab = std::make_shared<WebKitTab>();
  auto other = std::make_shared<WebKitTab>();
  Decisions mine, theirs, late;
  for (int i = 0; i < WebKitDisplayCapture::kPendingPerTab; ++i) ASSERT_TRUE(WebKitDisplayCapture::hold(tab, mine.recorder()));
  EXPECT_FALSE(WebKitDisplayCapture::hold(tab, late.recorder())) << "the seventeenth is refused";
  auto kept = WebKitDisplayCapture::hold(other, theirs.recorder());
  ASSERT_TRUE(kept) << "another tab still asks";

  WebKitDisplayCapture::denyAll(*tab);
  EXPECT_EQ(mine.seen, std::vector<int>(WebKitDisplayCapture::kPendingPerTab, 0));
  EXPECT_TRUE(theirs.seen.empty());

  // A closed tab's and a gone tab's requests are denied by the next request of any tab.
  Decisions closedOnes, goneOnes;
  ASSERT_TRUE(WebKitDisplayCapture::hold(other, closedOnes.recorder()));
  {
    auto gone = std::make_shared<WebKitTab>();
    ASSERT_TRUE(WebKitDisplayCapture::hold(gone, goneOnes.recorder()));
  }
  other->closed = true;
  ASSERT_TRUE(WebKitDisplayCapture::hold(tab, mine.recorder()));
  EXPECT_EQ(closedOnes.seen, std::vector<int>{0});
  EXPECT_EQ(goneOnes.seen, std::vector<int>{0});
  EXPECT_EQ(theirs.seen, std::vector<int>{0});
  EXPECT_EQ(WebKitDisplayCapture::pending().size(), 1u);
}

}  // namespace
