/*
 * Connects the app to the update framework through a lazily made driver that owns the updater and
 * a channel-filtering user driver. It answers the framework's delegate callbacks by logging,
 * sending step and failure events to the shell stamped with the update cycle's consent epoch, and
 * feeding the SwitchCheck state machine. A channel switch goes through ChannelSwitch, which
 * returns effects that apply() carries out: releasing held quits, logging, checking, and watching
 * staged copies. Surveys of staged copies and folder-watch calls run on one serial background
 * queue and return to the main queue. Every deferred callback holds a weak pointer to alive_, so
 * after resetForTesting it returns without touching the old driver.
 */
#include "shell/updater/app_updater.h"

#include <unistd.h>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/appkit/application.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/window.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/user_defaults.h"
#include "shell/open_url_inbox.h"
#include "shell/services/folder_watch.h"
#include "shell/shell_events.h"
#include "shell/updater/channel_user_driver.h"
#include "shell/updater/update_failure.h"
#include "shell/updater/update_prewarm.h"
#include "shell/updater/updater_host.h"

#ifndef VELTO_SOURCE_REPOSITORY
// Used for the background feed and the About panel's links when the build defines no other
// repository.
#define VELTO_SOURCE_REPOSITORY "https://code.velto.app/velto/velto"
#endif

namespace updater {

namespace {

using Kind = ChannelSwitch::Effect::Kind;

void log(const std::string& line) { velto::log::line("Velto: ", line); }

// A raw pointer rather than a static object, so resetForTesting can drop the driver while
// callbacks queued by the old one still point at it.
AppUpdater*& instance() {
  static AppUpdater* updater = nullptr;
  return updater;
}

// Serial, so staged-copy surveys and folder-watch bind and stop calls never overlap one another;
// never freed, so it outlives any queued work.
dispatch::Queue& stagedCopiesQueue() {
  static auto* queue = new dispatch::Queue(dispatch::Queue::serial("com.velto.updater.staged-copies"));
  return *queue;
}

// Empty when the key is missing or isn't a string; showAbout then builds its links with a bare "v"
// tag.
std::string shortVersion() {
  const velto::Value& v = foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString");
  return v.isString() ? v.asString() : std::string();
}

// Strips only spaces and tabs from both ends, not line breaks.
std::string trimmedBlanks(const std::string& text) { return velto::strings::trim(text, " \t"); }

}  // namespace

// Created on first call and never deleted; no lock guards the creation.
AppUpdater& AppUpdater::shared() {
  if (!instance()) instance() = new AppUpdater();
  return *instance();
}

// Clearing the alive flag makes every weak-pointer-guarded callback of the old driver return
// without acting; prewarm is stopped and its list of started versions cleared so the next driver
// warms versions afresh.
void AppUpdater::resetForTesting() {
  if (AppUpdater* old = instance()) {
    *old->alive_ = false;
    // Callbacks already queued may still hold the old driver's objects; it stays allocated.
  }
  instance() = nullptr;
  UpdatePrewarm::stop();
  UpdatePrewarm::started().clear();
}

AppUpdater::AppUpdater() = default;

// A test instance with the flag "appDialog" answers the update panels from "dialog.json.pick" in
// its data folder, after writing what it was asked to "dialog.json".
updates::StandardUserDriver::Answer testAnswers() {
  // Anything other than a test instance with the flag gets an empty answer, which userDriver hands
  // to setAnswer as it is.
  UpdaterHost host = UpdaterHost::current();
  if (!host.testInstance() || !host.testFlag("appDialog")) return nullptr;
  return [](const std::string& message, const std::vector<std::string>& buttons) -> std::optional<std::string> {
    // The data folder is looked up on each call, so answers follow the current host rather than
    // the one seen at creation.
    auto folder = UpdaterHost::current().dataDirectory();
    if (!folder || folder->empty()) return std::nullopt;
    std::string file = velto::files::joinPath(*folder, "dialog.json");
    velto::Value::Object asked;
    asked.set("kind", velto::Value("update"));
    asked.set("message", velto::Value(message));
    velto::Value::Array titles;
    for (const auto& b : buttons) titles.push_back(velto::Value(b));
    asked.set("buttons", velto::Value(std::move(titles)));
    (void)velto::files::atomicReplace(file, velto::JSONText(velto::Value(asked)));
    // One answer a line, taken in order: a check and the panel after its download can both be answered.
    auto read = velto::files::readBounded(file + ".pick", 1 << 20);
    // Any read status other than ok yields no answer.
    if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
    std::string contents = read.contents;
    // With a pick file of "Install\nLater\n", first is "Install" and rest "Later\n", so the file
    // is rewritten to "Later\n"; the next call takes "Later", rest is empty and the file is
    // removed. With no newline the whole text is the answer.
    size_t end = contents.find('\n');
    std::string first = contents.substr(0, end);
    std::string rest = end == std::string::npos ? std::string() : contents.substr(end + 1);
    if (velto::strings::trim(rest, velto::strings::kWhitespace).empty()) ::unlink((file + ".pick").c_str());
    else (void)velto::files::atomicReplace(file + ".pick", rest);
    return velto::strings::trim(first, velto::strings::kWhitespace);
  };
}

ChannelUserDriver& AppUpdater::userDriver() {
  // Built once; its filter admits items with no channel or an allowed channel, and its cancel
  // callback turns an installer cancel into ChannelSwitch effects and a fresh survey.
  if (!userDriver_) {
    std::weak_ptr<bool> alive = alive_;
    auto standard = std::make_unique<updates::StandardUserDriver>(this);
    standard->setAnswer(testAnswers());
    userDriver_ = std::make_shared<ChannelUserDriver>(
        std::move(standard),
        [](const updates::AppcastItem& item) { return !item.channel || channels::allowed().count(*item.channel) > 0; },
        [this, alive](const updates::AppcastItem& item) {
          if (!alive.lock()) return;
          apply(channelSwitch_.installerCancelled(item.versionString));
          refreshChannelSwitch();
        });
  }
  return *userDriver_;
}

updates::Updater& AppUpdater::updater() {
  // Built after the user driver, because the updater is given a pointer to it; the terminate hook
  // quits the app, and a test instance's "updateCA" value sets the certificate file.
  if (!updater_) {
    ChannelUserDriver& driver = userDriver();
    updater_ = std::make_unique<updates::Updater>(foundation::Bundle::main().bundlePath(), &driver, this);
    updater_->setTerminate([] { appkit::NSApplication::shared().terminate(nullptr); });
    if (auto ca = UpdaterHost::current().testValue("updateCA")) updater_->setCertificateFile(*ca);
  }
  return *updater_;
}

// Precedence: the instance's "updateFeed", then a saved default only when it is stored as a
// string, then for a background instance the repository's latest appcast; none means the bundle's
// feed applies.
std::optional<std::string> AppUpdater::feedOverride() {
  UpdaterHost host = UpdaterHost::current();
  if (auto feed = host.instance("updateFeed")) return feed;
  if (auto saved = foundation::UserDefaults::standard().stringForKey("VCUpdateFeedURL");
      saved && foundation::UserDefaults::standard().objectForKey("VCUpdateFeedURL").isString())
    return saved;
  if (host.background()) return std::string(VELTO_SOURCE_REPOSITORY) + "/releases/latest/download/appcast.xml";
  return std::nullopt;
}

std::optional<std::string> AppUpdater::feedURLString() {
  auto feed = feedOverride();
  // Spaces and tabs around the override are dropped before the feed is used.
  if (feed) *feed = trimmedBlanks(*feed);
  return feed;
}

bool AppUpdater::isConfigured() {
  UpdaterHost host = UpdaterHost::current();
  // An isolated instance is unconfigured unless it names its own feed.
  if (host.isolated() && !host.instance("updateFeed")) return false;
  const auto& bundle = foundation::Bundle::main();
  std::string feed;
  if (auto o = feedOverride()) feed = *o;
  else if (const velto::Value& v = bundle.objectForInfoDictionaryKey(updates::kFeedURLKey); v.isString()) feed = v.asString();
  feed = trimmedBlanks(feed);
  std::string key;
  if (const velto::Value& v = bundle.objectForInfoDictionaryKey(updates::kPublicKeyKey); v.isString()) key = v.asString();
  key = trimmedBlanks(key);
  auto parsed = velto::url::parse(feed);
  if (!parsed) return false;
  std::string scheme = velto::strings::lowerASCII(parsed->scheme);
  return (scheme == "https" || scheme == "http") && !key.empty();
}

void AppUpdater::start() {
  // Saving the build channel when none is saved happens even when the updater never starts.
  if (!channels::saved()) channels::save(channels::build());
  if (started_ || !isConfigured()) return;
  started_ = true;
  updates::Updater& u = updater();
  // True only when no check has ever been recorded; feedParameters consumes it to add "first=1" to
  // one feed request.
  firstCheckPending_ = !u.lastUpdateCheckDate().has_value();
  std::string error;
  if (!u.start(&error)) log("couldn't start the updater: " + error);
  std::weak_ptr<bool> alive = alive_;
  // When a session ends, the channel switch is resurveyed on the main queue, since the switch may
  // have waited for the session.
  u.observeSessionInProgress([this, alive](bool inProgress) {
    if (inProgress) return;
    dispatch::Queue::main().async([this, alive] {
      if (alive.lock()) refreshChannelSwitch();
    });
  });
  foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSWindowDidExitFullScreenNotification, nullptr, [this, alive](const foundation::Notification&) {
        dispatch::Queue::main().async([this, alive] {
          if (alive.lock()) windowExitedFullScreen();
        });
      });
}

void AppUpdater::checkForUpdates() {
  // Unconfigured: a background instance only logs; otherwise an alert opens as a sheet on the key
  // window when that window has no sheet yet, else as an app-modal panel.
  if (!isConfigured()) {
    if (UpdaterHost::current().background()) {
      log("update checks are off in this instance");
      return;
    }
    auto alert = std::make_shared<appkit::NSAlert>();
    alert->messageText = "Updates aren't set up for this build";
    alert->informativeText = "This copy of " + foundation::ProcessInfo::processInfo().processName() +
                             " doesn't have an update feed, so it can't check for new versions. Get newer versions "
                             "from wherever you got this one.";
    alert->addButtonWithTitle("OK");
    auto key = appkit::NSApplication::shared().keyWindow();
    if (key && !key->attachedSheet()) alert->beginSheetModalForWindow(key, [alert](long) {});
    else alert->runModal();
    return;
  }
  start();
  // Read before handle, which may change it; a pending switch check is already underway, so this
  // call lets that check show its panels instead of starting a second one.
  bool pending = switchCheck_.pending();
  switchCheck_.handle({SwitchCheck::Event::Kind::userChecked, {}, false});
  if (pending) {
    userDriver().quietCheck = false;
    return;
  }
  updater().checkForUpdates();
}

// Calling this creates the updater even when start() never ran; lastCheck turns seconds into
// milliseconds, so 1.7e9 s becomes 1.7e12.
velto::Value::Object AppUpdater::state() {
  updates::Updater& u = updater();
  velto::Value::Object s;
  s.set("available", velto::Value(true));
  s.set("configured", velto::Value(isConfigured()));
  s.set("automaticChecks", velto::Value(u.automaticallyChecksForUpdates()));
  s.set("automaticDownloads", velto::Value(u.automaticallyDownloadsUpdates()));
  s.set("canCheck", velto::Value(u.canCheckForUpdates()));
  s.set("sessionInProgress", velto::Value(u.sessionInProgress()));
  s.set("feedURL", u.feedURL() ? velto::Value(*u.feedURL()) : velto::Value());
  auto last = u.lastUpdateCheckDate();
  s.set("lastCheck", last ? velto::Value(*last * 1000.0) : velto::Value());
  const velto::Value& v = foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString");
  s.set("version", v.isString() ? v : velto::Value());
  s.set("displayVersion", velto::Value(channels::displayVersion()));
  s.set("channel", velto::Value(rawValue(channels::current())));
  s.set("buildChannel", velto::Value(rawValue(channels::build())));
  auto report = switchCheck_.report();
  s.set("switchCheck", report ? velto::Value(*report) : velto::Value());
  return s;
}

void AppUpdater::setAutomaticChecks(bool on) { updater().setAutomaticallyChecksForUpdates(on); }
void AppUpdater::setAutomaticDownloads(bool on) { updater().setAutomaticallyDownloadsUpdates(on); }

// Returns "first=1" for the first feed request after start found no earlier check, and nothing
// afterwards.
std::vector<std::pair<std::string, std::string>> AppUpdater::feedParameters(bool) {
  if (!firstCheckPending_) return {};
  firstCheckPending_ = false;
  return {{"first", "1"}};
}

void AppUpdater::send(velto::Value::Object payload) {
  UpdaterHost host = UpdaterHost::current();
  // The epoch comes from updateCycle_.stamp, which is given the host's consent epoch as its
  // source.
  std::string epoch = updateCycle_.stamp([&] { return host.consentEpoch(); });
  payload.set("epoch", velto::Value(epoch));
  ShellEvents::send(ShellEvents::Channel::app, payload);
}

void AppUpdater::didFindValidUpdate(const updates::AppcastItem& item) {
  log("update found: " + item.displayVersionString + " (build " + item.versionString +
      (item.channel ? ", " + *item.channel : std::string()) + ") on the " + rawValue(channels::current()) + " channel");
  // The switch check gets the found version in display form, for its report.
  switchCheck_.handle({SwitchCheck::Event::Kind::foundUpdate, channels::displayVersion(item.displayVersionString), false});
}

void AppUpdater::didNotFindUpdate(const updates::Error& error) {
  log("no update on the " + rawValue(channels::current()) + " channel");
  // The flag tells the switch check that this copy is newer than the feed's latest.
  switchCheck_.handle({SwitchCheck::Event::Kind::noUpdate, {}, error.noUpdateReason == updates::kOnNewerThanLatestVersion});
}

void AppUpdater::didFinishUpdateCycle(bool, const std::optional<updates::Error>& error) {
  // A "no update" error ends a cycle normally; any other error counts as a failure.
  bool failed = error && !(error->domain == updates::kErrorDomain && error->code == updates::kNoUpdateError);
  switchCheck_.handle({SwitchCheck::Event::Kind::cycleFinished, {}, failed});
  // Reset after every cycle so the next check shows its panels again.
  userDriver().quietCheck = false;
  updateCycle_.end();
}

void AppUpdater::willDownloadUpdate(const updates::AppcastItem&) {
  // downloading_ tells didAbort whether a failure happened while downloading or installing.
  downloading_ = true;
  velto::Value::Object e;
  e.set("type", velto::Value("updateStep"));
  e.set("step", velto::Value("downloadStarted"));
  send(std::move(e));
}

void AppUpdater::didDownloadUpdate(const updates::AppcastItem&) {
  downloading_ = false;
  velto::Value::Object e;
  e.set("type", velto::Value("updateStep"));
  e.set("step", velto::Value("downloadFinished"));
  send(std::move(e));
}

void AppUpdater::userDidCancelDownload() {
  downloading_ = false;
  updateCycle_.end();
}

void AppUpdater::willInstallUpdate(const updates::AppcastItem&) {
  velto::Value::Object e;
  e.set("type", velto::Value("updateStep"));
  e.set("step", velto::Value("installing"));
  send(std::move(e));
}

void AppUpdater::didAbort(const updates::Error& error) {
  // The stage and epoch are read before downloading_ is cleared and the cycle ended, so the event
  // carries the failing cycle's values; errors that UpdateFailure::of doesn't map are dropped
  // silently.
  auto failure = UpdateFailure::of(error.domain, error.code, downloading_);
  UpdaterHost host = UpdaterHost::current();
  std::string epoch = updateCycle_.stamp([&] { return host.consentEpoch(); });
  downloading_ = false;
  updateCycle_.end();
  if (!failure) return;
  log(std::string("update failed while ") + (failure->stage == UpdateFailure::Stage::install ? "installing" : "downloading") +
      " (" + failure->reason + ")");
  velto::Value::Object e = failure->event();
  e.set("epoch", velto::Value(epoch));
  ShellEvents::send(ShellEvents::Channel::app, e);
}

bool AppUpdater::willInstallUpdateOnQuit(const updates::AppcastItem& item, std::function<void()>) {
  auto& started = UpdatePrewarm::started();
  // Each version is prewarmed at most once per process; the answer is false in every case.
  if (std::find(started.begin(), started.end(), item.versionString) == started.end()) {
    started.push_back(item.versionString);
    UpdatePrewarm::warm(item.versionString);
  }
  return false;
}

// A scheduled update isn't shown while any visible window is full screen; willHandleShowingUpdate
// records that, and windowExitedFullScreen retries it.
bool AppUpdater::shouldHandleShowingScheduledUpdate(const updates::AppcastItem&, bool) {
  for (const auto& window : appkit::NSApplication::shared().windows())
    if (window && window->isVisible() && (window->styleMask() & appkit::NSWindowStyleMask::fullScreen)) return false;
  return true;
}

void AppUpdater::willHandleShowingUpdate(bool handles, const updates::AppcastItem&, const updates::UpdateState&) {
  if (!handles) deferredUpdate_ = true;
}

void AppUpdater::windowExitedFullScreen() {
  // Retries only when no full-screen window remains and an update was held back.
  if (!shouldHandleShowingScheduledUpdate({}, false) || !deferredUpdate_) return;
  deferredUpdate_ = false;
  updater().checkForUpdates();
}

void AppUpdater::showVersionHistory(const updates::AppcastItem& item) {
  if (!item.fullReleaseNotesURL) return;
  std::string url = *item.fullReleaseNotesURL;
  // A parsable address has its fragment replaced by the short version, so a notes page ending
  // "#old" under version 2.1 becomes "#2.1"; one that doesn't parse is opened as it is.
  if (velto::url::parse(url)) {
    std::string base(velto::url::withoutFragment(url));
    const velto::Value& v = foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString");
    url = v.isString() ? base + "#" + v.asString() : base;
  }
  OpenURLInbox::receive({url});
}

void AppUpdater::showAbout() {
  std::string version = shortVersion();
  std::string repo = VELTO_SOURCE_REPOSITORY;
  // Runs app-modal; the source, licence and credits links point at the tag of this short version.
  appkit::NSAlert alert;
  alert.messageText = foundation::ProcessInfo::processInfo().processName();
  alert.informativeText = "Version " + channels::displayVersion() +
                          "\n\nCopyright the Velto authors. Velto is free software under its licence and comes "
                          "with no warranty. Its source is at the link below; it is built on open-source projects, "
                          "each under its own licence.\n\n" +
                          "Source code: " + repo + "/tree/v" + version + "  ·  License: " + repo + "/blob/v" +
                          version + "/LICENSE  ·  Credits: " + repo + "/blob/v" + version + "/NOTICE";
  alert.addButtonWithTitle("OK");
  alert.runModal();
}

// ---- Channel switch driving and the quit hold ----

void AppUpdater::setChannel(UpdateChannel channel) {
  // Read before saving so the comparison is with the previous channel; the choice is saved even
  // before start, but a switch is only driven once started and for a real change.
  UpdateChannel noted = channels::current();
  channels::save(channel);
  if (!started_ || channel == noted) return;
  // A fresh SwitchCheck replaces any report left from an earlier switch before the began event.
  switchCheck_ = SwitchCheck{};
  switchCheck_.handle({SwitchCheck::Event::Kind::began, rawValue(channel), false});
  apply(channelSwitch_.switched());
  userDriver().leaveOffChannelUpdate();
  refreshChannelSwitch();
}

void AppUpdater::refreshChannelSwitch() {
  // Nothing to do while the switch rests; only one survey runs at a time, and a request during one
  // sets surveyAgain_ so it runs again afterwards.
  if (channelSwitch_.rests()) return;
  if (surveying_) {
    surveyAgain_ = true;
    return;
  }
  auto caches = StagedUpdateCopies::userCaches();
  std::string bundleId = foundation::Bundle::main().bundleIdentifier();
  if (!caches || bundleId.empty()) return;
  surveying_ = true;
  // Staged copies only matter when nightly isn't allowed; otherwise an empty survey is used.
  bool offChannel = !channels::allowed().count("nightly");
  std::weak_ptr<bool> alive = alive_;
  // The caches path and bundle id are copied into the closure; the result comes back to the main
  // queue before touching any state.
  stagedCopiesQueue().async([this, alive, offChannel, caches = *caches, bundleId] {
    StagedSurvey::Survey survey = offChannel ? StagedSurvey::survey(caches, bundleId) : StagedSurvey::Survey{};
    dispatch::Queue::main().async([this, alive, offChannel, survey] {
      if (alive.lock()) surveyed(survey, offChannel);
    });
  });
}

void AppUpdater::surveyed(const StagedSurvey::Survey& survey, bool offChannel) {
  surveying_ = false;
  // If the allowed channels changed while the survey ran, its result is stale: it is dropped and a
  // new survey starts.
  if (offChannel != !channels::allowed().count("nightly")) {
    surveyAgain_ = false;
    refreshChannelSwitch();
    return;
  }
  ChannelSwitch::Sighting sighting;
  for (const auto& found : survey.found)
    if (found.channel == "nightly") sighting.copies.insert(found.copy);
  sighting.residue = survey.residue;
  sighting.blind = survey.blind;
  // The switch is told whether an update session is in progress, which ChannelSwitch weighs with
  // the nightly copies, the residue and the blind flag.
  bool busy = updater_ && updater_->sessionInProgress();
  ChannelSwitch::Facts facts = channelSwitch_.observe(sighting, busy);
  apply(channelSwitch_.changed(facts));
  if (surveyAgain_) {
    surveyAgain_ = false;
    refreshChannelSwitch();
  }
}

void AppUpdater::apply(const ChannelSwitch::Effects& effects) {
  // Effects run in the order given.
  for (const auto& effect : effects) {
    switch (effect.kind) {
      case Kind::release:
        for (int64_t id : effect.ids) {
          // Each quit continuation is erased before it runs, so an id already released by the
          // deadline or a round is skipped and no continuation runs twice.
          auto it = quitWaits_.find(id);
          if (it == quitWaits_.end()) continue;
          auto then = std::move(it->second);
          quitWaits_.erase(it);
          if (then) then();
        }
        break;
      case Kind::log:
        log(effect.text);
        break;
      case Kind::resume:
        updater().checkForUpdatesInBackground();
        break;
      case Kind::check:
        checkSwitchedChannel();
        break;
      case Kind::watch: {
        // Only one folder watch exists; its callback resurveys on the main queue, and binding runs
        // on the staged-copies queue, after any stop queued there earlier.
        if (installationWatch_) break;
        auto caches = StagedUpdateCopies::userCaches();
        std::string bundleId = foundation::Bundle::main().bundleIdentifier();
        if (!caches || bundleId.empty()) break;
        std::weak_ptr<bool> alive = alive_;
        installationWatch_ = services::FolderWatch::make(StagedSurvey::root(*caches, bundleId), stagedCopiesQueue(),
                                                         [this, alive] {
                                                           dispatch::Queue::main().async([this, alive] {
                                                             if (alive.lock()) refreshChannelSwitch();
                                                           });
                                                         });
        auto watch = installationWatch_;
        stagedCopiesQueue().async([watch] { watch->bind(3); });
        break;
      }
      case Kind::unwatch: {
        auto watch = std::move(installationWatch_);
        installationWatch_.reset();
        // Stopping is queued on the same serial queue, so it never overlaps a bind or a survey.
        if (watch) stagedCopiesQueue().async([watch] { watch->stop(); });
        break;
      }
    }
  }
}

void AppUpdater::checkSwitchedChannel() {
  switchCheck_.handle({SwitchCheck::Event::Kind::checkStarted, {}, false});
  // When the framework can check, the check is quiet unless the user asked for the switch;
  // otherwise the switch check is told the cycle finished with a failure.
  if (updater().canCheckForUpdates()) {
    userDriver().quietCheck = !switchCheck_.userAsked;
    updater().checkForUpdates();
    return;
  }
  log(std::string(updates::kFrameworkName) + " can't check the " + rawValue(channels::current()) +
      " channel after the switch yet");
  switchCheck_.handle({SwitchCheck::Event::Kind::cycleFinished, {}, true});
}

void AppUpdater::dropOffChannelStagedUpdateBeforeQuit(std::function<void()> then) {
  // Before start there is no switch to wait for, so the quit goes on at once.
  if (!started_) {
    if (then) then();
    return;
  }
  // The continuation is kept under a new id, ChannelSwitch is asked for a round, and after 8
  // seconds the deadline effects for that id run, whichever release comes first.
  int64_t id = ++lastQuitWait_;
  quitWaits_[id] = std::move(then);
  channelSwitch_.waiting.push_back(id);
  channelSwitch_.roundWanted = true;
  std::weak_ptr<bool> alive = alive_;
  dispatch::Queue::main().after(std::chrono::seconds(8), [this, alive, id] {
    if (alive.lock()) apply(channelSwitch_.deadline(id));
  });
  refreshChannelSwitch();
}

}  // namespace updater
