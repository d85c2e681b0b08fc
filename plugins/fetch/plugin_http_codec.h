// The request side of the HTTP/1.1 spoken by hand for plug-in fetches: the exact bytes of one hop,
// its target, Host header and port, and how a redirect answer is followed (which statuses, when
// the method becomes GET, which headers survive, which redirects are refused). Pure functions.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>

#include "base/url.h"
#include "plugins/fetch/plugin_fetch_policy.h"

namespace plugins {

struct PluginHttpHop {
  std::string url;
  std::string method;
  PluginHeaders headers;
  std::optional<std::string> body;
  bool operator==(const PluginHttpHop&) const = default;
};

namespace PluginHttpCodec {

const std::set<int>& redirectStatuses();
const std::set<std::string>& bodyMethods();
const std::set<std::string>& strictlyTextHeaders();

int port(const velto::url::URL& url);
std::optional<std::string> target(const velto::url::URL& url);
std::optional<std::string> hostHeader(const velto::url::URL& url);
std::optional<std::string> requestBytes(const PluginHttpHop& hop);
bool isRedirect(int status);
std::variant<PluginHttpHop, FolderRefusal> redirect(const PluginHttpHop& from, int status,
                                                    const std::optional<std::string>& location);
// A reference resolved against an absolute base as RFC 3986 resolves it, fragment dropped.
std::optional<std::string> resolve(const std::string& base, const std::string& reference);

}  // namespace PluginHttpCodec

}  // namespace plugins
