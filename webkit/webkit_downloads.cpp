/*
 * Tracks engine downloads from start to end and reports each change as a downloads.changed event.
 * adopt() creates an Item with a fresh uuid, and attach() indexes it by download pointer and
 * observes its progress. decideDestination() reads the profile's folder settings, may show a save
 * panel, then makes a staging folder beside the destination and hands WebKit a path inside it.
 * When the download finishes, the staged file is marked with its source and moved to its final
 * name by place(). command() drives cancel, pause and resume by item id, and engine callbacks
 * reach this object only through weak references, mostly after a hop to the main queue.
 */
#include "webkit/webkit_downloads.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/crypto.h"
#include "base/json.h"
#include "base/url.h"
#include "base/uuid.h"
#include "base/log.h"
#include "host/engine_bridge.h"
#include "host/launch_config.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "platform/appkit/panels.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_download_names.h"
#include "webkit/webkit_downloads_testing.h"
#include "webkit/webkit_hub.h"

namespace {

// What WebKitGTK adds to the name of a download while it writes it.
constexpr const char* kPartialSuffix = ".wkdownload";

// Wall-clock seconds as a double, used for speed sampling and for spacing out reports.
double nowSeconds() {
  return std::chrono::duration<double>(foundation::Clock::now().time_since_epoch()).count();
}

// Finished, failed and cancelled end an item; callers check this to leave an ended item as it is.
bool final(WebKitDownloads::Phase phase) {
  using P = WebKitDownloads::Phase;
  return phase == P::finished || phase == P::failed || phase == P::cancelled;
}

}  // namespace

// The file inside the staging folder, named "download" until a name is known; nothing when no
// staging folder exists.
std::optional<std::string> WebKitDownloads::Item::stagingFile() const {
  if (!staging) return std::nullopt;
  return *staging + "/" + (filename.empty() ? "download" : filename);
}

// Returned by reference so it can be replaced; the default forwards to the engine bridge with no
// extra argument.
WebKitDownloads::EngineCall& WebKitDownloads::engineCall() {
  static EngineCall call = [](const std::string& function, const std::string& profile,
                              std::function<void(std::optional<std::string>)> completion) {
    VeltoEngineBridge::call(function, profile, std::nullopt, std::move(completion));
  };
  return call;
}

WebKitDownloads::WebKitDownloads() {
  // The user's downloads folder: XDG's when the desktop names one, else ~/Downloads.
  const char* home = std::getenv("HOME");
  std::string folder = std::string(home ? home : "") + "/Downloads";
  // XDG_DOWNLOAD_DIR is used only when it starts with "/"; with no HOME the fallback becomes
  // "/Downloads".
  if (const char* xdg = std::getenv("XDG_DOWNLOAD_DIR"); xdg && *xdg == '/') folder = xdg;
  fallbackFolder_ = folder;
}

// Two lookups, download pointer to id and id to item; a pointer entry whose item is gone yields
// null.
std::shared_ptr<WebKitDownloads::Item> WebKitDownloads::item(webkit::WKDownload& download) {
  auto it = byDownload_.find(&download);
  if (it == byDownload_.end()) return nullptr;
  auto found = items_.find(it->second);
  return found == items_.end() ? nullptr : found->second;
}

// On a resume the old download's pointer entry is removed first, so byDownload_ only maps attached
// downloads. Progress notifications are posted to the main queue and dropped when either the owner
// or the item no longer exists.
void WebKitDownloads::attach(const webkit::DownloadRef& download, const std::shared_ptr<Item>& item) {
  if (item->download) byDownload_.erase(item->download.get());
  item->download = download;
  byDownload_[download.get()] = item->id();
  download->setDelegate(weak_from_this());
  std::weak_ptr<WebKitDownloads> self = weak_from_this();
  std::weak_ptr<Item> weakItem = item;
  item->progress = download->observe("completedUnitCount", [self, weakItem] {
    dispatch::Queue::main().async([self, weakItem] {
      auto owner = self.lock();
      auto target = weakItem.lock();
      if (owner && target) owner->progressed(target);
    });
  });
}

// Clears the index entry, the progress observer and the download reference, so later engine
// callbacks for that download find no item.
void WebKitDownloads::detach(Item& item) {
  if (item.download) byDownload_.erase(item.download.get());
  item.progress.reset();
  item.download.reset();
}

void WebKitDownloads::adopt(const webkit::DownloadRef& download, const std::string& profile,
                            const std::shared_ptr<webkit::WKWebView>& webView) {
  auto item = std::make_shared<Item>();
  item->uuid = velto::uuid::forName();
  item->webView = webView;
  item->url = download->originalRequest().url;
  item->profile = profile;
  // The referrer is the page the web view showed when the download began, if any.
  if (webView && !webView->URL().empty()) item->referrer = webView->URL();
  item->request = download->originalRequest();
  // The first speed sample counts from adoption.
  item->sampledAt = nowSeconds();
  items_[item->id()] = item;
  attach(download, item);
}

// Ignored unless running with a download attached, so late notifications after a pause or end
// change nothing. Speed is resampled at most every 0.5 s, e.g. 1,000,000 more bytes over 0.5 s
// gives 2,000,000 bytes/s, and reports go out at most every 0.25 s.
void WebKitDownloads::progressed(const std::shared_ptr<Item>& item) {
  if (item->phase != Phase::running || !item->download) return;
  item->received = item->download->completedUnitCount();
  item->total = std::max<int64_t>(0, item->download->totalUnitCount());
  double now = nowSeconds();
  if (now - item->sampledAt >= 0.5) {
    item->speed = static_cast<double>(item->received - item->sampledBytes) / (now - item->sampledAt);
    item->sampledAt = now;
    item->sampledBytes = item->received;
  }
  if (now - item->reportedAt >= 0.25) {
    item->reportedAt = now;
    report(*item);
  }
}

// Settings come from the base profile. With no usable reply, asking stays on; with a reply lacking
// an askWhereToSave boolean, it asks only when no folder was given. The completion runs on main,
// with fallbackFolder_ when no folder came back.
void WebKitDownloads::resolveDestination(const std::string& profile,
                                         std::function<void(std::string, bool)> completion) {
  std::weak_ptr<WebKitDownloads> self = weak_from_this();
  engineCall()("vc_downloads_settings", VeltoHost::baseProfileOf(profile),
               [self, completion](std::optional<std::string> reply) {
                 std::optional<std::string> folder;
                 bool ask = true;
                 auto parsed = reply ? velto::parseJSON(*reply) : velto::Result<velto::Value>(velto::Error{"none"});
                 if (parsed && parsed->isObject()) {
                   const velto::Value& given = (*parsed)["folder"];
                   if (given.isString() && !given.asString().empty()) folder = given.asString();
                   const velto::Value& asks = (*parsed)["askWhereToSave"];
                   ask = asks.isBool() ? asks.asBool() : !folder.has_value();
                 }
                 dispatch::Queue::main().async([self, completion, folder, ask] {
                   auto owner = self.lock();
                   if (!owner) return;
                   completion(folder.value_or(owner->fallbackFolder_), ask);
                 });
               });
}

void WebKitDownloads::decideDestination(webkit::WKDownload& download, const webkit::URLResponse& response,
                                        const std::string& suggestedFilename,
                                        std::function<void(std::optional<std::string>)> completion) {
  std::shared_ptr<Item> item = this->item(download);
  if (!item) {
    completion(std::nullopt);
    return;
  }
  // When this item already has a staging folder, the same staged path is handed back after any
  // file there is removed.
  if (auto staged = item->stagingFile()) {
    std::error_code ignored;
    std::filesystem::remove(*staged, ignored);
    item->path = *staged;
    report(*item);
    completion(staged);
    return;
  }
  std::string name = !suggestedFilename.empty() ? suggestedFilename
                     : !response.suggestedFilename.empty() ? response.suggestedFilename
                                                           : "download";
  // WebKitGTK writes the file as "<name>.wkdownload" until it is complete, so that name must fit
  // the file system's limit too.
  name = WebKitDownloadNames::safe(name, WebKitDownloadNames::kNameBytes - std::strlen(kPartialSuffix));
  item->mimeType = response.mimeType;
  item->total = std::max<int64_t>(0, response.expectedContentLength);
  std::weak_ptr<WebKitDownloads> self = weak_from_this();
  resolveDestination(item->profile, [self, item, name, completion](std::string folder, bool ask) {
    // The one exit for every route: it rechecks the owner and end states because the panel or the
    // settings reply may arrive after a cancel, then sets up staging and records what place()
    // needs later.
    auto finish = [self, item, completion](std::optional<std::string> destination, bool chosenInPanel) {
      auto owner = self.lock();
      if (!owner) {
        completion(std::nullopt);
        return;
      }
      if (final(item->phase)) {
        completion(std::nullopt);
        return;
      }
      if (destination) {
        // The user's folder may itself be a link (a Downloads folder kept on another disk): it is
        // resolved once, here, and nothing below it is followed from now on.
        std::filesystem::path chosen(*destination);
        if (char* real = ::realpath(chosen.parent_path().c_str(), nullptr)) {
          destination = (std::filesystem::path(real) / chosen.filename()).string();
          std::free(real);
        }
        std::string folderPath = std::filesystem::path(*destination).parent_path().string();
        // Staging sits in the destination's own folder, so the later move stays inside that
        // folder; if it can't be made, the download fails.
        if (auto staging = makeStaging(folderPath, item->uuid)) {
          item->final = destination;
          item->replaces.reset();
          struct stat st;
          // Only a file the user confirmed in the panel may be replaced, and only while it keeps
          // this device and inode; a name built from the default folder never overwrites.
          if (chosenInPanel && ::lstat(destination->c_str(), &st) == 0) {
            item->replaces = FileIdentity{static_cast<int32_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
          }
          item->staging = staging;
          item->filename = std::filesystem::path(*destination).filename().string();
          item->path = *staging + "/" + item->filename;
          owner->report(*item);
          completion(item->path);
          return;
        }
        item->phase = Phase::failed;
      } else {
        item->phase = Phase::cancelled;
      }
      owner->report(*item);
      completion(std::nullopt);
    };
    // Background launches never ask; the file goes straight to the folder.
    if (ask && !VeltoLaunchConfig::shared().background()) {
      // When no save panel can be shown, the download is cancelled instead of being saved without
      // asking.
      if (!webkit_downloads::testing::savePanelsAnswer()) {
        velto::log::line("[webkit] ", "no save panel can ask where to save " + name + ": the download is cancelled");
        finish(std::nullopt, false);
        return;
      }
      auto panel = appkit::NSSavePanel::savePanel();
      panel->directoryURL = folder;
      panel->nameFieldStringValue = name;
      panel->beginWithCompletionHandler([panel, finish](long response) {
        if (response == appkit::NSModalResponseOK && !panel->URL.empty()) {
          finish(panel->URL, true);
        } else {
          finish(std::nullopt, false);
        }
      });
      return;
    }
    finish(folder + "/" + name, false);
  });
}

// The staged file is marked before the move and the placed file again after it; without a staged
// file or final path the item fails. The size on disk then sets both counters, and the staging
// folder is dropped in every case.
void WebKitDownloads::downloadDidFinish(webkit::WKDownload& download) {
  std::shared_ptr<Item> item = this->item(download);
  if (!item) return;
  detach(*item);
  std::optional<std::string> source;
  // A source URL is recorded only when it has a scheme.
  if (velto::url::scheme(item->url, velto::url::SchemeRule::loose)) source = item->url;
  std::optional<std::string> staged = item->stagingFile();
  if (staged) markDownloaded(*staged, source, item->referrer, item->profile);
  if (!staged || !item->final) {
    item->phase = Phase::failed;
  } else if (auto placed = place(*staged, *item->final, item->replaces)) {
    item->path = *placed;
    item->filename = std::filesystem::path(*placed).filename().string();
    item->phase = Phase::finished;
    markDownloaded(*placed, source, item->referrer, item->profile);
    std::error_code error;
    auto size = std::filesystem::file_size(*placed, error);
    if (!error) item->received = item->total = static_cast<int64_t>(size);
  } else {
    item->phase = Phase::failed;
  }
  dropStaging(*item);
  report(*item);
}

void WebKitDownloads::didFailWithError(webkit::WKDownload& download, const webkit::NSError& error,
                                       const std::optional<std::string>& resumeData) {
  std::shared_ptr<Item> item = this->item(download);
  if (!item) return;
  detach(*item);
  // An error while pausing or paused is the end of a pause's cancel: the item becomes paused and
  // keeps any resume data and its staging folder. Otherwise NSURLErrorCancelled means cancelled
  // and anything else failed.
  if (!final(item->phase)) {
    if (item->phase == Phase::pausing || item->phase == Phase::paused) {
      if (resumeData) item->resumeData = resumeData;
      item->phase = Phase::paused;
    } else {
      item->phase = error.code == webkit::NSURLErrorCancelled ? Phase::cancelled : Phase::failed;
      dropStaging(*item);
    }
  }
  report(*item);
}

void WebKitDownloads::command(const std::string& command, const std::string& id) {
  auto it = items_.find(id);
  if (it == items_.end()) return;
  std::shared_ptr<Item> item = it->second;
  std::weak_ptr<WebKitDownloads> self = weak_from_this();
  // The item is marked and reported before the engine cancels; its staging folder goes once the
  // engine's cancel completes, or at once when no download is attached.
  if (command == "cancel") {
    if (final(item->phase)) return;
    item->phase = Phase::cancelled;
    item->resumeData.reset();
    webkit::DownloadRef download = item->download;
    detach(*item);
    report(*item);
    if (!download) {
      dropStaging(*item);
      return;
    }
    download->cancel([self, item](std::optional<std::string>) {
      dispatch::Queue::main().async([self, item] {
        if (auto owner = self.lock()) owner->dropStaging(*item);
      });
    });
    return;
  }
  // A pause is an engine cancel that keeps resume data; the download is detached only if it is
  // still the paused one, since a resume may have attached a fresh one meanwhile.
  if (command == "pause") {
    if (item->phase != Phase::running || !item->download) return;
    item->phase = Phase::pausing;
    report(*item);
    webkit::DownloadRef paused = item->download;
    paused->cancel([self, item, paused](std::optional<std::string> resumeData) {
      dispatch::Queue::main().async([self, item, paused, resumeData] {
        if (resumeData) item->resumeData = resumeData;
        auto owner = self.lock();
        if (owner && item->download == paused) owner->detach(*item);
        if (item->phase == Phase::pausing) item->phase = Phase::paused;
      });
    });
    return;
  }
  // A restart is allowed only for GET or HEAD, compared without case; with neither resume data nor
  // such a request the item fails.
  if (command == "resume") {
    if (item->phase != Phase::paused) return;
    std::optional<webkit::URLRequest> restart = item->request;
    if (!restart && velto::url::scheme(item->url, velto::url::SchemeRule::loose)) restart = webkit::URLRequest{item->url, "GET"};
    if (restart) {
      std::string method = restart->httpMethod.empty() ? "GET" : restart->httpMethod;
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (method != "GET" && method != "HEAD") restart.reset();
    }
    if (!item->resumeData && !restart) {
      item->phase = Phase::failed;
      dropStaging(*item);
      report(*item);
      return;
    }
    item->phase = Phase::resuming;
    std::optional<std::string> resumeData = std::move(item->resumeData);
    item->resumeData.reset();
    std::shared_ptr<webkit::WKWebView> host = item->webView.lock();
    // When the original web view is gone or closed, the hub provides a host for the profile.
    if (!host || host->isClosed()) host = WebKitHub::shared().resumeHost(item->profile);
    // WebKitGTK has no resume data to resume from, so the request starts again.
    auto handOver = [self, item, restarted = !resumeData](webkit::DownloadRef fresh) {
      // If the item was cancelled while the new download started, the fresh one is cancelled
      // instead of attached; a restart from scratch resets received to 0.
      auto owner = self.lock();
      if (!owner) return;
      if (item->phase == Phase::resuming) {
        item->phase = Phase::running;
        if (restarted) item->received = 0;
        item->sampledAt = nowSeconds();
        item->sampledBytes = item->received;
        owner->attach(fresh, item);
        owner->report(*item);
      } else {
        fresh->cancel(nullptr);
      }
    };
    if (!host || !restart) {
      item->phase = Phase::failed;
      dropStaging(*item);
      report(*item);
      return;
    }
    host->startDownload(*restart, handOver);
  }
}

// The field is cleared before removal so a second call does nothing; removal errors are ignored.
void WebKitDownloads::dropStaging(Item& item) {
  if (!item.staging) return;
  std::string folder = *item.staging;
  item.staging.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Pausing, paused and resuming all report as downloading with paused set; staging is null once
// dropped.
void WebKitDownloads::report(const Item& item) {
  const char* state = "downloading";
  if (item.phase == Phase::finished) state = "finished";
  if (item.phase == Phase::failed) state = "failed";
  if (item.phase == Phase::cancelled) state = "cancelled";
  bool paused = item.phase == Phase::pausing || item.phase == Phase::paused || item.phase == Phase::resuming;
  velto::Value::Object data{
      {"id", item.id()},
      {"url", item.url},
      {"filename", item.filename},
      {"path", item.path},
      {"state", state},
      {"paused", paused},
      {"received", static_cast<double>(item.received)},
      {"total", static_cast<double>(item.total)},
      {"speed", item.speed},
      {"mimeType", item.mimeType},
      {"profile", item.profile},
      {"offTheRecord", false},
      {"staging", item.staging ? velto::Value(*item.staging) : velto::Value()},
  };
  VeltoEvents::emit("downloads.changed", velto::Value(std::move(data)));
}
