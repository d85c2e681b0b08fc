/*
 * Tests both read paths by comparing the JSON text of answer with the expected reply. The first
 * test runs a table of engine replies. The second writes an endpoint file into a fresh temporary
 * folder, rewrites it with different contents, modes and a symlink, and checks the status path
 * against each.
 */
#include "shell/control/devtools_endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"

namespace control {
namespace {

namespace fs = std::filesystem;
using Problem = DevtoolsEndpoint::Problem;

velto::Value::Object object(const std::string& text) { return velto::parseJSON(text)->asObject(); }
// Comparing the JSON text checks the chosen variant together with its exact keys and values.
std::string answer(const DevtoolsEndpoint::Read& read) { return velto::JSONText(velto::Value(DevtoolsEndpoint::answer(read))); }

// Sixteen characters is the shortest accepted token, and this one includes both '-' and '_'; the
// case dropping its last character is one too short.
const std::string kToken = "abcdefghij-_0123";

TEST(DevtoolsEndpoint, TheEnginesReplyNeedsAWholePortAGenerationAndAWellFormedToken) {
  struct Case {
    std::string reply, answer;
  } cases[] = {
      {R"({"port":9222,"generation":3,"token":")" + kToken + R"("})",
       R"({"port":9222,"generation":3,"token":")" + kToken + R"("})"},
      {R"({"port":0,"generation":3,"token":")" + kToken + R"("})", R"({"problem":"off"})"},
      {R"({"port":70000,"generation":3,"token":")" + kToken + R"("})", R"({"problem":"off"})"},
      {R"({"port":92.5,"generation":3,"token":")" + kToken + R"("})", R"({"problem":"off"})"},
      {R"({"port":true,"generation":3,"token":")" + kToken + R"("})", R"({"problem":"off"})"},
      {R"({"port":9222,"token":")" + kToken + R"("})", R"({"problem":"off"})"},
      {R"({"port":9222,"generation":3,"token":"abcdefghij-_012"})", R"({"problem":"unreadable"})"},
      {R"({"port":9222,"generation":3,"token":"abcdefghij+/0123"})", R"({"problem":"unreadable"})"},
  };
  // Streaming the reply into the failure message shows which case failed.
  for (const Case& c : cases) EXPECT_EQ(answer(DevtoolsEndpoint::read(object(c.reply))), c.answer) << c.reply;
}

TEST(DevtoolsEndpoint, TheEndpointFileMustBePrivateAndMatchTheStatus) {
  char pattern[] = "/tmp/velto-devtools-XXXXXX";
  fs::path folder = mkdtemp(pattern);
  fs::path file = folder / "endpoint.json";
  // Each write reopens and truncates the file and then sets its mode, so every check sees only the
  // latest contents and mode.
  auto writeFile = [&](const std::string& text, mode_t mode) {
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
  };
  std::string pid = std::to_string(::getpid());
  auto status = [&](const std::string& state, const std::string& path) {
    return object(R"({"state":")" + state + R"(","port":9222,"generation":2,"file":")" + path + R"("})");
  };
  std::string good = R"({"port":9222,"generation":2,"pid":)" + pid + R"(,"token":")" + kToken + R"("})";
  writeFile(good, 0600);
  EXPECT_EQ(answer(DevtoolsEndpoint::read(status("on", file), ::getpid())),
            R"({"port":9222,"generation":2,"token":")" + kToken + R"("})");
  EXPECT_EQ(answer(DevtoolsEndpoint::read(status("off", file), ::getpid())), R"({"problem":"off"})");
  // A relative file name is unreadable whatever the working directory holds.
  EXPECT_EQ(answer(DevtoolsEndpoint::read(status("on", "endpoint.json"), ::getpid())), R"({"problem":"unreadable"})");
  writeFile(good, 0644);
  EXPECT_EQ(answer(DevtoolsEndpoint::read(status("on", file), ::getpid())), R"({"problem":"unreadable"})");
  // The test process can't be pid 1, so this pid mismatch makes the file stale.
  writeFile(R"({"port":9222,"generation":2,"pid":1,"token":")" + kToken + R"("})", 0600);
  EXPECT_EQ(answer(DevtoolsEndpoint::read(status("on", file), ::getpid())), R"({"problem":"stale"})");
  writeFile(good, 0600);
  // The link points at the good private file, so only O_NOFOLLOW in ownFile makes this unreadable.
  fs::create_symlink(file, folder / "link.json");
  EXPECT_EQ(answer(DevtoolsEndpoint::read(status("on", folder / "link.json"), ::getpid())), R"({"problem":"unreadable"})");
  // 65537 bytes is one over kMaxFileBytes, so the size check fails it before any read.
  writeFile(std::string(65537, ' '), 0600);
  EXPECT_EQ(answer(DevtoolsEndpoint::read(status("on", file), ::getpid())), R"({"problem":"unreadable"})");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace control
