// The blocker's page scripts: the scriptlets of the page's world and of the blocker's own world,
// the procedural filterer and the cosmetic script, kept installed in every attached controller
// beside other owners' scripts; and the answer to the cosmetic script's lookups (the reply
// handler "veltoContentBlocker" in the world "VeltoContentBlocker").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/webkit/content_world.h"
#include "platform/webkit/script_message.h"
#include "platform/webkit/user_content_controller.h"
#include "platform/webkit/user_script.h"
#include "webkit/webkit_cosmetic_index.h"
#include "webkit/webkit_scriptlet_sources.h"
#include "webkit/webkit_user_filters.h"

class WebKitContentBlockerScripts : public webkit::WKScriptMessageHandlerWithReply {
 public:
  static const webkit::ContentWorldRef& world();

  WebKitCosmeticIndex index;
  WebKitCosmeticIndex::Part user;
  std::vector<webkit::WKUserScript> scripts;
  std::string key;
  int64_t lookups = 0;
  int64_t applied = 0;
  int64_t scriptletBytes = 0;

  void update(const std::optional<WebKitScriptletSources>& sources, WebKitCosmeticIndex index,
              const WebKitUserFilters& user, const std::vector<std::string>& trusted, const std::string& key);
  void attach(const webkit::UserContentControllerRef& controller);
  void apply(const webkit::UserContentControllerRef& controller);
  void userContentController(webkit::WKUserContentController& controller, const webkit::WKScriptMessage& message,
                             Reply reply) override;
  // The lookup's answer to a message body: {"css", "procedural"}, or null.
  velto::Value answer(const velto::Value& body);

  static std::vector<webkit::WKUserScript> make(const WebKitScriptletSources& sources,
                                                const std::vector<std::string>& trusted, bool cosmetic);
  static std::string trustedCheck(const std::vector<std::string>& trusted);
  static std::string cosmeticScript(const std::vector<std::string>& trusted);
  static std::string jsonString(const velto::Value& value);

 private:
  struct Installed {
    std::weak_ptr<webkit::WKUserContentController> controller;
    std::string key;
  };
  std::set<size_t> mine_;  // hashes of the sources this object made
  std::map<const webkit::WKUserContentController*, Installed> controllers_;
};
