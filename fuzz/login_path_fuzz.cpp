// A user's shell start-up file as the login PATH line reads it: any text is judged without
// failing, and a text with our line appended always counts as adding the folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugins/programs/login_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace L = plugins::PluginLoginPath;
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)L::sourcesBashrc(text);
  bool adds = L::addsLocalBin(text);
  std::string appended = text + ((!text.empty() && text.back() != '\n') ? "\n" : "") + std::string(L::exportLine) + "\n";
  FUZZ_CHECK(L::addsLocalBin(appended));
  std::string fish = text + "\n" + std::string(L::fishLine) + "\n";
  FUZZ_CHECK(L::addsLocalBin(fish));
  // Appending a comment never makes a text add the folder.
  FUZZ_CHECK(L::addsLocalBin(text + "\n# PATH=~/.local/bin\n") == adds);
  auto plan = L::plan("bash", "/home/fuzz", "/home/fuzz/.config",
                      [&](const std::string& path) -> std::optional<std::string> {
                        if (path == "/home/fuzz/.profile") return text;
                        return std::nullopt;
                      });
  FUZZ_CHECK(plan && plan->file == "/home/fuzz/.profile");
  return 0;
}
