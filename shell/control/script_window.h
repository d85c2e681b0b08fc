// A browser window as scripts see it: an id, every other property read from the UI's latest
// snapshot, and its commands and property writes sent to the UI through the scripting bridge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/scripting/script_command.h"

class VeltoScriptTab;
class VeltoScriptProfile;

class VeltoScriptWindow {
 public:
  explicit VeltoScriptWindow(std::string id) : id_(std::move(id)) {}
  // One per ordered window, front first.
  static std::vector<VeltoScriptWindow> ordered();

  const std::string& uniqueID() const { return id_; }
  scripting::ObjectSpecifier objectSpecifier() const;
  std::string name() const;
  int64_t orderedIndex() const;
  bool incognito() const;
  std::vector<VeltoScriptTab> appleScriptTabs() const;
  std::optional<VeltoScriptTab> valueInAppleScriptTabsWithUniqueID(const std::string& id) const;
  std::optional<VeltoScriptTab> activeTab() const;
  std::string URL() const;
  std::optional<VeltoScriptProfile> activeProfile() const;
  int64_t activeTabIndex() const;
  void setActiveTabIndex(int64_t index) const;
  bool isVisible() const;
  bool isMiniaturized() const;
  void setIsMiniaturized(bool miniaturized) const;
  bool isZoomed() const;
  void setIsZoomed(bool zoomed) const;
  void handleCloseScriptCommand() const;

 private:
  std::string id_;
};
