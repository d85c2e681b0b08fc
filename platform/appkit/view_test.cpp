#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/runtime/replace_method.h"

namespace appkit {
namespace {

using runtime::Class;
using runtime::Object;

using ViewTest = AppKitFixture;

// A view class that writes what reaches it into a shared log, prefixed with the view's identifier.
Class& loggingViewClass(std::vector<std::string>& log) {
  static std::vector<std::string>* target = nullptr;
  target = &log;
  static Class& cls = [] () -> Class& {
    Class& c = Class::define("ViewTestLoggingView", &NSView::runtimeClass());
    auto note = [](const char* what) {
      return [what](Object& self, const EventRef&) {
        target->push_back(static_cast<NSView&>(self).identifier + " " + what);
      };
    };
    c.method(sel::mouseEntered, note("entered"));
    c.method(sel::mouseExited, note("exited"));
    c.method(sel::mouseMoved, note("moved"));
    c.method(sel::mouseDown, note("down"));
    c.method(sel::mouseDragged, note("dragged"));
    c.method(sel::mouseUp, note("up"));
    c.method(sel::otherMouseDown, note("other down"));
    c.method(sel::acceptsFirstMouse, [](Object&, const EventRef&) { return true; });
    return c;
  }();
  return cls;
}

TEST_F(ViewTest, ADragWithHoverReachesTheViewsUnderThePointer) {
  std::vector<std::string> log;
  Class& cls = loggingViewClass(log);
  auto w = NSWindow::make(NSRect::make(100, 100, 400, 200), NSWindowStyleMask::titled);
  auto left = std::make_shared<NSView>(cls);
  auto right = std::make_shared<NSView>(cls);
  left->identifier = "left";
  right->identifier = "right";
  left->setFrame(NSRect::make(0, 0, 200, 200));
  right->setFrame(NSRect::make(200, 0, 200, 200));
  w->contentView()->addSubview(left);
  w->contentView()->addSubview(right);
  using namespace NSTrackingAreaOptions;
  left->addTrackingArea(std::make_shared<NSTrackingArea>(NSRect{}, mouseEnteredAndExited | mouseMoved | activeAlways |
                                                                        inVisibleRect, left));
  // Only the right view hears the pointer while a button is down.
  right->addTrackingArea(std::make_shared<NSTrackingArea>(NSRect::make(0, 0, 200, 200),
                                                          mouseEnteredAndExited | activeAlways | enabledDuringMouseDrag,
                                                          right));
  w->makeKeyAndOrderFront(nullptr);

  testing::movePointer(w, {50, 50});
  testing::movePointer(w, {60, 50});
  testing::movePointer(w, {250, 50});
  testing::movePointer(w, {50, 50});
  runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"left entered", "left moved", "left moved", "left exited", "right entered",
                                           "right exited", "left entered", "left moved"}));
  EXPECT_EQ(NSEvent::mouseLocation(), (NSPoint{150, 150}));

  log.clear();
  testing::drag(w, {50, 50}, {250, 50}, 2);
  runUntilIdle();
  // The drags stay with the view the press began in; the left view hears of leaving only once
  // the button is up.
  EXPECT_EQ(log, (std::vector<std::string>{"left down", "left dragged", "right entered", "left dragged", "left up",
                                           "left exited"}));
  EXPECT_EQ(NSEvent::pressedMouseButtons(), 0u);

  // A removed tracking area and a hidden view hear nothing.
  log.clear();
  right->removeTrackingArea(right->trackingAreas().front());
  left->setHidden(true);
  testing::movePointer(w, {300, 50});
  testing::movePointer(w, {50, 50});
  testing::otherClick(w, {250, 50});
  runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"right other down"}));
}

TEST_F(ViewTest, GeometryGoesThroughTheRuntimeSoSubclassesAndGuardsSeeIt) {
  // A subclass that extends setFrameSize: and calls the inherited behaviour.
  Class& cls = Class::define("ViewTestSizedView", &NSView::runtimeClass());
  std::vector<NSSize> sizes;
  auto inherited = *NSView::runtimeClass().instanceMethod(sel::setFrameSize.name)->implementation().as<void(NSSize)>();
  cls.method(sel::setFrameSize, [&sizes, inherited](Object& self, NSSize size) {
    sizes.push_back(size);
    inherited(self, size);
  });
  auto w = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled | NSWindowStyleMask::resizable);
  auto content = std::make_shared<NSView>(cls);
  w->setContentView(content);
  w->setFrame(NSRect::make(0, 0, 500, 328));
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back(), (NSSize{500, 300}));
  EXPECT_EQ(content->frame().size, (NSSize{500, 300}));

  // A guard on NSView's own method, installed only when the encoding is the expected one, holds
  // a minimum width for every view and is taken back afterwards.
  const auto sizeEncoding = runtime::EncodingMatch::exactly("v32@0:8{CGSize=dd}16");
  auto restore = runtime::replaceMethod(
      NSView::runtimeClass(), sel::setFrameSize,
      [](runtime::Implementation<void(NSSize)> previous) {
        return [previous](Object& self, NSSize size) { previous(self, NSSize{std::max(size.width, 120.0), size.height}); };
      },
      &sizeEncoding);
  ASSERT_TRUE(restore.has_value());
  auto plain = NSView::make(NSRect::make(0, 0, 200, 20));
  plain->setFrame(NSRect::make(5, 5, 40, 20));
  EXPECT_EQ(plain->frame(), NSRect::make(5, 5, 120, 20));
  EXPECT_EQ(sizes.back(), (NSSize{500, 300}));  // the subclass replaced it for itself
  restore->restore();
  plain->setFrameSize(NSSize{40, 20});
  EXPECT_EQ(plain->frame().size, (NSSize{40, 20}));

  EXPECT_FALSE(velto_runtime::ReplaceMethod(&NSView::runtimeClass(), sel::setFrameSize,
                                            runtime::EncodingMatch::exactly("v24@0:8{CGSize=dd}16"),
                                            [](runtime::Implementation<void(NSSize)> p) { return p; }));

  // Hiding goes through the runtime too, and accessibility clients see the views still shown.
  auto hiddenOnes = std::make_shared<int>(0);
  Class& hiding = Class::define("ViewTestHidingView", &NSView::runtimeClass());
  auto inheritedHide = *NSView::runtimeClass().instanceMethod(sel::setHidden.name)->implementation().as<void(bool)>();
  hiding.method(sel::setHidden, [hiddenOnes, inheritedHide](Object& self, bool hidden) {
    *hiddenOnes += hidden;
    inheritedHide(self, hidden);
  });
  auto shown = NSView::make();
  auto hidden = std::make_shared<NSView>(hiding);
  content->addSubview(shown);
  content->addSubview(hidden);
  hidden->setHidden(true);
  EXPECT_EQ(*hiddenOnes, 1);
  EXPECT_TRUE(hidden->isHidden());
  EXPECT_EQ(content->accessibilityChildren(), (std::vector<runtime::Id>{shown}));
}

TEST_F(ViewTest, AutoresizingFlippingAndLayoutPasses) {
  // A flipped superview: its subview's frame counts from the top.
  Class& flipped = Class::define("ViewTestFlippedView", &NSView::runtimeClass());
  flipped.method(sel::isFlipped, [](Object&) { return true; });
  int layouts = 0;
  Class& laidOut = Class::define("ViewTestLaidOutView", &NSView::runtimeClass());
  laidOut.method(sel::layout, [&layouts](Object&) { ++layouts; });

  auto w = NSWindow::make(NSRect::make(0, 0, 400, 300), NSWindowStyleMask::borderless);
  auto box = std::make_shared<NSView>(flipped);
  box->setFrame(NSRect::make(0, 0, 200, 100));
  w->contentView()->addSubview(box);
  auto child = std::make_shared<NSView>(laidOut);
  child->setFrame(NSRect::make(10, 10, 50, 20));
  box->addSubview(child);

  EXPECT_TRUE(box->isFlipped());
  EXPECT_EQ(child->convertPointToView({0, 0}, nullptr), (NSPoint{10, 70}));
  EXPECT_EQ(child->convertPointFromView({10, 70}, nullptr), (NSPoint{0, 0}));
  EXPECT_EQ(child->convertRectToView(child->bounds(), nullptr), NSRect::make(10, 70, 50, 20));
  EXPECT_EQ(w->contentView()->hitTest({15, 75}), child);
  EXPECT_EQ(w->contentView()->hitTest({15, 15}), box);  // the box's bottom, away from the child at its top
  EXPECT_EQ(w->contentView()->hitTest({15, 150}), w->contentView());

  // The change of each axis is shared among its flexible parts by their lengths; margins count
  // in the superview's coordinates, so in the flipped box minY is the top margin.
  struct Case {
    uint64_t mask;
    NSRect after;
  };
  using namespace NSAutoresizingMaskOptions;
  const Case cases[] = {
      {none, NSRect::make(10, 10, 50, 20)},
      {widthSizable | maxYMargin, NSRect::make(10, 10, 150, 20)},
      {minXMargin | maxXMargin, NSRect::make(10 + 100.0 * 10 / 150, 10, 50, 20)},
      {heightSizable | minYMargin, NSRect::make(10, 10 + 50.0 * 10 / 30, 50, 20 + 50.0 * 20 / 30)},
  };
  for (const auto& c : cases) {
    box->setFrameSize({200, 100});
    child->setFrame(NSRect::make(10, 10, 50, 20));
    child->autoresizingMask = c.mask;
    box->setFrameSize({300, 150});
    EXPECT_EQ(child->frame(), c.after) << c.mask;
  }

  // Size changes ask for one layout pass on the next turn; layoutSubtreeIfNeeded runs it now.
  runUntilIdle();
  layouts = 0;
  child->setFrameSize({60, 20});
  child->setFrameSize({70, 20});
  EXPECT_TRUE(child->needsLayout());
  runUntilIdle();
  EXPECT_EQ(layouts, 1);
  EXPECT_FALSE(child->needsLayout());
  child->setNeedsLayout(true);
  box->layoutSubtreeIfNeeded();
  EXPECT_EQ(layouts, 2);
}

TEST_F(ViewTest, DragsOfItemsReachTheDropTargetUnderThePointer) {
  struct Target {
    std::vector<std::string> log;
    uint64_t answer = NSDragOperation::copy;
  };
  static Target* current = nullptr;
  Class& cls = Class::define("ViewTestDropTarget", &NSView::runtimeClass());
  cls.method(sel::draggingEntered, [](Object&, const DraggingInfoRef& info) {
    current->log.push_back("entered " + std::to_string(int(info->draggingLocation.x)));
    return current->answer;
  });
  cls.method(sel::draggingUpdated, [](Object&, const DraggingInfoRef& info) {
    current->log.push_back("updated " + std::to_string(int(info->draggingLocation.x)));
    return current->answer;
  });
  cls.method(sel::draggingExited, [](Object&, const DraggingInfoRef&) { current->log.push_back("exited"); });
  cls.method(sel::performDragOperation, [](Object&, const DraggingInfoRef& info) {
    current->log.push_back("drop " + *NSPasteboard::withName(info->draggingPasteboard).stringForType(NSPasteboardTypeFileURL));
    return true;
  });

  auto w = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled);
  auto target = std::make_shared<NSView>(cls);
  target->setFrame(NSRect::make(100, 0, 100, 100));
  target->registerForDraggedTypes({NSPasteboardTypeFileURL});
  w->contentView()->addSubview(target);
  NSPasteboard& board = NSPasteboard::withName(NSPasteboardNameDrag);
  board.clearContents();
  board.setString("file:///tmp/a.txt", NSPasteboardTypeFileURL);

  struct Case {
    std::vector<NSPoint> path;
    uint64_t sourceMask;
    uint64_t answer;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{{50, 50}, {120, 50}, {150, 50}}, NSDragOperation::every, NSDragOperation::copy,
       {"entered 120", "updated 150", "drop file:///tmp/a.txt"}},
      // Through the target and out again: nothing is dropped.
      {{{120, 50}, {250, 50}}, NSDragOperation::every, NSDragOperation::copy, {"entered 120", "exited"}},
      // The target wants to copy but the source only moves: no operation, no drop.
      {{{120, 50}}, NSDragOperation::move, NSDragOperation::copy, {"entered 120", "exited"}},
  };
  for (const auto& c : cases) {
    Target t;
    t.answer = c.answer;
    current = &t;
    testing::dragItems(w, NSPasteboardNameDrag, c.path, c.sourceMask);
    runUntilIdle();
    EXPECT_EQ(t.log, c.expected);
  }

  // A pasteboard of a type the view didn't register for finds no target.
  Target none;
  current = &none;
  board.clearContents();
  board.setString("hello", NSPasteboardTypeString);
  testing::dragItems(w, NSPasteboardNameDrag, {{150, 50}});
  runUntilIdle();
  EXPECT_TRUE(none.log.empty());
}

}  // namespace
}  // namespace appkit
