// A tab as scripts see it: an id, its properties read from the snapshot (from the first window
// holding it), and its commands sent to the UI; "execute" answers the script's value.
#pragma once

#include <optional>
#include <string>

#include "platform/scripting/script_command.h"

class VeltoScriptTab {
 public:
  explicit VeltoScriptTab(std::string id) : id_(std::move(id)) {}

  const std::string& uniqueID() const { return id_; }
  // None when no window of the snapshot holds the tab.
  std::optional<scripting::ObjectSpecifier> objectSpecifier() const;
  std::string title() const;
  bool loading() const;
  bool isPinned() const;
  bool isFocused() const;
  std::string URL() const;
  void setURL(const std::string& url) const;
  void handleCloseScriptCommand() const;
  void handleReloadScriptCommand() const;
  void handleGoBackScriptCommand() const;
  void handleGoForwardScriptCommand() const;
  void handleFocusScriptCommand() const;
  // The "javascript" argument of the current command runs in the tab; its string value answers.
  void handleExecuteScriptCommand() const;

 private:
  std::string id_;
};
