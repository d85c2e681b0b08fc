// Replacing the implementation of a run-time class's method with one that receives the previous
// implementation, so a replacement can add behaviour around the original.
#pragma once

#include <string_view>

#include "platform/runtime/class.h"

namespace velto_runtime {

// When the class is not null and answers the selector, calls `block` with the current
// implementation and installs what it returns: in the class itself (replacing its own method, or
// overriding an inherited one there). False, and no change, otherwise.
template <typename Sig, typename Block>
bool ReplaceMethod(runtime::Class* cls, runtime::Selector<Sig> selector, Block&& block) {
  if (!cls) return false;
  runtime::Method* method = cls->instanceMethod(selector.name);
  if (!method || method->signature() != std::type_index(typeid(Sig))) return false;
  runtime::AnyImplementation previous = method->implementation();
  const runtime::Implementation<Sig>* typed = previous.as<Sig>();
  if (!typed) return false;
  runtime::Implementation<Sig> replacement = block(*typed);
  auto next = runtime::AnyImplementation::of<Sig>(std::move(replacement));
  if (runtime::Method* own = cls->ownMethod(selector.name)) {
    own->setImplementation(next);
  } else {
    cls->addMethod(selector.name, next);
  }
  return true;
}

}  // namespace velto_runtime
