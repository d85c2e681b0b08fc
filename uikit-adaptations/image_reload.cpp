#include "uikit-adaptations/image_reload.h"

#include <memory>

#include "platform/foundation/notification_center.h"
#include "platform/modules/rct_image_view.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/text_lift.h"

namespace uikit::image_reload {
namespace {

const char kScaleObservationKey = 0;  // _veltoScaleObservation

// Ends the observation when the view goes.
struct ScaleObservation {
  foundation::NotificationCenter::ObserverToken token = 0;
  ~ScaleObservation() { foundation::NotificationCenter::defaultCenter().removeObserver(token); }
};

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
                                     previous(o, bridge);
                                     auto observation = std::make_shared<ScaleObservation>();
                                     runtime::WeakId weak = o.shared_from_this();
                                     observation->token = foundation::NotificationCenter::defaultCenter().addObserver(
                                         text_lift::kInterfaceScaleDidChangeNotification, nullptr,
                                         [weak](const foundation::Notification& n) {
                                           if (auto self = weak.lock()) self->send(kInterfaceScaleDidChange, n);
                                         });
                                     o.setAssociated(&kScaleObservationKey, observation);
                                   };
                                 });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::image_reload
