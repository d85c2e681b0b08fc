// Our update framework: it reads an appcast feed (RSS with its own namespace) over HTTP(S),
// offers the newest item newer than the running build on the channels it is told to accept,
// downloads its archive, checks the archive's Ed25519 signature against the bundle's public key
// before anything is unpacked, stages the unpacked app in the user's caches and swaps it in for
// the running app's folder when the app terminates. It talks to people through a user driver
// and to the app through a delegate; everything it calls back runs on the main queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace updates {

// The framework's own name: its error domain, its caches folder and the start of its log lines.
inline constexpr const char* kFrameworkName = "VeltoUpdates";
inline constexpr const char* kErrorDomain = "VeltoUpdates";
// Information property list entries: the feed address and the base64 Ed25519 public key.
inline constexpr const char* kFeedURLKey = "VUFeedURL";
inline constexpr const char* kPublicKeyKey = "VUPublicEDKey";
// Seconds between scheduled checks (default one day).
inline constexpr const char* kCheckIntervalKey = "VUScheduledCheckInterval";
// The appcast's XML namespace.
inline constexpr const char* kAppcastNamespace = "https://velto.app/xml-namespaces/updates";
// User-defaults entries the framework keeps.
inline constexpr const char* kAutomaticChecksKey = "VUEnableAutomaticChecks";
inline constexpr const char* kAutomaticDownloadsKey = "VUAutomaticallyUpdate";
inline constexpr const char* kLastCheckKey = "VULastCheckTime";
inline constexpr const char* kSkippedVersionKey = "VUSkippedVersion";
inline constexpr const char* kSkippedMajorVersionKey = "VUSkippedMajorVersion";
inline constexpr const char* kSkippedMajorSubreleaseVersionKey = "VUSkippedMajorSubreleaseVersion";
// The user information key of the no-update reason; 2 means this build is newer than the feed's latest.
inline constexpr const char* kNoUpdateReasonKey = "VUNoUpdateFoundReason";

enum ErrorCode : int {
  kNoUpdateError = 1001,
  kAppcastError = 1002,
  kTemporaryDirectoryError = 2000,
  kDownloadError = 2001,
  kUnarchivingError = 3000,
  kSignatureError = 3001,
  kFileCopyFailure = 4000,
  kMissingUpdateError = 4002,
  kInstallationError = 4005,
  kInstallationWrongKind = 4009,
};
enum NoUpdateReason : int { kNoUpdateUnknown = 0, kOnLatestVersion = 1, kOnNewerThanLatestVersion = 2 };

struct Error {
  std::string domain = kErrorDomain;
  int code = 0;
  std::string description;
  std::optional<int> noUpdateReason;
};

struct AppcastItem {
  std::string versionString;         // the build ("CFBundleVersion" of the new app)
  std::string displayVersionString;  // its short version
  std::optional<std::string> channel;
  std::string fileURL;
  std::string signature;  // base64 Ed25519 signature of the archive's bytes
  int64_t contentLength = 0;
  std::optional<std::string> releaseNotesURL, fullReleaseNotesURL;
};

// The items of an appcast, in feed order; none when the text isn't an RSS feed.
std::optional<std::vector<AppcastItem>> parseAppcast(std::string_view xml);
// Compares dotted versions piece by piece (numbers as numbers): <0, 0 or >0.
int compareVersions(std::string_view a, std::string_view b);
// Whether `signature` (base64) is the Ed25519 signature by `publicKey` (base64, 32 bytes) of the file.
bool verifyFileSignature(const std::string& path, const std::string& signature, const std::string& publicKey);

// Whether the app bundle at `path` was unpacked by this process from an archive whose signature
// it verified against the bundle's key. Linux apps carry no code signature, so this is what
// running a staged copy rests on.
bool isVerifiedStagedCopy(const std::string& path);

// Stage 0: not downloaded; 1: downloaded; 2: staged with the installer.
struct UpdateState {
  int stage = 0;
  bool userInitiated = false;
};

// Choices answered to the framework.
inline constexpr int kChoiceSkip = 0;
inline constexpr int kChoiceInstall = 1;
inline constexpr int kChoiceDismiss = 2;

using Reply = std::function<void(int choice)>;
using Acknowledgement = std::function<void()>;
using Cancellation = std::function<void()>;

class UserDriver {
 public:
  virtual ~UserDriver() = default;
  virtual void showUserInitiatedUpdateCheck(Cancellation cancel) = 0;
  virtual void showUpdateFound(const AppcastItem& item, const UpdateState& state, Reply reply) = 0;
  virtual void showUpdateNotFound(const Error& error, Acknowledgement ack) = 0;
  virtual void showUpdaterError(const Error& error, Acknowledgement ack) = 0;
  virtual void showDownloadInitiated(Cancellation cancel) = 0;
  virtual void showDownloadExpectedContentLength(uint64_t) {}
  virtual void showDownloadDidReceiveDataOfLength(uint64_t) {}
  virtual void showDownloadDidStartExtractingUpdate() = 0;
  virtual void showExtractionReceivedProgress(double) {}
  virtual void showReadyToInstallAndRelaunch(Reply reply) = 0;
  virtual void showInstallingUpdate() {}
  virtual void showUpdateInFocus() {}
  virtual void dismissUpdateInstallation() = 0;
};

// What the standard user driver asks of the app.
class StandardUserDriverDelegate {
 public:
  virtual ~StandardUserDriverDelegate() = default;
  virtual bool supportsGentleScheduledUpdateReminders() { return false; }
  virtual bool shouldHandleShowingScheduledUpdate(const AppcastItem&, bool /*immediateFocus*/) { return true; }
  virtual void willHandleShowingUpdate(bool /*handles*/, const AppcastItem&, const UpdateState&) {}
  virtual void willFinishUpdateSession() {}
  virtual void showVersionHistory(const AppcastItem&) {}
};

// The framework's own user driver: alerts for the person (an instance that shows none answers
// them as dismissed), and a scheduled update held back while its delegate says so.
class StandardUserDriver : public UserDriver {
 public:
  explicit StandardUserDriver(StandardUserDriverDelegate* delegate) : delegate_(delegate) {}
  // Test instances: answers an alert with one of its button titles instead of running it.
  using Answer = std::function<std::optional<std::string>(const std::string& message,
                                                          const std::vector<std::string>& buttons)>;
  void setAnswer(Answer answer) { answer_ = std::move(answer); }
  void showUserInitiatedUpdateCheck(Cancellation cancel) override;
  void showUpdateFound(const AppcastItem& item, const UpdateState& state, Reply reply) override;
  void showUpdateNotFound(const Error& error, Acknowledgement ack) override;
  void showUpdaterError(const Error& error, Acknowledgement ack) override;
  void showDownloadInitiated(Cancellation cancel) override;
  void showDownloadDidStartExtractingUpdate() override {}
  void showReadyToInstallAndRelaunch(Reply reply) override;
  void dismissUpdateInstallation() override;

 private:
  long ask(const std::string& message, const std::string& info, const std::vector<std::string>& buttons);
  StandardUserDriverDelegate* delegate_;
  Answer answer_;
};

class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual std::optional<std::string> feedURLString() { return std::nullopt; }
  virtual std::set<std::string> allowedChannels() { return {}; }
  virtual std::vector<std::pair<std::string, std::string>> feedParameters(bool /*sendingSystemProfile*/) { return {}; }
  virtual void didFindValidUpdate(const AppcastItem&) {}
  virtual void didNotFindUpdate(const Error&) {}
  virtual void didFinishUpdateCycle(bool /*userInitiated*/, const std::optional<Error>&) {}
  virtual void willDownloadUpdate(const AppcastItem&) {}
  virtual void didDownloadUpdate(const AppcastItem&) {}
  virtual void userDidCancelDownload() {}
  virtual void willInstallUpdate(const AppcastItem&) {}
  virtual void didAbort(const Error&) {}
  // The update will be installed when the app quits; true takes the immediate install into the
  // delegate's hands.
  virtual bool willInstallUpdateOnQuit(const AppcastItem&, std::function<void()> /*immediateInstall*/) { return false; }
};

class Updater {
 public:
  // `bundlePath` is the app to update (its "Contents/Info.plist" is read for the identifier,
  // build, feed and key). Main thread only.
  Updater(std::string bundlePath, UserDriver* driver, UpdaterDelegate* delegate);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Starts scheduled checks and the install at termination; false with a reason when the
  // bundle lacks its identifier, feed or key.
  bool start(std::string* error);
  void checkForUpdates();              // user-initiated
  void checkForUpdatesInBackground();  // no window unless one is needed
  bool canCheckForUpdates() const;
  bool sessionInProgress() const;
  // Called with every new value of sessionInProgress (after the change).
  void observeSessionInProgress(std::function<void(bool)> observer);
  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool on);
  bool automaticallyDownloadsUpdates() const;
  void setAutomaticallyDownloadsUpdates(bool on);
  std::optional<std::string> feedURL() const;
  std::optional<double> lastUpdateCheckDate() const;  // seconds since 1970
  // The folder staged copies are unpacked into: <caches>/<bundle id>/VeltoUpdates/Installation.
  static std::string stagingFolder(const std::string& caches, const std::string& bundleId);
  static std::optional<std::string> userCaches();
  // What the app does to quit when the person chooses to install now.
  void setTerminate(std::function<void()> terminate);
  // Test hooks: extra trusted certificates for the feed and downloads (PEM file).
  void setCertificateFile(std::string path);
  // The install at termination, run by the will-terminate observer (tests call it directly).
  bool installStagedUpdate();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace updates
