// The WebKit tab's parts that need no page: the page-message checks, zoom steps, script literals
// and colours, message handling on a tab without a web view, and the transfers' offers, releases
// and reload holds on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include <algorithm>

#include "base/json.h"
#include "host/velto_events.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/notification_center.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_page_messages.h"
#include "webkit/webkit_page_script.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;

// Text that does not parse becomes the string "unparsed", so a malformed case fails its comparison
// instead of stopping the test.
Value json(const std::string& text) { return velto::parseJSON(text).valueOr(Value("unparsed")); }

struct CheckCase {
  const char* kind;
  const char* data;
  bool main;
  // main tells check whether the message came from the top frame; some kinds, such as appBadge,
  // icons and scroll, are accepted only from there.
  const char* kept;  // the checked data as JSON, or null when refused
};

TEST(WebKitPageMessages, EachKindKeepsOnlyItsFieldsWithinTheirLimits) {
  const std::string longText(9000, 'x');
  // Worked cases: in media, "muted":1 is not a boolean and becomes false, and the unknown "extra"
  // is dropped. In status, y 5 comes back as 5.0 and the non-number height is dropped. In icons,
  // the javascript: URL and the number 3 are dropped. A lowercase theme colour or the unknown
  // source "paint" turns both theme fields to null. loginField fills every missing field with ""
  // or 0.0.
  const CheckCase cases[] = {
      {"media", R"({"playing":true,"muted":1,"extra":"x"})", false, R"({"playing":true,"muted":false})"},
      {"media", R"("playing")", true, nullptr},
      {"nowPlaying", "null", false, "null"},
      {"nowPlaying", "7", false, "null"},
      {"mediaFault", R"({"reason":"play_rejected_abort"})", false, R"({"reason":"play_rejected_abort"})"},
      {"mediaFault", R"({"reason":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", true, nullptr},
      {"appBadge", R"({"flag":true})", true, R"({"flag":true})"},
      {"appBadge", R"({"count":3,"flag":"yes"})", true, R"({"count":3})"},
      {"appBadge", R"({"count":-1.5})", true, R"({"count":-1.5})"},  // the tab reads what a count means
      {"appBadge", R"({"count":"3"})", true, "{}"},
      {"appBadge", R"({"count":3})", false, nullptr},  // top frame only
      {"pip", R"({"active":"yes"})", false, R"({"active":false})"},
      {"status", R"({"text":"https://a.test/","y":5,"height":"tall"})", false, R"({"text":"https://a.test/","y":5.0})"},
      {"status", R"({"y":5})", false, nullptr},
      {"status", R"("https://a.test/")", false, R"("https://a.test/")"},
      {"status", "5", false, nullptr},
      {"icons", R"j({"urls":["https://a.test/i.png","javascript:alert(1)",3],"changed":true})j", true,
       R"({"urls":["https://a.test/i.png"],"changed":true})"},
      {"icons", R"({"urls":["https://a.test/i.png"]})", false, nullptr},
      {"theme", R"({"color":"#AABBCC","source":"header"})", true, R"({"color":"#AABBCC","source":"header"})"},
      {"theme", R"({"color":"#aabbcc","source":"paint"})", true, R"({"color":null,"source":null})"},
      {"theme", R"({"color":"#AABBCC","source":"meta"})", false, nullptr},
      {"scroll", R"({"state":"up"})", true, R"({"state":"up"})"},
      {"scroll", R"({"state":"sideways"})", true, nullptr},
      {"selection", "null", false, "null"},
      {"selection", R"({"text":"hi","rect":{"x":1,"y":2,"width":3,"height":4}})", false,
       R"({"text":"hi","rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}})"},
      {"selection", R"({"text":"hi","rect":{"x":1,"y":2,"width":3}})", false, nullptr},
      {"linkDrop", R"({"url":"https://a.test/"})", true, R"({"url":"https://a.test/"})"},
      {"linkDrop", R"({"url":"file:///etc/passwd"})", true, nullptr},
      {"fieldProviderHello", R"({"anything":1})", false, "null"},
      {"fieldFocus", R"({"generation":2,"seq":1,"field":"password"})", false,
       R"({"generation":2.0,"seq":1.0,"field":"password"})"},
      {"fieldFocus", R"({"generation":2})", false, nullptr},
      {"verificationCode", R"({"generation":1,"url":"otpauth://totp/x?secret=A"})", false,
       R"({"generation":1.0,"url":"otpauth://totp/x?secret=A"})"},
      {"loginField", R"({"event":"show","password":true,"value":"v","x":1})", true,
       R"({"event":"show","origin":"","password":true,"value":"v","x":1.0,"y":0.0,"width":0.0,"height":0.0})"},
      {"notification", R"({"title":"T","n":1,"deep":{"a":1}})", false, R"({"title":"T","n":1})"},
      {"unknownKind", "{}", true, nullptr},
  };
  for (const CheckCase& c : cases) {
    // Every case here uses the frame id "abc123", which check accepts.
    auto checked = WebKitPageMessages::check(c.kind, json(c.data), "abc123", c.main);
    if (!c.kept) {
      EXPECT_FALSE(checked) << c.kind << " " << c.data;
      continue;
    }
    ASSERT_TRUE(checked) << c.kind << " " << c.data;
    EXPECT_EQ(velto::JSONText(checked->data), c.kept) << c.kind << " " << c.data;
  }
  // Texts are cut to their limits, and a frame id the script can't make is refused.
  auto status = WebKitPageMessages::check("status", Value(Value::Object{{"text", longText}}), "f", true);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->data["text"].asString().size(), WebKitPageMessages::kStatusText);
  // A frame id containing a quote, or one 33 characters long, refuses even an otherwise valid
  // message.
  EXPECT_FALSE(WebKitPageMessages::check("pip", json("{}"), "a'b", true));
  EXPECT_FALSE(WebKitPageMessages::check("pip", json("{}"), std::string(33, 'a'), true));
  // What a check keeps passes the same check again unchanged.
  for (const CheckCase& c : cases) {
    // The frame id "f" is used here so the second pass does not depend on the first run's frame
    // id.
    auto once = WebKitPageMessages::check(c.kind, json(c.data), "f", c.main);
    if (!once) continue;
    auto twice = WebKitPageMessages::check(c.kind, once->data, "f", c.main);
    ASSERT_TRUE(twice) << c.kind;
    EXPECT_EQ(velto::JSONText(twice->data), velto::JSONText(once->data)) << c.kind;
  }
}

TEST(WebKitTab, ZoomStepsMoveToTheNeighbouringStepAndStopAtTheEnds) {
  const struct {
    double from;
    int64_t step;
    double to;
  } cases[] = {{1.0, 1, 1.1}, {1.05, 1, 1.1}, {1.1005, 1, 1.25}, {5.0, 1, 5.0}, {0.3, -1, 0.25},
               {0.25, -1, 0.25}, {1.24, 0, 1.0}, {0.9, 7, 1.0}, {0.333, -1, 0.25}, {0.6, -1, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(WebKitTab::steppedZoom(c.from, c.step), c.to) << c.from << " " << c.step;
}

TEST(WebKitTab, ScriptLiteralsAndColoursAreWrittenExactly) {
  // Quotes and newlines are escaped, and the result is wrapped in double quotes; "</script>"
  // passes through unchanged.
  EXPECT_EQ(WebKitTab::jsString("say \"hi\"\nnow"), "\"say \\\"hi\\\"\\nnow\"");
  EXPECT_EQ(WebKitTab::jsString("</script>"), "\"</script>\"");
  EXPECT_EQ(WebKitTab::hex({1, 0, 0, 1}), std::optional<std::string>("#FF0000"));
  // Components are clamped to 0..1 before scaling: 0.5 gives 80 (127.5 rounded up to 128), 2 gives
  // FF and -1 gives 00. A NaN component gives no colour at all.
  EXPECT_EQ(WebKitTab::hex({0.5, 2, -1, 1}), std::optional<std::string>("#80FF00"));
  EXPECT_EQ(WebKitTab::hex({NAN, 0, 0, 1}), std::nullopt);
  EXPECT_EQ(WebKitTab::pictureInPictureAnswer(Value("nothingPlaying")), PictureInPictureAnswer::nothingPlaying);
  // Any answer other than "nothingPlaying" or a number, including a missing one, counts as failed.
  EXPECT_EQ(WebKitTab::pictureInPictureAnswer(Value(int64_t(1))), PictureInPictureAnswer::opened);
  EXPECT_EQ(WebKitTab::pictureInPictureAnswer(Value(false)), PictureInPictureAnswer::failed);
  EXPECT_EQ(WebKitTab::pictureInPictureAnswer(std::nullopt), PictureInPictureAnswer::failed);
}

TEST(WebKitPageScript, TheKitIsCutBetweenItsMarkersOrTheFallbackServes) {
  std::string resource = "x\n  const fieldProviderKit = function () {};\n  const other = 1;\n"
                         "  const nativeMutationObserver = 2;\n";
  // The kit runs from the line declaring fieldProviderKit up to, but not including, the line
  // declaring nativeMutationObserver. Markers in the wrong order, or no text at all, give nullopt.
  EXPECT_EQ(WebKitPageScript::kitFrom(resource),
            std::optional<std::string>("  const fieldProviderKit = function () {};\n  const other = 1;\n"));
  EXPECT_FALSE(WebKitPageScript::kitFrom("  const nativeMutationObserver = 2;\n  const fieldProviderKit = 1;"));
  EXPECT_FALSE(WebKitPageScript::kitFrom(""));
  // No bundle resource here: the fallback kit, and the script still defines the whole entry.
  EXPECT_NE(WebKitPageScript::fieldProviderKit().find("fieldProviderIntrinsics"), std::string::npos);
  std::string source = WebKitPageScript::source();
  // The whole script must start with a function expression at position 0.
  EXPECT_EQ(source.rfind("(function () {", 0), 0u);
  for (const char* part : {"mute:", "media:", "pictureInPicture:", "selectionPopover:", "count:", "fieldProviderHint:"})
    EXPECT_NE(source.find(part), std::string::npos) << part;
}

// A tab without a web view (no display here) still takes the messages that need none.
class Recorder : public WebKitTabDelegate {
 public:
  void webKitTab(WebKitTab&, const std::string& event, const Value& payload) override {
    events.push_back(event + " " + velto::JSONText(payload));
  }
  std::vector<std::string> events;
};

TEST(WebKitTab, MessagesOfTheWrongFrameOrShapeAreDroppedBeforeTheTabActs) {
  dispatch::adoptMainThread();
  auto tab = std::make_shared<WebKitTab>();
  auto recorder = std::make_shared<Recorder>();
  tab->delegate = recorder;
  webkit::WKFrameInfo main, sub;
  main.isMainFrame = true;
  tab->pageMessage("scroll", json(R"({"state":"down"})"), "f1", main);
  tab->pageMessage("scroll", json(R"({"state":"down"})"), "f1", sub);
  tab->pageMessage("scroll", json(R"({"state":"left"})"), "f1", main);
  tab->pageMessage("pip", json(R"({"active":true})"), "f1", sub);
  tab->pageMessage("status", json(R"({"text":"https://a.test/","y":90,"height":100})"), "f1", sub);
  // Of the five messages, the subframe scroll and the "left" state are dropped. The subframe pip
  // becomes a pictureInPicture event with kind "video", and the subframe status keeps only its
  // text, with no distance.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{R"(scroll {"state":"down"})",
                                                        R"(pictureInPicture {"kind":"video","active":true})",
                                                        R"(status {"text":"https://a.test/"})"}));
  // Commands and reports without a page do nothing, and answer what the interface says.
  std::optional<Value> cleared;
  tab->clearSiteData([&](std::optional<Value> v, std::optional<std::string>) { cleared = v; });
  // Without a web view the answer comes back before clearSiteData returns, with both parts false.
  EXPECT_EQ(velto::JSONText(*cleared), R"({"cookies":false,"storage":false})");
  EXPECT_EQ(tab->sleepIfHidden(10), std::vector<double>{-1});
  std::optional<std::string> evaluated = "unset";
  // Without a page the script is never run and the callback receives nullopt at once, replacing
  // "unset".
  tab->evaluate("post('result', 'x')", [&](std::optional<std::string> r) { evaluated = r; });
  EXPECT_FALSE(evaluated);
  bool opened = true;
  tab->requestPictureInPicture(0, 0, [&](bool o) { opened = o; });
  EXPECT_FALSE(opened);
  // zoomStep and reload without a web view only have to return without effect, and the tab then
  // lists no navigation entries.
  tab->zoomStep(1);
  tab->reload();
  EXPECT_TRUE(tab->navigationEntries().empty());
}

// The site messages on a tab 800 points high that is in no window: the pointer is nowhere over
// it, so only the main frame's own position gives the status bubble's distance.
TEST(WebKitTab, SiteMessagesBecomeTheirPageEventsWithinTheirLimits) {
  dispatch::adoptMainThread();
  auto tab = std::make_shared<WebKitTab>();
  tab->setFrame({{0, 0}, {600, 800}});
  auto recorder = std::make_shared<Recorder>();
  tab->delegate = recorder;
  std::vector<std::string> counted;
  // Only "webKit.counted" events are kept, by their name field, so the counts below can be checked
  // after the cases run.
  VeltoEvents::setSender([&](const std::string& name, const Value& data) {
    if (name == "webKit.counted") counted.push_back(data["name"].asString());
  }, "webKit");
  webkit::WKFrameInfo main, sub, hostless;
  main.isMainFrame = hostless.isMainFrame = true;
  main.securityOrigin = {"HTTPS", "a.test", 8443};
  sub.securityOrigin = main.securityOrigin;
  // A file origin with no host is the hostless main frame; an appBadge from it sends nothing.
  hostless.securityOrigin = {"file", "", 0};
  std::string fortyIcons;
  // Forty icon URLs go in; the favicon event keeps the first 32 and uses the first one as its url.
  for (int i = 0; i < 40; ++i) fortyIcons += (i ? ",\"https://a.test/" : "\"https://a.test/") + std::to_string(i) + "\"";
  Value::Array firstIcons;
  for (int i = 0; i < 32; ++i) firstIcons.push_back("https://a.test/" + std::to_string(i));
  struct Case {
    const char* kind;
    std::string data;
    const webkit::WKFrameInfo* frame;
    std::string sent;  // the page event, or empty when nothing may be sent
  } cases[] = {
      {"status", R"({"text":"https://a.test/","y":300,"height":600})", &main, R"(status {"text":"https://a.test/","fromBottom":400.0})"},
      {"status", R"({"text":"t","y":-5,"height":600})", &main, R"(status {"text":"t","fromBottom":800.0})"},
      {"status", R"({"text":"t","y":700,"height":600})", &main, R"(status {"text":"t","fromBottom":0.0})"},
      // No height, a subframe or plain text: the pointer decides, and it isn't over the tab.
      {"status", R"({"text":"t","y":300,"height":0})", &main, R"(status {"text":"t"})"},
      {"status", R"({"text":"t","y":300,"height":600})", &sub, R"(status {"text":"t"})"},
      {"status", R"("https://b.test/")", &main, R"(status {"text":"https://b.test/"})"},
      {"status", R"({"text":"","y":300,"height":600})", &main, R"(status {"text":""})"},
      {"icons", "{\"urls\":[" + fortyIcons + "],\"changed\":true}", &main,
       "favicon " + velto::JSONText(Value(Value::Object{{"url", "https://a.test/0"}, {"urls", Value(firstIcons)}}))},
      {"icons", R"({"urls":["https://a.test/i.png"]})", &sub, ""},
      {"icons", R"({"urls":[]})", &main, ""},
      {"appBadge", R"({"count":3.7})", &main, R"(appBadge {"origin":"https://a.test:8443","count":3,"flag":false})"},
      {"appBadge", R"({"count":0,"flag":true})", &main, R"(appBadge {"origin":"https://a.test:8443","count":null,"flag":true})"},
      {"appBadge", R"({"count":5e12})", &main, R"(appBadge {"origin":"https://a.test:8443","count":1000000000,"flag":false})"},
      {"appBadge", R"({"flag":true})", &hostless, ""},
      {"appBadge", "null", &main, ""},
      {"selection", R"({"text":"hi","rect":{"x":1,"y":2,"width":3,"height":4}})", &main,
       R"(selection {"selection":{"text":"hi","rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}}})"},
      {"selection", R"({"text":"hi","rect":{"x":1,"y":2,"width":3,"height":4}})", &sub, ""},
      {"selection", "null", &main, R"(selection {"selection":null})"},
      // The tab isn't seen and the pointer didn't just drag: a dropped link opens nothing.
      {"linkDrop", R"({"url":"https://a.test/"})", &main, ""},
      {"loginField", "null", &main, ""},
      {"somethingElse", R"({"text":"t"})", &main, ""},
  };
  for (const Case& c : cases) {
    // The events are cleared before each case, so each message is checked on its own output.
    recorder->events.clear();
    tab->pageMessage(c.kind, json(c.data), "f1", *c.frame);
    std::vector<std::string> want;
    if (!c.sent.empty()) want.push_back(c.sent);
    EXPECT_EQ(recorder->events, want) << c.kind << " " << c.data;
  }
  for (const char* name : {"faviconChanged", "appBadge", "selectionShown"})
    EXPECT_EQ(std::count(counted.begin(), counted.end(), name), std::string(name) == "appBadge" ? 3 : 1) << name;
  EXPECT_EQ(std::count(counted.begin(), counted.end(), "linkDrop"), 0);
  // A selection's text is cut at 4000 characters.
  recorder->events.clear();
  // A 5000-character selection comes back as exactly 4000 characters followed by the closing
  // quote.
  tab->pageMessage("selection", Value(Value::Object{{"text", std::string(5000, 'x')},
                                                    {"rect", json(R"({"x":1,"y":2,"width":3,"height":4})")}}),
                   "f1", main);
  ASSERT_EQ(recorder->events.size(), 1u);
  EXPECT_NE(recorder->events[0].find(std::string(4000, 'x') + "\""), std::string::npos);
  EXPECT_EQ(recorder->events[0].find(std::string(4001, 'x')), std::string::npos);
  // The sender captures local variables by reference, so it must be cleared before they go out of
  // scope.
  VeltoEvents::setSender(nullptr, "webKit");
}

// Camera and microphone grants are remembered in the web view that asked, for its site; a grant
// that arrives after the view went still grants; a request without a site is never asked about.
TEST(WebKitTab, CaptureRequestsAskForTheirSiteAndAGrantIsListedInTheViewThatAsked) {
  dispatch::adoptMainThread();
  struct Asked {
    std::vector<std::string> kinds;
    std::string site;
    std::function<void(bool)> decide;
  };
  std::vector<Asked> asked;
  auto tab = std::make_shared<WebKitTab>();  // first: making the hub fills the services
  // The service is saved here and put back at the end, so later tests see the original permission
  // request.
  auto saved = WebKitTabServices::permissionRequest();
  WebKitTabServices::permissionRequest() = [&](WebKitTab&, const std::vector<std::string>& kinds, const std::string& site,
                                               std::function<void(bool)> decide) {
    asked.push_back({kinds, site, std::move(decide)});
  };
  auto view = std::make_shared<WebKitWebView>();
  tab->webView = view;
  std::vector<std::string> answers;
  // Each callback records its label with the answer, so the order of answers shows which requests
  // were refused at once and which waited to be decided.
  auto note = [&](const char* what) { return [&answers, what](bool grant) { answers.push_back(std::string(what) + (grant ? " yes" : " no")); }; };
  tab->requestPermission(*view, webkit::WKPermissionKind::cameraAndMicrophone, "https://a.test:8443", note("both"));
  // An empty site is answered no straight away and never reaches asked, which is why only three
  // requests are asked about and "no site no" is the first answer.
  tab->requestPermission(*view, webkit::WKPermissionKind::camera, "", note("no site"));
  tab->requestPermission(*view, webkit::WKPermissionKind::microphone, "https://b.test", note("mic"));
  tab->requestPermission(*view, webkit::WKPermissionKind::location, "https://c.test", note("where"));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kinds, (std::vector<std::string>{"camera", "microphone"}));
  EXPECT_EQ(asked[0].site, "https://a.test:8443");
  EXPECT_EQ(asked[2].kinds, std::vector<std::string>{"location"});
  // asked[2] is the location request; granting it adds nothing to captureOrigins, which lists only
  // camera and microphone.
  asked[0].decide(true);
  asked[2].decide(true);
  using Origins = std::map<std::string, std::set<std::string>>;
  EXPECT_EQ(view->captureOrigins, (Origins{{"camera", {"https://a.test:8443"}}, {"microphone", {"https://a.test:8443"}}}));
  // The view goes before the microphone's answer: granted all the same, remembered nowhere.
  tab->webView.reset();
  view.reset();
  // The decision still reaches the caller as "mic yes", even though no view is left to remember
  // the grant in.
  asked[1].decide(true);
  EXPECT_EQ(answers, (std::vector<std::string>{"no site no", "both yes", "where yes", "mic yes"}));
  WebKitTabServices::permissionRequest() = saved;
}

// loop() drives a virtual clock, so advance moves time forward with no real wait, and runUntilIdle
// runs whatever has become due.
class WebKitTransfersTest : public foundation::testing::VirtualTimeTest {
 protected:
  // A web view that never showed a page: what the tables keep and close.
  static std::shared_ptr<webkit::WKWebView> page() { return std::make_shared<webkit::WKWebView>(); }
};

TEST_F(WebKitTransfersTest, OffersCountUpAndCloseUnlessAdoptedWithinAMinute) {
  WebKitTransfers transfers;
  auto first = page(), second = page();
  // Offer keys count up from 1, one per offer, in call order.
  EXPECT_EQ(transfers.offer(first), "webkit:1");
  EXPECT_EQ(transfers.offer(second), "webkit:2");
  loop().advance(59s);
  loop().runUntilIdle();
  // Claiming at 59 seconds hands the view over and removes its offer, so a second claim of the
  // same key gets nothing.
  EXPECT_EQ(transfers.claimOffered("webkit:2"), second);
  EXPECT_FALSE(transfers.claimOffered("webkit:2"));
  loop().advance(2s);
  loop().runUntilIdle();
  // At 61 seconds the unclaimed first offer has passed its minute and is closed; the claimed one
  // is not.
  EXPECT_TRUE(first->isClosed());
  EXPECT_FALSE(second->isClosed());
  EXPECT_TRUE(transfers.offered.empty());
}

TEST_F(WebKitTransfersTest, ParkingNeedsAPreparedKeyAndASecondViewReplacesTheFirst) {
  WebKitTransfers transfers;
  auto first = page(), second = page();
  // Parking under a key that the ledger never prepared is refused, and nothing is kept.
  EXPECT_FALSE(transfers.park(first, "k"));
  EXPECT_TRUE(transfers.parked.empty());
  transfers.ledger.prepare("k");
  EXPECT_TRUE(transfers.park(first, "k"));
  // A second view parked under the same key closes the first one and takes its place.
  EXPECT_TRUE(transfers.park(second, "k"));
  EXPECT_TRUE(first->isClosed());
  EXPECT_EQ(transfers.parked["k"], second);
  // Claimed before the release's turn: the view stays with the tab that took it.
  transfers.release("k");
  // release only acts on the next turn of the loop, so a claim made before runUntilIdle keeps the
  // view open.
  transfers.ledger.claim("k");
  loop().runUntilIdle();
  EXPECT_FALSE(second->isClosed());
  // Parked again and released with nobody taking it: closed on the next turn.
  transfers.ledger.prepare("k");
  EXPECT_TRUE(transfers.park(second, "k"));
  transfers.release("k");
  loop().runUntilIdle();
  EXPECT_TRUE(second->isClosed());
}

TEST_F(WebKitTransfersTest, AReloadHoldKeepsParkedViewsThirtySecondsUnlessClaimedMeanwhile) {
  WebKitTransfers transfers;
  dispatch::adoptMainThread();
  auto kept = std::make_shared<WebKitTab>(), lost = std::make_shared<WebKitTab>();
  kept->transferKey = "kept";
  lost->transferKey = "lost";
  auto keptView = std::make_shared<WebKitWebView>(), lostView = std::make_shared<WebKitWebView>();
  kept->webView = keptView;
  lost->webView = lostView;
  transfers.registerOwner(keptView, kept);
  transfers.registerOwner(lostView, lost);
  // The reload notification prepares the transfer key of every registered tab, so both views can
  // be parked without a prepare call.
  foundation::NotificationCenter::defaultCenter().post("RCTBridgeWillReloadNotification");
  EXPECT_TRUE(transfers.ledger.isPrepared("kept"));
  EXPECT_TRUE(transfers.park(keptView, "kept"));
  EXPECT_TRUE(transfers.park(lostView, "lost"));
  loop().advance(10s);
  loop().runUntilIdle();
  transfers.ledger.claim("kept");
  auto claimed = transfers.parked["kept"];
  // Claiming at 10 seconds and taking the view out of parked keeps it alive; at 31 seconds only
  // the unclaimed "lost" view has passed the 30-second hold and been closed.
  transfers.parked.erase("kept");
  loop().advance(21s);
  loop().runUntilIdle();
  EXPECT_TRUE(lostView->isClosed());
  EXPECT_FALSE(claimed->isClosed());
  EXPECT_TRUE(transfers.parked.empty());
}

// The notifications and permissions walk the live tabs in this order: a tab that took a page
// over owns two views for a moment and is still listed once, where it was first registered.
TEST_F(WebKitTransfersTest, LiveTabsComeInRegistrationOrderOnceEachWhileTheirViewsLive) {
  WebKitTransfers transfers;
  auto later = std::make_shared<WebKitTab>(), earlier = std::make_shared<WebKitTab>();
  auto first = page(), second = page(), third = page();
  transfers.registerOwner(first, earlier);
  transfers.registerOwner(second, later);
  // earlier now owns two views but is still listed once, in first place, because its first view
  // was registered before later's.
  transfers.registerOwner(third, earlier);
  EXPECT_EQ(transfers.liveTabs(), (std::vector<std::shared_ptr<WebKitTab>>{earlier, later}));
  first.reset();
  // Once first is released and third is unregistered, earlier has no live view left and drops out
  // of the list.
  transfers.unregister(*third);
  EXPECT_EQ(transfers.liveTabs(), std::vector<std::shared_ptr<WebKitTab>>{later});
}

}  // namespace
