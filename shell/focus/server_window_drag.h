// Lets the window server move frameless windows by itself: every UI view in front of a drag
// region is classified as blocking (it takes presses there) or open, AppKit's two questions about
// window moves are answered from that classification, and each window's region is rebuilt when
// it may have changed: soon while the pointer is in the title-bar band, at once when a press
// lands there on a stale region, else within 2 s, waiting out scrolling. `serverOwnsPress` tells
// the window move fallback whether the window server takes a press. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string_view>

#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/runtime/class.h"

namespace modules {
class AppContext;
}

namespace ServerWindowDrag {

// The launch switch "serverWindowDrag" (on by default) or the experiment
// "serverWindowDragAllOpen"; computed once.
bool enabled();
// The experiment "serverWindowDragAllOpen": every UI view is open.
bool allOpen();
// The platform offers the private methods in the shapes expected; the first call installs the
// replacements (only when enabled). False leaves the component inactive for the process.
bool capable();

struct Classification {
  std::map<const appkit::NSView*, bool> blocking;
  std::vector<appkit::NSRect> open;
};

bool serverOwnsPress(const appkit::WindowRef& window, appkit::NSPoint pointInWindow);
bool blocks(const appkit::NSView& view);
const Classification& classify(const appkit::WindowRef& window);
bool leadsToRegion(const appkit::NSView& view);
// The view is its window's content view, or the engine's host view filling it, and the window
// carries a UI root.
bool hostsRoot(const appkit::NSView& view);
appkit::NSRect windowRect(const appkit::NSView& view);
// The title-bar band's height: the frame's height above the content layout rect, at least 0.
double bandHeight(appkit::NSWindow& window);

// The object answers a private one-argument method in the shape it is sent here: its class has the
// method with one argument and a type encoding starting with `returns`. Any other shape is left alone.
template <typename Sig>
bool offersPrivateMethod(const runtime::Object& object, runtime::Selector<Sig> selector, std::string_view returns) {
  runtime::Method* method = object.objectClass().instanceMethod(selector.name);
  return method && method->numberOfArguments() == 3 && method->typeEncoding().starts_with(returns) &&
         object.responds(selector);
}

// A region view moved into a window or out of one (the context's UI manager reports mounts).
void track(const appkit::ViewRef& view, const modules::AppContext* context);
void refresh(const appkit::WindowRef& window);
void scheduleRefresh(const appkit::WindowRef& window, double after, bool waited);
void mounted();
void pointerMoved(const appkit::WindowRef& window, appkit::NSPoint pointInWindow);

struct Counts {
  long rebuilds = 0;
  long deferred = 0;
  long stalePresses = 0;
  long scrollWaits = 0;
};
Counts counts();

namespace testing {
// Forgets the launch values, the capability, the tracked regions, windows and timers (the
// installed replacements stay; they follow the recomputed state).
void reset();
bool isStale(const appkit::WindowRef& window);
bool hasPending(const appkit::WindowRef& window);
}  // namespace testing

}  // namespace ServerWindowDrag
