// The workspace: opens URLs and files in other apps and names the default app for a URL scheme.
// Nothing is opened for real: tests read what was asked and set the default apps.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/notification_names.h"

namespace appkit {

class NSWorkspace {
 public:
  static NSWorkspace& shared();

  // Records the URL; answers false when it has no scheme or no app takes its scheme ("file"
  // always has one).
  bool openURL(const std::string& url);
  bool openFile(const std::string& path);
  // The app bundle path that opens URLs like this one, or none.
  std::optional<std::string> URLForApplicationToOpenURL(const std::string& url) const;
  void setDefaultApplication(const std::string& scheme, const std::string& applicationPath);
  // The workspace's own notification centre (screens sleeping, session changes).
  foundation::NotificationCenter& notificationCenter() { return center_; }

  std::vector<std::string> openedURLs() const;
  void resetForTesting();

 private:
  NSWorkspace();
  mutable std::mutex lock_;
  std::map<std::string, std::string> defaults_;
  std::vector<std::string> opened_;
  foundation::NotificationCenter center_;
};

}  // namespace appkit
