// The files of a plug-in's page for its web view: every "velto-plugin://<name>/<path>" request is
// answered from the plug-in's approved folder, read beneath it without following links, or with
// 404. The folder, its identity and the approval are checked again for every request. Made for
// one web view with the plug-in's name, folder identity, approval digest and, for a page without
// network, a content security policy; never changed after. Main thread (WebKit calls it there).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webkit/url_scheme_handler.h"

namespace plugins {

class PluginSchemeHandler final : public webkit::WKURLSchemeHandler {
 public:
  static constexpr std::string_view kScheme = "velto-plugin";
  static constexpr size_t kFileLimit = 10485760;
  // The policy of a page without network access.
  static constexpr std::string_view kOfflinePolicy =
      "default-src 'self' velto-plugin: data: blob: 'unsafe-inline' 'unsafe-eval'; connect-src 'self' velto-plugin:; "
      "form-action 'self'; worker-src 'none'";

  using Headers = std::vector<std::pair<std::string, std::string>>;

  PluginSchemeHandler(std::string plugin, std::string folderId, std::string approved,
                      std::optional<std::string> policy);

  const std::string& plugin() const { return plugin_; }
  const std::optional<std::string>& policy() const { return policy_; }

  // The path inside the plug-in's folder a URL names, or none (another scheme or host, a user
  // name or port, an empty, "." or ".." component, a doubled or trailing "/", a NUL).
  static std::optional<std::string> relativePath(std::string_view url, std::string_view plugin);
  // The relative path and the file's bytes, or none when any check fails.
  std::optional<std::pair<std::string, std::string>> contents(std::string_view url) const;
  // The content-type of a relative path: "text/javascript" for .js and .mjs, else the system's
  // type for the extension, else "application/octet-stream".
  static std::string mimeType(std::string_view path);
  // Adds the headers every response carries.
  void headers(Headers& into) const;
  void respond(webkit::WKURLSchemeTask& task, const std::string& url, int status, const std::string& text) const;

  // Answers the task completely before returning.
  void answer(webkit::WKURLSchemeTask& task) const;
  void startURLSchemeTask(webkit::WKWebView& webView, webkit::WKURLSchemeTask& task) override;
  void stopURLSchemeTask(webkit::WKWebView& webView, webkit::WKURLSchemeTask& task) override;

 private:
  const std::string plugin_;
  const std::string folderId_;
  const std::string approved_;
  const std::optional<std::string> policy_;
};

}  // namespace plugins
