// The reading side of the user's own page scripts: "Scripts" in the data folder, whose
// "extension" folder holds them as an extension of manifest version 3 declaring only content
// scripts. A snapshot is taken under a shared flock on "Scripts/.lock" and the manifest checked
// strictly; the folder is watched (inotify) so the UI hears when the published state may have
// changed; the UI's status text is kept in "status.json". All of it runs on "velto.userscripts".
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/value.h"
#include "platform/foundation/dispatch.h"

namespace services {

// A refusal of the folder's contents or of a call.
struct Refused : std::runtime_error {
  explicit Refused(const std::string& message) : std::runtime_error(message) {}
};

class UserScripts {
 public:
  static UserScripts& shared();
  static dispatch::Queue work();

  // Called on the work queue when a change of the published state is noticed.
  void setEmit(std::function<void()> emit);
  void start();
  void stop();
  // On the work queue.
  velto::Value::Object read();
  std::optional<std::string> readStatus();
  void writeStatus(const std::string& text);  // throws Refused or std::system_error

  // The manifest check of the extension folder at `root`; throws Refused with the first failure.
  static void validateManifest(const std::string& root);

 private:
  UserScripts() = default;
  void arm();
  void noticeChange();
  struct Watch;
  std::shared_ptr<Watch> source_;
  std::optional<std::string> lastSignature_;
  std::function<void()> emit_;
};

}  // namespace services
