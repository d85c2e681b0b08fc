/*
 * Appends one PATH line for ~/.local/bin to the start-up file a login shell reads, unless a file
 * it reads already adds that folder. ensure cuts the shell path down to its last name and gets
 * three things from plan: the file to write, the line, and the files to scan. It scans those files
 * with addsLocalBin and appends only when none matches. It then records the shell and the file in
 * the marker. plan takes its reader as a parameter, and ensure passes it readText.
 */
#include "plugins/programs/login_path.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace plugins::PluginLoginPath {

namespace {

// 16 * 1048576 = 16,777,216 bytes, the read cap for both readText and rawText.
constexpr size_t kMostStartupBytes = 16 * 1048576;

// The lines of a text, trimmed of spaces and tabs, empty ones and comments left out.
std::vector<std::string> meaningfulLines(std::string_view text) {
  std::vector<std::string> out;
  // Trimming first makes an indented comment such as '  # x' drop out as well; only a leading '#'
  // drops a line.
  for (const std::string& raw : velto::strings::split(text, "\n")) {
    std::string line = velto::strings::trim(raw, " \t");
    if (line.empty() || line[0] == '#') continue;
    out.push_back(std::move(line));
  }
  return out;
}

// Keeps bytes that aren't UTF-8 as they are; a failed read, such as a missing file, gives an empty
// string.
std::string rawText(const std::string& path) {
  auto raw = velto::files::readBounded(path, kMostStartupBytes);
  return raw.status == velto::files::ReadStatus::ok ? raw.contents : "";
}

std::string join(const std::string& folder, std::string_view name) { return velto::files::joinPath(folder, name); }

}  // namespace

std::optional<std::string> readText(const std::string& path) {
  auto read = velto::files::readBounded(path, kMostStartupBytes);
  if (read.status != velto::files::ReadStatus::ok || !velto::utf8::isValid(read.contents)) return std::nullopt;
  return std::move(read.contents);
}

// A single meaningful line must hold '.local/bin' together with 'PATH' or 'fish_add_path':
// 'fish_add_path ~/.local/bin' is true, 'ls ~/.local/bin' is false.
bool addsLocalBin(std::string_view text) {
  for (const std::string& line : meaningfulLines(text))
    if (line.find(".local/bin") != std::string::npos &&
        (line.find("PATH") != std::string::npos || line.find("fish_add_path") != std::string::npos))
      return true;
  return false;
}

// Only lines naming .bashrc are split into words, at space, tab, ';', '&' and '|'. Any word that
// is exactly '.' or 'source' counts, so '[ -f ~/.bashrc ]&&. ~/.bashrc' is true and 'sourced
// ~/.bashrc' is false.
bool sourcesBashrc(std::string_view text) {
  for (const std::string& line : meaningfulLines(text)) {
    if (line.find(".bashrc") == std::string::npos) continue;
    std::string word;
    auto isWord = [&] { return word == "." || word == "source"; };
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|') {
        if (isWord()) return true;
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (isWord()) return true;
  }
  return false;
}

std::optional<Plan> plan(const std::string& shell, const std::string& home, const std::string& configHome,
                         const Reader& read) {
  std::string exportText(exportLine);
  if (shell == "zsh")
    return Plan{join(home, ".zprofile"), exportText,
                {join(home, ".zshenv"), join(home, ".zprofile"), join(home, ".zshrc"), join(home, ".zlogin")}};
  if (shell == "bash") {
    std::string file = join(home, ".bash_profile");
    std::optional<std::string> text;
    for (const char* name : {".bash_profile", ".bash_login", ".profile"}) {
      // The first file the reader returns text for is the one written, and its text is kept for
      // the .bashrc check. When there is none, .bash_profile is written and .bashrc isn't scanned.
      if ((text = read(join(home, name)))) {
        file = join(home, name);
        break;
      }
    }
    std::vector<std::string> reads{file};
    if (text && sourcesBashrc(*text)) reads.push_back(join(home, ".bashrc"));
    return Plan{file, exportText, reads};
  }
  if (shell == "fish") {
    std::string fish = join(configHome, "fish");
    return Plan{join(fish, "conf.d/velto.fish"), std::string(fishLine),
                {join(fish, "config.fish"), join(fish, "conf.d/velto.fish")}};
  }
  if (shell == "sh" || shell == "dash" || shell == "ksh" || shell == "mksh" || shell == "yash")
    return Plan{join(home, ".profile"), exportText, {join(home, ".profile")}};
  return std::nullopt;
}

std::optional<Outcome> ensure(const std::string& shellPath, const std::string& home, const std::string& configHome,
                              const std::string& marker) {
  // '/usr/bin/zsh' gives 'zsh'; a path without '/' is used whole.
  size_t slash = shellPath.rfind('/');
  std::string shell = slash == std::string::npos ? shellPath : shellPath.substr(slash + 1);
  auto chosen = plan(shell, home, configHome, readText);
  if (!chosen) return std::nullopt;
  bool present = false;
  // A file that isn't UTF-8 is still read for the line (its bad bytes replaced), so the line we
  // appended to it is found the next time instead of being appended again.
  for (const std::string& path : chosen->reads)
    if (addsLocalBin(readText(path).value_or(velto::utf8::lenient(rawText(path))))) {
      present = true;
      break;
    }
  if (!present) {
    // The parent folder is made first, e.g. <configHome>/fish/conf.d, because O_CREAT makes only
    // the file itself.
    size_t cut = chosen->file.rfind('/');
    velto::files::makeFolders(chosen->file.substr(0, cut));
    // The bytes themselves decide the newline, so a file that isn't UTF-8 doesn't run its last
    // line into ours.
    std::string current = rawText(chosen->file);
    // E.g. 'alias x=y' with no final newline gets '\n' before the line; an empty or missing file
    // gets just the line and '\n'.
    std::string append = (!current.empty() && current.back() != '\n') ? "\n" : "";
    append += chosen->line + "\n";
    int fd = ::open(chosen->file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    size_t done = 0;
    // A short write continues from where it stopped and EINTR retries. Any other failure leaves
    // done short, so ensure returns nullopt.
    while (done < append.size()) {
      ssize_t n = ::write(fd, append.data() + done, append.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != append.size()) return std::nullopt;
  }
  // E.g. 'zsh\n<home>/.zprofile\n'. The marker is also written when nothing was appended, but it
  // is replaced only when its text differs, and a failed replace doesn't change the outcome.
  std::string markerText = shell + "\n" + chosen->file + "\n";
  if (readText(marker) != markerText) (void)velto::files::atomicReplace(marker, markerText);
  return Outcome{shell, chosen->file, !present};
}

}  // namespace plugins::PluginLoginPath
