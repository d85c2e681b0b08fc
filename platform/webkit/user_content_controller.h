// The scripts, message handlers and content-rule lists of a web view's pages. One controller
// serves one web view (WebKitGTK's handler callback names no web view, so the controller tells
// its messages which web view it serves). Built on WebKitUserContentManager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/object.h"
#include "platform/webkit/content_world.h"
#include "platform/webkit/script_message.h"
#include "platform/webkit/user_script.h"

namespace webkit {

class WKContentRuleList;

class WKUserContentController : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<WKUserContentController> make();
  WKUserContentController();
  ~WKUserContentController() override;

  void addUserScript(const WKUserScript& script);
  void removeAllUserScripts();
  const std::vector<WKUserScript>& userScripts() const { return scripts_; }

  // The handler is held strongly, as the platform does. A second handler of the same name in the
  // same world is refused (false).
  bool addScriptMessageHandler(std::shared_ptr<WKScriptMessageHandler> handler, const ContentWorldRef& world,
                               const std::string& name);
  bool addScriptMessageHandlerWithReply(std::shared_ptr<WKScriptMessageHandlerWithReply> handler,
                                        const ContentWorldRef& world, const std::string& name);
  // Takes away the handler of that name in that world; false when there is none.
  bool removeScriptMessageHandler(const ContentWorldRef& world, const std::string& name);

  void addContentRuleList(const std::shared_ptr<WKContentRuleList>& list);
  void removeAllContentRuleLists();
  // Removes that one list, when the controller carries it.
  void removeContentRuleList(const std::shared_ptr<WKContentRuleList>& list);
  const std::vector<std::shared_ptr<WKContentRuleList>>& contentRuleLists() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  void rebuildScripts();
  std::vector<WKUserScript> scripts_;
  std::unique_ptr<Impl> impl_;
};
using UserContentControllerRef = std::shared_ptr<WKUserContentController>;

}  // namespace webkit
