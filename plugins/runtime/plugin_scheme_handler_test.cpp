/*
 * Tests the scheme handler: URL-to-path rules and content types as pure functions, then whole
 * requests against a scratch plug-in store. RecordedTask stands in for WebKit's task and records
 * what the handler sends, and the fixture's ask runs answer synchronously on a fresh one. The
 * store's plugin call creates and approves a plug-in folder. It returns the folder identity and
 * digest that each handler is built with, so tests can later change the folder, the manifest or
 * the name under that handler.
 */
#include "plugins/runtime/plugin_scheme_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plugins/runtime/plugin_runtime_testing.h"

namespace plugins {
namespace {

using testing::Approval;

// Keeps what the handler answers.
struct RecordedTask final : webkit::WKURLSchemeTask {
  // Left empty by default, so a task with no URL exercises the handler's failure path.
  std::optional<std::string> url;
  std::optional<Response> response;
  // Appends each chunk, so several didReceiveData calls would show up as one joined body.
  std::string body;
  // Counts calls rather than flagging them, so a test can see that finish ran exactly once.
  int finished = 0;
  std::optional<bool> failedBadURL;

  std::optional<std::string> requestURL() const override { return url; }
  void didReceiveResponse(const Response& r) override { response = r; }
  void didReceiveData(const std::string& bytes) override { body += bytes; }
  void didFinish() override { ++finished; }
  void didFailWithError(bool badURL, const std::string&) override { failedBadURL = badURL; }

  // Dereferences response, so callers check that a response arrived before asking for a header. It
  // returns the first header of that name.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : response->headers)
      if (n == name) return v;
    return std::nullopt;
  }
};

// Covers the accepted forms, with query and fragment dropped and "%20" decoded, and each refused
// form. Refused forms include an empty path, doubled, trailing, "." or ".." components, encoded
// dots, NUL, other or differently cased host and scheme, user, port, empty port, another scheme,
// and a bare path.
TEST(PluginSchemeURLs, RelativePathOnlyForItsOwnPlainURLs) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"velto-plugin://notes/index.html", "index.html"},
      {"velto-plugin://notes/a/b/c.js?x=1#top", "a/b/c.js"},
      {"velto-plugin://notes/sp%20ace.txt", "sp ace.txt"},
      {"velto-plugin://notes/", std::nullopt},
      {"velto-plugin://notes", std::nullopt},
      {"velto-plugin://notes//index.html", std::nullopt},
      {"velto-plugin://notes/a/", std::nullopt},
      {"velto-plugin://notes/a/../index.html", std::nullopt},
      {"velto-plugin://notes/a/%2E%2E/index.html", std::nullopt},
      {"velto-plugin://notes/./index.html", std::nullopt},
      {"velto-plugin://notes/a%00b", std::nullopt},
      {"velto-plugin://other/index.html", std::nullopt},
      {"velto-plugin://Notes/index.html", std::nullopt},
      {"VELTO-PLUGIN://notes/index.html", std::nullopt},
      {"velto-plugin://me@notes/index.html", std::nullopt},
      {"velto-plugin://notes:80/index.html", std::nullopt},
      {"velto-plugin://notes:/index.html", std::nullopt},
      {"https://notes/index.html", std::nullopt},
      {"/index.html", std::nullopt},
  };
  // Streams the URL into each failure message, so a broken case names itself.
  for (const Case& c : cases)
    EXPECT_EQ(PluginSchemeHandler::relativePath(c.url, "notes"), c.path) << c.url;
}

// Upper-case extensions are lowered first; "v1.2/README" checks that a dot in a folder name is not
// taken as the extension.
TEST(PluginSchemeURLs, MimeTypes) {
  EXPECT_EQ(PluginSchemeHandler::mimeType("app.MJS"), "text/javascript");
  EXPECT_EQ(PluginSchemeHandler::mimeType("lib/app.js"), "text/javascript");
  EXPECT_EQ(PluginSchemeHandler::mimeType("index.html"), "text/html");
  EXPECT_EQ(PluginSchemeHandler::mimeType("style.CSS"), "text/css");
  EXPECT_EQ(PluginSchemeHandler::mimeType("README"), "application/octet-stream");
  EXPECT_EQ(PluginSchemeHandler::mimeType("v1.2/README"), "application/octet-stream");
}

class PluginSchemeTest : public ::testing::Test {
 protected:
  // Plug-in folders live under the scratch root at "config/plugins/<name>", so tests can add links
  // and files next to the approved ones.
  std::string folder(const std::string& name) { return store.root + "/config/plugins/" + name; }
  // Returns the task by value after answer has already finished it.
  RecordedTask ask(const PluginSchemeHandler& handler, const std::string& url) {
    RecordedTask task;
    task.url = url;
    handler.answer(task);
    return task;
  }
  testing::ScratchStore store;
};

// Runs the same checks with and without a policy, and expects the policy and DNS-prefetch headers
// only in the offline case.
TEST_F(PluginSchemeTest, ServesApprovedFilesWithTheirHeaders) {
  Approval a = store.plugin("notes", {{"index.html", "<p>hi</p>"}});
  for (bool network : {false, true}) {
    PluginSchemeHandler handler("notes", a.folderId, a.approved,
                                network ? std::nullopt : std::optional<std::string>(PluginSchemeHandler::kOfflinePolicy));
    RecordedTask task = ask(handler, "velto-plugin://notes/index.html");
    ASSERT_TRUE(task.response);
    EXPECT_EQ(task.response->statusCode, 200);
    EXPECT_EQ(task.response->url, "velto-plugin://notes/index.html");
    EXPECT_EQ(task.body, "<p>hi</p>");
    EXPECT_EQ(task.finished, 1);
    EXPECT_EQ(task.header("content-type"), "text/html");
    // "<p>hi</p>" is 3 + 2 + 4 = 9 bytes.
    EXPECT_EQ(task.header("content-length"), "9");
    EXPECT_EQ(task.header("cache-control"), "no-store");
    EXPECT_EQ(task.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(task.header("content-security-policy").has_value(), !network);
    EXPECT_EQ(task.header("x-dns-prefetch-control").has_value(), !network);

    // A missing file gets the plain-text error form: no length or caching headers, but the policy
    // header still follows the handler's setting.
    RecordedTask missing = ask(handler, "velto-plugin://notes/gone.html");
    ASSERT_TRUE(missing.response);
    EXPECT_EQ(missing.response->statusCode, 404);
    EXPECT_EQ(missing.body, "Not found");
    EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(missing.header("content-length"));
    EXPECT_FALSE(missing.header("cache-control"));
    EXPECT_EQ(missing.header("content-security-policy").has_value(), !network);
  }
}

// Builds a folder with links to its own file, its own subfolder and another plug-in's file. It
// adds one file of exactly the limit and one a byte over.
TEST_F(PluginSchemeTest, RefusesLinksFoldersOversizedFilesAndOthersFiles) {
  Approval a = store.plugin("notes", {{"index.html", "x"}, {"sub/inner.txt", "inner"}});
  store.plugin("other", {{"secret.txt", "other's"}});
  std::filesystem::create_symlink(folder("notes") + "/index.html", folder("notes") + "/link.html");
  std::filesystem::create_symlink(folder("notes") + "/sub", folder("notes") + "/linked");
  std::filesystem::create_symlink(folder("other") + "/secret.txt", folder("notes") + "/stolen.txt");
  std::ofstream(folder("notes") + "/limit.bin") << std::string(PluginSchemeHandler::kFileLimit, 'a');
  std::ofstream(folder("notes") + "/over.bin") << std::string(PluginSchemeHandler::kFileLimit + 1, 'a');
  PluginSchemeHandler handler("notes", a.folderId, a.approved, std::nullopt);

  EXPECT_EQ(ask(handler, "velto-plugin://notes/sub/inner.txt").response->statusCode, 200);
  // A file of exactly kFileLimit bytes is served whole; the one a byte larger is among the refused
  // below.
  EXPECT_EQ(ask(handler, "velto-plugin://notes/limit.bin").body.size(), PluginSchemeHandler::kFileLimit);
  // Refused, in turn: links even to the plug-in's own files, a folder, the oversized file, another
  // host, and the bare root.
  for (const char* url : {"velto-plugin://notes/link.html", "velto-plugin://notes/linked/inner.txt",
                          "velto-plugin://notes/stolen.txt", "velto-plugin://notes/sub", "velto-plugin://notes/over.bin",
                          "velto-plugin://other/secret.txt", "velto-plugin://notes/"})
    EXPECT_EQ(ask(handler, url).response->statusCode, 404) << url;

  // A folder put where the approved one was, or a handler made for another plug-in's name.
  PluginSchemeHandler wrongName("other", a.folderId, a.approved, std::nullopt);
  // The other plug-in's name with notes' identity and approval fails the per-request checks, so
  // names and approvals can't be mixed.
  EXPECT_EQ(ask(wrongName, "velto-plugin://other/secret.txt").response->statusCode, 404);
}

// Checks that approval is tied to the manifest text and to the particular folder, not only to the
// name.
TEST_F(PluginSchemeTest, AChangedManifestOrReplacedFolderStopsEveryRequest) {
  Approval a = store.plugin("notes", {{"index.html", "x"}});
  PluginSchemeHandler handler("notes", a.folderId, a.approved, std::nullopt);
  ASSERT_EQ(ask(handler, "velto-plugin://notes/index.html").response->statusCode, 200);

  // Rewriting the manifest changes the approved text, so the next request is refused by the same
  // handler.
  std::ofstream(folder("notes") + "/plugin.json") << R"({"name":"notes","version":"2"})";
  EXPECT_EQ(ask(handler, "velto-plugin://notes/index.html").response->statusCode, 404);
  // A fresh approval gives a handler with the new identity and digest, and that handler sees the
  // new contents.
  Approval again = store.plugin("notes", {{"index.html", "y"}});
  PluginSchemeHandler renewed("notes", again.folderId, again.approved, std::nullopt);
  EXPECT_EQ(ask(renewed, "velto-plugin://notes/index.html").body, "y");

  // The old folder moves aside and a new approved "notes" appears under the name; the handler
  // holding the earlier identity and digest refuses it.
  std::filesystem::rename(folder("notes"), folder("notes-old"));
  store.plugin("notes", {{"index.html", "z"}});
  EXPECT_EQ(ask(renewed, "velto-plugin://notes/index.html").response->statusCode, 404);
}

// With no URL the task fails as a bad URL and no response is sent at all.
TEST_F(PluginSchemeTest, ARequestWithoutURLFailsAsABadURL) {
  Approval a = store.plugin("notes", {{"index.html", "x"}});
  PluginSchemeHandler handler("notes", a.folderId, a.approved, std::nullopt);
  RecordedTask task;
  handler.answer(task);
  EXPECT_EQ(task.failedBadURL, true);
  EXPECT_FALSE(task.response);
}

}  // namespace
}  // namespace plugins
