// A scratch home for program store tests: a data folder with its store and bin folder, the
// plug-in store's host pointed at it, plug-in folders made on request, and cleanup that unseals.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "plugins/programs/bin_folder.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/plugins_host.h"

namespace plugins::testing {

inline std::string sha(std::string_view data) {
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(data)));
}

inline void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

inline std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProgramStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-programs-XXXXXX";
    root = ::mkdtemp(pattern);
    ::chmod(root.c_str(), 0755);
    std::filesystem::create_directories(root + "/config/plugins");
    std::filesystem::create_directories(root + "/data");
    PluginsHost host;
    host.configDirectory = [this] { return root + "/config"; };
    host.dataDirectory = [this] { return std::optional<std::string>(root + "/data"); };
    host.appDataFolder = [this] { return std::optional<std::string>(root + "/data"); };
    host.testInstance = [] { return true; };
    host.testValue = [this](const std::string& key) -> std::optional<std::string> {
      if (key == "officialPin" && std::filesystem::exists(root + "/pin.json")) return root + "/pin.json";
      return std::nullopt;
    };
    host.instance = [this](const std::string& key) -> std::optional<std::string> {
      if (key == "cliBinDir") return root + "/home/.local/bin";
      if (key == "cliHome" && cliHome) return *cliHome;
      return std::nullopt;
    };
    PluginsHost::install(std::move(host));
    places = ProgramPlaces{root + "/data/Programs", root + "/home/.local/bin", {root + "/system-bin"}};
  }
  void TearDown() override {
    PluginPrograms::testing::setRaceHook(nullptr);
    // Installing merges, so nothing that points at this fixture may stay behind.
    PluginsHost rest;
    rest.configDirectory = [] { return std::string(); };
    rest.dataDirectory = [] { return std::optional<std::string>(); };
    rest.appDataFolder = [] { return std::optional<std::string>(); };
    rest.testInstance = [] { return false; };
    rest.testValue = [](const std::string&) { return std::optional<std::string>(); };
    rest.instance = [](const std::string&) { return std::optional<std::string>(); };
    PluginsHost::install(std::move(rest));
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) ::chmod(e.path().c_str(), 0700);
    std::filesystem::remove_all(root, ec);
  }
  // A user plug-in folder with a manifest and an executable program at bin/<name>.
  std::string plugin(const std::string& name, const std::string& version, const std::string& program = "tool",
                     const std::string& body = "#!/bin/sh\necho hello\n") {
    std::string folder = root + "/config/plugins/" + name;
    write(folder + "/plugin.json", R"({"name":")" + name + R"(","version":")" + version + R"("})");
    write(folder + "/bin/" + program, body, 0755);
    return folder;
  }
  // The identity and approval digest of a plug-in folder as the UI would have them.
  std::pair<std::string, std::string> approval(const std::string& folder) {
    auto opened = PluginFiles::openFolder(folder);
    std::string id = opened->id;
    ::close(opened->fd);
    return {id, PluginFiles::approvalHash(read(folder + "/plugin.json"), id)};
  }
  std::string root;
  ProgramPlaces places;
  std::optional<std::string> cliHome;
};

}  // namespace plugins::testing
