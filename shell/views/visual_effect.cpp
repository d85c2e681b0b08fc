/*
 * A React view whose only content is a system material view filling its bounds. Its runtime class
 * makes hit tests return no view, and on every frame-size change it resizes the material view and
 * reapplies the corner rounding. The constructor sets the starting state, blending and material
 * values. `didMake` adds the material view as a subview. The module's three props change the
 * material by name, the blending mode and the corner radius.
 */
#include "shell/views/visual_effect.h"

#include <map>

#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

VisualEffect& effectView(runtime::Object& o) { return dynamic_cast<VisualEffect&>(o); }

}  // namespace

runtime::Class& VisualEffect::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoVisualEffect", &modules::ReactView::runtimeClass());
    // Returning an empty view from hitTest lets clicks fall through to whatever lies beneath.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      // The inherited setFrameSize runs first, so bounds() already has the new size when the
      // material view is fitted to it.
      callInherited(c, appkit::sel::setFrameSize, o, size);
      effectView(o).effect->setFrame(effectView(o).bounds());
      effectView(o).applyCorners();
    });
    return c;
  }();
  return cls;
}

VisualEffect::VisualEffect(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)), effect(appkit::NSVisualEffectView::make()) {
  effect->state = 1;
  effect->blendingMode = 1;
  // 13 is also what materialNamed returns for "hudWindow" and for any unknown name.
  effect->material = 13;
  effect->setWantsLayer(true);
}

void VisualEffect::didMake() {
  addSubview(effect);
}

long VisualEffect::materialNamed(const std::string& name) {
  static const std::map<std::string, long> materials{
      {"hudWindow", 13},  {"popover", 6},           {"menu", 5},           {"sidebar", 7},
      {"headerView", 10}, {"sheet", 11},            {"windowBackground", 12}, {"underWindowBackground", 21},
      {"contentBackground", 18}, {"fullScreenUI", 15}, {"toolTip", 17},    {"titlebar", 3},
      {"selection", 4}};
  auto found = materials.find(name);
  return found == materials.end() ? 13 : found->second;
}

void VisualEffect::applyCorners() {
  auto layer = effect->layer();
  // With no layer yet, the corners are applied again by the next frame-size change or cornerRadius
  // prop.
  if (!layer) return;
  layer->cornerRadius = cornerRadius;
  layer->cornerCurve = "continuous";
  // Clipping happens only for a positive radius; a radius of 0 leaves the content unclipped.
  layer->masksToBounds = cornerRadius > 0;
}

modules::ModuleDefinition VisualEffectModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoVisualEffect");
  d.view<VisualEffect>([](modules::ViewBuilder<VisualEffect>& v) {
    v.prop("material", [](VisualEffect& view, std::string name) { view.effect->material = VisualEffect::materialNamed(name); })
        .prop("blendingMode", [](VisualEffect& view, std::string mode) {
          // Only the exact string "behindWindow" gives 0; every other string, the empty one
          // included, gives 1, the constructor's value.
          view.effect->blendingMode = mode == "behindWindow" ? 0 : 1;
        })
        .prop("cornerRadius", [](VisualEffect& view, double radius) {
          view.cornerRadius = radius;
          view.applyCorners();
        });
  });
  return d;
}

}  // namespace views
