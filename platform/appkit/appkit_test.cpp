#include <gtest/gtest.h>

#include "platform/appkit/application.h"
#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace appkit {
namespace {

using foundation::RunLoop;
using runtime::Class;
using runtime::Object;

using AppKitTest = AppKitFixture;

// A delegate that records the callbacks it answers.
struct Recorder {
  // Every delegate callback appends a tag here in call order, so tests can compare whole
  // sequences.
  std::vector<std::string> calls;
  // The answer applicationShouldTerminate returns; tests change it between terminate calls.
  NSApplicationTerminateReply terminateReply = NSApplicationTerminateReply::now;
  // The runtime object handed to setDelegate; it carries a pointer back to this Recorder.
  std::shared_ptr<Object> delegate;

  explicit Recorder(const char* className) {
    // Runtime classes are registered by name and outlive a test, so a later Recorder with the same
    // name reuses the class. That is why the methods capture nothing and instead find their
    // Recorder through the receiving object.
    Class* existing = Class::named(className);
    Class& cls = existing ? *existing : Class::define(className, &Object::rootClass());
    if (!existing) {
      // Builds a method that logs a fixed tag for a notification callback.
      auto note = [](const char* tag) {
        return [tag](Object& self, const NSNotification&) { of(self).calls.push_back(tag); };
      };
      cls.method(sel::applicationWillFinishLaunching, note("willFinish"));
      cls.method(sel::applicationDidFinishLaunching, note("didFinish"));
      cls.method(sel::applicationWillTerminate, note("willTerminate"));
      cls.method(sel::applicationDidBecomeActive, note("active"));
      // Logs one entry per link, so opening two links adds two entries.
      cls.method(sel::applicationOpenURLs, [](Object& self, const std::vector<std::string>& urls) {
        for (const auto& u : urls) of(self).calls.push_back("open " + u);
      });
      cls.method(sel::applicationShouldTerminate, [](Object& self) {
        of(self).calls.push_back("shouldTerminate");
        return of(self).terminateReply;
      });
      // The visible flag is logged so a test can tell a reopen with no visible window from one
      // with a visible window.
      cls.method(sel::applicationShouldHandleReopen, [](Object& self, bool visible) {
        of(self).calls.push_back(visible ? "reopen visible" : "reopen none");
        return true;
      });
      // Each request builds a fresh menu titled Dock, so tests check its title rather than its
      // identity.
      cls.method(sel::applicationDockMenu, [](Object&) { return NSMenu::make("Dock"); });
      // A custom action used by menu key equivalents and pop-up items; its log entry shows that
      // the delegate was the target.
      cls.method(Selector<void(const runtime::Id&)>("doThing:"), [](Object& self, const runtime::Id&) {
        of(self).calls.push_back("doThing");
      });
    }
    delegate = std::make_shared<Object>(cls);
    // The association stores this Recorder's address, so the Recorder must stay where it was built
    // while its delegate is in use. A copy would leave the delegate pointing at the original.
    delegate->setAssociated(&kKey, this);
  }
  // Finds the Recorder that built the delegate object receiving a callback.
  static Recorder& of(Object& self) { return *self.associatedOr<Recorder*>(&kKey, nullptr); }
  template <typename Sig>
  using Selector = runtime::Selector<Sig>;
  // Only this member's address is used, as the association key.
  static inline const char kKey = 0;
};

// Links opened before launching are held and delivered between the will-finish and did-finish
// callbacks. Finishing a second time neither repeats the callbacks nor posts the notification
// again.
TEST_F(AppKitTest, LaunchingTellsTheDelegateAndDeliversEarlyLinksInBetween) {
  Recorder r("AppKitTestDelegate");
  app().setDelegate(r.delegate);
  std::vector<std::string> posted;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      NSApplicationDidFinishLaunchingNotification, nullptr,
      [&](const foundation::Notification& n) { posted.push_back(n.name); });
  app().openURLs({"https://early.test/"});
  app().finishLaunching();
  app().finishLaunching();  // once only
  EXPECT_EQ(r.calls, (std::vector<std::string>{"willFinish", "open https://early.test/", "didFinish", "active"}));
  EXPECT_EQ(posted.size(), 1u);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);

  // After launching, links arrive through the run loop.
  r.calls.clear();
  // Once launched, openURLs only queues delivery, so nothing is logged until the run loop runs.
  app().openURLs({"https://later.test/"});
  EXPECT_TRUE(r.calls.empty());
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(r.calls, (std::vector<std::string>{"open https://later.test/"}));
}

// Three shouldTerminate entries are expected, one each from the terminate under the cancel reply,
// the first terminate under the later reply, and the retry after the refusal. The repeated
// terminate while a quit is waiting adds none, and willTerminate follows only the accepted reply.
TEST_F(AppKitTest, TerminateFollowsTheDelegatesAnswer) {
  Recorder r("AppKitTestDelegate");
  app().setDelegate(r.delegate);
  app().finishLaunching();
  r.calls.clear();

  r.terminateReply = NSApplicationTerminateReply::cancel;
  app().terminate(nullptr);
  EXPECT_FALSE(app().isTerminated());

  r.terminateReply = NSApplicationTerminateReply::later;
  app().terminate(nullptr);
  EXPECT_TRUE(app().isTerminating());
  app().terminate(nullptr);  // a quit already waiting isn't asked again
  // Refusing the pending quit leaves the application running, so the next terminate asks the
  // delegate again.
  app().replyToApplicationShouldTerminate(false);
  EXPECT_FALSE(app().isTerminated());

  app().terminate(nullptr);
  app().replyToApplicationShouldTerminate(true);
  app().replyToApplicationShouldTerminate(true);  // a late second reply changes nothing
  EXPECT_TRUE(app().isTerminated());
  EXPECT_EQ(r.calls, (std::vector<std::string>{"shouldTerminate", "shouldTerminate", "shouldTerminate",
                                               "willTerminate"}));
}

// The first reopen finds no visible window, so the delegate is told none and the miniaturized
// window is restored. That makes the window visible for the second reopen.
TEST_F(AppKitTest, ReopenAndDockMenuAskTheDelegate) {
  Recorder r("AppKitTestDelegate");
  app().setDelegate(r.delegate);
  auto w = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled | NSWindowStyleMask::miniaturizable);
  w->makeKeyAndOrderFront(nullptr);
  w->miniaturize(nullptr);
  EXPECT_TRUE(app().reopen());
  EXPECT_FALSE(w->isMiniaturized());  // no visible window: the miniaturised one comes back
  EXPECT_TRUE(app().reopen());
  std::vector<std::string> reopens;
  for (const auto& c : r.calls) {
    if (c.rfind("reopen", 0) == 0) reopens.push_back(c);
  }
  EXPECT_EQ(reopens, (std::vector<std::string>{"reopen none", "reopen visible"}));
  // The dock menu is whatever the delegate's applicationDockMenu returns.
  ASSERT_TRUE(app().dockMenu());
  EXPECT_EQ(app().dockMenu()->title, "Dock");
}

// Three windows are ordered front in turn. The borderless one goes frontmost but cannot become
// key, so b stays key and main, and the order from front to back is panel, b, a.
TEST_F(AppKitTest, KeyAndMainFollowOrderingAndClosing) {
  auto a = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled);
  auto b = NSWindow::make(NSRect::make(50, 50, 300, 200), NSWindowStyleMask::titled);
  auto panel = NSWindow::make(NSRect::make(0, 0, 100, 100), NSWindowStyleMask::borderless);
  std::vector<std::string> events;
  // An empty name observes every notification; the filter keeps only those whose object is a or b.
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      "", nullptr, [&](const foundation::Notification& n) {
        if (n.object == a.get()) events.push_back(std::string("a ") + n.name);
        if (n.object == b.get()) events.push_back(std::string("b ") + n.name);
      });
  a->makeKeyAndOrderFront(nullptr);
  b->makeKeyAndOrderFront(nullptr);
  panel->makeKeyAndOrderFront(nullptr);  // borderless: can't become key
  EXPECT_EQ(app().keyWindow(), b);
  EXPECT_TRUE(b->isMainWindow());
  EXPECT_EQ(app().orderedWindows(), (std::vector<WindowRef>{panel, b, a}));

  // A floating level puts a ahead of the normal-level windows, whatever order they were brought
  // front in.
  a->setLevel(NSWindowLevel::floating);
  EXPECT_EQ(app().orderedWindows().front(), a);

  events.clear();
  // Closing the key window passes key status to a and drops b from the window list, leaving panel
  // and a. The will-close notification for b comes before a becomes key.
  b->close();
  EXPECT_TRUE(b->isClosed());
  EXPECT_EQ(app().keyWindow(), a);
  EXPECT_EQ(app().windows().size(), 2u);
  EXPECT_EQ(events.front(), "b NSWindowWillCloseNotification");
  EXPECT_NE(std::find(events.begin(), events.end(), "a NSWindowDidBecomeKeyNotification"), events.end());
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

// Methods are looked up when called, so replacing makeKeyWindow on the subclass after its window
// exists still takes effect. A plain window keeps the NSWindow behaviour.
TEST_F(AppKitTest, ReplacedWindowMethodsReachEveryWindow) {
  Class& cls = Class::define("AppKitTestWindow", &NSWindow::runtimeClass());
  auto w = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled, cls);
  auto plain = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled);
  // A guard that keeps this class's windows from becoming key.
  cls.method(sel::makeKeyWindow, [](Object&) {});
  // The window is still ordered front and visible; only becoming key is suppressed.
  w->makeKeyAndOrderFront(nullptr);
  EXPECT_FALSE(w->isKeyWindow());
  EXPECT_TRUE(w->isVisible());
  plain->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(plain->isKeyWindow());
}

// windowShouldClose can veto performClose. The will-close callback runs only for the close that
// actually happens, so it counts once.
TEST_F(AppKitTest, WindowDelegateDecidesAboutClosing) {
  Class& cls = Class::define("AppKitTestWindowDelegate", &Object::rootClass());
  bool allow = false;
  int willClose = 0;
  cls.method(sel::windowShouldClose, [&](Object&, const WindowRef&) { return allow; });
  cls.method(sel::windowWillClose, [&](Object&, const NSNotification&) { ++willClose; });
  auto delegate = std::make_shared<Object>(cls);
  auto w = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled | NSWindowStyleMask::closable);
  w->setDelegate(delegate);
  w->makeKeyAndOrderFront(nullptr);
  w->performClose(nullptr);
  EXPECT_FALSE(w->isClosed());
  allow = true;
  w->performClose(nullptr);
  EXPECT_TRUE(w->isClosed());
  EXPECT_EQ(willClose, 1);
}

// Command-t matches the File menu's key equivalent, and its doThing: action reaches the delegate.
// Command-u matches an item whose action nobody answers, so that key falls through to the first
// responder, as plain x does.
TEST_F(AppKitTest, KeysGoToMenusFirstThenTheFirstResponder) {
  Class& viewClass = Class::define("AppKitTestTextView", &NSView::runtimeClass());
  std::vector<std::string> typed;
  viewClass.method(sel::acceptsFirstResponder, [](Object&) { return true; });
  viewClass.method(sel::keyDown, [&](Object&, const EventRef& e) { typed.push_back(e->characters()); });
  Recorder r("AppKitTestDelegate");
  app().setDelegate(r.delegate);

  auto menu = NSMenu::make("Main");
  auto fileItem = NSMenuItem::make("File");
  auto file = NSMenu::make("File");
  fileItem->setSubmenu(file);
  menu->addItem(fileItem);
  auto thing = file->addItem("Do Thing", "doThing:", "t");
  auto unanswered = file->addItem("Nobody", "nobodyAnswers:", "u");
  app().setMainMenu(menu);

  auto w = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled);
  auto text = std::make_shared<NSView>(viewClass);
  text->setFrame(NSRect::make(0, 0, 100, 50));
  w->contentView()->addSubview(text);
  w->makeKeyAndOrderFront(nullptr);
  // The text view accepts first responder status, so it receives the key presses no menu takes.
  ASSERT_TRUE(w->makeFirstResponder(text));

  testing::pressKey("t", NSEventModifierFlags::command);
  testing::pressKey("u", NSEventModifierFlags::command);  // no target: the key reaches the view
  testing::pressKey("x");
  // Key presses are delivered through the run loop, so nothing can be checked before it runs idle.
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(r.calls.back(), "doThing");
  EXPECT_EQ(typed, (std::vector<std::string>{"u", "x"}));
  // Validation disabled the item whose action has no target.
  EXPECT_FALSE(unanswered->enabled);

  EXPECT_TRUE(testing::chooseMenuItem(testing::mainMenuItem({"File", "Do Thing"})));
  EXPECT_FALSE(testing::chooseMenuItem(unanswered));
  thing->enabled = false;
  // Disabling by hand does not stick: the item is enabled again when chosen because the delegate
  // answers doThing:.
  EXPECT_TRUE(testing::chooseMenuItem(thing));  // auto-enabled again: the delegate answers
}

// The button refuses first mouse, so a click on a window that is not key only makes the window
// key. The button spans x 10 to 60 and y 10 to 30, so (20, 15) hits it and (200, 150) lands on the
// content view.
TEST_F(AppKitTest, ClicksHitTheDeepestViewAndMonitorsSeeThemFirst) {
  Class& viewClass = Class::define("AppKitTestButton", &NSView::runtimeClass());
  int downs = 0;
  viewClass.method(sel::mouseDown, [&](Object&, const EventRef&) { ++downs; });
  viewClass.method(sel::acceptsFirstMouse, [](Object&, const EventRef&) { return false; });
  auto w = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled);
  auto other = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled);
  auto button = std::make_shared<NSView>(viewClass);
  button->setFrame(NSRect::make(10, 10, 50, 20));
  w->contentView()->addSubview(button);
  w->orderFront(nullptr);
  other->makeKeyAndOrderFront(nullptr);

  testing::click(w, {20, 15});  // first click only brings the window forward
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(w->isKeyWindow());
  EXPECT_EQ(downs, 0);
  testing::click(w, {20, 15});
  testing::click(w, {200, 150});  // outside the button
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(downs, 1);

  int seen = 0;
  // A local monitor that returns null swallows the event, which is counted but never reaches the
  // button.
  uint64_t monitor = app().addLocalMonitorForEventsMatchingMask(eventMask(NSEventType::leftMouseDown),
                                                                [&](const EventRef&) -> EventRef {
                                                                  ++seen;
                                                                  return nullptr;
                                                                });
  testing::click(w, {20, 15});
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(downs, 1);  // swallowed
  app().removeMonitor(monitor);
  // Each simulated click releases its button, so no button stays pressed afterwards.
  EXPECT_EQ(NSEvent::pressedMouseButtons(), 0u);
}

// Points convert by adding origins. Point (1, 1) in inner, plus inner's origin (5, 5) and outer's
// origin (10, 20), gives (16, 26) in the content view. The window's origin (100, 100) then makes
// that (116, 126) on screen.
TEST_F(AppKitTest, ViewTreeAndLayers) {
  auto w = NSWindow::make(NSRect::make(100, 100, 400, 300), NSWindowStyleMask::borderless);
  auto outer = NSView::make(NSRect::make(10, 20, 200, 100));
  auto inner = NSView::make(NSRect::make(5, 5, 50, 50));
  outer->addSubview(inner);
  w->contentView()->addSubview(outer);
  EXPECT_EQ(inner->window(), w);
  EXPECT_EQ(inner->convertPointToView({1, 1}, nullptr), (NSPoint{16, 26}));
  EXPECT_EQ(w->convertPointToScreen({16, 26}), (NSPoint{116, 126}));
  // Adding a view to itself or to its own descendant is refused, so outer stays under the content
  // view.
  outer->addSubview(outer);  // a view can't hold itself
  inner->addSubview(outer);  // nor an ancestor
  EXPECT_EQ(outer->superview(), w->contentView());

  // Hiding outer hides its whole subtree. (30, 40) lies inside outer's frame, yet hit testing
  // skips the hidden view and answers the content view.
  outer->setHidden(true);
  EXPECT_TRUE(inner->isHiddenOrHasHiddenAncestor());
  EXPECT_EQ(w->contentView()->hitTest({30, 40}), w->contentView());
  // A layer made after hiding starts out hidden too.
  outer->setWantsLayer(true);
  outer->layer()->cornerRadius = 8;
  EXPECT_TRUE(outer->layer()->hidden);
  // Removing outer detaches its whole subtree from the window.
  outer->removeFromSuperview();
  EXPECT_EQ(inner->window(), nullptr);
}

// Screen A spans x 0 to 1000 and B spans x 1000 to 1800, so a window at x 1100 is on B. Full
// screen takes B's frame, and toggling back restores the frame saved before.
TEST_F(AppKitTest, ScreensAndFullScreen) {
  NSScreen::setScreens({{NSRect::make(0, 0, 1000, 800), NSRect::make(0, 0, 1000, 775), 2, "A"},
                        {NSRect::make(1000, 0, 800, 600), NSRect::make(1000, 0, 800, 600), 1, "B"}});
  auto w = NSWindow::make(NSRect::make(1100, 100, 300, 200), NSWindowStyleMask::titled);
  ASSERT_TRUE(w->screen());
  EXPECT_EQ(w->screen()->localizedName(), "B");
  EXPECT_EQ(w->screen()->backingScaleFactor(), 1);
  NSRect before = w->frame();
  w->toggleFullScreen(nullptr);
  EXPECT_TRUE(w->isInFullScreen());
  EXPECT_EQ(w->frame(), NSRect::make(1000, 0, 800, 600));
  w->toggleFullScreen(nullptr);
  EXPECT_EQ(w->frame(), before);
}

// With no queued answer a modal run is cancelled; answerNextModal queues one answer, whose path
// becomes the panel's URL.
TEST_F(AppKitTest, PanelsAndAlertsAreAnsweredByTheTest) {
  auto save = NSSavePanel::savePanel();
  EXPECT_EQ(save->runModal(), NSModalResponseCancel);  // nobody answered

  testing::answerNextModal({NSModalResponseOK, {"/tmp/a.csv"}});
  EXPECT_EQ(save->runModal(), NSModalResponseOK);
  EXPECT_EQ(save->URL, "/tmp/a.csv");

  auto open = NSOpenPanel::openPanel();
  std::vector<long> results;
  // A panel begun with a completion handler waits among the pending modals until answered, and
  // only the first answer reaches the handler.
  open->beginWithCompletionHandler([&](long r) { results.push_back(r); });
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(results.empty());
  ASSERT_EQ(testing::pendingModals().size(), 1u);
  open->answer(NSModalResponseOK);
  open->answer(NSModalResponseCancel);  // settles once
  EXPECT_EQ(results, (std::vector<long>{NSModalResponseOK}));

  NSAlert alert_;
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle("Quit");
  alert->addButtonWithTitle("Cancel");
  alert->showsSuppressionButton = true;
  // The third field of the answer sets the alert's suppressed flag.
  testing::answerNextModal({NSAlertSecondButtonReturn, {}, true});
  EXPECT_EQ(alert->runModal(), NSAlertSecondButtonReturn);
  EXPECT_TRUE(alert->suppressed);
}

// clearContents bumps the change count and returns the new value. Writing a string afterwards
// leaves the count alone, and a type never written reads as empty.
TEST_F(AppKitTest, PasteboardAndWorkspace) {
  auto& board = NSPasteboard::generalPasteboard();
  long before = board.changeCount();
  EXPECT_EQ(board.clearContents(), before + 1);
  board.setString("hello", NSPasteboardTypeString);
  EXPECT_EQ(board.changeCount(), before + 1);  // writing doesn't change the owner
  EXPECT_EQ(board.stringForType(NSPasteboardTypeString), "hello");
  EXPECT_FALSE(board.stringForType(NSPasteboardTypeURL));

  auto& ws = NSWorkspace::shared();
  // Opening a scheme with no default application fails, and once one is set the lookup ignores the
  // scheme's case. Files open only by absolute path and are logged as file URLs, while failed
  // opens are not logged.
  EXPECT_TRUE(ws.openURL("https://example.com/"));
  EXPECT_FALSE(ws.openURL("zoom-meeting://x"));
  ws.setDefaultApplication("zoom-meeting", "/Applications/Meet.app");
  EXPECT_EQ(ws.URLForApplicationToOpenURL("ZOOM-MEETING://x"), "/Applications/Meet.app");
  EXPECT_TRUE(ws.openFile("/tmp/report.pdf"));
  EXPECT_FALSE(ws.openFile("relative.pdf"));
  EXPECT_EQ(ws.openedURLs(), (std::vector<std::string>{"https://example.com/", "file:///tmp/report.pdf"}));
}

// The app's appearance overrides the system's, and observers hear only changes to the effective
// value.
TEST_F(AppKitTest, TheEffectiveAppearanceIsTheAppsOwnOverTheSystemsAndOnlyItsChangesAreTold) {
  auto& application = app();
  int told = 0;
  auto observation = application.observe("effectiveAppearance", [&] { ++told; });
  EXPECT_EQ(application.effectiveAppearance(), NSAppearanceNameAqua);
  application.setSystemAppearance(NSAppearanceNameDarkAqua);
  EXPECT_EQ(application.effectiveAppearance(), NSAppearanceNameDarkAqua);
  EXPECT_EQ(told, 1);
  // The app's own appearance hides the system's changes until it is cleared.
  application.setAppearance(NSAppearanceNameAqua);
  // Trace: system DarkAqua took the effective value from Aqua (told 1) and app Aqua took it back
  // (told 2). Here system Aqua and then DarkAqua change nothing visible. Clearing exposes DarkAqua
  // (told 3), and app DarkAqua equals it, so told stays 3.
  application.setSystemAppearance(NSAppearanceNameAqua);
  application.setSystemAppearance(NSAppearanceNameDarkAqua);
  EXPECT_EQ(told, 2);
  application.setAppearance("");
  EXPECT_EQ(application.effectiveAppearance(), NSAppearanceNameDarkAqua);
  EXPECT_EQ(told, 3);
  application.setAppearance(NSAppearanceNameDarkAqua);  // the same as the system's: no change
  EXPECT_EQ(told, 3);
}

// A queued pick is used up by one pop-up, whose item's action reaches the delegate; the next
// pop-up has no pick and reports dismissal.
TEST_F(AppKitTest, PopUpMenusPickWhatTheTestSays) {
  Recorder r("AppKitTestDelegate");
  app().setDelegate(r.delegate);
  auto menu = NSMenu::make("Context");
  auto item = menu->addItem("Do Thing", "doThing:", "");
  testing::pickNextPopUpItem(item);
  EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, {0, 0}, nullptr));
  EXPECT_EQ(r.calls.back(), "doThing");
  EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, {0, 0}, nullptr));  // dismissed
}

// Posting at the start puts a ahead of b. nextEventMatchingMask takes the matching key-up out of
// the queue wherever it waits and makes it the current event, and with no match it returns null.
// The remaining events reach the monitor in queue order once the run loop runs.
TEST_F(AppKitTest, QueuedEventsArriveInOrderUnlessTakenOutFirst) {
  auto key = [](const std::string& chars, NSEventType type = NSEventType::keyDown) {
    return NSEvent::keyEvent(type, {0, 0}, 0, 1, 0, {chars, chars, 0, false});
  };
  std::vector<std::string> seen;
  uint64_t monitor = NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      eventMask(NSEventType::keyDown) | eventMask(NSEventType::keyUp), [&](const EventRef& e) -> EventRef {
        seen.push_back(e->characters());
        return nullptr;
      });
  auto& app = NSApplication::shared();
  app.postEvent(key("b"));
  app.postEvent(key("a"), true);  // ahead of what waits
  app.postEvent(key("c", NSEventType::keyUp));
  EventRef taken = app.nextEventMatchingMask(eventMask(NSEventType::keyUp));
  EXPECT_EQ(taken->characters(), "c");
  EXPECT_EQ(app.currentEvent(), taken) << "what is taken from the queue is the event being handled";
  EXPECT_EQ(app.nextEventMatchingMask(eventMask(NSEventType::flagsChanged)), nullptr);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  app.removeMonitor(monitor);
}

// A held shift is undone by the US layout (} to ], ? to /, T to t), and an applied shift is added
// (] to }, a to A). Command alone leaves characters as typed, tab has no shifted form, and option
// both held and applied leaves q unchanged. Mouse events have no characters.
TEST_F(AppKitTest, AKeysCharactersWithOtherModifiersFollowTheUSLayout) {
  namespace f = NSEventModifierFlags;
  struct Case {
    std::string chars;
    uint64_t held, applied;
    std::string out;
  } cases[] = {
      {"}", f::shift | f::command, 0, "]"},     {"?", f::shift, 0, "/"},          {"T", f::shift, 0, "t"},
      {"]", f::command, f::shift, "}"},         {"a", 0, f::shift, "A"},          {"}", f::command, 0, "}"},
      {"\t", f::shift, 0, "\t"},              {"q", f::option, f::option, "q"},
  };
  for (const auto& c : cases) {
    auto event = NSEvent::keyEvent(NSEventType::keyDown, {0, 0}, c.held, 1, 0, {c.chars, c.chars, 0, false});
    EXPECT_EQ(event->charactersByApplyingModifiers(c.applied), c.out) << c.chars << " " << c.held;
  }
  EXPECT_EQ(NSEvent::mouseEvent(NSEventType::leftMouseDown, {0, 0}, f::shift, 1, 0, 1)->charactersByApplyingModifiers(0), "");
}

// The session dictionary carries the lock key only while the screen is locked and is empty
// otherwise.
TEST_F(AppKitTest, TheSessionTellsAScreenLockOnlyWhileLocked) {
  testing::setScreenLocked(true);
  EXPECT_EQ(CGSessionCopyCurrentDictionary(), velto::Value::object({{"CGSSessionScreenIsLocked", true}}));
  testing::setScreenLocked(false);
  EXPECT_EQ(CGSessionCopyCurrentDictionary(), velto::Value::object());
}

}  // namespace
}  // namespace appkit
