/*
 * Desktop services for the app. The default web browser is read and set through xdg-settings, and
 * launch at login is handled through an autostart desktop entry. Files are opened, trashed and
 * revealed through GIO and the file manager's D-Bus interface. Helper programs are run directly by
 * run, with their output captured in a memory file. Entry names are checked by validEntry before
 * they reach a command or a path.
 */
#include "platform/desktop/desktop_integration.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/strings.h"

// Passed to posix_spawnp so helpers inherit this process's environment.
extern char** environ;

namespace desktop {
namespace {

// Runs the program found on PATH with these arguments, no shell between; its exit status and
// what it printed (at most 64 KiB).
struct Ran {
  // Stays -1 when the program couldn't start or was ended by a signal.
  int status = -1;
  std::string out;
};
Ran run(std::vector<std::string> arguments) {
  Ran ran;
  // Output goes to an anonymous file, read once the program has ended: a helper it leaves running
  // (a bus it started) keeps a pipe open, never a wait on it.
  int out = ::memfd_create("velto-run", MFD_CLOEXEC);
  if (out < 0) return ran;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes into the memory file; standard input and error are tied to /dev/null.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The "p" form searches PATH; each argument goes across as it is, with no shell to interpret it.
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    // Waits again when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    // Reads in 4 KiB pieces from offset 0 with pread, because the child's writes moved the shared
    // file offset to the end.
    while (ran.out.size() < 65536 && (n = ::pread(out, buffer, sizeof buffer, at)) > 0) {
      ran.out.append(buffer, static_cast<size_t>(n));
      at += n;
    }
  }
  ::close(out);
  return ran;
}

std::string home() {
  const char* h = std::getenv("HOME");
  // Empty when HOME is unset.
  return h ? h : "";
}

bool launchURI(const std::string& uri) {
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok != FALSE;
}

// An entry's name is one file name of letters, digits and ".-_", ending in ".desktop".
bool validEntry(const std::string& entry) {
  // Longer than 8 characters so a name comes before ".desktop". A leading dot is rejected, which
  // excludes hidden names. Since a slash is never allowed, the entry stays one file in the folder.
  if (entry.size() <= 8 || !entry.ends_with(".desktop") || entry[0] == '.') return false;
  for (unsigned char c : entry)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// A desktop entry's Exec value quotes the program, escaping what the format reserves.
std::string execQuoted(const std::string& program) {
  std::string out = "\"";
  for (char c : program) {
    // Backslash-escapes the quote, backquote, dollar and backslash, and doubles percent signs:
    // /opt/a$b becomes "/opt/a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::optional<std::string> defaultWebBrowser() {
  Ran ran = run({"xdg-settings", "get", "default-web-browser"});
  if (ran.status != 0) return std::nullopt;
  // Strips the line ending xdg-settings prints after the entry name.
  std::string entry = velto::strings::trim(ran.out, " \t\r\n");
  if (entry.empty()) return std::nullopt;
  return entry;
}

bool setDefaultWebBrowser(const std::string& desktopEntry) {
  if (!validEntry(desktopEntry)) return false;
  return run({"xdg-settings", "set", "default-web-browser", desktopEntry}).status == 0;
}

std::string autostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise ~/.config is used.
  std::string base = config && config[0] == '/' ? config : home() + "/.config";
  return base + "/autostart";
}

bool launchesAtLogin(const std::string& desktopEntry) {
  if (!validEntry(desktopEntry)) return false;
  // A missing file, or one that can't be read within 1 MiB, counts as not launching at login.
  auto file = velto::files::readBounded(autostartFolder() + "/" + desktopEntry, 1 << 20);
  if (file.status != velto::files::ReadStatus::ok) return false;
  for (const auto& line : velto::strings::split(file.contents, "\n")) {
    std::string text = velto::strings::trim(line, " \t\r");
    // Either key disables the entry; any other readable entry counts as on.
    if (text == "Hidden=true" || text == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::optional<std::string> setLaunchAtLogin(const std::string& desktopEntry, const std::string& name,
                                            const std::string& program, bool on) {
  if (!validEntry(desktopEntry)) return "The app has no desktop entry name.";
  std::string folder = autostartFolder();
  std::string path = folder + "/" + desktopEntry;
  if (!on) {
    // Removing an entry that isn't there counts as success.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::string("Couldn't remove ") + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!velto::files::makeFolders(folder, 0700)) return "Couldn't make the folder " + folder + ": " + std::strerror(errno);
  std::string oneLine;
  // A line break in the name would start a new key in the entry, so each one becomes a space.
  for (char c : name) oneLine += c == '\n' || c == '\r' ? ' ' : c;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + oneLine + "\nExec=" + execQuoted(program) +
                      "\nX-GNOME-Autostart-enabled=true\n";
  // The entry is written with mode 0644.
  auto written = velto::files::atomicReplace(path, entry, 0644);
  if (!written) return "Couldn't write " + path;
  return std::nullopt;
}

// Turns the path into a file URL and launches the default handler for it.
bool openWithDefaultApplication(const std::string& path) { return launchURI(velto::strings::fileURL(path)); }

bool moveToTrash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  // No cancellable is given; the error is freed and only the result is returned.
  gboolean ok = g_file_trash(file, nullptr, &error);
  if (error) g_error_free(error);
  g_object_unref(file);
  return ok != FALSE;
}

bool reveal(const std::string& path) {
  std::string uri = velto::strings::fileURL(path);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    const gchar* uris[] = {uri.c_str(), nullptr};
    GError* error = nullptr;
    // Asks the file manager over D-Bus to show the item, waiting at most 5 seconds for an answer.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return true;
    }
  }
  size_t slash = path.find_last_of('/');
  // When the file manager doesn't answer, the containing folder is opened instead: "/a/b.txt"
  // opens "/a", while "/b.txt" and a name with no slash open "/".
  std::string folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  return launchURI(velto::strings::fileURL(folder));
}

}  // namespace desktop
