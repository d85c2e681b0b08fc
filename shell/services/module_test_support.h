// A UI runtime over one services module for the module tests, with promise outcomes recorded.
#pragma once

#include <mutex>
#include <optional>

#include "platform/foundation/run_loop.h"
#include "platform/modules/promise.h"

namespace services::testing {

struct Outcome {
  std::mutex lock;
  std::optional<modules::Promise::Settlement> settlement;
  modules::Promise promise() {
    return modules::Promise([this](modules::Promise::Settlement s) {
      {
        std::lock_guard guard(lock);
        settlement = std::move(s);
      }
      foundation::RunLoop::main().wake();
    });
  }
  bool settled() {
    std::lock_guard guard(lock);
    return settlement.has_value();
  }
  // "resolved" or the rejection's code.
  std::string answer() {
    std::lock_guard guard(lock);
    if (!settlement) return "pending";
    return settlement->resolved ? "resolved" : settlement->code;
  }
};

}  // namespace services::testing
