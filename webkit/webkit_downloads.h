// Every file download that starts in a WebKit page: where it goes (the page engine's download
// settings, or the save panel), a hidden staging folder beside the destination that WebKit
// writes into, placing the finished file without overwriting anything but a file the user chose
// in the panel, the quarantine and where-from marks, progress and speed, the UI's pause, resume
// and cancel, and "downloads.changed" after every change. Main thread.
//
// WebKitGTK hands back no resume data, so a paused download resumes by restarting its request
// (GET and HEAD only). The file operations are class-level and keep no state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/webkit/download.h"
#include "platform/webkit/web_view.h"

class WebKitDownloads : public webkit::WKDownloadDelegate, public std::enable_shared_from_this<WebKitDownloads> {
 public:
  enum class Phase { running, pausing, paused, resuming, finished, failed, cancelled };

  struct FileIdentity {
    int32_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };

  struct Item {
    std::string uuid;
    webkit::DownloadRef download;
    std::weak_ptr<webkit::WKWebView> webView;
    std::string url;
    std::string profile;
    std::optional<std::string> referrer;
    std::optional<webkit::URLRequest> request;
    Phase phase = Phase::running;
    std::string filename;
    std::string path;
    std::optional<std::string> final;
    std::optional<FileIdentity> replaces;
    std::optional<std::string> staging;
    int64_t received = 0;
    int64_t total = 0;
    double speed = 0;
    std::string mimeType;
    std::optional<std::string> resumeData;
    std::shared_ptr<runtime::Observation> progress;
    double sampledAt = 0;  // seconds on the process clock
    int64_t sampledBytes = 0;
    double reportedAt = -1e300;

    std::string id() const { return "wk-download-" + uuid; }
    std::optional<std::string> stagingFile() const;
  };

  // How the downloads reach the page engine's settings ("vc_downloads_settings"): the bridge by
  // default; tests put their own answer here.
  using EngineCall = std::function<void(const std::string& function, const std::string& profile,
                                        std::function<void(std::optional<std::string> reply)> completion)>;
  static EngineCall& engineCall();

  WebKitDownloads();

  void adopt(const webkit::DownloadRef& download, const std::string& profile,
             const std::shared_ptr<webkit::WKWebView>& webView);
  // "cancel", "pause" or "resume"; anything else, an unknown id or a command that doesn't fit the
  // phase does nothing.
  void command(const std::string& command, const std::string& id);
  // The folder and whether to ask; the completion runs once on the main queue, never after this
  // object has gone.
  void resolveDestination(const std::string& profile, std::function<void(std::string folder, bool ask)> completion);

  const std::map<std::string, std::shared_ptr<Item>>& items() const { return items_; }
  const std::string& fallbackFolder() const { return fallbackFolder_; }

  // WKDownloadDelegate
  void decideDestination(webkit::WKDownload& download, const webkit::URLResponse& response,
                         const std::string& suggestedFilename,
                         std::function<void(std::optional<std::string>)> completion) override;
  void downloadDidFinish(webkit::WKDownload& download) override;
  void didFailWithError(webkit::WKDownload& download, const webkit::NSError& error,
                        const std::optional<std::string>& resumeData) override;

  // ---- files (no state)
  static std::optional<std::string> makeStaging(const std::string& folder, const std::string& uuid);
  // Moves `source` to `destination`, replacing only the file of `replacing`; otherwise the first
  // free name "base (n).ext". The path where the file now is, or none.
  static std::optional<std::string> place(const std::string& source, const std::string& destination,
                                          const std::optional<FileIdentity>& replacing);
  static void markDownloaded(const std::string& file, const std::optional<std::string>& source,
                             const std::optional<std::string>& referrer, const std::string& profile);
  static std::optional<std::string> quarantineURL(const std::optional<std::string>& url);
  static bool removeStaging(const std::string& path);
  static bool plainAbsolute(const std::string& path);

 private:
  std::shared_ptr<Item> item(webkit::WKDownload& download);
  void attach(const webkit::DownloadRef& download, const std::shared_ptr<Item>& item);
  void detach(Item& item);
  void report(const Item& item);
  void dropStaging(Item& item);
  void progressed(const std::shared_ptr<Item>& item);

  std::map<std::string, std::shared_ptr<Item>> items_;
  std::map<const webkit::WKDownload*, std::string> byDownload_;
  std::string fallbackFolder_;
};
