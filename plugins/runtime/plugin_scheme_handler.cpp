/*
 * Serves a plug-in page's files to a web view for one scheme and one host name. Each request goes
 * from answer through contents, which turns the URL into a checked relative path with
 * relativePath. contents then finds the plug-in's folder, confirms its identity and approval
 * digest, and reads one regular file beneath it. answer then sends the bytes with a type from
 * mimeType and the shared headers, or sends a plain-text 404 through respond. The handler keeps no
 * state between requests, so every request repeats every check.
 */
#include "plugins/runtime/plugin_scheme_handler.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/strings.h"
#include "base/url.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugin_folders.h"

namespace plugins {

namespace {

// Owns a descriptor and closes it on scope exit, so every early return in contents releases the
// folder and file it opened.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Lowers ASCII letters only; every other byte, including UTF-8 sequences, is copied unchanged.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

PluginSchemeHandler::PluginSchemeHandler(std::string plugin, std::string folderId, std::string approved,
                                         std::optional<std::string> policy)
    : plugin_(std::move(plugin)),
      folderId_(std::move(folderId)),
      approved_(std::move(approved)),
      policy_(std::move(policy)) {}

std::optional<std::string> PluginSchemeHandler::relativePath(std::string_view url, std::string_view plugin) {
  auto parsed = velto::url::parse(url);
  // Refuses URLs without "//" authority, with a user name, with a port, or with an empty port as
  // in "notes:".
  if (!parsed || !parsed->hasAuthority || parsed->user || parsed->port || parsed->emptyPort) return std::nullopt;
  // The reader lower-cases scheme and host; both must match as written. With no user and no port
  // the host is all the authority, right after the scheme's "://".
  if (parsed->scheme != kScheme || !url.starts_with(kScheme) || plugin.empty()) return std::nullopt;
  if (url.substr(kScheme.size() + 3, parsed->host.size()) != plugin) return std::nullopt;
  // Decoding comes before splitting, so "%2E%2E" is judged as ".." and "%00" as a NUL. Query and
  // fragment are not part of the path.
  std::string path = velto::strings::percentDecoded(parsed->path);
  if (path.empty() || path[0] != '/') return std::nullopt;
  auto parts = PluginFiles::pathParts(std::string_view(path).substr(1));
  if (!parts) return std::nullopt;
  // Rejoins the accepted components with single slashes: "/a/b/c.js" becomes "a/b/c.js".
  std::string joined;
  for (const auto& part : *parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

// Returns none from the first failed step, in this order: URL, folder registry, folder source,
// folder open, identity, approval, file open, file kind and size, read.
std::optional<std::pair<std::string, std::string>> PluginSchemeHandler::contents(std::string_view url) const {
  auto relative = relativePath(url, plugin_);
  if (!relative) return std::nullopt;
  auto folders = PluginFolders::current();
  if (!folders) return std::nullopt;
  auto source = folders->source(plugin_, folderId_);
  if (!source) return std::nullopt;
  auto opened = PluginFiles::openFolder(source->first);
  if (!opened) return std::nullopt;
  Descriptor folder{opened->fd};
  // A source that names its own identity overrides the one read from the opened folder. Either
  // way, it must equal the identity the handler was made with.
  std::string identity = source->second ? *source->second : opened->id;
  if (identity != folderId_) return std::nullopt;
  ManifestRead manifest = PluginFiles::readManifest(*opened);
  // The approval digest covers the current manifest text and the identity, so editing the manifest
  // after approval refuses every later request.
  if (!manifest.hasText() || PluginFiles::approvalHash(manifest.text, identity) != approved_) return std::nullopt;
  // O_NONBLOCK lets a FIFO open without waiting for a writer; the S_ISREG test below then refuses
  // it.
  Descriptor file{PluginFiles::openBeneath(folder.fd, *relative, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  struct stat info{};
  // Checks the size before reading; readAll is given the same limit for the bytes it reads.
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<unsigned long long>(info.st_size) > kFileLimit)
    return std::nullopt;
  auto bytes = PluginFiles::readAll(file.fd, kFileLimit);
  if (!bytes) return std::nullopt;
  return std::make_pair(*relative, std::move(*bytes));
}

std::string PluginSchemeHandler::mimeType(std::string_view path) {
  // Takes the last component first, so in "v1.2/README" the dot of "v1.2" is not read as an
  // extension.
  std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  size_t dot = last.rfind('.');
  std::string extension = dot == std::string_view::npos ? std::string() : lowered(last.substr(dot + 1));
  // JavaScript is fixed here, so module scripts get a type WebKit runs whatever the system's type
  // database says.
  if (extension == "js" || extension == "mjs") return "text/javascript";
  const std::string fallback = "application/octet-stream";
  if (extension.empty()) return fallback;
  // Guesses from a made-up name alone, with no data bytes, so the file's contents never change its
  // type. The uncertainty flag is not consulted.
  std::string probe = "file." + extension;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
  if (!type) return fallback;
  gchar* mime = g_content_type_get_mime_type(type);
  g_free(type);
  // An empty or missing MIME string falls back; both GLib strings are freed on every path past the
  // guess.
  std::string result = mime && *mime ? mime : fallback;
  g_free(mime);
  return result;
}

// nosniff goes on every response; the policy and DNS-prefetch headers go only on handlers made
// with a policy, that is, pages without network.
void PluginSchemeHandler::headers(Headers& into) const {
  into.emplace_back("x-content-type-options", "nosniff");
  if (policy_) {
    into.emplace_back("content-security-policy", *policy_);
    into.emplace_back("x-dns-prefetch-control", "off");
  }
}

// Used for error replies: a plain-text body with no content-length or cache-control, but the same
// shared headers as a file.
void PluginSchemeHandler::respond(webkit::WKURLSchemeTask& task, const std::string& url, int status,
                                  const std::string& text) const {
  webkit::WKURLSchemeTask::Response response;
  response.url = url;
  response.statusCode = status;
  response.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  headers(response.headers);
  task.didReceiveResponse(response);
  task.didReceiveData(text);
  task.didFinish();
}

// Every failure inside contents becomes the same 404 "Not found", so the reply never tells which
// check refused. Only a missing URL fails the task itself.
void PluginSchemeHandler::answer(webkit::WKURLSchemeTask& task) const {
  auto url = task.requestURL();
  if (!url) return task.didFailWithError(true, "The request has no URL.");
  auto found = contents(*url);
  if (!found) return respond(task, *url, 404, "Not found");
  webkit::WKURLSchemeTask::Response response;
  response.url = *url;
  response.statusCode = 200;
  response.headers.emplace_back("content-type", mimeType(found->first));
  response.headers.emplace_back("content-length", std::to_string(found->second.size()));
  response.headers.emplace_back("cache-control", "no-store");
  headers(response.headers);
  task.didReceiveResponse(response);
  task.didReceiveData(found->second);
  task.didFinish();
}

// The task is finished before this returns, which is why stopping has nothing to cancel.
void PluginSchemeHandler::startURLSchemeTask(webkit::WKWebView&, webkit::WKURLSchemeTask& task) { answer(task); }

// Every task is finished inside its start.
void PluginSchemeHandler::stopURLSchemeTask(webkit::WKWebView&, webkit::WKURLSchemeTask&) {}

}  // namespace plugins
