// The fields an adaptation adds to a framework object: one state of its own per key, kept on the
// object as an associated value and made on first use, so it lives and goes with the object.
#pragma once

#include <memory>

#include "platform/runtime/object.h"

namespace uikit {

template <typename State>
State& associatedState(runtime::Object& object, const void* key) {
  auto state = object.associatedOr<std::shared_ptr<State>>(key, nullptr);
  if (!state) {
    state = std::make_shared<State>();
    object.setAssociated(key, state);
  }
  return *state;
}

}  // namespace uikit
