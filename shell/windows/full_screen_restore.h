// Brings the windows that were in full screen when the app last quit back into full screen after
// launch, one at a time: each once it is registered and revealed, given up (the UI hears it is
// not in full screen) when it doesn't appear within 5 s or hasn't entered 3 s after its toggle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class WindowManager;

class FullScreenRestore {
 public:
  explicit FullScreenRestore(WindowManager& windows) : windows_(windows) {}

  void restore(const std::vector<std::string>& ids, const std::optional<std::string>& focus);
  void entered(const std::string& id);
  void next();

  const std::vector<std::string>& queue() const { return queue_; }
  const std::optional<std::string>& entering() const { return entering_; }

 private:
  void step(uint64_t turn, const std::string& id);
  void giveUp(const std::string& id);
  void end();

  WindowManager& windows_;
  std::vector<std::string> queue_;
  std::optional<std::string> entering_;
  std::optional<std::string> focus_;
  bool toggled_ = false;
  uint64_t turn_ = 0;
};
