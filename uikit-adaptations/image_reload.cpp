/*
 * Adds a scale-change method to RCTImageView that reloads the image only while the view is in a
 * window. It also wraps initWithBridge: so that, after the previous initializer runs, each view
 * stores an interface_scale::Observation under its own associated key. That observation forwards
 * every notification to the added method. The static initializer makes the registration happen
 * once, however often install is called.
 */
#include "uikit-adaptations/image_reload.h"

#include <memory>

#include "platform/modules/rct_image_view.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/interface_scale.h"

namespace uikit::image_reload {
namespace {

// Only its address is used, as the association key; its value plays no part.
const char kScaleObservationKey = 0;  // _veltoScaleObservation

}  // namespace

void install() {
  static bool installed = [] {
    runtime::Class& cls = modules::RCTImageView::runtimeClass();
    cls.method(kInterfaceScaleDidChange, [](runtime::Object& o, const appkit::NSNotification&) {
      auto& view = static_cast<modules::RCTImageView&>(o);
      if (view.window()) view.reloadImage();
    });
    velto_runtime::ReplaceMethod(&cls, modules::sel::initWithBridge,
                                 [](const runtime::Implementation<void(const runtime::Id&)>& previous) {
                                   return [previous](runtime::Object& o, const runtime::Id& bridge) {
                                     // The previous initializer runs first, so the observation is
                                     // attached to the object that initializer has set up.
                                     previous(o, bridge);
                                     // Ends when the view goes.
                                     o.setAssociated(&kScaleObservationKey,
                                                     std::make_shared<interface_scale::Observation>(
                                                         o.shared_from_this(),
                                                         [](runtime::Object& self, const foundation::Notification& n) {
                                                           self.send(kInterfaceScaleDidChange, n);
                                                         }));
                                   };
                                 });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::image_reload
