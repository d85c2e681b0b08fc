/*
 * Tests of the window, each on a fresh fixture: the frame view that holds the title bar and its
 * buttons, method replacement on that frame view, live resizing bounded by the delegate and the
 * minimum size, queued sheets, the backing scale as the window moves between screens, observing
 * the first responder, and text input reaching the field editor. Windows are driven through
 * appkit::testing's click, key, compose and resize helpers, whose events are delivered only once
 * runUntilIdle drains the main queue. Posted notifications are collected with Notes and compared
 * in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/runtime/replace_method.h"

namespace appkit {
namespace {

using foundation::NotificationCenter;
using runtime::Class;
using runtime::Object;

using WindowTest = AppKitFixture;

// Counts the notifications of some names posted for one window.
struct Notes {
  // The names in posting order, so tests can check both the count and the sequence.
  std::vector<std::string> names;
  // Kept so the destructor can remove exactly the observers this object added.
  std::vector<NotificationCenter::ObserverToken> tokens;
  // Each observer is registered for window w only and captures this, so a Notes must stay where it
  // was built for as long as it lives.
  Notes(const NSWindow* w, std::initializer_list<const char*> which) {
    for (const char* name : which) {
      tokens.push_back(NotificationCenter::defaultCenter().addObserver(
          name, w, [this](const NSNotification& n) { names.push_back(n.name); }));
    }
  }
  // Removing the observers here stops the centre from calling into a destroyed Notes once the
  // test's scope ends.
  ~Notes() {
    for (auto t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
  }
};

TEST_F(WindowTest, TheFrameViewHoldsTheTitleBarButtonsAndTheContent) {
  auto w = NSWindow::make(NSRect::make(100, 100, 400, 300),
                          NSWindowStyleMask::titled | NSWindowStyleMask::closable | NSWindowStyleMask::resizable);
  ViewRef frameView = w->frameView();
  ASSERT_TRUE(frameView);
  EXPECT_EQ(frameView->className(), "NSThemeFrame");
  EXPECT_EQ(w->contentView()->superview(), frameView);
  // The 328 height is the 300-point content plus the 28-point title bar that the container below
  // occupies.
  EXPECT_EQ(frameView->frame(), NSRect::make(0, 0, 400, 328));
  // The layout rectangle covers only the content, excluding the title bar.
  EXPECT_EQ(w->contentLayoutRect(), NSRect::make(0, 0, 400, 300));

  ButtonRef close = w->standardWindowButton(NSWindowButton::close);
  ButtonRef mini = w->standardWindowButton(NSWindowButton::miniaturize);
  ButtonRef zoom = w->standardWindowButton(NSWindowButton::zoom);
  ASSERT_TRUE(close && mini && zoom);
  EXPECT_TRUE(close->isEnabled);
  // The mask has no miniaturizable flag, so the button exists but is disabled.
  EXPECT_FALSE(mini->isEnabled);  // not miniaturizable
  EXPECT_TRUE(zoom->isEnabled);
  // The buttons' holder's holder is the title-bar container at the top of the frame view.
  ViewRef container = close->superview()->superview();
  EXPECT_EQ(container->className(), "NSTitlebarContainerView");
  EXPECT_EQ(container->frame(), NSRect::make(0, 300, 400, 28));
  // The close button sits 7 points in and 6 points above the container's bottom edge at y 300.
  EXPECT_EQ(close->convertPointToView({0, 0}, nullptr), (NSPoint{7, 306}));
  // 40 is two steps of 20, the spacing the next test shows between the close and miniaturize
  // buttons.
  EXPECT_EQ(zoom->frame().minX() - close->frame().minX(), 40);

  // Full-size content reaches under the title bar; the layout rectangle still leaves it out.
  w->setStyleMask(w->styleMask() | NSWindowStyleMask::fullSizeContentView);
  // The unchanged frame is set again so that the checks below read a layout made under the new
  // mask.
  w->setFrame(w->frame());
  EXPECT_EQ(w->contentView()->frame(), NSRect::make(0, 0, 400, 328));
  EXPECT_EQ(w->contentLayoutRect(), NSRect::make(0, 0, 400, 300));

  // A click on the close button closes the window through performClose:.
  w->makeKeyAndOrderFront(nullptr);
  // Made after ordering front, so only the close notification is counted.
  Notes notes(w.get(), {NSWindowWillCloseNotification});
  // A point 5,5 inside the close button, converted to window coordinates for the click.
  testing::click(w, close->convertPointToView({5, 5}, nullptr));
  // The click is queued as an event, so the close happens only once the queue runs.
  runUntilIdle();
  EXPECT_TRUE(w->isClosed());
  EXPECT_EQ(notes.names, (std::vector<std::string>{NSWindowWillCloseNotification}));

  // A borderless window has no buttons, and its layout rectangle is the whole window.
  auto bare = NSWindow::make(NSRect::make(0, 0, 100, 100), NSWindowStyleMask::borderless);
  EXPECT_EQ(bare->standardWindowButton(NSWindowButton::close), nullptr);
  EXPECT_EQ(bare->contentLayoutRect(), NSRect::make(0, 0, 100, 100));
}

TEST_F(WindowTest, ReplacedFrameViewMethodsMoveTheButtons) {
  auto w = NSWindow::make(NSRect::make(0, 0, 400, 300), NSWindowStyleMask::titled | NSWindowStyleMask::closable);
  Class& frameClass = w->frameView()->objectClass();
  constexpr runtime::Selector<NSPoint()> closeOrigin{"_closeButtonOrigin"};
  // The replacement wraps the previous implementation, so the moved origin is derived from the
  // real one.
  auto restore = runtime::replaceMethod(frameClass, closeOrigin, [](runtime::Implementation<NSPoint()> previous) {
    return [previous](Object& self) {
      NSPoint p = previous(self);
      // The origin is shifted 10 right and 4 down, so close moves from 7,306 to 17,302.
      return NSPoint{p.x + 10, p.y - 4};
    };
  });
  ASSERT_TRUE(restore);
  // A new frame lays the buttons out again through the replaced method.
  w->setFrame(NSRect::make(0, 0, 500, 328));
  auto close = w->standardWindowButton(NSWindowButton::close);
  EXPECT_EQ(close->convertPointToView({0, 0}, nullptr), (NSPoint{17, 302}));
  // The miniaturize button moves by the same 10 and 4, from 27 to 37, so the other buttons are
  // placed from the close button's origin.
  EXPECT_EQ(w->standardWindowButton(NSWindowButton::miniaturize)->convertPointToView({0, 0}, nullptr),
            (NSPoint{37, 302}));
  // The frame class is shared by every window in the process, so the original method must be put
  // back before later tests run.
  restore->restore();
}

TEST_F(WindowTest, AUserResizeIsLiveHeldByTheDelegateAndTheMinimumSize) {
  auto w = NSWindow::make(NSRect::make(100, 100, 400, 300), NSWindowStyleMask::titled | NSWindowStyleMask::resizable);
  w->setContentMinSize({300, 200});
  // The minimum frame size is the content minimum plus the 28-point title bar.
  EXPECT_EQ(w->minSize, (NSSize{300, 228}));
  EXPECT_EQ(w->contentMinSize(), (NSSize{300, 200}));

  Class& cls = Class::define("WindowTestResizeDelegate", &Object::rootClass());
  std::vector<NSSize> asked;
  bool liveWhenAsked = false;
  cls.method(sel::windowWillResizeToSize, [&](Object&, const WindowRef& window, NSSize size) {
    asked.push_back(size);
    liveWhenAsked = window->inLiveResize();
    // Rounds to whole hundreds: 515 becomes 500 and 630 becomes 600.
    return NSSize{std::round(size.width / 100) * 100, size.height};  // whole hundreds wide
  });
  auto delegate = std::make_shared<Object>(cls);
  w->setDelegate(delegate);
  Notes notes(w.get(), {NSWindowWillStartLiveResizeNotification, NSWindowDidResizeNotification,
                        NSWindowDidEndLiveResizeNotification});

  double top = w->frame().maxY();
  // Two steps from the 400x328 frame to 630x100. The first step asks for the midpoint, (400+630)/2
  // = 515 and (328+100)/2 = 214.
  testing::resizeWindow(w, {630, 100}, 2);
  EXPECT_FALSE(w->inLiveResize());
  EXPECT_TRUE(liveWhenAsked);
  EXPECT_EQ(asked, (std::vector<NSSize>{{515, 214}, {630, 100}}));
  // 600 wide from the delegate, the minimum height, the top edge where it was.
  EXPECT_EQ(w->frame(), NSRect::make(100, top - 228, 600, 228));
  // 228 minus the 28-point title bar leaves 200 for the content.
  EXPECT_EQ(w->contentView()->frame().size, (NSSize{600, 200}));
  // Only the ends are checked, because the number of did-resize notifications in between depends
  // on the steps.
  EXPECT_EQ(notes.names.front(), NSWindowWillStartLiveResizeNotification);
  EXPECT_EQ(notes.names.back(), NSWindowDidEndLiveResizeNotification);
  // A programmatic frame is not held by the minimum.
  w->setFrame(NSRect::make(0, 0, 50, 50));
  EXPECT_EQ(w->frame().size, (NSSize{50, 50}));
}

TEST_F(WindowTest, SheetsAttachOneAtATime) {
  auto w = NSWindow::make(NSRect::make(100, 100, 400, 300), NSWindowStyleMask::titled);
  auto first = NSWindow::make(NSRect::make(0, 0, 200, 100), NSWindowStyleMask::titled);
  auto second = NSWindow::make(NSRect::make(0, 0, 200, 100), NSWindowStyleMask::titled);
  w->makeKeyAndOrderFront(nullptr);
  std::vector<long> codes;
  Notes notes(w.get(), {NSWindowWillBeginSheetNotification, NSWindowDidEndSheetNotification});
  w->beginSheet(first, [&](long code) { codes.push_back(code); });
  // The window already has a sheet, so the second waits hidden until the first ends.
  w->beginSheet(second, [&](long code) { codes.push_back(code); });
  EXPECT_EQ(w->attachedSheet(), first);
  EXPECT_EQ(first->sheetParent(), w);
  EXPECT_TRUE(second->isSheet());
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(second->isVisible());
  // An attached sheet becomes key in place of its parent.
  EXPECT_TRUE(first->isKeyWindow());
  // Under the title bar, centred.
  EXPECT_EQ(first->frame().origin, (NSPoint{200, 100 + 300 - 128}));

  w->endSheet(first, 7);
  EXPECT_EQ(codes, (std::vector<long>{7}));
  EXPECT_FALSE(first->isVisible());
  EXPECT_FALSE(first->isSheet());
  EXPECT_EQ(w->attachedSheet(), second);
  EXPECT_TRUE(second->isVisible());
  // The code 8 never reaches a completion.
  w->endSheet(first, 8);  // not a sheet any more: nothing happens
  // With no code given, the completion gets NSModalResponseStop.
  w->endSheet(second);
  EXPECT_EQ(codes, (std::vector<long>{7, NSModalResponseStop}));
  EXPECT_EQ(w->attachedSheet(), nullptr);
  EXPECT_TRUE(w->isKeyWindow());
  // Each sheet posts its own begin and end pair, in the order the sheets were shown.
  EXPECT_EQ(notes.names, (std::vector<std::string>{NSWindowWillBeginSheetNotification, NSWindowDidEndSheetNotification,
                                                   NSWindowWillBeginSheetNotification, NSWindowDidEndSheetNotification}));
}

TEST_F(WindowTest, TheBackingScaleFollowsTheScreen) {
  // The first screen is the main one, at scale 2. The second covers x 1440 to 3360 at scale 1.
  NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in"},
                        {NSRect::make(1440, 0, 1920, 1080), NSRect::make(1440, 0, 1920, 1080), 1, "External"}});
  auto w = NSWindow::make(NSRect::make(100, 100, 400, 300), NSWindowStyleMask::titled);
  EXPECT_EQ(w->backingScaleFactor(), 2);
  Notes notes(w.get(), {NSWindowDidChangeBackingPropertiesNotification});
  // x 1600 lies on the second screen, so the scale drops to 1 and one notification is posted.
  w->setFrameOrigin({1600, 100});
  EXPECT_EQ(w->backingScaleFactor(), 1);
  EXPECT_EQ(notes.names.size(), 1u);
  // Off every screen: the main screen's.
  w->setFrameOrigin({-5000, -5000});
  EXPECT_EQ(w->backingScaleFactor(), 2);
}

TEST_F(WindowTest, ViewsHearOfANewBackingScaleAndMeasureDevicePixelsThroughTheirRootsZoom) {
  NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in"},
                        {NSRect::make(1440, 0, 1920, 1080), NSRect::make(1440, 0, 1920, 1080), 1, "External"}});
  // Statics make Class::define run once per process even if the test is repeated, and heard is
  // reset for each run.
  static int heard = 0;
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("WindowTestBackingView", &NSView::runtimeClass());
    c.method(sel::viewDidChangeBackingProperties, [](runtime::Object&) { ++heard; });
    return c;
  }();
  heard = 0;
  auto w = NSWindow::make(NSRect::make(100, 100, 400, 300), NSWindowStyleMask::titled);
  auto root = NSView::make(NSRect::make(0, 0, 300, 200));
  // A 300x200 frame over 200x133.33 bounds zooms both axes by 1.5.
  root->setBounds(NSRect::make(0, 0, 200, 400.0 / 3));  // a root zoomed to 1.5
  auto view = std::make_shared<NSView>(cls);
  root->addSubview(view);
  // 1 point times the 1.5 zoom, with no window scale applied.
  EXPECT_EQ(view->convertSizeToBacking({1, 1}).width, 1.5);  // outside a window: the zoom only
  w->contentView()->addSubview(root);
  EXPECT_EQ(heard, 1);  // its first window gives it a backing scale
  // 1 point times 1.5 times the window's scale 2 gives 3.
  EXPECT_EQ(view->convertSizeToBacking({1, 1}).width, 3);
  w->setFrameOrigin({1600, 100});
  EXPECT_EQ(heard, 2);
  // At scale 1, 2 points times 1.5 gives 3.
  EXPECT_EQ(view->convertSizeToBacking({2, 2}), (NSSize{3, 3}));
  // Taken out and put into a window of the other density, it hears of it too.
  view->removeFromSuperview();
  auto other = NSWindow::make(NSRect::make(100, 100, 400, 300), NSWindowStyleMask::titled);
  other->contentView()->addSubview(view);
  // The new window is on the scale-2 screen, while the view last had 1, so the view is told.
  EXPECT_EQ(heard, 3);
  // Back into a window of the scale it last had: nothing changed.
  view->removeFromSuperview();
  auto same = NSWindow::make(NSRect::make(100, 100, 400, 300), NSWindowStyleMask::titled);
  same->contentView()->addSubview(view);
  // The view's last scale was 2, and this window's is also 2, so no call is made.
  EXPECT_EQ(heard, 3);
}

TEST_F(WindowTest, TheFirstResponderIsObservedAsAnObject) {
  auto w = NSWindow::make(NSRect::make(0, 0, 400, 300), NSWindowStyleMask::titled);
  auto editor = w->fieldEditor(true, nullptr);
  EXPECT_TRUE(editor->isFieldEditor);
  // Passing false returns the editor already made rather than creating another.
  EXPECT_EQ(w->fieldEditor(false, nullptr), editor);
  w->contentView()->addSubview(editor);
  std::vector<runtime::KeyValueChange> changes;
  auto observation = w->observe("firstResponder", runtime::KeyValueObservingOptions::oldValue |
                                                      runtime::KeyValueObservingOptions::newValue,
                                [&](const runtime::KeyValueChange& c) { changes.push_back(c); });
  // The first change's old object is null because nothing was first responder before.
  ASSERT_TRUE(w->makeFirstResponder(editor));
  ASSERT_TRUE(w->makeFirstResponder(nullptr));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].oldObject, nullptr);
  EXPECT_EQ(changes[0].newObject, editor);
  EXPECT_EQ(changes[1].oldObject, editor);
  EXPECT_EQ(changes[1].newObject, nullptr);
  EXPECT_EQ(w->valueForKey("firstResponder"), velto::Value());  // the plain key still answers a class name or null
}

TEST_F(WindowTest, TypedAndComposedTextReachTheFieldEditor) {
  auto w = NSWindow::make(NSRect::make(0, 0, 400, 300), NSWindowStyleMask::titled);
  auto editor = w->fieldEditor(true, nullptr);
  w->contentView()->addSubview(editor);
  w->makeKeyAndOrderFront(nullptr);
  ASSERT_TRUE(w->makeFirstResponder(editor));

  testing::typeText("hé!é");
  // Each "\x7f" key is delivered to the editor as deleteBackward:.
  testing::pressKey("\x7f");
  testing::pressKey("\x7f");
  runUntilIdle();
  // "!" and the last "é" go, even though "é" is two bytes.
  EXPECT_EQ(editor->string(), "hé");  // each delete takes one whole character
  EXPECT_EQ(editor->commands(), (std::vector<std::string>{"deleteBackward:", "deleteBackward:"}));

  // An input method shows marked text, then commits the composed word in its place.
  editor->setMarkedText("にほ", NSRange{6, 0});
  EXPECT_TRUE(editor->hasMarkedText());
  EXPECT_EQ(editor->string(), "héにほ");
  // The marked text starts after "hé", which is 1 + 2 = 3 bytes, and spans 6.
  EXPECT_EQ(editor->markedRange(), (NSRange{3, 6}));
  testing::composeText("にほん", "日本");
  runUntilIdle();
  EXPECT_FALSE(editor->hasMarkedText());
  EXPECT_EQ(editor->string(), "hé日本");
  // 3 bytes for "hé" plus 6 for "日本" puts the caret at 9.
  EXPECT_EQ(editor->selectedRange(), (NSRange{9, 0}));

  // Command keys don't type; modifier-only changes reach the first responder as flags changes.
  int flags = 0;
  uint64_t lastFlags = 0;
  Class& cls = Class::define("WindowTestFlagsView", &NSView::runtimeClass());
  cls.method(sel::flagsChanged, [&](Object&, const EventRef& e) {
    ++flags;
    lastFlags = e->modifierFlags();
  });
  cls.method(sel::acceptsFirstResponder, [](Object&) { return true; });
  testing::pressKey("a", NSEventModifierFlags::command);
  runUntilIdle();
  // The editor is still first responder, and the string is unchanged.
  EXPECT_EQ(editor->string(), "hé日本");
  auto view = std::make_shared<NSView>(cls);
  w->contentView()->addSubview(view);
  ASSERT_TRUE(w->makeFirstResponder(view));
  // Only modifiers change, so the view gets a single flagsChanged.
  testing::changeModifiers(NSEventModifierFlags::option);
  runUntilIdle();
  EXPECT_EQ(flags, 1);
  EXPECT_EQ(lastFlags, NSEventModifierFlags::option);
  // The global modifier state follows the last change.
  EXPECT_EQ(NSEvent::modifierFlagsNow(), NSEventModifierFlags::option);
}

}  // namespace
}  // namespace appkit
