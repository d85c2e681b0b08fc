/*
 * Binds the glow's layers to a platform view and exposes the glow to the UI as a module. The
 * runtime class returns no view from hit tests and, after the inherited behaviour, re-lays out the
 * glow on layout and frame changes and syncs the pulse when the window changes. The view attaches
 * to the shared hub under its glow id and receives the hub's moves through `run` and `settle`; the
 * layers ask back through three callbacks whether to animate and which finish generation runs, and
 * report when a finish ends. The module queues every command onto the main queue.
 */
#include "effects/field_glow_view.h"

#include <cmath>

#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/module_definition.h"

namespace effects {
namespace {

FieldGlow& glow(runtime::Object& o) { return dynamic_cast<FieldGlow&>(o); }

}  // namespace

runtime::Class& FieldGlow::runtimeClass() {
  // The class is defined once, on first use, through a function-local static.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoFieldGlowView", &modules::ReactView::runtimeClass());
    // The glow never takes mouse events: they pass to the views beneath it.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    // Each override calls the inherited method first and then updates the glow.
    c.method(appkit::sel::layout, [&c](runtime::Object& o) {
      runtime::callInherited(c, appkit::sel::layout, o);
      glow(o).layoutGlow();
    });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      runtime::callInherited(c, appkit::sel::setFrameSize, o, size);
      glow(o).layoutGlow();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      runtime::callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      glow(o).movedToWindow();
    });
    return c;
  }();
  return cls;
}

FieldGlow::FieldGlow(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)), layers(std::make_shared<FieldGlowLayers>()) {
  setWantsLayer(true);
  // The callbacks reach the view only while it lives: its teardown replaces them.
  layers->animates = [this] { return window() != nullptr; };
  // The hub model's generation is given only while its glow is finishing; with no id or no model
  // there is nothing to report.
  layers->finishingGeneration = [this]() -> std::optional<int64_t> {
    if (!glowId_) return std::nullopt;
    auto model = FieldGlowHub::shared().model(*glowId_);
    if (!model || model->phase != FieldGlowPhase::finishing) return std::nullopt;
    return model->generation;
  };
  layers->onFinished = [this](int64_t generation) {
    // The hub's model refuses a generation that is no longer current.
    if (glowId_) FieldGlowHub::shared().finished(*glowId_, generation);
  };
}

FieldGlow::~FieldGlow() {
  if (glowId_) FieldGlowHub::shared().detach(*glowId_, this);
  // The layers may outlive the view in a pending animation's end: they must not reach back.
  layers->animates = [] { return false; };
  layers->finishingGeneration = [] { return std::nullopt; };
  layers->onFinished = [](int64_t) {};
  layers->cancel();
}

void FieldGlow::setGlowId(std::optional<std::string> id) {
  // An unchanged id keeps the current attachment; a change detaches from the old id and cancels
  // the layers before attaching under the new one.
  if (id == glowId_) return;
  if (glowId_) {
    FieldGlowHub::shared().detach(*glowId_, this);
    layers->cancel();
  }
  glowId_ = std::move(id);
  if (glowId_) FieldGlowHub::shared().attach(*glowId_, std::dynamic_pointer_cast<FieldGlowTarget>(shared_from_this()));
}

void FieldGlow::layoutGlow() {
  auto own = layer();
  if (!own) return;
  // The clip layer is added to the view's layer only when it isn't there yet, with implicit
  // actions disabled so it appears without an animation.
  if (layers->clip->superlayer() != own) {
    appkit::CATransaction::begin();
    appkit::CATransaction::setDisableActions(true);
    own->addSublayer(layers->clip);
    appkit::CATransaction::commit();
  }
  // The glow counts as flipped if either the view's layer geometry or the view itself is flipped.
  layers->resize(bounds().size, own->geometryFlipped || isFlipped());
}

void FieldGlow::movedToWindow() {
  std::optional<FieldGlowModel> model = glowId_ ? FieldGlowHub::shared().model(*glowId_) : std::nullopt;
  // With no id or no model the pulse is cleared.
  layers->syncPulse(model ? model->pulse : std::nullopt);
}

std::optional<FieldGlowPulse> FieldGlowModule::pulseOf(double periodMs, double low) {
  // The period must be finite and positive and low must lie in 0…1, which a NaN low fails; e.g.
  // 800, 0.4 gives a period of 0.8 s and a low of 0.4.
  if (!std::isfinite(periodMs) || periodMs <= 0 || !(low >= 0 && low <= 1)) return std::nullopt;
  return FieldGlowPulse{periodMs / 1000, low};
}

modules::ModuleDefinition FieldGlowModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoFieldGlow");
  // Synchronous for the UI; the work runs on the main queue in the order the commands came.
  auto later = [](auto work) { dispatch::Queue::main().async(std::move(work)); };
  d.function("show", [later](std::string id, std::vector<double> ms) {
    later([id, ms] { FieldGlowHub::shared().show(id, FieldGlowTimings::fromMilliseconds(ms)); });
  });
  d.function("progress", [later](std::string id, double value, bool still) {
    later([id, value, still] { FieldGlowHub::shared().progress(id, value, still); });
  });
  d.function("pulse", [later](std::string id, double period, double low) {
    // The pulse is checked when the call arrives; an invalid one reaches the hub as none.
    later([id, pulse = pulseOf(period, low)] { FieldGlowHub::shared().pulse(id, pulse); });
  });
  d.function("finish", [later](std::string id, bool still) {
    later([id, still] { FieldGlowHub::shared().finish(id, still); });
  });
  d.function("reset", [later](std::string id) { later([id] { FieldGlowHub::shared().reset(id); }); });
  using V = FieldGlow;
  d.view<V>([](modules::ViewBuilder<V>& v) {
    v.prop("glowId", [](V& view, std::optional<std::string> id) { view.setGlowId(std::move(id)); })
        .prop("radius", [](V& view, double radius) { view.layers->setRadius(radius); })
        .prop("look", [](V& view, velto::Value look) { view.layers->setLook(FieldGlowLook::fromValue(look)); });
  });
  return d;
}

}  // namespace effects
