// Makes sure the person at this computer is its owner before the recovery phrase is revealed:
// asks the system once (polkit's interactive check), remembers a success for 60 seconds, and
// lets every request that arrives while one prompt is open wait for that prompt's answer. A
// background instance never prompts: it answers the test value "reauth" == "granted".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sync_app {

class DeviceOwnerCheck {
 public:
  using Callback = std::function<void(bool granted)>;
  // Asks the system; calls the completion exactly once, on any thread.
  using Evaluator = std::function<void(const std::string& reason, Callback completion)>;

  explicit DeviceOwnerCheck(Evaluator evaluator = evaluate);

  // Calls the callback exactly once: at once with a valid grant, else with the answer of the
  // running or a new evaluation.
  void confirm(const std::string& reason, Callback then);
  // Forgets the grant (the module's "forget").
  void clearGrant();

  // The system's check: the background rule, else polkit's, else unavailable (false).
  static void evaluate(const std::string& reason, Callback completion);

 private:
  void finish(bool granted);
  Evaluator evaluator_;
  std::mutex lock_;
  std::optional<int64_t> grantedAt_;  // nanoseconds of foundation::Clock
  std::optional<std::vector<Callback>> waiting_;
};

}  // namespace sync_app
