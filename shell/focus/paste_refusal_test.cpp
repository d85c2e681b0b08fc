#include "shell/focus/paste_refusal.h"

#include <gmock/gmock.h>

#include "host/consent_stamp.h"
#include "platform/foundation/notification_center.h"
#include "shell/focus/focus_test_support.h"

namespace focus::testing {
namespace {

using ::testing::HasSubstr;

class PasteRefusalTest : public FocusTest {};

TEST_F(PasteRefusalTest, AReportCarriesItsReasonOverTheCallersDetailsWithTheGateAndTheStampsEpoch) {
  velto::Value::Object details{{"type", velto::Value("mine")}, {"reason", velto::Value("mine")},
                               {"dropped", velto::Value(int64_t{3})}};
  handoff().begin(window_);
  PasteRefusal::report(FocusHandoff::Refusal::lateAcknowledgement, details, VeltoConsentStamp("e7"));
  settle();
  EXPECT_THAT(appEvents(), ::testing::ElementsAre(
                               R"({"dropped":3,"epoch":"e7","gateOpen":true,"reason":"late_acknowledgement","type":"pasteRefused"})"));
}

TEST_F(PasteRefusalTest, MissingPasteboardTextReportsTheFirstTwentyFourTypes) {
  velto::Value::Array types;
  for (int i = 0; i < 30; ++i) types.push_back(velto::Value("t" + std::to_string(i)));
  foundation::NotificationCenter::defaultCenter().post(PasteRefusal::pasteboardTextMissing, nullptr,
                                                       velto::Value::object({{"types", velto::Value(types)}}));
  settle();
  auto events = appEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0], HasSubstr(R"("reason":"no_text")"));
  EXPECT_THAT(events[0], HasSubstr(R"("t22","t23"])"));
  EXPECT_THAT(events[0], ::testing::Not(HasSubstr("t24")));
}

TEST_F(PasteRefusalTest, TheFiftyFirstReportOfTheProcessSendsNothing) {
  for (int i = 0; i < 51; ++i)
    PasteRefusal::report(FocusHandoff::Refusal::refused, {}, VeltoConsentStamp(std::nullopt));
  settle();
  EXPECT_EQ(appEvents().size(), 50u);
}

}  // namespace
}  // namespace focus::testing
