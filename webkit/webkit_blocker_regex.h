// A compiled regular expression of the shipped blocker resources (strict rules, cosmetic host
// patterns), with the platform's syntax (ICU's, as the platform's regular expressions use).
// Immutable once compiled, so one may be searched from any thread.
#pragma once

#include <memory>
#include <string_view>

class WebKitBlockerRegex {
 public:
  // None when the expression doesn't compile.
  static std::shared_ptr<const WebKitBlockerRegex> compile(std::string_view pattern, bool caseInsensitive);
  // Whether the expression matches anywhere in the text.
  bool find(std::string_view text) const;

  struct Impl;
  explicit WebKitBlockerRegex(std::unique_ptr<Impl> impl);
  ~WebKitBlockerRegex();

 private:
  std::unique_ptr<Impl> impl_;
};
