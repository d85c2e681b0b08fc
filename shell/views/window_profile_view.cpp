/*
 * A click-through view that makes its window show a profile. Prop updates and attachment to a
 * window call scheduleSwap, which adds one main run-loop observer. Just before the loop waits,
 * that observer runs apply. apply shows the profile through the window host when it changed and
 * reports the result as onSwapped. It also wakes neighbour pages when the profile or selection
 * changes, prepares the neighbour profiles when their list changes, and then records what it
 * applied.
 */
#include "shell/views/window_profile_view.h"

#include "host/windows/chrome_window_host.h"
#include "platform/appkit/window.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"
#include "shell/views/views_host.h"

namespace views {
namespace {

WindowProfileView& profileView(runtime::Object& o) { return dynamic_cast<WindowProfileView&>(o); }

}  // namespace

runtime::Class& WindowProfileView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoWindowProfileView", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      // Becoming attached to a window schedules a swap; detachment does nothing.
      if (profileView(o).window()) profileView(o).scheduleSwap();
    });
    return c;
  }();
  return cls;
}

WindowProfileView::WindowProfileView(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {}

WindowProfileView::~WindowProfileView() {
  // A pending observer would otherwise still hold its callback on the main run loop.
  if (observer) foundation::RunLoop::main().removeObserver(*observer);
}

void WindowProfileView::scheduleSwap() {
  // Coalesces: however many prop updates arrive before the run loop waits, apply runs once.
  if (observer) return;
  std::weak_ptr<WindowProfileView> weak =
      std::static_pointer_cast<WindowProfileView>(std::static_pointer_cast<appkit::NSView>(shared_from_this()));
  observer = foundation::RunLoop::main().addBeforeWaitingObserver(
      [weak] {
        if (auto view = weak.lock()) {
          // The observer is cleared before apply so later updates can schedule again.
          view->observer.reset();
          view->apply();
        }
      },
      false);
}

void WindowProfileView::apply() {
  appkit::WindowRef w = window();
  if (!w) return;
  ViewsHost& host = ViewsHost::current();
  // The first apply always shows the profile; later ones show it only when it changed.
  if (!applied || applied->profile != profile) {
    std::weak_ptr<WindowProfileView> weak =
        std::static_pointer_cast<WindowProfileView>(std::static_pointer_cast<appkit::NSView>(shared_from_this()));
    // The selection and switchId at request time are captured, so the report matches its request
    // even if the props change before the host answers.
    std::string keptSelection = selection;
    int64_t keptSwitch = switchId;
    // The host's report ends with whether the page view's hold ran out before the page showed.
    VeltoChromeWindowHost::showProfile(profile, w, [weak, keptSelection, keptSwitch](bool loaded, double activeMs,
                                                                                    double swapMs, bool timedOut) {
      if (auto view = weak.lock())
        view->onSwapped(velto::Value::object({{"selection", keptSelection},
                                              {"switchId", keptSwitch},
                                              {"profileLoaded", loaded},
                                              {"activeMs", activeMs},
                                              {"swapMs", swapMs},
                                              {"heldTimedOut", timedOut}}));
    });
  }
  // Neighbours wake only on a change after the first apply, and only when the host provides the
  // hook.
  if (applied && (applied->profile != profile || applied->selection != selection) && host.wakeNeighbourPages)
    host.wakeNeighbourPages(w);
  // Neighbour profiles are prepared when the list changes, and skipped when it is empty.
  if ((!applied || applied->neighbours != neighbours) && !neighbours.empty())
    VeltoChromeWindowHost::prepareProfiles(neighbours, w);
  applied = Applied{profile, neighbours, selection};
}

modules::ModuleDefinition WindowProfileModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoWindowProfile");
  d.view<WindowProfileView>([](modules::ViewBuilder<WindowProfileView>& v) {
    // Absent props become "", an empty list or 0.
    v.prop("profile", [](WindowProfileView& view, std::optional<std::string> p) { view.profile = p.value_or(""); })
        .prop("neighbours", [](WindowProfileView& view, std::optional<std::vector<std::string>> n) {
          view.neighbours = n.value_or(std::vector<std::string>{});
        })
        .prop("selection", [](WindowProfileView& view, std::optional<std::string> s) { view.selection = s.value_or(""); })
        .prop("switchId", [](WindowProfileView& view, std::optional<int64_t> id) { view.switchId = id.value_or(0); })
        .onViewDidUpdateProps([](WindowProfileView& view) { view.scheduleSwap(); });
    v.events({"onSwapped"});
  });
  return d;
}

}  // namespace views
