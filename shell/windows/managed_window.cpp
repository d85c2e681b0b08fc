/*
 * Keeps one window's record and two of its behaviours. For reveal, waitToReveal hides the window
 * at alpha 0 and opens a queue that whenRevealed appends to. The queue stays open until takeReveal
 * ends the wait and hands it back with the entrance value. For content, watchContent and
 * keepContentSized each hold at most one notification-center token and replace it on every call;
 * stopWatchingContent or the destructor removes both. The deferred closures hold the record and
 * its views only weakly.
 */
#include "shell/windows/managed_window.h"

#include <chrono>

#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"

namespace {

constexpr const char* kContentDidAppear = "RCTContentDidAppearNotification";

// The size check comes first, so a suffix longer than the text returns false instead of computing
// an offset below zero. For example, "AppRootContentView" ends with "RootContentView" but "Root"
// does not.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

foundation::NotificationCenter& center() { return foundation::NotificationCenter::defaultCenter(); }

}  // namespace

const char* rawValue(WindowKind kind) {
  switch (kind) {
    case WindowKind::browser: return "browser";
    case WindowKind::small: return "small";
    case WindowKind::settings: return "settings";
    case WindowKind::import: return "import";
    case WindowKind::intro: return "intro";
  }
  // Reached only for a value outside the listed enumerators, which then reads as "browser".
  return "browser";
}

ManagedWindow::ManagedWindow(std::string id, WindowKind kind, appkit::WindowRef window, bool incognito)
    : id(std::move(id)), kind(kind), window(std::move(window)), incognito(incognito) {}

ManagedWindow::~ManagedWindow() { stopWatchingContent(); }

void ManagedWindow::waitToReveal(std::optional<bool> entrance, double timeout,
                                 std::function<void(const std::shared_ptr<ManagedWindow>&)> onTimeout) {
  // A null window is allowed: the wait and the timer still start.
  if (window) window->setAlphaValue(0);
  waiting_ = true;
  waitingCallbacks_.clear();
  entrance_ = entrance;
  // takeReveal does not cancel the timer, so onTimeout also runs after a reveal and should check
  // isWaiting(). A timeout of 1.5 becomes 1.5 seconds in the queue's duration type.
  std::weak_ptr<ManagedWindow> weak = weak_from_this();
  dispatch::Queue::main().after(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(timeout)),
                                [weak, onTimeout = std::move(onTimeout)] {
                                  if (auto record = weak.lock(); record && onTimeout) onTimeout(record);
                                });
}

void ManagedWindow::whenRevealed(Callback callback) {
  // While waiting, the callback is queued, even a null one; otherwise it runs at once, and a null
  // one is skipped.
  if (waiting_) {
    waitingCallbacks_.push_back(std::move(callback));
  } else if (callback) {
    callback();
  }
}

std::pair<std::vector<ManagedWindow::Callback>, std::optional<bool>> ManagedWindow::takeReveal() {
  waiting_ = false;
  auto callbacks = std::move(waitingCallbacks_);
  // A moved-from vector is valid but not guaranteed empty, so it is cleared before the next wait
  // appends to it.
  waitingCallbacks_.clear();
  return {std::move(callbacks), entrance_};
}

void ManagedWindow::watchContent(
    const appkit::ViewRef& root,
    std::function<void(const std::shared_ptr<ManagedWindow>&, const appkit::ViewRef&)> appeared) {
  if (contentObserver_) center().removeObserver(*contentObserver_);
  contentObserver_.reset();
  // The old observation is removed first, so a null root leaves nothing observed.
  if (!root) return;
  std::weak_ptr<ManagedWindow> weakRecord = weak_from_this();
  std::weak_ptr<appkit::NSView> weakRoot = root;
  // Only notifications whose object is this root view arrive. Because of the hop to the main
  // queue, appeared runs later and is skipped if the record or the view has gone by then.
  contentObserver_ = center().addObserver(
      kContentDidAppear, static_cast<const appkit::NSView*>(root.get()),
      [weakRecord, weakRoot, appeared = std::move(appeared)](const foundation::Notification&) {
        // Delivered on the main queue, as the UI framework may post from its mounting pass.
        dispatch::Queue::main().async([weakRecord, weakRoot, appeared] {
          auto record = weakRecord.lock();
          auto view = weakRoot.lock();
          if (record && view && appeared) appeared(record, view);
        });
      });
}

void ManagedWindow::keepContentSized(const appkit::ViewRef& container) {
  if (contentSizer_) center().removeObserver(*contentSizer_);
  contentSizer_.reset();
  if (!container) return;
  appkit::ViewRef content;
  // Takes the first subview whose class name ends with "RootContentView"; without one, nothing is
  // observed.
  for (const auto& subview : container->subviews()) {
    if (endsWith(subview->className(), "RootContentView")) {
      content = subview;
      break;
    }
  }
  if (!content) return;
  // AppKit posts frame-change notifications for a view only when this flag is set.
  content->postsFrameChangedNotifications = true;
  std::weak_ptr<appkit::NSView> weakContainer = container, weakContent = content;
  contentSizer_ = center().addObserver(
      appkit::NSViewFrameDidChangeNotification, static_cast<const appkit::NSView*>(content.get()),
      [weakContainer, weakContent](const foundation::Notification&) {
        dispatch::Queue::main().async([weakContainer, weakContent] {
          auto container = weakContainer.lock();
          auto content = weakContent.lock();
          // Nothing is done once the content has moved to another superview or the container has
          // left its window.
          if (!container || !content || content->superview() != container || !container->window()) return;
          appkit::NSRect bounds = container->bounds();
          // Container bounds of 800×600 with content of 800×580 mark both for layout; matching
          // sizes or empty bounds do nothing.
          if (bounds.isEmpty() || content->frame().size == bounds.size) return;
          container->setNeedsLayout(true);
          content->setNeedsLayout(true);
        });
      });
}

void ManagedWindow::stopWatchingContent() {
  if (contentObserver_) center().removeObserver(*contentObserver_);
  if (contentSizer_) center().removeObserver(*contentSizer_);
  contentObserver_.reset();
  contentSizer_.reset();
}
