/*
 * Gives the sharing service and picker their runtime classes. No service is offered for any items,
 * so the list is empty. A picker that is shown appends its items, rectangle and edge to a
 * process-wide record, then on a later main-queue turn calls its delegate with null as a
 * dismissal.
 */
#include "platform/appkit/sharing.h"

#include "platform/foundation/dispatch.h"

namespace appkit {

runtime::Class& NSSharingService::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSSharingService", &runtime::Object::rootClass());
  return cls;
}

NSSharingService::NSSharingService() : Object(runtimeClass()) {}

std::vector<std::shared_ptr<NSSharingService>> NSSharingService::sharingServicesForItems(const std::vector<SharingItem>&) {
  return {};
}

runtime::Class& NSSharingServicePicker::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSSharingServicePicker", &runtime::Object::rootClass());
  return cls;
}

NSSharingServicePicker::NSSharingServicePicker(std::vector<SharingItem> items)
    : Object(runtimeClass()), items_(std::move(items)) {}

void NSSharingServicePicker::showRelativeToRect(NSRect rect, const std::shared_ptr<NSView>&, int preferredEdge) {
  testing::sharingShown().push_back({items_, rect, preferredEdge});
  // A weak pointer lets a picker released before that turn be skipped rather than kept alive.
  std::weak_ptr<Object> weak = weak_from_this();
  dispatch::Queue::main().async([weak] {
    auto self = std::static_pointer_cast<NSSharingServicePicker>(weak.lock());
    if (self && self->delegate_) self->delegate_(nullptr);
  });
}

namespace testing {
std::vector<SharingShown>& sharingShown() {
  // The record is allocated once and never destroyed, so it stays usable during static teardown.
  static auto* shown = new std::vector<SharingShown>();
  return *shown;
}
}  // namespace testing

}  // namespace appkit
