// A profile as scripts see it: an id, its name and position from the snapshot, the tabs of its
// windows, and the focus command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/scripting/script_command.h"

class VeltoScriptTab;

class VeltoScriptProfile {
 public:
  explicit VeltoScriptProfile(std::string id) : id_(std::move(id)) {}
  static std::vector<VeltoScriptProfile> all();

  const std::string& uniqueID() const { return id_; }
  scripting::ObjectSpecifier objectSpecifier() const;
  std::string name() const;
  int64_t orderedIndex() const;
  std::vector<VeltoScriptTab> appleScriptTabs() const;
  void handleFocusScriptCommand() const;

 private:
  std::string id_;
};
