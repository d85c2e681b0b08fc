// Compiled content-rule lists and the folder that keeps them, on WebKitUserContentFilterStore:
// WebKit's own compiler accepts or refuses a list, and a refusal carries WebKit's message (for
// example "Invalid or unsupported regular expression.").
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace webkit {

class WKContentRuleList {
 public:
  struct Impl;
  explicit WKContentRuleList(std::string identifier, std::unique_ptr<Impl> impl);
  ~WKContentRuleList();
  const std::string& identifier() const { return identifier_; }
  Impl& impl() { return *impl_; }

 private:
  std::string identifier_;
  std::unique_ptr<Impl> impl_;
};
using ContentRuleListRef = std::shared_ptr<WKContentRuleList>;

class WKContentRuleListStore {
 public:
  // The error text is WebKit's own message.
  using Completion = std::function<void(ContentRuleListRef list, std::optional<std::string> error)>;

  // A store keeping its compiled lists in `folder` (made when missing).
  static std::shared_ptr<WKContentRuleListStore> storeWithURL(const std::string& folder);
  explicit WKContentRuleListStore(std::string folder);
  ~WKContentRuleListStore();

  // Completions run once on the main thread, on a later turn of the run loop.
  void compileContentRuleList(const std::string& identifier, const std::string& encodedContentRuleList,
                              Completion completion);
  void lookUpContentRuleList(const std::string& identifier, Completion completion);
  void removeContentRuleList(const std::string& identifier, std::function<void(std::optional<std::string>)> done);
  // Every identifier the store keeps (empty when it can't tell), once, on the main thread.
  void getAvailableContentRuleListIdentifiers(std::function<void(std::vector<std::string>)> done);

  struct Impl;

 private:
  std::string folder_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webkit
