/*
 * Binds each declared function of the module to a shared singleton: WindowManager for windows,
 * DragPreview for the drag picture, and SidebarEdgeWatcher, QuitFlow and the full-screen restore
 * for the rest, with AppWindowsModule itself handling only raiseView. definition() wires created()
 * and destroyed() as the create and destroy hooks. The window channel of ShellEvents is therefore
 * attached at creation, and its shared state (pending windows, a quit still waiting for an answer,
 * the edge watcher) is cleared when the module goes away. Geometry answers reach the UI as
 * objects, or as nothing when the registry returns a non-object.
 */
#include "shell/windows/app_windows_module.h"

#include "base/encoding.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/interface_scale.h"
#include "platform/appkit/layer.h"
#include "platform/modules/app_context.h"
#include "shell/declarations.h"
#include "shell/module_lifetime.h"
#include "shell/views/drag_preview.h"
#include "shell/services/quit_flow.h"
#include "shell/shell_events.h"
#include "shell/windows/chrome_windows.h"
#include "shell/windows/full_screen_restore.h"
#include "shell/windows/sidebar_edge_watcher.h"
#include "shell/windows/window_manager.h"

namespace {

appkit::NSRect rectOf(const modules::Rect& r) { return appkit::NSRect::make(r.x, r.y, r.width, r.height); }

// Turns a registry answer into an optional object, so any non-object result, such as a null,
// reaches the UI as an absent value rather than as the raw value.
std::optional<velto::Value::Object> objectOf(const velto::Value& value) {
  if (!value.isObject()) return std::nullopt;
  return value.asObject();
}

void resetSidebarEdgeWatcher() { SidebarEdgeWatcher::shared().reset(); }

}  // namespace

AppWindowsModule::AppWindowsModule() : lifetime_(ModuleLifetime::make()) {}
AppWindowsModule::~AppWindowsModule() = default;

// Begins the module's lifetime with a cleanup that cancels any drag preview, resets the edge
// watcher and retires this module from ShellEvents; the module is captured as a raw const pointer
// that the cleanup only passes to retire, so the closure owns nothing.
void AppWindowsModule::created() {
  const modules::Module* self = this;
  lifetime_->begin(*this, [self] {
    DragPreview::shared().cancel();
    resetSidebarEdgeWatcher();
    ShellEvents::retire(self);
  });
  // Attaches after the lifetime has begun, handing ShellEvents the same lifetime object, so the
  // window channel is tied to it.
  ShellEvents::attach(ShellEvents::Channel::window, shared_from_this(), lifetime_);
}

void AppWindowsModule::destroyed() {
  // The detach callback acts only when the detached channels include the window channel: pending
  // windows are dropped, a quit still waiting is answered with false, and the edge watcher is
  // reset.
  ShellEvents::detach(this, [](std::set<ShellEvents::Channel> channels) {
    if (!channels.count(ShellEvents::Channel::window)) return;
    WindowManager::shared().dropPending();
    services::QuitFlow::shared().replyToTerminate(false);
    resetSidebarEdgeWatcher();
  });
  lifetime_->end();
}

modules::ModuleDefinition AppWindowsModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::AppWindowsNative(), d);
  d.onCreate([this] { created(); });
  d.onDestroy([this] { destroyed(); });
  // Held weakly so that a raiseView call arriving after the module is freed does nothing, rather
  // than keeping the module alive.
  std::weak_ptr<modules::Module> weakSelf = weak_from_this();
  declared
      .implement("windowCornerRadius",
                 [] { return VeltoInterfaceScale::rootLengthFromWindow(VeltoChromeWindowHost::windowCornerRadius()); })
      .implement("drawnWindowCornerRadius",
                 [] { return VeltoInterfaceScale::rootLengthFromWindow(VeltoChromeWindowHost::drawnWindowCornerRadius()); })
      .implement("frameCornerRadius",
                 [](std::string id) {
                   // An unknown id answers 0 rather than failing.
                   appkit::WindowRef w = WindowManager::shared().window(id);
                   return w ? VeltoInterfaceScale::rootLengthFromWindow(VeltoChromeWindowHost::frameCornerRadiusOfWindow(w))
                            : 0.0;
                 })
      .implement("openWindow",
                 [](std::string id, shell::OpenWindowOptions options) { WindowManager::shared().open(id, options, options.focus); })
      .implement("closeWindow", [](std::string id) { WindowManager::shared().close(id); })
      .implement("animateWindowClose",
                 [](std::string id, std::optional<std::string> after, modules::Promise promise) {
                   // The promise resolves once the manager reports the close animation finished;
                   // nothing here ever rejects it.
                   WindowManager::shared().animateClose(id, after, [promise] { promise.resolve(); });
                 })
      .implement("setTrafficLightsCenter",
                 [](std::string id, std::optional<modules::Point> center, bool trailing) {
                   // A missing center erases the remembered value for the id, while a given one is
                   // stored with its trailing flag, so the manager keeps the latest request per id
                   // even before the window exists; a live window is updated at once as well.
                   std::optional<appkit::NSPoint> point;
                   if (center) point = appkit::NSPoint{center->x, center->y};
                   if (point) {
                     WindowManager::shared().lightsCenters()[id] = {*point, trailing};
                   } else {
                     WindowManager::shared().lightsCenters().erase(id);
                   }
                   if (appkit::WindowRef w = WindowManager::shared().window(id)) ChromeWindows::setTrafficLightsCenter(point, trailing, w);
                 })
      .implement("watchSidebarEdge",
                 [](std::string id, bool on, double rootHold, bool right, bool whilePressed) {
                   SidebarEdgeWatcher::shared().watch(id, on, rootHold, right, whilePressed);
                 })
      .implement("focusWindow", [](std::string id) { WindowManager::shared().focus(id); })
      .implement("setWindowShown", [](std::string id, bool shown, bool burst) { WindowManager::shared().setShown(id, shown, burst); })
      .implement("restoreFullScreen",
                 [](std::vector<std::string> ids, std::optional<std::string> focus) {
                   WindowManager::shared().fullScreenRestore().restore(ids, focus);
                 })
      .implement("dragPreviewBegin", [](std::string windowId, modules::Rect chip, modules::Point grab) {
        DragPreview::shared().begin(windowId, chip, grab);
      })
      .implement("dragPreviewPage",
                 [](std::string picture, modules::Rect frame) {
                   // A picture that fails to decode as base64 is dropped without a call to
                   // DragPreview.
                   if (auto bytes = velto::encoding::base64Decode(picture)) DragPreview::shared().setPage(*bytes, frame);
                 })
      .implement("dragPreviewUpdate", [](std::string shape, modules::Point at) { DragPreview::shared().update(shape, at); })
      .implement("dragPreviewCancel", [] { DragPreview::shared().cancel(); })
      .implement("raiseView",
                 [weakSelf](int64_t tag, int64_t levels, bool front) {
                   if (auto self = std::static_pointer_cast<AppWindowsModule>(weakSelf.lock()))
                     self->raiseView(tag, levels, front);
                 })
      .implement("dragPreviewPlaceholder", [](std::string title, std::optional<std::string> favicon) {
        DragPreview::shared().setPlaceholder(title, favicon);
      })
      .implement("windowFrame",
                 [](std::string id) -> std::optional<std::vector<double>> {
                   // Answers [minX, minY, width, height] of the window frame, or nothing for an
                   // unknown id.
                   appkit::WindowRef w = WindowManager::shared().window(id);
                   if (!w) return std::nullopt;
                   appkit::NSRect f = w->frame();
                   return std::vector<double>{f.minX(), f.minY(), f.width(), f.height()};
                 })
      .implement("windowGeometry", [](std::string id) { return objectOf(WindowManager::shared().geometry(id)); })
      .implement("setWindowFrame",
                 [](std::string id, modules::Rect frame) { return objectOf(WindowManager::shared().setFrame(id, rectOf(frame))); })
      .implement("setWindowZoomed", [](std::string id, bool on) { return objectOf(WindowManager::shared().setZoomed(id, on)); })
      .implement("setWindowFullScreen",
                 [](std::string id, bool on, modules::Promise promise) {
                   // The promise resolves with whatever geometry value the manager passes back,
                   // object or not.
                   WindowManager::shared().setFullScreen(id, on, [promise](velto::Value geometry) { promise.resolve(geometry); });
                 })
      .implement("dragPreviewEnd", [](std::optional<std::string> windowId, std::optional<modules::Rect> fallback) {
        DragPreview::shared().end(windowId, fallback);
      })
      .implement("setWindowTitle", [](std::string id, std::string title) { WindowManager::shared().setTitle(id, title); })
      .implement("windowIds", [] { return WindowManager::shared().ids(); })
      .implement("replyToTerminate", [](bool ok) { services::QuitFlow::shared().replyToTerminate(ok); });
  declared.finish();
  // Declares WindowDragRegion with its two boolean props, each written straight to a field of the
  // view, and the two events it can send.
  d.view<WindowDragRegion>([](modules::ViewBuilder<WindowDragRegion>& v) {
    v.prop("titleBarDoubleClick", [](WindowDragRegion& view, bool on) { view.titleBarDoubleClick = on; })
        .prop("clickable", [](WindowDragRegion& view, bool on) { view.clickable = on; })
        .events({"onRegionDoubleClick", "onRegionClick"});
  });
  return d;
}

// Works upward from the tagged view. Each pass reorders the current view within its superview and
// then steps to the parent, so levels 0 touches only the view, and levels 2 touches the view and
// two ancestors in three passes. The loop stops early at a view with no superview; a missing
// context, or a tag that names no native view, does nothing.
void AppWindowsModule::raiseView(int64_t tag, int64_t levels, bool front) {
  auto context = appContext();
  if (!context) return;
  appkit::ViewRef view = std::dynamic_pointer_cast<appkit::NSView>(context->findView(tag));
  if (!view) return;
  // Negative levels count as 0, so the tagged view itself is always handled.
  if (levels < 0) levels = 0;
  for (int64_t i = 0; i <= levels && view; ++i) {
    appkit::ViewRef parent = view->superview();
    if (!parent) break;
    auto layer = view->layer();
    auto parentLayer = parent->layer();
    // Layer order is kept in step only when the view's layer sits directly in the parent's layer;
    // otherwise only the subview order changes.
    bool paired = layer && parentLayer && layer->superlayer() == parentLayer;
    auto toFront = [&] {
      auto siblings = parent->subviews();
      // Re-adding is skipped when the view is already last, so a view already on top is left
      // alone; the sublayer check below does the same for its layer.
      if (siblings.empty() || siblings.back() != view) parent->addSubview(view, true, nullptr);
      if (paired) {
        auto sublayers = parentLayer->sublayers();
        if (sublayers.empty() || sublayers.back() != layer) parentLayer->addSublayer(layer);
      }
    };
    if (front) {
      toFront();
    } else if (auto react = std::dynamic_pointer_cast<modules::ReactView>(parent)) {
      auto children = react->reactSubviews();
      auto at = std::find(children.begin(), children.end(), view);
      if (at != children.end()) {
        appkit::ViewRef mountedAfter;
        // Finds the first later UI child that is actually mounted in this parent, skipping
        // children mounted elsewhere. Example: with children A, B and C, B the view and C mounted
        // here, B is put just before C; if C isn't mounted here, B has no follower and goes to the
        // top.
        for (auto it = at + 1; it != children.end(); ++it) {
          if ((*it)->superview() == parent) {
            mountedAfter = *it;
            break;
          }
        }
        if (mountedAfter) {
          parent->addSubview(view, false, mountedAfter);
          auto afterLayer = mountedAfter->layer();
          // The layer moves only if the follower's layer is also a direct sublayer of the parent's
          // layer, so the two orders agree.
          if (paired && afterLayer && afterLayer->superlayer() == parentLayer) parentLayer->insertSublayerBelow(layer, afterLayer);
        } else {
          toFront();
        }
      }
    }
    view = parent;
  }
}
