/*
 * Builds the animations of one layout pass from the UI's configuration and gives their runtime
 * class its update method. LayoutAnimationGroup::make reads the group duration and passes it to
 * LayoutAnimation::make for create, update and delete. Each animation then reads its own timings
 * through seconds and its type through typeOf. The update method sets the view's frame inside one
 * transaction whose duration is the animation's, and calls the completion with true when that
 * transaction finishes.
 */
#include "platform/modules/layout_animation.h"

#include "base/log.h"
#include "platform/appkit/layer.h"
#include "platform/modules/react_view.h"

namespace modules {

namespace {

double seconds(const velto::Value& config, const char* key, double fallback) {
  const velto::Value& v = config[key];
  if (!v.isNumber()) return fallback;
  double s = v.asDouble() / 1000;
  if (s == 0) return fallback;
  // A value of 300 gives 0.3 s. A result between 0 and 0.01 s is taken as already given in seconds
  // and multiplied back, so 0.25 becomes 0.00025 and then 0.25 again. Zero and non-numbers take
  // the fallback, and negatives pass through unchanged.
  if (s > 0 && s < 0.01) {
    velto::log::line("[ui]", "RCTLayoutAnimationGroup expects timings to be in ms, not seconds.");
    s *= 1000;
  }
  return s;
}

int typeOf(const velto::Value& v) {
  static const char* names[] = {"linear", "easeIn", "easeOut", "easeInEaseOut", "spring", "keyboard"};
  if (v.isString())
    for (int i = 0; i < 6; ++i)
      if (v.asString() == names[i]) return i;
  // A missing, non-string or unknown type falls back to easeInEaseOut.
  return LayoutAnimation::easeInEaseOut;
}

}  // namespace

runtime::Class& LayoutAnimation::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTLayoutAnimation", &runtime::Object::rootClass());
    // When the named class already has its own method, adding one is skipped, so the existing
    // method is kept.
    if (c.ownMethod(sel::layoutAnimationUpdateView.name)) return c;
    c.method(sel::layoutAnimationUpdateView, [](runtime::Object& o, const appkit::ViewRef& view, appkit::NSRect frame,
                                                const std::function<void(bool)>& completion) {
      auto& animation = static_cast<LayoutAnimation&>(o);
      appkit::CATransaction::begin();
      appkit::CATransaction::setAnimationDuration(animation.duration);
      if (completion) appkit::CATransaction::setCompletionBlock([completion] { completion(true); });
      setFrameFromLayout(*view, frame);
      appkit::CATransaction::commit();
    });
    return c;
  }();
  return cls;
}

LayoutAnimation::LayoutAnimation() : runtime::Object(runtimeClass()) {}

std::shared_ptr<LayoutAnimation> LayoutAnimation::make(double groupDuration, const velto::Value& config) {
  if (!config.isObject()) return nullptr;
  auto a = std::make_shared<LayoutAnimation>();
  a->config = config;
  a->property = config["property"].isString() ? config["property"].asString() : "";
  a->duration = seconds(config, "duration", groupDuration);
  a->delay = seconds(config, "delay", 0);
  a->animationType = typeOf(config["type"]);
  return a;
}

std::optional<LayoutAnimationGroup> LayoutAnimationGroup::make(const velto::Value& config) {
  if (!config.isObject()) return std::nullopt;
  double duration = config["duration"].isNumber() ? config["duration"].asDouble() / 1000 : 0;
  LayoutAnimationGroup g;
  g.create = LayoutAnimation::make(duration, config["create"]);
  g.update = LayoutAnimation::make(duration, config["update"]);
  // The UI's key is "delete", and it is stored as remove.
  g.remove = LayoutAnimation::make(duration, config["delete"]);
  return g;
}

}  // namespace modules
