#include "shell/views/outside_press_area.h"

#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

OutsidePressArea& pressArea(runtime::Object& o) { return dynamic_cast<OutsidePressArea&>(o); }

WeakViewSet<OutsidePressArea>& areas() {
  static auto* set = new WeakViewSet<OutsidePressArea>();
  return *set;
}

// The presses already told, by identity; an event leaves when it is freed.
std::vector<std::weak_ptr<appkit::NSEvent>>& toldPresses() {
  static auto* list = new std::vector<std::weak_ptr<appkit::NSEvent>>();
  return *list;
}

bool within(const appkit::ViewRef& view, const appkit::NSView& area) {
  return view && (view.get() == &area || view->isDescendantOf(area));
}

}  // namespace

runtime::Class& OutsidePressArea::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoOutsidePressArea", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      OutsidePressArea& area = pressArea(o);
      if (area.window()) {
        areas().insert(std::static_pointer_cast<OutsidePressArea>(
            std::static_pointer_cast<appkit::NSView>(area.shared_from_this())));
      } else {
        areas().erase(&area);
      }
    });
    return c;
  }();
  return cls;
}

OutsidePressArea::OutsidePressArea(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  installOutsidePressMonitor();
}

void OutsidePressArea::installOutsidePressMonitor() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  using T = appkit::NSEventType;
  appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(T::leftMouseDown) | appkit::eventMask(T::rightMouseDown) | appkit::eventMask(T::otherMouseDown),
      [](const appkit::EventRef& event) {
        tellAreas(event);
        return event;
      });
}

void OutsidePressArea::tellAreas(const appkit::EventRef& press) {
  if (!press) return;
  auto& told = toldPresses();
  std::erase_if(told, [](const std::weak_ptr<appkit::NSEvent>& w) { return w.expired(); });
  for (const auto& w : told)
    if (w.lock() == press) return;
  told.push_back(press);
  appkit::WindowRef pressWindow = appkit::NSWindow::withNumber(press->windowNumber());
  for (const auto& area : areas().live()) {
    appkit::WindowRef window = area->window();
    if (!window || !pressWindow || window != pressWindow || area->isHiddenOrHasHiddenAncestor()) continue;
    if (within(hitInWindow(window, press->locationInWindow()), *area)) continue;
    auto responder = std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder());
    if (within(responder, *area)) window->makeFirstResponder(nullptr);
    area->onOutsidePress(velto::Value::object({{"timestamp", press->timestamp() * 1000}}));
  }
}

modules::ModuleDefinition OutsidePressAreaModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoOutsidePressArea");
  d.view<OutsidePressArea>([](modules::ViewBuilder<OutsidePressArea>& v) { v.events({"onOutsidePress"}); });
  return d;
}

}  // namespace views
