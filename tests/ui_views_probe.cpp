// The browser program with one test-only module, VeltoViewsProbe, that plays the user and the
// screen for a bundle mounting the native views: it opens an app window through the window host,
// performs presses, middle clicks, drags of text, wheel steps, trackpad scrolls and pinches at
// the centre of a mounted view through appkit::testing, and saves what a view's layers show as
// a PNG (the layers' contents composed over the view and whatever its layers reach beyond it).
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "shell/windows/window_manager_testing.h"
#include "effects/field_glow_view.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "host/process_entry.h"
#include "platform/appkit/image.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/app_context.h"
#include "platform/modules/module.h"
#include "platform/modules/promise.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime_testing.h"
#include "shell/views/drag_preview.h"
#include "shell/windows/window_manager.h"

namespace {

using appkit::NSPoint;
using appkit::NSRect;

struct Place {
  appkit::WindowRef window;
  NSPoint centre;  // in the window
};

// The canvas a view's layers are composed into: its top-left at `origin` (top-down points), at
// `scale` pixels a point, over a view of that height, flipped or not.
struct Canvas {
  NSPoint origin;
  double scale, viewHeight;
  bool flipped;
  // The view point at the centre of a pixel.
  NSPoint pointAt(uint32_t px, uint32_t py) const {
    double top = origin.y + (py + 0.5) / scale;
    return {origin.x + (px + 0.5) / scale, flipped ? top : viewHeight - top};
  }
};

// The alpha a gradient mask lets through at a point of its layer's unit square.
double gradientAlpha(const appkit::CAGradientLayer& mask, NSPoint unit) {
  if (mask.colors.empty()) return 0;
  double dx = mask.endPoint.x - mask.startPoint.x, dy = mask.endPoint.y - mask.startPoint.y;
  double length = dx * dx + dy * dy;
  double t = length > 0 ? ((unit.x - mask.startPoint.x) * dx + (unit.y - mask.startPoint.y) * dy) / length : 0;
  size_t n = mask.colors.size();
  auto at = [&](size_t i) {
    return mask.locations.size() == n ? mask.locations[i] : n == 1 ? 0.0 : double(i) / double(n - 1);
  };
  if (t <= at(0)) return mask.colors.front().alpha;
  for (size_t i = 1; i < n; ++i)
    if (t <= at(i)) {
      double span = at(i) - at(i - 1), f = span > 0 ? (t - at(i - 1)) / span : 1;
      return mask.colors[i - 1].alpha + (mask.colors[i].alpha - mask.colors[i - 1].alpha) * f;
    }
  return mask.colors.back().alpha;
}

// Draws a layer's contents and sublayers as the screen would: clipped to its frame when it masks
// to bounds, and faded by a gradient mask.
void compose(appkit::CGBitmapContext& canvas, const appkit::CALayer& layer, NSPoint offset, const Canvas& c) {
  if (layer.hidden) return;
  NSRect f = layer.frame;
  NSPoint at{offset.x + f.origin.x, offset.y + f.origin.y};
  appkit::CGBitmapContext own(canvas.width(), canvas.height());
  if (auto image = std::dynamic_pointer_cast<appkit::CGImage>(layer.contents)) {
    double top = c.flipped ? at.y : c.viewHeight - (at.y + f.size.height);
    own.drawImage(*image, {{(at.x - c.origin.x) * c.scale, (top - c.origin.y) * c.scale},
                           {f.size.width * c.scale, f.size.height * c.scale}});
  }
  for (const auto& sub : layer.sublayers()) compose(own, *sub, at, c);
  auto gradient = std::dynamic_pointer_cast<appkit::CAGradientLayer>(layer.mask);
  if (layer.masksToBounds || gradient) {
    for (uint32_t py = 0; py < own.height(); ++py)
      for (uint32_t px = 0; px < own.width(); ++px) {
        NSPoint p = c.pointAt(px, py);
        NSPoint local{p.x - at.x, p.y - at.y};
        double keep = 1;
        if (layer.masksToBounds && (local.x < 0 || local.y < 0 || local.x > f.size.width || local.y > f.size.height))
          keep = 0;
        if (gradient && keep > 0) {
          NSRect m = gradient->frame;
          bool inside = local.x >= m.origin.x && local.y >= m.origin.y && local.x <= m.origin.x + m.size.width &&
                        local.y <= m.origin.y + m.size.height && m.size.width > 0 && m.size.height > 0;
          keep = inside ? gradientAlpha(*gradient, {(local.x - m.origin.x) / m.size.width,
                                                     (local.y - m.origin.y) / m.size.height})
                        : 0;
        }
        uint8_t* pixel = own.data() + (size_t(py) * own.width() + px) * 4;
        for (int i = 0; i < 4; ++i) pixel[i] = static_cast<uint8_t>(std::lround(pixel[i] * keep));
      }
  }
  canvas.drawImage(*own.makeImage(), {{0, 0}, {double(canvas.width()), double(canvas.height())}});
}

void grow(NSRect& box, const appkit::CALayer& layer, NSPoint offset) {
  NSRect f{{offset.x + layer.frame.origin.x, offset.y + layer.frame.origin.y}, layer.frame.size};
  double x0 = std::min(box.origin.x, f.origin.x), y0 = std::min(box.origin.y, f.origin.y);
  double x1 = std::max(box.origin.x + box.size.width, f.origin.x + f.size.width);
  double y1 = std::max(box.origin.y + box.size.height, f.origin.y + f.size.height);
  box = {{x0, y0}, {x1 - x0, y1 - y0}};
  for (const auto& sub : layer.sublayers()) grow(box, *sub, f.origin);
}

class ViewsProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoViewsProbe");
    d.asyncFunction("openWindow", dispatch::Queue::main(), [](std::string appWindowId) {
      appkit::WindowRef window = window_management::testing::openWindow(appWindowId, std::nullopt);
      return static_cast<int64_t>(window ? window->windowNumber() : 0);
    });
    auto act = [this](auto&& perform) {
      return [this, perform](int64_t tag, velto::Value::Array args) {
        std::optional<Place> place = placeOf(tag);
        if (!place) return false;
        perform(*place, args);
        return true;
      };
    };
    auto number = [](const velto::Value::Array& args, size_t i, double fallback) {
      return i < args.size() && args[i].isNumber() ? args[i].asDouble() : fallback;
    };
    d.asyncFunction("rightClick", dispatch::Queue::main(), act([](const Place& p, const velto::Value::Array&) {
      appkit::testing::rightClick(p.window, p.centre);
    }));
    d.asyncFunction("middleClick", dispatch::Queue::main(), act([](const Place& p, const velto::Value::Array&) {
      appkit::testing::otherClick(p.window, p.centre, 2, appkit::NSEventModifierFlags::option);
    }));
    // A press in the window's bottom-left corner, outside the views a bundle puts in the middle.
    d.asyncFunction("pressCorner", dispatch::Queue::main(), act([](const Place& p, const velto::Value::Array&) {
      appkit::testing::click(p.window, {2, 2});
    }));
    d.asyncFunction("dropText", dispatch::Queue::main(), act([](const Place& p, const velto::Value::Array& a) {
      auto& board = appkit::NSPasteboard::withName("views-probe-drag");
      board.clearContents();
      board.setString(a.empty() || !a[0].isString() ? "" : a[0].asString(), "text/uri-list");
      appkit::testing::dragItems(p.window, "views-probe-drag", {{p.centre.x - 2, p.centre.y}, p.centre});
    }));
    d.asyncFunction("wheel", dispatch::Queue::main(), act([number](const Place& p, const velto::Value::Array& a) {
      appkit::testing::scroll(p.window, p.centre, 0, number(a, 0, -1), false);
    }));
    d.asyncFunction("pull", dispatch::Queue::main(), act([number](const Place& p, const velto::Value::Array& a) {
      appkit::testing::scrollGesture(p.window, p.centre, 0, 0, appkit::NSEventPhase::began);
      appkit::testing::scrollGesture(p.window, p.centre, 0, number(a, 0, -100), appkit::NSEventPhase::changed);
    }));
    d.asyncFunction("pinch", dispatch::Queue::main(), act([](const Place& p, const velto::Value::Array&) {
      appkit::testing::magnify(p.window, p.centre, 0.25, appkit::NSEventPhase::began);
      appkit::testing::magnify(p.window, p.centre, 0.25, appkit::NSEventPhase::changed);
      appkit::testing::magnify(p.window, p.centre, 0, appkit::NSEventPhase::ended);
    }));
    // A column in the view, as the UI's scroll view would be: 1000 points of content.
    d.asyncFunction("addColumn", dispatch::Queue::main(), [this](int64_t tag) {
      appkit::ViewRef view = viewOf(tag);
      if (!view) return false;
      auto column = appkit::NSScrollView::make({{0, 0}, view->bounds().size});
      column->setDocumentView(appkit::NSView::make({{0, 0}, {view->bounds().size.width, 1000}}));
      view->addSubview(column);
      return true;
    });
    // Saves the view's layers as a PNG at two pixels a point; answers {width, height, inked} or null.
    d.asyncFunction("savePNG", dispatch::Queue::main(), [this](int64_t tag, std::string path) -> velto::Value {
      appkit::ViewRef view = viewOf(tag);
      if (!view || !view->layer()) return velto::Value();
      NSRect box{{0, 0}, view->bounds().size};
      if (!view->layer()->masksToBounds)
        for (const auto& sub : view->layer()->sublayers()) grow(box, *sub, {0, 0});
      double scale = 2;
      bool flipped = view->isFlipped();
      // The canvas's top-left, in top-down points.
      NSPoint origin{box.origin.x, flipped ? box.origin.y : view->bounds().size.height - (box.origin.y + box.size.height)};
      appkit::CGBitmapContext canvas(static_cast<uint32_t>(std::ceil(box.size.width * scale)),
                                     static_cast<uint32_t>(std::ceil(box.size.height * scale)));
      if (!canvas.valid()) return velto::Value();
      NSRect f = view->layer()->frame;
      compose(canvas, *view->layer(), {-f.origin.x, -f.origin.y}, {origin, scale, view->bounds().size.height, flipped});
      appkit::CGImageRef image = canvas.makeImage();
      auto png = image->pngData();
      if (!png) return velto::Value();
      FILE* out = std::fopen(path.c_str(), "wb");
      if (!out) return velto::Value();
      std::fwrite(png->data(), 1, png->size(), out);
      std::fclose(out);
      int64_t inked = 0;
      for (size_t i = 3; i < image->pixels().size(); i += 4) inked += image->pixels()[i] > 0;
      return velto::Value::object({{"width", static_cast<int64_t>(image->width())},
                                   {"height", static_cast<int64_t>(image->height())},
                                   {"inked", inked}});
    });
    // A field glow as the compositor shows it now: its picture saved as a PNG, with the
    // animations that run and the filled share; null for another view.
    d.asyncFunction("glowPicture", dispatch::Queue::main(), [this](int64_t tag, std::string path) -> velto::Value {
      auto glow = std::dynamic_pointer_cast<effects::FieldGlow>(viewOf(tag));
      if (!glow) return velto::Value();
      auto image = glow->layers->picture(appkit::CACurrentMediaTime(), 2);
      auto png = image ? image->pngData() : std::nullopt;
      if (!png) return velto::Value();
      if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(png->data(), 1, png->size(), out);
        std::fclose(out);
      }
      velto::Value::Array running;
      for (const auto& key : glow->layers->running()) running.push_back(key);
      return velto::Value::object({{"running", running}, {"filled", glow->layers->filled()},
                                   {"width", static_cast<int64_t>(image->width())}});
    });
    // The drag preview as it stands: whether its panel shows, its frame on the screen, its shape,
    // alpha and level, and the card saved as a PNG at `path` (when there is one).
    d.asyncFunction("dragPreview", dispatch::Queue::main(), [](std::string path) -> velto::Value {
      DragPreview& preview = DragPreview::shared();
      const appkit::WindowRef& panel = preview.panel();
      velto::Value::Object state{{"visible", panel && panel->isVisible()}, {"shape", preview.shape()}};
      if (panel) {
        NSRect f = panel->frame();
        state.set("frame", velto::Value::array({f.origin.x, f.origin.y, f.size.width, f.size.height}));
        state.set("alpha", panel->alphaValue());
        state.set("level", panel->level());
        // Whether it sits just in front of the window the drag started in.
        auto ordered = appkit::NSApplication::shared().orderedWindows();
        appkit::WindowRef source = WindowManager::shared().window("views-window");
        auto at = [&](const appkit::WindowRef& w) { return std::find(ordered.begin(), ordered.end(), w) - ordered.begin(); };
        if (panel->isVisible()) state.set("aboveSource", source && at(panel) + 1 == at(source));
      }
      if (auto card = preview.cardImage()) {
        state.set("card", velto::Value::array({static_cast<int64_t>(card->width()), static_cast<int64_t>(card->height())}));
        if (auto png = card->pngData())
          if (FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fwrite(png->data(), 1, png->size(), out);
            std::fclose(out);
          }
      }
      return velto::Value(state);
    });
    return d;
  }

 private:
  appkit::ViewRef viewOf(int64_t tag) const {
    auto context = appContext();
    modules::UIManager* manager = context ? context->uiManager() : nullptr;
    return manager ? manager->viewForReactTag(tag) : nullptr;
  }
  std::optional<Place> placeOf(int64_t tag) const {
    appkit::ViewRef view = viewOf(tag);
    appkit::WindowRef window = view ? view->window() : nullptr;
    if (!window) return std::nullopt;
    NSRect b = view->bounds();
    return Place{window, view->convertPointToView({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, nullptr)};
  }
};

}  // namespace

int main(int argc, char** argv) {
  modules::testing::addModuleClass(modules::ModuleClass::of<ViewsProbeModule>("ViewsProbeModule"));
  velto_host::Main(argc, argv);
}
