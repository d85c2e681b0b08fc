/*
 * Implements the group view as runtime class "VeltoGlassGroup" and a module whose single prop,
 * "strength", is routed through setStrength. The value is stored, defaulting to 1, and is
 * forwarded as alpha only when a container exists.
 */
#include "shell/views/glass_group.h"

#include "shell/views/glass_effect.h"
#include "shell/views/view_modules.h"

namespace views {

runtime::Class& GlassGroup::runtimeClass() {
  static runtime::Class& cls = runtime::Class::define("VeltoGlassGroup", &modules::ReactView::runtimeClass());
  return cls;
}

GlassGroup::GlassGroup(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  // A container exists only where the system merges glass (never here): LiquidGlass::groups().
}

void GlassGroup::setStrength(std::optional<double> value) {
  // A null prop resets strength to 1 rather than keeping the previous value.
  strength = value.value_or(1);
  if (container) container->setAlphaValue(strength);
}

modules::ModuleDefinition GlassGroupModule::definition() {
  modules::ModuleDefinition d;
  // The module name matches the runtime class name given to Class::define.
  d.name("VeltoGlassGroup");
  d.view<GlassGroup>([](modules::ViewBuilder<GlassGroup>& v) {
    v.prop("strength", [](GlassGroup& view, std::optional<double> value) { view.setStrength(value); });
  });
  return d;
}

}  // namespace views
