// The cancellation of one piece of translation work: shared by the work and whoever may cancel it,
// asked between the work's steps (cancelling only asks; the work decides how soon it stops).
#pragma once

#include <memory>

namespace translation {

class Cancellation {
 public:
  Cancellation() : cancelled_(std::make_shared<bool>(false)) {}
  void cancel() const { *cancelled_ = true; }
  bool cancelled() const { return *cancelled_; }

 private:
  std::shared_ptr<bool> cancelled_;  // main thread only
};

}  // namespace translation
