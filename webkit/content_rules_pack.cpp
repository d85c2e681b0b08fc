// The build's step for the shipped rule sets: copies a ContentRules folder into each destination,
// "rulesets.json" as it stands and every other file as a raw DEFLATE stream, as the blocker reads them.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "webkit/webkit_blocker_files.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: velto_content_rules_pack <source folder> <destination folder>...\n";
    return 2;
  }
  fs::path source = argv[1];
  for (int d = 2; d < argc; ++d) {
    fs::path destination = argv[d];
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      if (!entry.is_regular_file()) continue;
      fs::path relative = fs::relative(entry.path(), source);
      fs::path target = destination / relative;
      fs::create_directories(target.parent_path());
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      std::string contents = bytes.str();
      if (relative != "rulesets.json") contents = WebKitBlockerFiles::deflated(contents);
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out << contents;
      if (!out) {
        std::cerr << "velto_content_rules_pack: can't write " << target << "\n";
        return 1;
      }
    }
  }
  return 0;
}
