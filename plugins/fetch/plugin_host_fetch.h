// One HTTP request made for a plug-in, from its argument map to its one reply map: the policy's
// checks, the name lookup, the vetted addresses tried in turn under one whole-request deadline,
// HTTP/1.1 written by the codec over TCP (TLS for https, through libcurl's connection alone, pinned
// to the vetted address), the answer read by the parser, up to five redirects. Each fetch runs on
// its own serial queue "velto.plugins.fetch"; one plug-in has at most 16 at once, the rest wait.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "plugins/fetch/plugin_fetch_policy.h"

namespace plugins {

namespace PluginHostFetch {

constexpr size_t kBodyLimit = 716800;
constexpr size_t kRequestBodyLimit = 524288;
constexpr int kMaxRedirects = 5;
constexpr size_t kMaxConcurrent = 16;

using Reply = std::function<void(velto::Value::Object)>;

// Replies at once with a refusal, or later from the fetch's queue; never throws.
void run(const velto::Value::Object& arguments, Reply reply);

// The name's addresses as numeric text, in the resolver's order; nothing when the lookup fails.
std::optional<std::vector<std::string>> addresses(const std::string& host);
std::string statusText(int status);

}  // namespace PluginHostFetch

}  // namespace plugins
