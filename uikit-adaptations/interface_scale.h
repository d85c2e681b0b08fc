// The UI's interface-scale change as the adaptations follow it: the notification's name, and one
// object's observation of it that ends when the observation is dropped (with the object's state,
// or when the object leaves its window).
#pragma once

#include <functional>
#include <utility>

#include "platform/foundation/notification_center.h"
#include "platform/runtime/object.h"

namespace uikit::interface_scale {

// Posted by the native windows when the UI's interface scale changed (no object, no user info).
inline constexpr const char* kDidChange = "VeltoInterfaceScaleDidChange";

class Observation {
 public:
  using Changed = std::function<void(runtime::Object& object, const foundation::Notification&)>;
  // Calls `changed` with the object on each change while the object lives.
  Observation(runtime::WeakId object, Changed changed)
      : token_(foundation::NotificationCenter::defaultCenter().addObserver(
            kDidChange, nullptr, [object = std::move(object), changed = std::move(changed)](const foundation::Notification& n) {
              if (auto self = object.lock()) changed(*self, n);
            })) {}
  ~Observation() { foundation::NotificationCenter::defaultCenter().removeObserver(token_); }
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;

 private:
  foundation::NotificationCenter::ObserverToken token_;
};

}  // namespace uikit::interface_scale
