// The rules every HTTP request made for a plug-in must pass: methods and request headers, which
// URLs may be fetched (https only, no user information, only allowed hosts, never a local,
// internal, private, loopback or link-local destination), which resolved addresses may be tried
// and in which order, and which headers follow a redirect to another origin. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/url.h"
#include "plugins/store/plugin_types.h"

namespace plugins {

using PluginHeaders = std::map<std::string, std::string>;

struct PluginFetchRequest {
  std::string url;
  std::string method;
  PluginHeaders headers;
  std::optional<std::string> body;
  double timeout = 30;
  bool operator==(const PluginFetchRequest&) const = default;
};

struct PluginConnectAttempts {
  std::vector<std::string> addresses;
  double deadline = 0;
  size_t tried = 0;
  std::optional<std::string> lastFailure;

  // The next address and its time-out in seconds, or nothing once the walk is over.
  std::optional<std::pair<std::string, double>> next(double now);
  std::string failureReason() const;
};

namespace PluginFetchPolicy {

const std::set<std::string>& methods();
const std::set<std::string>& refusedHeaders();
const std::set<std::string>& crossOriginSafeHeaders();
const std::set<std::string>& blockedNames();

std::string normalizedHost(std::string_view host);
bool isToken(std::string_view name);
// Nothing when the URL may be fetched, else the refusal sentence.
std::optional<std::string> check(const velto::url::URL& url, const std::vector<std::string>& allowedHosts,
                                 bool allowLoopback);
std::variant<PluginHeaders, FolderRefusal> checkedHeaders(const std::vector<std::pair<std::string, std::string>>& headers);
bool hostAllowed(std::string_view host, const std::vector<std::string>& allowedHosts);
bool isBlockedName(std::string_view host);
bool isBlockedAddress(std::string_view host, bool allowLoopback);
std::optional<std::vector<uint8_t>> ipv4Bytes(std::string_view text);
std::optional<std::vector<uint8_t>> ipv6Bytes(std::string_view text);
bool isBlockedIPv4(const std::vector<uint8_t>& bytes);
bool isBlockedIPv6(const std::vector<uint8_t>& bytes);
// The port the request goes to: the explicit one, else 443 for https and 80 for anything else.
int effectivePort(const velto::url::URL& url);
bool sameOrigin(const velto::url::URL& a, const velto::url::URL& b);
PluginHeaders redirectHeaders(const PluginHeaders& headers, const velto::url::URL& from, const velto::url::URL& to);
bool resolvedAddressesBlocked(const std::vector<std::string>& addresses, bool allowLoopback);
std::vector<std::string> interleavedByFamily(const std::vector<std::string>& addresses);
std::variant<std::vector<std::string>, FolderRefusal> vettedAddresses(const velto::url::URL& url,
                                                                      const std::optional<std::vector<std::string>>& resolved,
                                                                      bool allowLoopback);

}  // namespace PluginFetchPolicy

}  // namespace plugins
