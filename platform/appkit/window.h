// A headless window: frame, style, level, title, visibility and order, key and main state,
// miniaturising, full screen, a frame view holding the title bar with the standard buttons and
// the content view, sheets, minimum and maximum size, live resize, the backing scale of its
// screen, a layout pass, pointer tracking for its views' tracking areas and drop targets, a
// delegate told of changes, and the screen it is on. The methods that guards replace dispatch
// through the object runtime; the rest are plain members.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/responder.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/view.h"

namespace appkit {

namespace NSWindowStyleMask {
inline constexpr uint64_t borderless = 0;
inline constexpr uint64_t titled = 1ull << 0;
inline constexpr uint64_t closable = 1ull << 1;
inline constexpr uint64_t miniaturizable = 1ull << 2;
inline constexpr uint64_t resizable = 1ull << 3;
inline constexpr uint64_t utilityWindow = 1ull << 4;
inline constexpr uint64_t nonactivatingPanel = 1ull << 7;
inline constexpr uint64_t fullScreen = 1ull << 14;
inline constexpr uint64_t fullSizeContentView = 1ull << 15;
}  // namespace NSWindowStyleMask

// How a window joins Spaces and full screen (its collectionBehavior), by the platform's bits.
namespace NSWindowCollectionBehavior {
inline constexpr uint64_t canJoinAllSpaces = 1ull << 0;
inline constexpr uint64_t fullScreenPrimary = 1ull << 7;
}  // namespace NSWindowCollectionBehavior

namespace NSWindowLevel {
inline constexpr long normal = 0;
inline constexpr long floating = 3;
inline constexpr long modalPanel = 8;
inline constexpr long mainMenu = 24;
inline constexpr long statusBar = 25;
inline constexpr long popUpMenu = 101;
inline constexpr long screenSaver = 1000;
}  // namespace NSWindowLevel

enum class NSWindowOrderingMode : int { below = -1, out = 0, above = 1 };

// The code a sheet ends with when its caller gives none.
inline constexpr long NSModalResponseStop = -1000;

enum class NSWindowButton : int { close = 0, miniaturize = 1, zoom = 2 };

// A push button: a click (down and up inside it) while it is enabled sends its action to its
// target (null: up the responder chain). The window's standard buttons are these.
class NSButton : public NSView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSButton> make(NSRect frame, std::string title = {});
  explicit NSButton(runtime::Class& cls = runtimeClass());

  std::string title;
  std::string action;
  bool isEnabled = true;
  runtime::Id target() const { return target_.lock(); }
  void setTarget(const runtime::Id& target) { target_ = target; }
  // Sends the action as a click would; false when disabled or nobody took it.
  bool performClick(const runtime::Id& sender);

 private:
  runtime::WeakId target_;
};
using ButtonRef = std::shared_ptr<NSButton>;

// The occlusion state's visible bit.
inline constexpr uint64_t NSWindowOcclusionStateVisible = 1ull << 1;

namespace sel {
inline constexpr runtime::Selector<void(NSRect, uint64_t, long, bool)> initWithContentRect{
    "initWithContentRect:styleMask:backing:defer:"};
inline constexpr runtime::Selector<void()> makeKeyWindow{"makeKeyWindow"};
inline constexpr runtime::Selector<void(uint64_t)> setStyleMask{"setStyleMask:"};
inline constexpr runtime::Selector<void(uint64_t)> setCollectionBehavior{"setCollectionBehavior:"};
inline constexpr runtime::Selector<bool(const std::shared_ptr<NSResponder>&)> makeFirstResponder{"makeFirstResponder:"};
// Moves the window with the pointer from a mouse-down (window managers drag it; nothing here).
inline constexpr runtime::Selector<void(const EventRef&)> performWindowDragWithEvent{"performWindowDragWithEvent:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> makeKeyAndOrderFront{"makeKeyAndOrderFront:"};
inline constexpr runtime::Selector<void()> makeMainWindow{"makeMainWindow"};
inline constexpr runtime::Selector<void(const runtime::Id&)> orderFront{"orderFront:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> orderBack{"orderBack:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> orderOut{"orderOut:"};
inline constexpr runtime::Selector<void()> orderFrontRegardless{"orderFrontRegardless"};
inline constexpr runtime::Selector<void(NSWindowOrderingMode, long)> orderWindow{"orderWindow:relativeTo:"};
inline constexpr runtime::Selector<long()> level{"level"};
inline constexpr runtime::Selector<void(long)> setLevel{"setLevel:"};
inline constexpr runtime::Selector<bool()> isKeyWindow{"isKeyWindow"};
inline constexpr runtime::Selector<bool()> isMainWindow{"isMainWindow"};
inline constexpr runtime::Selector<bool()> canBecomeKeyWindow{"canBecomeKeyWindow"};
inline constexpr runtime::Selector<bool()> canBecomeMainWindow{"canBecomeMainWindow"};
inline constexpr runtime::Selector<void()> close{"close"};
inline constexpr runtime::Selector<void(const runtime::Id&)> performClose{"performClose:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> miniaturize{"miniaturize:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> deminiaturize{"deminiaturize:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> toggleFullScreen{"toggleFullScreen:"};
inline constexpr runtime::Selector<void(const EventRef&)> sendEvent{"sendEvent:"};
inline constexpr runtime::Selector<NSRect(NSRect, const ScreenRef&)> constrainFrameRect{"constrainFrameRect:toScreen:"};
inline constexpr runtime::Selector<bool()> isOccluded{"isOccluded"};
inline constexpr runtime::Selector<std::string()> accessibilitySubrole{"accessibilitySubrole"};
inline constexpr runtime::Selector<std::string()> accessibilityTitle{"accessibilityTitle"};
inline constexpr runtime::Selector<void(const runtime::Id&)> zoom{"zoom:"};
inline constexpr runtime::Selector<double()> backingScaleFactor{"backingScaleFactor"};
inline constexpr runtime::Selector<NSRect()> contentLayoutRect{"contentLayoutRect"};
inline constexpr runtime::Selector<void(const runtime::Id&)> performClick{"performClick:"};

// Optional window delegate callbacks.
inline constexpr runtime::Selector<bool(const WindowRef&)> windowShouldClose{"windowShouldClose:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowWillClose{"windowWillClose:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidBecomeKey{"windowDidBecomeKey:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidResignKey{"windowDidResignKey:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidBecomeMain{"windowDidBecomeMain:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidResignMain{"windowDidResignMain:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidMove{"windowDidMove:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidResize{"windowDidResize:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidMiniaturize{"windowDidMiniaturize:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidDeminiaturize{"windowDidDeminiaturize:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidChangeScreen{"windowDidChangeScreen:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidChangeOcclusionState{"windowDidChangeOcclusionState:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowWillEnterFullScreen{"windowWillEnterFullScreen:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidEnterFullScreen{"windowDidEnterFullScreen:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowWillExitFullScreen{"windowWillExitFullScreen:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidExitFullScreen{"windowDidExitFullScreen:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowWillStartLiveResize{"windowWillStartLiveResize:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidEndLiveResize{"windowDidEndLiveResize:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowWillBeginSheet{"windowWillBeginSheet:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidEndSheet{"windowDidEndSheet:"};
inline constexpr runtime::Selector<void(const NSNotification&)> windowDidChangeBackingProperties{
    "windowDidChangeBackingProperties:"};
// The size a user resize may reach; the delegate answers the size it allows.
inline constexpr runtime::Selector<NSSize(const WindowRef&, NSSize)> windowWillResizeToSize{"windowWillResize:toSize:"};
}  // namespace sel

class NSWindow : public NSResponder {
 public:
  static runtime::Class& runtimeClass();
  // Makes a window and sends it initWithContentRect:styleMask:backing:defer: (backing 2, buffered).
  static WindowRef make(NSRect contentRect, uint64_t styleMask, runtime::Class& cls = runtimeClass());
  template <typename T, typename... Args>
  static std::shared_ptr<T> makeOf(NSRect contentRect, uint64_t styleMask, Args&&... args) {
    auto window = std::make_shared<T>(std::forward<Args>(args)...);
    window->initWithContentRect(contentRect, styleMask, 2, false);
    return window;
  }
  // The window with that number among the application's windows, or null.
  static WindowRef withNumber(long windowNumber);

  explicit NSWindow(runtime::Class& cls = runtimeClass());
  ~NSWindow() override;

  void initWithContentRect(NSRect rect, uint64_t style, long backing, bool defer) {
    send(sel::initWithContentRect, rect, style, backing, defer);
  }

  long windowNumber() const { return number_; }
  NSRect frame() const { return frame_; }
  // Moves and resizes; posts did-move and did-resize as they apply and the screen change.
  void setFrame(NSRect frame, bool display = true);
  void setFrameOrigin(NSPoint origin);
  NSRect contentRectForFrameRect(NSRect frame) const;
  NSRect frameRectForContentRect(NSRect content) const;
  NSRect constrainFrameRect(NSRect rect, const ScreenRef& screen) { return send(sel::constrainFrameRect, rect, screen); }

  uint64_t styleMask() const { return style_; }
  // Also adds or removes the title bar and re-lays the frame view.
  void setStyleMask(uint64_t style) { send(sel::setStyleMask, style); }
  long level() { return send(sel::level); }
  void setLevel(long level) { send(sel::setLevel, level); }
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  std::string identifier;
  // The title bar drawn see-through over the content, and the title left out of it.
  bool titlebarAppearsTransparent = false;
  bool titleHidden = false;
  // The background, chosen each time it is drawn from whether the appearance is dark; none: the
  // system's window background.
  std::function<CGColor(bool darkAppearance)> backgroundColor;
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha) { alpha_ = alpha; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  bool hasShadow = true;
  bool isReleasedWhenClosed = false;
  bool ignoresMouseEvents = false;
  // How the window joins Spaces and full screen (read here, set through the runtime).
  uint64_t collectionBehavior = 0;
  void setCollectionBehavior(uint64_t behavior) { send(sel::setCollectionBehavior, behavior); }

  bool isVisible() const { return visible_; }
  bool isKeyWindow() { return send(sel::isKeyWindow); }
  bool isMainWindow() const;
  bool canBecomeKeyWindow() { return send(sel::canBecomeKeyWindow); }
  bool canBecomeMainWindow() { return send(sel::canBecomeMainWindow); }
  bool isMiniaturized() const { return miniaturized_; }
  bool isZoomed() const { return zoomed_; }
  bool isInFullScreen() const { return (style_ & NSWindowStyleMask::fullScreen) != 0; }
  bool isClosed() const { return closed_; }
  uint64_t occlusionState() const { return occlusion_; }
  // Changes the occlusion state and posts the occlusion notification (tests play the window server).
  void setOcclusionStateForTesting(uint64_t state);

  void makeKeyWindow() { send(sel::makeKeyWindow); }
  void makeKeyAndOrderFront(const runtime::Id& sender) { send(sel::makeKeyAndOrderFront, sender); }
  void makeMainWindow() { send(sel::makeMainWindow); }
  void orderFront(const runtime::Id& sender) { send(sel::orderFront, sender); }
  void orderBack(const runtime::Id& sender) { send(sel::orderBack, sender); }
  void orderOut(const runtime::Id& sender) { send(sel::orderOut, sender); }
  void orderFrontRegardless() { send(sel::orderFrontRegardless); }
  void orderWindow(NSWindowOrderingMode mode, long relativeTo) { send(sel::orderWindow, mode, relativeTo); }
  void close() { send(sel::close); }
  // Asks the delegate (windowShouldClose:) and closes when it agrees.
  void performClose(const runtime::Id& sender) { send(sel::performClose, sender); }
  void miniaturize(const runtime::Id& sender) { send(sel::miniaturize, sender); }
  void deminiaturize(const runtime::Id& sender) { send(sel::deminiaturize, sender); }
  void zoom(const runtime::Id& sender) { send(sel::zoom, sender); }
  void toggleFullScreen(const runtime::Id& sender) { send(sel::toggleFullScreen, sender); }
  // Delivers an event to the window's views: keys to the first responder, mouse events to the
  // view under the pointer.
  void sendEvent(const EventRef& e) { send(sel::sendEvent, e); }

  ViewRef contentView() const { return contentView_; }
  void setContentView(const ViewRef& view);
  // The view above the content view: it fills the window and holds the content view and, on
  // titled windows, the title bar ("NSTitlebarContainerView") with the standard buttons.
  ViewRef frameView() const { return frameView_; }
  // The close, miniaturise and zoom buttons of a titled window (null otherwise); each is enabled
  // when the style allows what it does.
  ButtonRef standardWindowButton(NSWindowButton button) const;
  // The part of the window the title bar doesn't cover, in window coordinates.
  NSRect contentLayoutRect() { return send(sel::contentLayoutRect); }
  // The smallest and largest frame size a user resize reaches (programmatic frames are not held).
  NSSize minSize{0, 0};
  NSSize maxSize{1e9, 1e9};
  void setContentMinSize(NSSize size);
  NSSize contentMinSize() const;
  // A user resize is under way (appkit::testing::resizeWindow plays one).
  bool inLiveResize() const { return liveResize_; }
  // Points to pixels on the window's screen (the main screen's when it is on none).
  double backingScaleFactor() { return send(sel::backingScaleFactor); }
  // Runs `layout` on every view of the window that needs it; also runs on the main queue's next
  // turn after a view asks for layout.
  void layoutIfNeeded();

  // Sheets: a sheet is shown attached to this window (one at a time; later ones wait their turn)
  // and made key; endSheet orders it out and calls its completion with the code.
  void beginSheet(const WindowRef& sheet, std::function<void(long)> completion = {});
  void endSheet(const WindowRef& sheet, long returnCode = NSModalResponseStop);
  WindowRef attachedSheet() const;
  WindowRef sheetParent() const { return sheetParent_.lock(); }
  bool isSheet() const { return !sheetParent_.expired(); }

  // The window's one field editor, lent to the text field being edited (made when `create`).
  std::shared_ptr<NSTextView> fieldEditor(bool create, const runtime::Id& forObject);

  // Whether the window hears mouse moves without a button down (tracking areas hear them anyway).
  bool acceptsMouseMovedEvents = false;
  // The window number under a point of the screen among the visible windows of the application
  // and the foreign ones a test added, skipping those in front of `belowWindowNumber` (0: from
  // the top); 0 when none.
  static long windowNumberAtPoint(NSPoint pointOnScreen, long belowWindowNumber);
  std::shared_ptr<NSResponder> firstResponder() const { return firstResponder_.lock(); }
  // Asks the old responder to resign and the new one to accept; null makes the window itself first.
  bool makeFirstResponder(const std::shared_ptr<NSResponder>& responder) { return send(sel::makeFirstResponder, responder); }
  void performWindowDragWithEvent(const EventRef& event) { send(sel::performWindowDragWithEvent, event); }

  runtime::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const runtime::Id& delegate) { delegate_ = delegate; }

  ScreenRef screen() const;
  WindowRef parentWindow() const { return parent_.lock(); }
  std::vector<WindowRef> childWindows() const;
  void addChildWindow(const WindowRef& child, NSWindowOrderingMode mode);
  void removeChildWindow(const WindowRef& child);

  NSPoint convertPointToScreen(NSPoint pointInWindow) const;
  // Where the pointer is now, in the window's coordinates (not the position of the event being
  // handled).
  NSPoint mouseLocationOutsideOfEventStream() const { return convertPointFromScreen(NSEvent::mouseLocation()); }
  NSPoint convertPointFromScreen(NSPoint pointOnScreen) const;

  // Tells the delegate (when it answers) and posts the notification on the default centre.
  void notify(const char* name, const runtime::Selector<void(const NSNotification&)>& delegateSelector);

 protected:
  // The default behaviour behind the runtime methods, for subclasses that extend them.
  void baseMakeKey();
  void baseOrder(NSWindowOrderingMode mode, long relativeTo);
  void baseClose();

 private:
  friend class NSApplication;
  friend class NSView;
  friend struct WindowTesting;
  static void defineMethods(runtime::Class& cls);
  static runtime::Class& frameViewClass();
  bool makeFirstResponderNow(const std::shared_ptr<NSResponder>& responder);
  void setStyleMaskNow(uint64_t style);
  void deliverMouse(const EventRef& e);
  // Shows a mouse event to the gesture recognizers of its press (chosen on the press itself).
  void showToGestureRecognizers(const ViewRef& target, const EventRef& e);
  void ensureFrameView();
  void layoutFrameView();
  void scheduleLayout();
  void trackPointer(const EventRef& e);
  void nextSheet();

  long number_;
  NSRect frame_;
  uint64_t style_ = 0;
  long level_ = 0;
  std::string title_;
  double alpha_ = 1;
  bool opaque_ = true;
  bool visible_ = false;
  bool miniaturized_ = false;
  bool zoomed_ = false;
  bool closed_ = false;
  NSRect unzoomedFrame_;
  uint64_t occlusion_ = 0;
  ViewRef contentView_;
  std::weak_ptr<NSResponder> firstResponder_;
  runtime::WeakId delegate_;
  std::weak_ptr<NSWindow> parent_;
  std::vector<std::weak_ptr<NSWindow>> children_;
  std::weak_ptr<NSView> mouseDownView_;
  // The gesture recognizers the current press is shown to.
  std::vector<std::weak_ptr<NSGestureRecognizer>> pressRecognizers_;
  ViewRef frameView_;
  ViewRef titlebar_;
  std::array<ButtonRef, 3> buttons_{};
  bool liveResize_ = false;
  bool layoutScheduled_ = false;
  double lastBackingScale_ = 0;
  std::weak_ptr<NSWindow> sheetParent_;
  struct PendingSheet {
    WindowRef sheet;
    std::function<void(long)> completion;
  };
  std::vector<PendingSheet> sheets_;  // front: the attached one
  std::weak_ptr<NSView> dragTarget_;
  std::shared_ptr<NSTextView> fieldEditor_;
};

}  // namespace appkit
