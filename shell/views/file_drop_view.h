// A drop target for files, link files, web links and text: what a drag carries is read with
// DroppedLinks as "accepts" chooses ("extensionPackages", "linksAndText", else links and
// host-like text) and reported as "onDropUpdate" when the drag enters, moves, leaves and drops,
// with the pointer in points from the view's top-left corner. A drag that carries nothing
// readable, or any drag while "enabled" is false, is refused and sends nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/view.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class FileDropView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit FileDropView(std::shared_ptr<modules::AppContext> context);

  modules::EventDispatcher onDropUpdate{this, "onDropUpdate"};
  std::string accepts = "links";
  int64_t count = 0;
  bool enabled = true;

  void setEnabled(bool on);
  // The pasteboard types it registers for: the platform's file URL, URL and string, and the URI
  // list, Netscape URL and plain text a Linux desktop offers.
  static std::vector<std::string> draggedTypes();

  velto::Value::Array read(const appkit::NSDraggingInfo& info) const;
  uint64_t operation(const appkit::NSDraggingInfo& info) const;
  void send(const char* phase, const appkit::NSDraggingInfo* info, velto::Value::Array items = {});
  uint64_t entered(const appkit::DraggingInfoRef& info);
  uint64_t updated(const appkit::DraggingInfoRef& info);
  void exited(const appkit::DraggingInfoRef& info);
  bool perform(const appkit::DraggingInfoRef& info);
};

}  // namespace views
