// Makes the user's login shell put "~/.local/bin" on its command path: picks the one start-up
// file the shell reads, leaves everything alone when one of its start-up files already adds the
// folder, else appends one line; records the shell and file it settled on in a marker file.
// Existing lines are never edited or removed. Stateless; its caller runs it on one queue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugins::PluginLoginPath {

inline constexpr std::string_view exportLine = "export PATH=\"$HOME/.local/bin:$PATH\"";
inline constexpr std::string_view fishLine = "contains -- $HOME/.local/bin $PATH; or set -gx PATH $HOME/.local/bin $PATH";

struct Plan {
  std::string file;
  std::string line;
  std::vector<std::string> reads;
};

struct Outcome {
  std::string shell;
  std::string file;
  bool wrote = false;
  bool operator==(const Outcome&) const = default;
};

using Reader = std::function<std::optional<std::string>(const std::string& path)>;

std::optional<Plan> plan(const std::string& shell, const std::string& home, const std::string& configHome,
                         const Reader& read);
std::optional<Outcome> ensure(const std::string& shellPath, const std::string& home, const std::string& configHome,
                              const std::string& marker);
bool addsLocalBin(std::string_view text);
bool sourcesBashrc(std::string_view text);
// The start-up file's text as UTF-8, or nothing when it can't be read as such.
std::optional<std::string> readText(const std::string& path);

}  // namespace plugins::PluginLoginPath
