// The configuration folder's readers over any bytes: the readable-name rule on the input as a
// name and on a theme name made long (over 200,000 bytes) by repeating it, the bounded file read on it as a file's contents (an "ok" answer must hold exactly the
// bytes, and only valid UTF-8), and the isolated secrets file read from the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/utf8.h"
#include "shell/services/config_folder.h"
#include "shell/services/keychain_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/velto-config-fuzz-XXXXXX";
    return std::string(::mkdtemp(pattern) ? pattern : "/tmp");
  }();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  services::ConfigFolder::isReadableName(bytes);
  // A long stem is judged as its short self would be: the rule looks at each character alone.
  if (!bytes.empty()) {
    std::string stem;
    while (stem.size() < 200000) stem += bytes;
    bool shortOne = services::ConfigFolder::isReadableName("themes/" + bytes + ".json");
    if (services::ConfigFolder::isReadableName("themes/" + stem + ".json") != shortOne) __builtin_trap();
  }

  std::string path = folder + "/Connected Accounts.json";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  auto read = services::ConfigFolder::readRegularFile(path, false);
  const velto::Value* status = read.find("status");
  if (!status) __builtin_trap();
  if (status->asString() == "ok") {
    if (!velto::utf8::isValid(bytes) || read.find("text")->asString() != bytes) __builtin_trap();
  }
  services::IsolatedSecrets secrets{path};
  secrets.read("account");
  secrets.get("account");
  return 0;
}
