// The message path between a plug-in run and its page views: a page's message turned into the
// plug-in's line, a "page.post" line answered by the app itself, and the outbox that holds posts
// for each bound page view within strict limits until the page takes them, a few at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/value.h"

namespace plugins {

struct PageBinding {
  std::string plugin;
  std::string approved;
  int64_t run = 0;
  std::string view;
  auto operator<=>(const PageBinding&) const = default;
};

struct PagePost {
  std::optional<std::string> view;
  std::string json;
};

namespace PluginPageMessages {

constexpr size_t kPageMessageLimit = 65536;
constexpr size_t kPostLimit = 262144;
constexpr const char* kOverloaded = "overloaded";
constexpr const char* kUnbound = "unbound";

// The kept line {"pageMessage", "view"} with its newline, for a string body that is JSON.
std::optional<std::string> fromPage(const velto::Value& body, const std::string& view);
std::variant<PagePost, std::string> toPage(const velto::Value::Object& params);
// The reply line (with its newline) to a "page.post" line; nothing for any other line. `post`
// answers nothing when the message was queued, or an error code.
std::optional<std::string> answer(std::string_view line, bool hasPage,
                                  const std::function<std::optional<std::string>(const PagePost&)>& post);

}  // namespace PluginPageMessages

class PluginPageOutbox {
 public:
  static constexpr size_t kMaxPending = 64;
  static constexpr size_t kMaxBytes = 1048576;
  static constexpr int kMaxInFlight = 4;

  void bind(const PageBinding& binding) { boxes_.try_emplace(binding); }
  void revoke(const PageBinding& binding) { boxes_.erase(binding); }
  // The bindings that got the message; "overloaded" when any target is full (nothing queued),
  // "unbound" when a view was named that no binding of the run has.
  std::variant<std::vector<PageBinding>, std::string> post(const std::string& plugin, const std::string& approved,
                                                           int64_t run, const std::optional<std::string>& view,
                                                           const std::string& json);
  std::optional<std::string> take(const PageBinding& binding);
  void delivered(const PageBinding& binding);
  bool bound(const PageBinding& binding) const { return boxes_.count(binding) != 0; }

 private:
  struct Box {
    std::vector<std::string> pending;
    size_t bytes = 0;
    int inFlight = 0;
  };
  std::map<PageBinding, Box> boxes_;
};

}  // namespace plugins
