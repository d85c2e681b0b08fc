// What the app services' tests share: a scratch folder with a data folder and a configuration
// folder path installed as the host's, a stamp of an open file made from its status, and the
// document store emptied before and after each test, all on the virtual-time main loop.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/foundation_test_support.h"
#include "shell/services/document_store_testing.h"
#include "shell/services/services_host.h"

namespace services::testing {

inline std::string testStamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "unreadable:" + std::to_string(errno);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size);
}

class ServicesTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    char pattern[] = "/tmp/velto-services-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    data = root + "/data";
    config = root + "/config";
    ServicesHost host;
    host.dataDirectory = [this] { return std::optional<std::string>(data); };
    host.configDirectory = [this] { return config; };
    host.descriptorStamp = testStamp;
    ServicesHost::install(host);
    resetDocumentStore();
  }
  void TearDown() override {
    resetDocumentStore();
    loop().runUntilIdle();
    ServicesHost::install({});
    std::filesystem::remove_all(root);
    VirtualTimeTest::TearDown();
  }

  static void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root, data, config;
};

}  // namespace services::testing
