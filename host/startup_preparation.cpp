#include "host/startup_preparation.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "host/native_messaging.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace velto_host {
namespace {

constexpr const char* kLanguagesKeptMarker = ".velto-website-languages-kept";
constexpr size_t kPreferencesLimit = 64 << 20;

// Another engine instance holds the folder while its "SingletonLock" link names a live process
// ("<host>-<pid>").
bool OwnedByLiveEngine(const std::string& folder) {
  std::string lock = velto::files::joinPath(folder, "SingletonLock");
  char target[4096];
  ssize_t n = ::readlink(lock.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string text(target, static_cast<size_t>(n));
  size_t dash = text.rfind('-');
  std::string last = dash == std::string::npos ? text : text.substr(dash + 1);
  long pid = std::strtol(last.c_str(), nullptr, 10);
  if (pid <= 0 || pid > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The selected languages become the accepted ones, changed in place in the file's own text so
// that nothing else of the engine's file moves. The fragment is matched and written with the
// texts encoded as JSON strings, so a language list can't break the file's syntax.
void RepairPreferences(const std::string& path) {
  auto file = velto::files::readBounded(path, kPreferencesLimit);
  if (file.status != velto::files::ReadStatus::ok) return;
  auto parsed = velto::parseJSON(file.contents, velto::JSONTop::ObjectOrArray);
  if (!parsed.ok() || !parsed.value().isObject()) return;
  const velto::Value& intl = parsed.value()["intl"];
  if (!intl.isObject()) return;
  const velto::Value& accept = intl["accept_languages"];
  const velto::Value& selected = intl["selected_languages"];
  if (!accept.isString() || !selected.isString() || accept == selected) return;

  const std::string key = "\"selected_languages\":";
  const std::string fragment = key + velto::JSONText(selected);
  size_t at = file.contents.find(fragment);
  if (at == std::string::npos || file.contents.find(fragment, at + 1) != std::string::npos) return;
  std::string repaired = file.contents;
  repaired.replace(at, fragment.size(), key + velto::JSONText(accept));

  struct stat status;
  unsigned mode = ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0600;
  velto::files::atomicReplace(path, repaired, mode);
}

dispatch::Queue& NativeMessagingQueue() {
  static auto* queue = new dispatch::Queue(dispatch::Queue::serial("velto.native-messaging"));
  return *queue;
}

std::atomic<int> gResyncQueued{0};

}  // namespace

void KeepWebsiteLanguages(const std::string& engineDataFolder) {
  std::string marker = velto::files::joinPath(engineDataFolder, kLanguagesKeptMarker);
  if (velto::files::exists(marker)) return;
  // The other instance may rewrite its preferences at any time; the next launch tries again.
  if (OwnedByLiveEngine(engineDataFolder)) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(engineDataFolder, error))
    RepairPreferences(velto::files::joinPath(entry.path().string(), "Preferences"));
  velto::files::atomicReplace(marker, "");
}

void PrepareStartup(const std::string& engineDataFolder) {
  KeepWebsiteLanguages(engineDataFolder);
  NativeMessagingQueue().sync([&] { velto_native_messaging::SyncHosts(engineDataFolder); });

  static bool observing = false;
  if (observing) return;
  observing = true;
  std::string folder = engineDataFolder;
  foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSApplicationDidBecomeActiveNotification, nullptr, [folder](const foundation::Notification&) {
        if (gResyncQueued.exchange(1) != 0) return;  // a resync is queued already
        NativeMessagingQueue().after(std::chrono::seconds(2), [folder] {
          gResyncQueued.store(0);
          velto_native_messaging::SyncHosts(folder);
        });
      });
}

}  // namespace velto_host
