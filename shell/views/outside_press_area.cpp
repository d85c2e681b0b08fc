#include "shell/views/outside_press_area.h"

#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

// Every OutsidePressArea, filled through the runtime class defined below.
WeakViewSet<OutsidePressArea>& areas() {
  static auto* set = new WeakViewSet<OutsidePressArea>();
  return *set;
}

// The presses already told, by identity; an event leaves when it is freed.
std::vector<std::weak_ptr<appkit::NSEvent>>& toldPresses() {
  static auto* list = new std::vector<std::weak_ptr<appkit::NSEvent>>();
  return *list;
}

// A null view is never within.
bool within(const appkit::ViewRef& view, const appkit::NSView& area) {
  return view && (view.get() == &area || view->isDescendantOf(area));
}

}  // namespace

runtime::Class& OutsidePressArea::runtimeClass() {
  static runtime::Class& cls = defineKeptInWindowClass<OutsidePressArea>("VeltoOutsidePressArea", areas());
  return cls;
}

OutsidePressArea::OutsidePressArea(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  installOutsidePressMonitor();
}

void OutsidePressArea::installOutsidePressMonitor() {
  static std::weak_ptr<appkit::NSApplication> installedIn;
  using T = appkit::NSEventType;
  uint64_t presses = appkit::eventMask(T::leftMouseDown) | appkit::eventMask(T::rightMouseDown) |
                     appkit::eventMask(T::otherMouseDown);
  // Local monitor on left, right and other mouse-downs; the press is handed on unchanged, so it is
  // never swallowed.
  monitorOncePerApplication(installedIn, presses, [](const appkit::EventRef& event) {
    tellAreas(event);
    return event;
  });
}

void OutsidePressArea::tellAreas(const appkit::EventRef& press) {
  if (!press) return;
  auto& told = toldPresses();
  // Freed events are pruned first, so only live presses are compared.
  std::erase_if(told, [](const std::weak_ptr<appkit::NSEvent>& w) { return w.expired(); });
  // Matching is by object identity: two distinct event objects for one click would count twice.
  for (const auto& w : told)
    if (w.lock() == press) return;
  told.push_back(press);
  appkit::WindowRef pressWindow = appkit::NSWindow::withNumber(press->windowNumber());
  for (const auto& area : areas().live()) {
    appkit::WindowRef window = area->window();
    // A press with no window, or in another window, tells no area there.
    if (!window || !pressWindow || window != pressWindow || area->isHiddenOrHasHiddenAncestor()) continue;
    // Presses on the area or inside it are not outside presses.
    if (within(hitInWindow(window, press->locationInWindow()), *area)) continue;
    auto responder = std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder());
    // Focus is taken away only when it sits inside the area; passing nullptr makes the window
    // itself first responder.
    if (within(responder, *area)) window->makeFirstResponder(nullptr);
    // Seconds become milliseconds: 12.5 gives 12500.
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
