// An error with a code, as the UI sees it: a failed synchronous call throws it into JavaScript and
// a failed asynchronous call rejects its promise with its code and message ("ERR_BANG_LIST", ...).
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace modules {

class Exception : public std::exception {
 public:
  Exception(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string code_;
  std::string message_;
};

// The framework's own codes: an argument that does not convert, a function or module the UI
// names that does not exist, a requirement that failed with an error of no code of its own.
inline constexpr const char* kInvalidArgument = "ERR_INVALID_ARGUMENT";
inline constexpr const char* kUnknownFunction = "ERR_UNKNOWN_FUNCTION";
inline constexpr const char* kUnknownModule = "ERR_UNKNOWN_MODULE";
inline constexpr const char* kViewNotFound = "ERR_VIEW_NOT_FOUND";
inline constexpr const char* kUnexpected = "ERR_UNEXPECTED";

}  // namespace modules
