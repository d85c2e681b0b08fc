/*
 * Turns the UI's source prop into a list of image sources and picks one that fits the view's size
 * in device pixels. setImageSources stores a changed list and reloads. reloadImage, a method of
 * the runtime class, records the picked source and counts the call. A frame observation reloads
 * only when the new size would pick a different source.
 */
#include "platform/modules/rct_image_view.h"

#include <cmath>

#include "platform/appkit/window.h"
#include "platform/modules/module_definition.h"

namespace modules {

namespace {

// A missing, non-numeric or non-finite value gives the fallback.
double sourceNumber(const velto::Value::Object& o, const char* key, double fallback) {
  const velto::Value* v = o.find(key);
  return v && v->isNumber() && std::isfinite(v->asDouble()) ? v->asDouble() : fallback;
}

std::optional<ImageSource> sourceFrom(const velto::Value& v) {
  // A bare string is a URI with unknown size and scale 1. An object needs a string uri, otherwise
  // the entry is dropped.
  if (v.isString()) return ImageSource{v.asString()};
  if (!v.isObject()) return std::nullopt;
  const auto& o = v.asObject();
  const velto::Value* uri = o.find("uri");
  if (!uri || !uri->isString()) return std::nullopt;
  ImageSource source{uri->asString(), sourceNumber(o, "width", 0), sourceNumber(o, "height", 0), sourceNumber(o, "scale", 1)};
  // A scale of 0 or below becomes 1.
  if (!(source.scale > 0)) source.scale = 1;
  return source;
}

}  // namespace

runtime::Class& RCTImageView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTImageView", &ReactView::runtimeClass());
    if (c.ownMethod(sel::initWithBridge.name)) return c;
    c.method(sel::initWithBridge, [](runtime::Object&, const runtime::Id&) {});
    c.method(sel::reloadImage, [](runtime::Object& o) {
      auto& self = static_cast<RCTImageView&>(o);
      self.loaded_ = self.sourceForCurrentSize();
      ++self.reloads_;
    });
    return c;
  }();
  return cls;
}

RCTImageView::RCTImageView(std::shared_ptr<AppContext> context) : ReactView(runtimeClass()), View(std::move(context)) {}

void RCTImageView::didMake() {
  send(sel::initWithBridge, runtime::Id());
  std::weak_ptr<RCTImageView> weak = std::static_pointer_cast<RCTImageView>(ReactView::shared_from_this());
  // A new size may want another of the sources.
  frameObservation_ = observe("frame", [weak] {
    auto self = weak.lock();
    if (self && !self->sources_.empty() && self->sourceForCurrentSize() != self->loaded_) self->reloadImage();
  });
}

void RCTImageView::setImageSources(std::vector<ImageSource> sources) {
  // An equal list, compared field by field, causes no reload.
  if (sources == sources_) return;
  sources_ = std::move(sources);
  reloadImage();
}

std::optional<ImageSource> RCTImageView::sourceForCurrentSize() const {
  if (sources_.empty()) return std::nullopt;
  double scale = ReactView::devicePixelsPerPoint(*this);
  // Example: a 100 by 50 point view at scale 2 wants 200 by 100 pixels. Of three sources (50 wide
  // at scale 1, 100 by 50 at scale 2, 300 by 150 at scale 1), the last two cover the view and the
  // 200-pixel one is picked.
  double wanted = bounds().width() * scale, wantedHeight = bounds().height() * scale;
  const ImageSource* best = nullptr;  // the smallest that covers the view
  const ImageSource* largest = nullptr;
  auto pixels = [](const ImageSource& s) { return s.width * s.scale; };
  for (const ImageSource& s : sources_) {
    if (!largest || pixels(s) > pixels(*largest)) largest = &s;
    // A source with neither width nor height counts as covering, at 0 pixels. Sizes compare by
    // width alone, and the first of equal sources is kept.
    bool covers = (s.width == 0 && s.height == 0) || (pixels(s) >= wanted && s.height * s.scale >= wantedHeight);
    if (covers && (!best || pixels(s) < pixels(*best))) best = &s;
  }
  return best ? *best : *largest;
}

ModuleDefinition RCTImageViewManager::definition() {
  ModuleDefinition d;
  d.name("RCTImageView");
  d.view<RCTImageView>([](ViewBuilder<RCTImageView>& v) {
    v.prop("source", [](RCTImageView& view, velto::Value value) {
      std::vector<ImageSource> sources;
      // Invalid array entries are skipped; if none is valid, the list is empty and the loaded
      // source becomes none.
      if (value.isArray()) {
        for (const auto& entry : value.asArray())
          if (auto s = sourceFrom(entry)) sources.push_back(*s);
      } else if (auto s = sourceFrom(value)) {
        sources.push_back(*s);
      }
      view.setImageSources(std::move(sources));
    });
  });
  return d;
}

}  // namespace modules
