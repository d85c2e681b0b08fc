#include "plugins/runtime/plugin_sandbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace plugins {
namespace {

PluginSandbox base() {
  PluginSandbox s;
  s.home = "/home/u";
  s.appData = "/home/u/.local/share/velto";
  s.configFolder = "/home/u/.config/velto";
  s.pluginFolder = "/home/u/.config/velto/plugins/tool";
  s.pluginData = "/home/u/.local/share/velto/PluginData/tool";
  s.program = "/usr/bin/python3";
  return s;
}

std::string refusal(const PluginSandbox& s) {
  try {
    s.checked();
  } catch (const PluginSandbox::Refusal& r) {
    return r.sentence;
  }
  return "";
}

TEST(PluginSandboxChecks, RefuseFoldersThatTakeInTheUsersOrTheBrowsersData) {
  struct Case {
    const char* what;
    std::function<void(PluginSandbox&)> change;
    const char* sentence;
  } cases[] = {
      {"plug-in folder under plugins", [](PluginSandbox&) {}, ""},
      {"empty program", [](PluginSandbox& s) { s.program = ""; }, "a path the sandbox can't name"},
      {"NUL in data", [](PluginSandbox& s) { s.pluginData += std::string(1, '\0'); }, "a path the sandbox can't name"},
      {"home itself", [](PluginSandbox& s) { s.pluginFolder = "/home/u"; },
       "its folder takes in Velto's data, its settings or your home folder"},
      {"root", [](PluginSandbox& s) { s.pluginFolder = "/"; },
       "its folder takes in Velto's data, its settings or your home folder"},
      {"folder holding the config", [](PluginSandbox& s) { s.pluginFolder = "/home/u/.config"; },
       "its folder takes in Velto's data, its settings or your home folder"},
      {"directly in config", [](PluginSandbox& s) { s.pluginFolder = "/home/u/.config/velto/tool"; },
       "its folder is in Velto's data or config folder"},
      {"official copy", [](PluginSandbox& s) {
         s.pluginFolder = "/home/u/.local/share/velto/OfficialPlugins/tool/abc";
         s.officialCopy = s.pluginFolder;
       }, ""},
      {"deeper than an official copy", [](PluginSandbox& s) {
         s.pluginFolder = "/home/u/.local/share/velto/OfficialPlugins/tool/abc/x";
         s.officialCopy = s.pluginFolder;
       }, "its folder is in Velto's data or config folder"},
      {"program in the data folder", [](PluginSandbox& s) { s.program = "/home/u/.local/share/velto/bin/x"; },
       "its program is in Velto's data or config folder"},
      {"program inside the plug-in", [](PluginSandbox& s) { s.program = s.pluginFolder + "/run"; }, ""},
      {"data folder is the app data", [](PluginSandbox& s) { s.pluginData = s.appData; },
       "its data folder is in the wrong place"},
  };
  for (const Case& c : cases) {
    PluginSandbox s = base();
    c.change(s);
    EXPECT_EQ(refusal(s), c.sentence) << c.what;
  }
}

TEST(PluginSandboxChecks, InstallFolderOpensOnlyAPackagesOwnFolder) {
  struct Case {
    const char* program;
    const char* install;
  } cases[] = {
      {"/opt/homebrew/Cellar/node/22.1.0/bin/node", "/opt/homebrew/Cellar/node/22.1.0"},
      {"/opt/tools/pkg/bin/tool", "/opt/tools/pkg"},
      {"/usr/bin/python3", "/usr/bin/python3"},
      {"/usr/local/bin/x", "/usr/local/bin/x"},
      {"/home/u/tools/bin/x", "/home/u/tools/bin/x"},
      {"/home/other/bin/x", "/home/other/bin/x"},
      {"/tmp/pkg/bin/x", "/tmp/pkg/bin/x"},
      {"/x", "/x"},
  };
  for (const Case& c : cases) {
    PluginSandbox s = base();
    s.program = c.program;
    EXPECT_EQ(s.installFolder(), c.install) << c.program;
  }
  PluginSandbox script = base();
  script.kind = PluginSandbox::Kind::script;
  script.program = "/opt/tools/pkg/bin/tool";
  EXPECT_EQ(script.installFolder(), script.program);
}

TEST(PluginSandboxArguments, NetworkOnlyWhenAllowedAndOnlyItsOwnFolders) {
  PluginSandbox s = base();
  auto has = [](const std::vector<std::string>& args, const std::vector<std::string>& seq) {
    return std::search(args.begin(), args.end(), seq.begin(), seq.end()) != args.end();
  };
  std::vector<std::string> offline = s.arguments(4);
  EXPECT_TRUE(has(offline, {"--unshare-net"}));
  EXPECT_TRUE(has(offline, {"--die-with-parent"}));
  EXPECT_TRUE(has(offline, {"--new-session"}));
  EXPECT_TRUE(has(offline, {"--bind", s.pluginData, s.pluginData}));
  EXPECT_TRUE(has(offline, {"--seccomp", "4"}));
  for (const std::string& a : offline) {
    EXPECT_NE(a, s.home);
    EXPECT_NE(a, s.appData);
    EXPECT_NE(a, s.configFolder);
  }
  s.network = true;
  EXPECT_FALSE(has(s.arguments(4), {"--unshare-net"}));
  s.pluginFolder = "/home/u";
  EXPECT_THROW(s.arguments(4), PluginSandbox::Refusal);
}

TEST(PluginSandboxAfterUpdate, OpensOnlyHomesThatTakeInNoneOfTheUsersOrTheBrowsersFolders) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("velto-after-update-sandbox-" + std::to_string(::getpid()));
  for (const char* f : {"home/cli", "home/.config/velto", "data/ProgramsHome", "data/Programs/tool/v1", "elsewhere"})
    fs::create_directories(root / f);
  std::string r = root.string();
  std::string home = r + "/home", data = r + "/data", config = r + "/home/.config/velto";
  struct Case {
    std::string what, path;
    bool opened;
  } cases[] = {
      {"its home beside the store", data + "/ProgramsHome", true},
      {"a command-line home inside the user's home", home + "/cli", true},
      {"a folder elsewhere", r + "/elsewhere", true},
      {"the user's home", home, false},
      {"the data folder", data, false},
      {"the settings", config, false},
      {"a folder that takes in the home", r, false},
      {"the root", "/", false},
      {"a link to the data folder", r + "/link", false},
      {"a folder that isn't there", r + "/missing", false},
      {"a relative path", "data", false},
  };
  fs::create_directory_symlink(data, root / "link");
  for (const auto& c : cases) {
    auto confinement =
        PluginSandbox::afterUpdate(data + "/Programs/tool/v1", {c.path}, "/tmp", home, data, config);
    bool opened = std::find(confinement.readWrite.begin(), confinement.readWrite.end(), c.path) !=
                  confinement.readWrite.end();
    EXPECT_EQ(opened, c.opened) << c.what;
    EXPECT_EQ(confinement.readOnly.back(), data + "/Programs/tool/v1");
    EXPECT_FALSE(confinement.network);
    EXPECT_EQ(confinement.scratch, std::vector<std::string>{"/tmp"});
  }
  // A temporary folder of the user's own is private too, and is the working folder.
  auto own = PluginSandbox::afterUpdate(data + "/Programs/tool/v1", {}, r + "/tmp-of-user", home, data, config);
  EXPECT_EQ(own.scratch, (std::vector<std::string>{"/tmp", r + "/tmp-of-user"}));
  EXPECT_EQ(own.workingFolder, r + "/tmp-of-user");
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(PluginSandboxEnvironment, ProxiesWithCredentialsAreWithheld) {
  PluginSandbox::Environment env = {{"HTTPS_PROXY", "http://user:pw@proxy:8080"},
                                    {"http_proxy", "proxy.example:3128"},
                                    {"NO_PROXY", "a.example,b.example"},
                                    {"ALL_PROXY", "http://proxy/?token=1"},
                                    {"all_proxy", "bad value@x y"},
                                    {"HOME", "/home/u"}};
  auto result = PluginSandbox::networkEnvironment(env, true);
  EXPECT_EQ(result.passed, (std::vector<std::string>{"http_proxy=proxy.example:3128", "NO_PROXY=a.example,b.example"}));
  EXPECT_EQ(result.withheld, (std::vector<std::string>{"HTTPS_PROXY", "ALL_PROXY", "all_proxy"}));
  EXPECT_TRUE(PluginSandbox::networkEnvironment(env, false).passed.empty());
}

TEST(PluginSandboxCertificates, BlocksAreCheckedAndMerged) {
  // One real certificate from the system bundle, one corrupt, and a key block that is skipped.
  size_t visited = 0;
  auto system = PluginSandbox::readIdentifiedSource(PluginSandbox::kSystemBundle, PluginSandbox::kSourceLimit);
  if (!system) GTEST_SKIP() << "no system certificate bundle";
  auto blocks = PluginSandbox::certificateBlocks(system->first, visited);
  ASSERT_GT(blocks.size(), 1u);
  std::string first = blocks[0];
  std::string crlf;
  for (char c : first) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string corrupt = first;
  corrupt.replace(corrupt.find('\n') + 5, 4, "AAAA");
  std::string text = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n" + crlf + corrupt;
  visited = 0;
  auto read = PluginSandbox::certificateBlocks(text, visited);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], first);

  char tmpl[] = "/tmp/velto-certs-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/extra.pem") << text;
  auto loaded = PluginSandbox::loadCertificates({{"NODE_EXTRA_CA_CERTS", dir + "/extra.pem"}}, PluginSandbox::kSystemBundle);
  EXPECT_TRUE(loaded.complete);
  // A repeat of a system certificate adds nothing to the replacement but stays in the extra bundle.
  EXPECT_EQ(loaded.certificates.extra, first);
  EXPECT_EQ(loaded.certificates.replacement.find(first), 0u);
  EXPECT_EQ(loaded.certificates.replacement.find(first, 1), std::string::npos);

  int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  auto staged = PluginSandbox::stage({PluginSandbox::PreparedCertificates::Kind::ready, loaded.certificates}, folder);
  ASSERT_TRUE(staged);
  auto vars = PluginSandbox::certificateVariables(dir, staged);
  EXPECT_EQ(vars[0], "SSL_CERT_FILE=" + dir + "/certificates.pem");
  EXPECT_EQ(vars[2], "NODE_EXTRA_CA_CERTS=" + dir + "/extra-certificates.pem");
  EXPECT_TRUE(std::filesystem::exists(dir + "/extra-certificates.pem"));
  // Timed out: the system bundle, staged files left alone; not configured: they go.
  vars = PluginSandbox::certificateVariables(dir, PluginSandbox::stage({PluginSandbox::PreparedCertificates::Kind::timedOut, {}}, folder));
  EXPECT_EQ(vars, (std::vector<std::string>{std::string("SSL_CERT_FILE=") + PluginSandbox::kSystemBundle,
                                            std::string("GIT_SSL_CAINFO=") + PluginSandbox::kSystemBundle}));
  EXPECT_TRUE(std::filesystem::exists(dir + "/certificates.pem"));
  PluginSandbox::stage({PluginSandbox::PreparedCertificates::Kind::notConfigured, {}}, folder);
  EXPECT_FALSE(std::filesystem::exists(dir + "/certificates.pem"));
  ::close(folder);
  std::filesystem::remove_all(dir);
}

TEST(PluginSandboxCertificates, DerLengthMustMatchTheHeader) {
  EXPECT_EQ(PluginSandbox::derLength(std::string("\x30\x03", 2)), 5u);
  EXPECT_EQ(PluginSandbox::derLength(std::string("\x30\x82\x01\x00", 4)), 260u);
  EXPECT_FALSE(PluginSandbox::derLength(std::string("\x31\x03", 2)));
  EXPECT_FALSE(PluginSandbox::derLength(std::string("\x30\x85\x01\x00\x00\x00", 6)));
  EXPECT_FALSE(PluginSandbox::derLength(std::string("\x30\x82\x01", 3)));
}

}  // namespace
}  // namespace plugins
