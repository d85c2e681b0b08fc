/*
 * Replaces three methods of the UI's plain view class so that a border image reaches its layer at
 * the backing scale of the view's own window. Views that set such an image are kept in a
 * process-wide weak table. The table is made on first use, together with an interface-scale
 * observer that marks every view in it for redraw. A backing-property change redraws only views in
 * the table, and a clipping change redraws any view whose value really changed.
 */
#include "uikit-adaptations/border_images.h"

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/react_view.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/interface_scale.h"

namespace uikit::border_images {
namespace {

using appkit::CALayer;
using modules::ReactView;

// Only marks the layers dirty; the redraw happens later through displayLayer:, which reads the new
// scale then.
void redrawBorderImages() {
  for (const auto& view : VeltoBorderImageViews().allObjects())
    if (auto layer = view->layer()) layer->setNeedsDisplay();
}

}  // namespace

WeakViewTable& VeltoBorderImageViews() {
  // Allocated once and never freed, so the table stays valid for the whole process, and the
  // observer registered in the same initializer exists exactly once.
  static WeakViewTable* table = [] {
    auto* made = new WeakViewTable();
    // Delivered on the main queue: at once when posted there, as the windows do.
    foundation::NotificationCenter::defaultCenter().addObserver(
        interface_scale::kDidChange, nullptr, [](const foundation::Notification&) {
          // On the main thread the redraw runs at once, so a post there leaves needsDisplay true
          // immediately.
          if (dispatch::isMainThread()) redrawBorderImages();
          else dispatch::Queue::main().async(redrawBorderImages);
        });
    return made;
  }();
  return *table;
}

double borderImageScale(const appkit::NSView& view) {
  // A 100-point view in a 2x window gets scale 2, so a 200-pixel-wide bitmap.
  return view.window() ? ReactView::devicePixelsPerPoint(view) : 0;
}

void install() {
  static bool installed = [] {
    runtime::Class& cls = ReactView::runtimeClass();
    // The framework's rendering, with the image handed over at the view's own scale.
    velto_runtime::ReplaceMethodWith(
        &cls, appkit::sel::displayLayer, [](runtime::Object& o, const std::shared_ptr<CALayer>& layer) {
          if (!layer) return;
          auto& view = static_cast<ReactView&>(o);
          appkit::ImageRef image = view.prepareLayerForBorders(*layer);
          // A border the layer draws itself yields no image, so the view does not enter the table
          // here.
          if (!image) return;
          double scale = borderImageScale(view);
          layer->contents = image->layerContentsForContentsScale(scale);
          layer->contentsScale = scale;
          VeltoBorderImageViews().add(std::static_pointer_cast<appkit::NSView>(view.shared_from_this()));
          view.finishBorderImage(*layer, *image);
        });
    velto_runtime::ReplaceMethod(&cls, appkit::sel::viewDidChangeBackingProperties, [](auto previous) {
      return runtime::Implementation<void()>([previous](runtime::Object& o) {
        if (previous) previous(o);
        auto& view = static_cast<appkit::NSView&>(o);
        // Views that never drew a border image skip this, so moving a window between screens
        // repaints only those that did.
        if (!VeltoBorderImageViews().contains(view)) return;
        if (auto layer = view.layer()) layer->setNeedsDisplay();
      });
    });
    // Clipping decides between the layer's own border and an image, so a change redraws.
    velto_runtime::ReplaceMethod(&cls, modules::sel::setClipsToBounds, [](auto previous) {
      return runtime::Implementation<void(bool)>([previous](runtime::Object& o, bool clips) {
        auto& view = static_cast<ReactView&>(o);
        // An unchanged value returns before the previous setter, so repeating the same overflow
        // neither re-sets clipping nor dirties the layer.
        if (view.clipsToBounds() == clips) return;
        if (previous) previous(o, clips);
        if (auto layer = view.layer()) layer->setNeedsDisplay();
      });
    });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::border_images
