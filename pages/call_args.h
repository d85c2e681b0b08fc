// The arguments of one page engine module call: the profile and JSON text exactly as the UI sent
// them, and the parsed object with typed reads that say which key failed and why. Shared by the
// handler and any work it starts.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace pages {

// An argument a call refuses; the dispatcher answers it as "ERR_BAD_ARGS".
class BadCallArgs : public std::exception {
 public:
  explicit BadCallArgs(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class CallArgs {
 public:
  // Throws BadCallArgs("the arguments aren't a JSON object") unless `json` is the UTF-8 text of
  // a JSON object.
  CallArgs(std::string profile, std::string json);

  const std::string& profile() const { return profile_; }
  const std::string& json() const { return json_; }
  const velto::Value::Object& values() const { return values_; }

  // T is one of std::string, bool, double, int64_t, velto::Value::Object,
  // std::vector<std::string> and std::vector<velto::Value::Object>. An absent key or null gives
  // none; a value of another kind throws BadCallArgs("<key> isn't <kind word>"). Nothing is
  // coerced: "3" is no integer, 2.0 is.
  template <typename T>
  std::optional<T> optional(std::string_view key) const;
  // As optional, but none throws BadCallArgs("<key> is missing").
  template <typename T>
  T required(std::string_view key) const;

 private:
  std::string profile_;
  std::string json_;
  velto::Value::Object values_;
};

}  // namespace pages
