/*
 * Each promise has one shared State, so copies of a Promise point at the same state and settling
 * any copy settles them all. resolve and both reject overloads build a Settlement and pass it to
 * settle, which lets only the first one through.
 */
#include "platform/modules/promise.h"

#include <mutex>

namespace modules {

struct Promise::State {
  std::mutex lock;
  bool settled = false;
  OnSettle onSettle;
};

Promise::Promise(OnSettle onSettle) : state_(std::make_shared<State>()) {
  state_->onSettle = std::move(onSettle);
}


bool Promise::resolve(velto::Value value) const {
  Settlement s;
  s.resolved = true;
  s.value = std::move(value);
  return settle(std::move(s));
}

bool Promise::reject(std::string code, std::string message) const {
  Settlement s;
  s.code = std::move(code);
  s.message = std::move(message);
  return settle(std::move(s));
}

// The first settlement wins; the callback runs outside the lock so it may settle other promises.
bool Promise::settle(Settlement s) const {
  OnSettle callback;
  {
    std::lock_guard guard(state_->lock);
    if (state_->settled) return false;
    state_->settled = true;
    // Moving the callback out leaves none in the state, so it runs at most once and its captures
    // are released after it runs.
    callback = std::move(state_->onSettle);
  }
  if (callback) callback(std::move(s));
  return true;
}

bool Promise::reject(const Exception& error) const { return reject(error.code(), error.message()); }

bool Promise::isSettled() const {
  std::lock_guard guard(state_->lock);
  return state_->settled;
}

}  // namespace modules
