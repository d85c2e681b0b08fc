// The least the app module needs of the share picker and the intro music until their owners are
// built. Nothing is shared (a picker completes at once, a service is never performed), and the
// intro music keeps its play session and muted state but plays no sound. The hardware facts
// and the sample are read from Linux itself (/proc, sysconf, statvfs, the screens).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

namespace SharePicker {
void show(const std::string& url, const std::optional<std::string>& title, const std::optional<std::string>& windowId,
          const std::optional<std::vector<double>>& anchor, std::function<void()> done);
void showText(const std::string& text, const std::optional<std::string>& windowId,
              const std::optional<std::vector<double>>& anchor, std::function<void()> done);
void perform(const std::string& service, const std::string& url, const std::optional<std::string>& title,
             const std::optional<std::string>& windowId);
}  // namespace SharePicker

class IntroMusic {
 public:
  static IntroMusic& shared();
  void play(const std::map<std::string, double>& cues, bool muted);
  void setMuted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  void stop(double fade);
  // Raised by every play and stop, so a pending start can tell it is stale.
  long session() const { return session_; }

 private:
  bool muted_ = false;
  long session_ = 0;
};
