// The promise of one asynchronous call. It settles exactly once, from any thread: resolved with a
// value, or rejected with a code and a message; later attempts are ignored. Whoever made it (the
// JavaScript host, a test) hears the settlement through the callback it passed in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/value.h"
#include "platform/modules/exception.h"

namespace modules {

class Promise {
 public:
  struct Settlement {
    bool resolved = false;
    velto::Value value;   // when resolved
    std::string code;     // when rejected
    std::string message;  // when rejected
  };
  using OnSettle = std::function<void(Settlement)>;

  explicit Promise(OnSettle onSettle);

  // Each answers false (and does nothing) when the promise has settled already.
  bool resolve(velto::Value value = nullptr) const;
  bool reject(std::string code, std::string message) const;
  bool reject(const Exception& error) const;
  bool isSettled() const;

 private:
  bool settle(Settlement settlement) const;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace modules
