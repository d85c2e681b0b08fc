// Reveal guards: during a reveal gap, input must not reach a page that isn't the UI's selected
// tab yet by the roads the input monitor doesn't see: actions routed through the application,
// the Services menu, the touch bar, drags and accessibility clients. Each guarded method asks
// refusesInputAheadOfSwitch first; outside a gap each behaves exactly as the one it replaced.
#include <mutex>
#include <string_view>
#include <typeindex>

#include "host/page_view/velto_web_view.h"
#include "platform/appkit/application.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/view.h"
#include "platform/runtime/replace_method.h"

namespace {

using runtime::Id;
using runtime::Implementation;
using runtime::Object;

namespace guardsel {
// These guarded selectors are declared locally, beside the ones appkit::sel provides.
inline constexpr runtime::Selector<Id(const std::string&, const std::string&)> validRequestor{
    "validRequestorForSendType:returnType:"};
inline constexpr runtime::Selector<Id()> makeTouchBar{"makeTouchBar"};
inline constexpr runtime::Selector<void(bool)> setAccessibilityFocused{"setAccessibilityFocused:"};
}  // namespace guardsel

// Asks whether the receiving object itself is a view that must refuse input right now.
bool refused(Object& o) { return VeltoWebView::refusesInputAheadOfSwitch(o.shared_from_this()); }

// The unguarded target search, kept for the guard of sendAction:to:from:.
Implementation<Id(const std::string&, const Id&, const Id&)>& unguardedTarget() {
  // This is never destroyed. guardApplication fills it before replacing targetForAction, so it
  // holds the search as it was before the guard.
  static auto* previous = new Implementation<Id(const std::string&, const Id&, const Id&)>();
  return *previous;
}

void guardApplication(runtime::Class* app) {
  // This capture must come before the replacement below. Otherwise the stored search would be the
  // guarded one, which hides refused targets.
  unguardedTarget() = velto_runtime::CurrentImplementation(*app, appkit::sel::targetForAction);
  velto_runtime::ReplaceMethod(app, appkit::sel::targetForAction, [](auto previous) {
    return Implementation<Id(const std::string&, const Id&, const Id&)>(
        [previous](Object& o, const std::string& action, const Id& to, const Id& from) -> Id {
          Id target = previous(o, action, to, from);
          // A refused target is reported as no target, so callers that search for a target find
          // none.
          return target && VeltoWebView::refusesInputAheadOfSwitch(target) ? nullptr : target;
        });
  });
  velto_runtime::ReplaceMethod(app, appkit::sel::sendAction, [](auto previous) {
    return Implementation<bool(const std::string&, const Id&, const Id&)>(
        [previous](Object& o, const std::string& action, const Id& to, const Id& from) {
          if (VeltoWebView::anyRevealGap()) {
            // Outside a gap the original send runs unchanged. During a gap, a send with no
            // explicit target is resolved with the unguarded search, because the guarded one would
            // return null and hide the refused view. Finding the view lets the send return false
            // instead.
            Id target = to;
            if (!target && unguardedTarget()) target = unguardedTarget()(o, action, nullptr, from);
            if (target && VeltoWebView::refusesInputAheadOfSwitch(target)) return false;
          }
          return previous(o, action, to, from);
        });
  });
  velto_runtime::ReplaceMethod(app, appkit::sel::sendEvent, [](auto previous) {
    return Implementation<void(const appkit::EventRef&)>([previous](Object& o, const appkit::EventRef& event) {
      // Only events that both skip the event monitors and are swallowed during the switch are
      // dropped; all other events are dispatched as before.
      if (event && VeltoWebView::skipsEventMonitors(*event) && VeltoWebView::swallowsAheadOfSwitch(*event)) return;
      previous(o, event);
    });
  });
}

void guardRenderWidget(runtime::Class* widget) {
  velto_runtime::ReplaceMethod(widget, guardsel::validRequestor, [](auto previous) {
    return Implementation<Id(const std::string&, const std::string&)>(
        [previous](Object& o, const std::string& send, const std::string& ret) -> Id {
          // Returning no requestor keeps Services from reading or writing the refused page.
          return refused(o) ? nullptr : previous(o, send, ret);
        });
  });
  velto_runtime::ReplaceMethod(widget, guardsel::makeTouchBar, [](auto previous) {
    return Implementation<Id()>([previous](Object& o) -> Id { return refused(o) ? nullptr : previous(o); });
  });
  velto_runtime::ReplaceMethod(widget, guardsel::setAccessibilityFocused, [](auto previous) {
    return Implementation<void(bool)>([previous](Object& o, bool on) {
      if (!refused(o)) previous(o, on);
    });
  });
}

void guardPageContents(runtime::Class* contents) {
  for (auto selector : {appkit::sel::draggingEntered, appkit::sel::draggingUpdated})
    velto_runtime::ReplaceMethod(contents, selector, [](auto previous) {
      return Implementation<uint64_t(const appkit::DraggingInfoRef&)>(
          [previous](Object& o, const appkit::DraggingInfoRef& info) -> uint64_t {
            // During a gap a drag hovering over the page is answered with operation 0.
            return refused(o) ? 0 : previous(o, info);
          });
    });
  velto_runtime::ReplaceMethod(contents, appkit::sel::performDragOperation, [](auto previous) {
    // The order matters: when refused is true the drop short-circuits to false and the previous
    // implementation is never called.
    return Implementation<bool(const appkit::DraggingInfoRef&)>(
        [previous](Object& o, const appkit::DraggingInfoRef& info) { return !refused(o) && previous(o, info); });
  });
}

// One guarded shape: installed when the method has this signature.
template <typename R, typename... Args>
bool guardAs(runtime::Method& method) {
  // Returns false when the method's signature is not this shape, or the stored implementation
  // isn't of it, so the caller can try the next shape. When refused, a bool-returning method
  // answers false and a void method simply returns.
  if (method.signature() != std::type_index(typeid(R(Args...)))) return false;
  const auto* previous = method.implementation().template as<R(Args...)>();
  if (!previous) return false;
  // A copy of the old implementation is captured in the replacement, which keeps the old behaviour
  // callable outside a gap.
  auto kept = *previous;
  method.setImplementation(runtime::AnyImplementation::of<R(Args...)>(
      Implementation<R(Args...)>([kept](Object& o, Args... args) -> R {
        if (refused(o)) {
          if constexpr (std::is_same_v<R, bool>) return false;
          else return;
        }
        return kept(o, args...);
      }),
      method.typeEncoding()));
  return true;
}

// Matches names such as "setAccessibilityFocused:" or any "accessibilityPerform…" name, plus the
// one exact setter.
bool guardedName(std::string_view name) {
  return name.starts_with("accessibilityPerform") || name.starts_with("setAccessibility") ||
         name == "accessibilitySetValue:forAttribute:";
}

void guardAccessibility(runtime::Class* cls) {
  for (const auto& name : cls->ownSelectors()) {
    runtime::Method* method = cls->ownMethod(name);
    // Only methods the class defines itself are considered. Methods without a type encoding are
    // skipped.
    if (!method || !guardedName(name) || method->typeEncoding().empty()) continue;
    // The || chain stops at the first shape that installs. A method matching none of these six
    // shapes stays unguarded.
    guardAs<bool>(*method) || guardAs<void>(*method) || guardAs<void, const Id&>(*method) ||
        guardAs<void, bool>(*method) || guardAs<void, appkit::NSRange>(*method) ||
        guardAs<void, const Id&, const Id&>(*method);
  }
}

}  // namespace

// Runs once per process. Each engine class that isn't found by name is skipped, while the
// application is always guarded.
void VeltoWebView::installRevealGuards() {
  static std::once_flag once;
  std::call_once(once, [] {
    guardApplication(&appkit::NSApplication::shared().objectClass());
    if (auto* widget = runtime::Class::named("RenderWidgetHostViewCocoa")) guardRenderWidget(widget);
    if (auto* contents = runtime::Class::named("WebContentsViewCocoa")) guardPageContents(contents);
    for (const char* name : {"BrowserAccessibilityCocoa", "AXPlatformNodeCocoa"})
      if (auto* cls = runtime::Class::named(name)) guardAccessibility(cls);
  });
}
