// One pending reply that holds a secret: its completion runs once, with the first of the engine's
// reply and the time-out, whichever thread each arrives on; the later one finds nothing to run.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "base/value.h"

class VeltoSecretReply {
 public:
  using Completion = std::function<void(std::optional<velto::Value::Object> reply)>;

  explicit VeltoSecretReply(Completion completion) : completion_(new Completion(std::move(completion))) {}
  ~VeltoSecretReply() { delete completion_.exchange(nullptr); }
  VeltoSecretReply(const VeltoSecretReply&) = delete;
  VeltoSecretReply& operator=(const VeltoSecretReply&) = delete;

  void settle(std::optional<velto::Value::Object> reply) {
    std::unique_ptr<Completion> completion(completion_.exchange(nullptr));
    if (completion && *completion) (*completion)(std::move(reply));
  }

 private:
  std::atomic<Completion*> completion_;
};
