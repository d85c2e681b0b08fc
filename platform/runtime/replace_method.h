// Replacing the implementation of a run-time class's method with one that receives the previous
// implementation, so a replacement can add behaviour around the original. Class methods are
// replaced the same way on the class's metaclass (&cls.metaclass()).
#pragma once

#include <optional>
#include <string_view>
#include <typeindex>
#include <utility>

#include "platform/runtime/class.h"
#include "platform/runtime/type_encoding.h"

namespace runtime {

// Puts back what one replacement replaced: the previous implementation when the class had the
// method itself, else the inherited one it overrode (so the class behaves as before).
class MethodRestore {
 public:
  MethodRestore(Method* method, AnyImplementation previous) : method_(method), previous_(std::move(previous)) {}
  void restore() const { method_->setImplementation(previous_); }

 private:
  Method* method_;
  AnyImplementation previous_;
};

// When the class answers the selector (itself or inherited) with signature `Sig`, and the found
// method's type encoding passes `encoding` (when given), calls `block` with the current
// implementation and installs what it returns in the class itself: replacing its own method, or
// overriding an inherited one there (never touching the superclass). None, and no change,
// otherwise.
template <typename Sig, typename Block>
std::optional<MethodRestore> replaceMethod(Class& cls, Selector<Sig> selector, Block&& block,
                                           const EncodingMatch* encoding = nullptr) {
  Method* method = cls.instanceMethod(selector.name);
  if (!method || method->signature() != std::type_index(typeid(Sig))) return std::nullopt;
  if (encoding && !encoding->matches(method->typeEncoding())) return std::nullopt;
  AnyImplementation previous = method->implementation();
  const Implementation<Sig>* typed = previous.as<Sig>();
  if (!typed) return std::nullopt;
  Implementation<Sig> replacement = block(*typed);
  auto next = AnyImplementation::of<Sig>(std::move(replacement), method->typeEncoding());
  if (Method* own = cls.ownMethod(selector.name)) {
    own->setImplementation(next);
    return MethodRestore(own, previous);
  }
  cls.addMethod(selector.name, next);
  return MethodRestore(cls.ownMethod(selector.name), previous);
}

}  // namespace runtime

namespace velto_runtime {

// The shared form the app's guards use: true when the replacement was installed.
template <typename Sig, typename Block>
bool ReplaceMethod(runtime::Class* cls, runtime::Selector<Sig> selector, Block&& block) {
  return cls && runtime::replaceMethod(*cls, selector, std::forward<Block>(block)).has_value();
}

// Only when the method's type encoding passes `encoding`; a private platform method of another
// shape is left alone and the adjustment skipped.
template <typename Sig, typename Block>
bool ReplaceMethod(runtime::Class* cls, runtime::Selector<Sig> selector, const runtime::EncodingMatch& encoding,
                   Block&& block) {
  return cls && runtime::replaceMethod(*cls, selector, std::forward<Block>(block), &encoding).has_value();
}

// Installs `block` as the whole replacement, ignoring the previous implementation (a caller that
// needs it reads it just before replacing).
template <typename Sig, typename Block>
bool ReplaceMethodWith(runtime::Class* cls, runtime::Selector<Sig> selector, Block block) {
  return ReplaceMethod(cls, selector, [block = std::move(block)](const runtime::Implementation<Sig>&) {
    return runtime::Implementation<Sig>(block);
  });
}

// The implementation `cls` answers for the selector now (own or inherited), or an empty one.
template <typename Sig>
runtime::Implementation<Sig> CurrentImplementation(runtime::Class& cls, runtime::Selector<Sig> selector) {
  runtime::Method* method = cls.instanceMethod(selector.name);
  if (!method) return {};
  runtime::AnyImplementation imp = method->implementation();
  const runtime::Implementation<Sig>* typed = imp.as<Sig>();
  return typed ? *typed : runtime::Implementation<Sig>();
}

}  // namespace velto_runtime
