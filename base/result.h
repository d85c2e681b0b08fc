// A value or the reason it could not be had. Used where a failure is an ordinary answer
// (a parse, a typed read, a file read) rather than an exception. `Outcome` carries a typed error
// for code that must tell its caller exactly which case failed; `Result` carries a message.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velto {

template <typename T, typename E>
class Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(state_); }
  T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> state_;
};

struct Error {
  std::string message;
};

template <typename T>
class Result : public Outcome<T, Error> {
 public:
  using Outcome<T, Error>::Outcome;
  const std::string& error() const { return Outcome<T, Error>::error().message; }
};

}  // namespace velto
