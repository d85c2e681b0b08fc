/*
 * Implements the glass view as the runtime class "VeltoGlassEffect", which hosts a visual effect
 * view with a tint sublayer, and the module that exposes it to the UI. The constructor configures
 * the effect view and styles it through apply; didMake then adds it as a subview. Each prop setter
 * updates a field and calls apply, which restyles corners and tint immediately. When the view
 * enters a window, joinGroup looks for an enclosing GlassGroup with a container; when it finds
 * none, it puts the effect view back into this view behind the existing subviews.
 */
#include "shell/views/glass_effect.h"

#include "platform/appkit/application.h"
#include "shell/declarations.h"
#include "shell/views/glass_group.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

// A reference dynamic_cast throws std::bad_cast instead of yielding null when the object is not a
// GlassEffect.
GlassEffect& glass(runtime::Object& o) { return dynamic_cast<GlassEffect&>(o); }

}  // namespace

// The liquid glass classes are the newest macOS's own; Linux has no counterpart.
bool LiquidGlass::available() { return false; }
bool LiquidGlass::groups() { return false; }

runtime::Class& GlassEffect::runtimeClass() {
  // The immediately invoked lambda runs once, so the class and its overrides are defined a single
  // time, as a subclass of ReactView's class.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoGlassEffect", &modules::ReactView::runtimeClass());
    // Returning an empty view reference means hit testing never reports this view itself.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    // The inherited handler runs first, so window() is already current when joinGroup checks it.
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      glass(o).joinGroup();
    });
    // Resizing through the superclass first lets bounds() report the new size; the tint layer is
    // resized only while it is attached to a layer.
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      callInherited(c, appkit::sel::setFrameSize, o, size);
      GlassEffect& g = glass(o);
      g.effect->setFrame(g.bounds());
      if (g.tintLayer->superlayer()) g.tintLayer->frame = g.effect->bounds();
    });
    return c;
  }();
  return cls;
}

GlassEffect::GlassEffect(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)),
      effect(appkit::NSVisualEffectView::make()), tintLayer(std::make_shared<appkit::CALayer>()) {
  effect->material = 7;
  effect->blendingMode = 0;
  effect->state = 0;
  effect->setWantsLayer(true);
  effect->layer()->addSublayer(tintLayer);
  // Styles the view once at construction: with cornerRadius at 0, masking starts off.
  apply();
}

void GlassEffect::didMake() {
  addSubview(effect);
}

void GlassEffect::apply() {
  // Suppressing layer actions applies the radius and tint at once instead of animating them.
  withoutActions([&] {
    auto layer = effect->layer();
    layer->cornerRadius = cornerRadius;
    layer->cornerCurve = "continuous";
    // Clipping happens only for a positive radius; a radius of 0 leaves the layer unmasked.
    layer->masksToBounds = cornerRadius > 0;
    tintLayer->frame = effect->bounds();
    tintLayer->backgroundColor = tint.value_or(appkit::CGColor{});
  });
}

std::shared_ptr<GlassGroup> GlassEffect::enclosingGroup() const {
  // Without a window there is no hierarchy to search.
  if (!window()) return nullptr;
  for (appkit::ViewRef v = superview(); v; v = v->superview()) {
    // The first GlassGroup found decides the result: without a container it yields none, and
    // groups further up are not checked.
    if (auto g = std::dynamic_pointer_cast<GlassGroup>(v)) return g->container ? g : nullptr;
  }
  return nullptr;
}

void GlassEffect::joinGroup() {
  std::shared_ptr<GlassGroup> target = enclosingGroup();
  // An expired weak pointer locks to null, so a view with no group that finds none also returns
  // here.
  if (target == group.lock()) return;
  group = target;
  // With no group, the effect view is restored only if it is not already this view's subview: it
  // gets the full bounds, is unhidden and loses any appearance, and is inserted relative to the
  // first current subview, or with no reference when there are none.
  if (!target && effect->superview().get() != this) {
    effect->setFrame(bounds());
    effect->setHidden(false);
    effect->appearance.clear();
    auto subs = subviews();
    addSubview(effect, false, subs.empty() ? nullptr : subs.front());
  }
}

void GlassEffect::setDark(std::optional<bool> dark) {
  // No value clears the appearance; true selects dark aqua and false plain aqua.
  appearance = !dark ? "" : *dark ? appkit::NSAppearanceNameDarkAqua : appkit::NSAppearanceNameAqua;
}

modules::ModuleDefinition GlassEffectModule::definition() {
  modules::ModuleDefinition d;
  // The definition is built against the declared GlassEffectNative interface; finish runs after
  // the view and its props are registered.
  shell::DeclaredDefinition declared(shell::declarations::GlassEffectNative(), d);
  declared.implement("isLiquidGlass", [] { return LiquidGlass::available(); });
  d.view<GlassEffect>([](modules::ViewBuilder<GlassEffect>& v) {
    v.prop("cornerRadius", [](GlassEffect& view, double radius) {
       view.cornerRadius = radius;
       view.apply();
     })
        .prop("tint", [](GlassEffect& view, std::optional<std::string> hex) {
          // A missing hex clears the tint, and apply then falls back to a default CGColor.
          view.tint = hex ? colorFromHex(*hex) : std::nullopt;
          view.apply();
        })
        .prop("glassStyle", [](GlassEffect& view, std::optional<std::string> style) {
          // Only the exact string "clear" sets the flag; null or any other style clears it.
          view.clear = style && *style == "clear";
          view.apply();
        })
        .prop("dark", [](GlassEffect& view, std::optional<bool> dark) { view.setDark(dark); });
  });
  declared.finish();
  return d;
}

}  // namespace views
