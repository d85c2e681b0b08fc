// The system's sharing services and share picker. Linux has no sharing services, so the list for
// any items is empty and no service performs; a picker records what it was asked to show (the
// items, the rectangle in its view and the edge) and, on the next turn of the main queue, tells
// its delegate that the user dismissed it, as a person closing it at once would.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace appkit {

class NSView;

// One item shared: a URL's text, or plain text.
struct SharingItem {
  bool isURL = false;
  std::string text;
  std::string title;  // a link's preview title, possibly empty
};

class NSSharingService : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static std::vector<std::shared_ptr<NSSharingService>> sharingServicesForItems(const std::vector<SharingItem>& items);
  NSSharingService();
  std::string title;
  std::string menuItemTitle;
};

class NSSharingServicePicker;

// What a picker tells its delegate: the service chosen, or null when it was dismissed.
using SharingPickerDelegate = std::function<void(const std::shared_ptr<NSSharingService>&)>;

class NSSharingServicePicker : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  explicit NSSharingServicePicker(std::vector<SharingItem> items);
  void setDelegate(SharingPickerDelegate delegate) { delegate_ = std::move(delegate); }
  void showRelativeToRect(NSRect rect, const std::shared_ptr<NSView>& view, int preferredEdge);
  const std::vector<SharingItem>& items() const { return items_; }

 private:
  std::vector<SharingItem> items_;
  SharingPickerDelegate delegate_;
};

namespace testing {
struct SharingShown {
  std::vector<SharingItem> items;
  NSRect rect;
  int edge = 0;
};
// The pickers shown since the last reset.
std::vector<SharingShown>& sharingShown();
}  // namespace testing

}  // namespace appkit
