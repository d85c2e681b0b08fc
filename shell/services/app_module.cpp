/*
 * Answers the UI's app module calls, mostly by reading the machine and the bundle, and by passing
 * some calls on to the shell through a process-wide AppHost. The AppHost is a set of optional
 * callbacks that is swapped under a lock; each call takes a copy and uses a default when a
 * callback is empty. systemInfo builds a fresh record on every call from the information
 * dictionary, uname, /proc, sysconf, the locale variables and the standard defaults. The boot and
 * process start times are computed once and cached. definition binds each declared function to a
 * lambda, and its onCreate queues the icon restore on the main queue instead of running it during
 * creation.
 */
#include "shell/services/app_module.h"

#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/strings.h"
#include "base/url.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/user_defaults.h"
#include "shell/declarations.h"
#include "shell/menus/share_picker.h"
#include "effects/intro_music.h"
#include "shell/windows/handoff.h"
#include "shell/reports/crash_reports.h"
#include "shell/reports/diagnostics_info.h"
#include "shell/services/app_host.h"
#include "shell/services/app_icons.h"
#include "shell/services/dock_entry.h"
#include "shell/services/services_host.h"

using velto::Value;

namespace services {
namespace {
// The mutex is allocated and never deleted, so no destructor runs at exit and late callers can
// still lock it.
std::mutex& hostLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}
// The installed host is leaked in the same way, and it is only read or written while hostLock is
// held.
AppHost& installed() {
  static AppHost* h = new AppHost();
  return *h;
}
}  // namespace

void AppHost::install(AppHost host) {
  std::lock_guard guard(hostLock());
  // This replaces the whole host; any callback the new host leaves empty falls back to its default
  // in every later call.
  installed() = std::move(host);
}

AppHost AppHost::current() {
  std::lock_guard guard(hostLock());
  // This returns a copy, so callers run the callbacks without holding the lock, and a later
  // install doesn't change a copy already taken.
  return installed();
}

}  // namespace services

namespace {

// Blanks and line ends of every kind at either end go.
std::string readLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  // A missing or unreadable file leaves the line empty, so the caller gets an empty string.
  std::getline(in, line);
  return velto::strings::trim(line, velto::strings::kWhitespace);
}

// Seconds since 1970 at which the system started ("btime" of /proc/stat).
std::optional<double> bootSeconds() {
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("btime ", 0) == 0) {
      char* end = nullptr;
      double value = std::strtod(line.c_str() + 6, &end);
      // A value is accepted only if strtod consumed at least one character and the result is
      // positive; otherwise scanning goes on, and the function gives none at the end of the file.
      if (end != line.c_str() + 6 && value > 0) return value;
    }
  return std::nullopt;
}

std::optional<double> bootTime() {
  // This is computed once per process and converted to milliseconds, for example btime 1700000000
  // gives 1.7e12.
  static const std::optional<double> value = []() -> std::optional<double> {
    auto seconds = bootSeconds();
    if (!seconds) return std::nullopt;
    return *seconds * 1000;
  }();
  return value;
}

// The process's start: field 22 of /proc/self/stat (clock ticks after boot), after the command
// name's closing parenthesis, since the name itself may hold blanks and parentheses.
std::optional<double> processStart() {
  static const std::optional<double> value = []() -> std::optional<double> {
    auto boot = bootSeconds();
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // rfind finds the last parenthesis, so a command name such as "a) b" can't shift the fields
    // that follow it.
    size_t close = stat.rfind(')');
    // This is the number of clock ticks per second; a result of zero or less would make the
    // division meaningless, so it yields none.
    long ticks = sysconf(_SC_CLK_TCK);
    if (!boot || close == std::string::npos || ticks <= 0) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Fields from the state (3) on; the start time is 22.
    for (int i = 3; i <= 22; ++i)
      if (!(fields >> field)) return std::nullopt;
    char* end = nullptr;
    double started = std::strtod(field.c_str(), &end);
    if (end == field.c_str()) return std::nullopt;
    // Worked example: a boot at 1000 s and a start at 250 ticks with 100 ticks per second give
    // (1000 + 2.5) × 1000 = 1002500 ms, rounded to a whole millisecond.
    return std::round((*boot + started / double(ticks)) * 1000);
  }();
  return value;
}

// The kernel's release as three numbers ("6.1.0" of "6.1.0-18-amd64").
std::string osVersion(const struct utsname& names) {
  // Missing parts stay 0, so "6.1" gives "6.1.0" and a release that starts with a non-digit gives
  // "0.0.0".
  int parts[3] = {0, 0, 0};
  const char* p = names.release;
  for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*p)); ++i) {
    // atoi reads the leading number, and the loop then skips its digits. Anything but a dot ends
    // the scan, so for "6.1.0-18-amd64" the '-' after the 0 stops it.
    parts[i] = std::atoi(p);
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p != '.') break;
    ++p;
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string machineModel() {
  // The DMI product name is tried before the device-tree model, and the first non-empty one wins.
  for (const char* path : {"/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model"}) {
    std::string model = readLine(path);
    // The text is cut at its first NUL byte, so a NUL-terminated file value gives only its visible
    // text and isn't counted as non-empty by its NUL alone.
    model.erase(std::find(model.begin(), model.end(), '\0'), model.end());
    if (!model.empty()) return model;
  }
  return "";
}

// The locale's identifier as the platform writes it: "en_US" of "en_US.UTF-8@euro".
std::string localeIdentifier() {
  auto& process = foundation::ProcessInfo::processInfo();
  // The variables are tried in POSIX precedence. An unset or empty variable is skipped, and a
  // value such as ".UTF-8" leaves an empty id, so the next variable is tried.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = process.environmentValue(name);
    if (!value || value->empty()) continue;
    // When there is no '.' or '@', find_first_of returns npos and the whole value is kept;
    // "C.UTF-8" reduces to "C" and maps to "en_US_POSIX".
    std::string id = value->substr(0, value->find_first_of(".@"));
    if (id == "C" || id == "POSIX") return "en_US_POSIX";
    if (!id.empty()) return id;
  }
  return "en_US_POSIX";
}

// A missing value becomes a null Value, so the key is still present in the record.
Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
Value optionalNumber(const std::optional<double>& number) { return number ? Value(*number) : Value(); }

Value infoValue(const char* key) {
  // infoValue trims the text and nulls blanks through infoString, while infoText below passes a
  // string through untrimmed and uses the fallback only for a non-string.
  return optionalText(AppModule::infoString(foundation::Bundle::main().objectForInfoDictionaryKey(key)));
}

std::string infoText(const char* key, const std::string& fallback) {
  const Value& value = foundation::Bundle::main().objectForInfoDictionaryKey(key);
  return value.isString() ? value.asString() : fallback;
}

std::optional<std::string> realPath(const std::string& path) {
  // With a null buffer, realpath allocates the result with malloc, which is why free releases it;
  // a path that can't be resolved, such as a missing file, gives none.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace

std::optional<std::string> AppModule::infoString(const Value& value) {
  if (!value.isString()) return std::nullopt;
  std::string text = velto::strings::trim(value.asString(), velto::strings::kWhitespace);
  if (text.empty()) return std::nullopt;
  return text;
}

bool AppModule::inApplicationsFolder(const std::string& bundlePath, const std::string& home) {
  std::optional<std::string> path = realPath(bundlePath);
  if (!path) return false;
  // The trailing slash lets both a bundle inside "/Applications" and the folder itself match, and
  // the slash added after the home below keeps "/home/userX" from matching a home of "/home/user".
  std::string folder = *path + "/";
  if (folder.starts_with("/Applications/")) return true;
  // The home is resolved only when the system folder doesn't match, and a home that can't be
  // resolved makes the answer false.
  std::optional<std::string> realHome = realPath(home);
  return realHome && folder.starts_with(*realHome + "/Applications/");
}

Value::Object AppModule::systemInfo() {
  auto host = services::AppHost::current();
  foundation::Bundle& bundle = foundation::Bundle::main();
  struct utsname names {};
  // If uname fails, osVersion becomes "0.0.0" and osBuild and arch become empty strings.
  bool named = ::uname(&names) == 0;
  Value::Object info;
  info.set("appName", infoText("CFBundleName", "Velto"));
  info.set("appVersion", infoText("CFBundleShortVersionString", ""));
  info.set("appBuild", infoText("CFBundleVersion", ""));
  info.set("bundleId", bundle.bundleIdentifier());
  // The configuration is always reported as "Release".
  info.set("configuration", "Release");
  info.set("osVersion", named ? osVersion(names) : std::string("0.0.0"));
  info.set("osBuild", named ? std::string(names.version) : std::string());
  info.set("arch", named ? std::string(names.machine) : std::string());
  info.set("model", machineModel());
  // This is the page count times the page size, in GiB: for example 4,194,304 pages of 4096 bytes
  // give 16.0.
  info.set("memoryGB", double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE)) / double(1ull << 30));
  info.set("locale", localeIdentifier());
  info.set("feedbackURL", infoValue("VCFeedbackURL"));
  info.set("feedbackEmail", infoValue("VCFeedbackEmail"));
  info.set("videoTourURL", infoValue("VCVideoTourURL"));
  info.set("releaseNotesURL", infoValue("VCReleaseNotesURL"));
  info.set("engineMatch", infoValue("VeltoEngineMatch"));
  // Each host callback is optional, and an empty one gives false, null or an empty object, so the
  // record always has the same keys.
  info.set("isolatedInstance", host.isolated ? host.isolated() : false);
  info.set("forceReleaseNotes", host.instanceFlag ? host.instanceFlag("releaseNotes") : false);
  info.set("processStart", optionalNumber(processStart()));
  info.set("bootTime", optionalNumber(bootTime()));
  info.set("launchMarks", Value(host.launchMarks ? host.launchMarks() : Value::Object()));
  info.set("launchUsage", Value(host.launchUsage ? host.launchUsage() : Value::Object()));
  info.set("launchedHidden", host.launchedHidden ? host.launchedHidden() : Value());
  info.set("launchSource", host.launchSource ? host.launchSource() : Value());
  double load[1];
  // getloadavg returns the number of samples it filled, so only an answer of exactly one gives a
  // number; any other answer gives null.
  info.set("loadAverage1m", getloadavg(load, 1) == 1 ? Value(load[0]) : Value());
  info.set("inApplicationsFolder",
           inApplicationsFolder(bundle.bundlePath(), foundation::ProcessInfo::processInfo().homeDirectory()));
  std::optional<Value::Object> prewarm = foundation::UserDefaults::standard().dictionaryForKey("VCUpdatePrewarm");
  // When the defaults hold no dictionary under "VCUpdatePrewarm", the key is null.
  info.set("updatePrewarm", prewarm ? Value(std::move(*prewarm)) : Value());
  return info;
}

Value::Array AppModule::appIcons(double size) {
  // Every variant is drawn at twice the size: an unbounded size would take the memory and the
  // time of pictures nobody can see.
  bool drawable = std::isfinite(size) && size > 0;
  // The clamp runs after the drawable test, so NaN, zero and negative sizes stay undrawable. A
  // request of 1200 becomes 128, which is then drawn at 256 pixels.
  size = std::min(size, kMaximumPreviewSize);
  Value::Array out;
  for (const AppIcons::Variant& variant : AppIcons::variants()) {
    Value::Object record;
    record.set("id", variant.id);
    record.set("name", variant.name);
    record.set("flat", variant.flat);
    // The preview is null when the size isn't drawable or when AppIcons::preview can make none.
    record.set("preview", drawable ? optionalText(AppIcons::preview(variant.id, size)) : Value());
    out.push_back(Value(std::move(record)));
  }
  return out;
}

bool AppModule::openExternalURL(const std::string& url) {
  // A URL parses when it has no blank or control character; its scheme is a letter followed by
  // letters, digits, "+", "-" or "." before the first ":".
  if (url.empty()) return false;
  // This rejects space, C0 control characters and DEL; bytes of 0x80 and above pass through to the
  // scheme check.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  if (!velto::url::scheme(url)) return false;
  // The answer is whatever the workspace returns, so a well-formed URL can still give false when
  // nothing opens it.
  return appkit::NSWorkspace::shared().openURL(url);
}

modules::ModuleDefinition AppModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::AppNative(), d);
  // The restore is posted to the main queue rather than run now, so it happens on the queue's next
  // turn after the module is made.
  d.onCreate([] { dispatch::Queue::main().async([] { AppIcons::restore(); }); });
  declared.constant("apiVersion", Value(99LL))
      .implement("interfaceScale",
                 [] {
                   auto h = services::AppHost::current();
                   // When the host supplies no scale, the answer is 1.0.
                   return h.interfaceScale ? h.interfaceScale() : 1.0;
                 })
      .implement("interfaceScaleRange", [] { return std::vector<double>{kMinimumScale, kMaximumScale}; })
      .implement("setInterfaceScale",
                 [](double scale) {
                   auto h = services::AppHost::current();
                   // The UI receives the host setter's return value, so any clamping is the
                   // host's. Without a setter, the current scale is returned unchanged.
                   if (h.setInterfaceScale) return h.setInterfaceScale(scale);
                   return h.interfaceScale ? h.interfaceScale() : 1.0;
                 })
      .implement("setWindowActivity",
                 [](std::string windowId, std::optional<std::string> url, std::optional<std::string> title) {
                   Handoff::setActivity(windowId, url, title);
                 })
      .implement("share",
                 [](std::string url, std::optional<std::string> title, std::optional<std::string> windowId,
                    std::optional<std::vector<double>> anchor, modules::Promise promise) {
                   // The promise is captured by copy and resolves with no value only when the
                   // picker calls its completion.
                   SharePicker::show(url, title, windowId, anchor, [promise] { promise.resolve(); });
                 })
      .implement("shareText",
                 [](std::string text, std::optional<std::string> windowId, std::optional<std::vector<double>> anchor,
                    modules::Promise promise) {
                   SharePicker::showText(text, windowId, anchor, [promise] { promise.resolve(); });
                 })
      .implement("shareVia",
                 [](std::string service, std::string url, std::optional<std::string> title,
                    std::optional<std::string> windowId) { SharePicker::perform(service, url, title, windowId); })
      .implement("isInDock", [] { return DockTile::isInDock(); })
      .implement("addToDock", [] { return DockTile::add(); })
      .implement("appIcons", [](double size) {
        std::vector<Value::Object> out;
        // This unwraps the Value records into objects for the declared return type; every record
        // appIcons builds is an object.
        for (Value& record : appIcons(size)) out.push_back(record.asObject());
        return out;
      })
      .implement("appIcon", [] { return AppIcons::current(); })
      .implement("setAppIcon",
                 [](std::string id) {
                   auto h = services::AppHost::current();
                   // The second argument is false for an isolated instance; the tests show that
                   // such a set still stores and applies the icon but posts no change
                   // notification.
                   AppIcons::set(id, !(h.isolated && h.isolated()));
                 })
      .implement("systemInfo", [] { return systemInfo(); })
      .implement("crashReports",
                 [](double since) {
                   std::vector<Value::Object> out;
                   for (Value& report : CrashReports::since(since))
                     if (report.isObject()) out.push_back(report.asObject());
                   return out;
                 })
      .implement("hardwareInfo", [] { return DiagnosticsInfo::hardware(); })
      .implement("diagnosticsSample", [] { return DiagnosticsInfo::sample(); })
      .implement("openExternalURL", [](std::string url) { return openExternalURL(url); })
      .implement("playIntroMusic",
                 [](std::map<std::string, double> cues, bool muted) { effects::IntroMusic::shared().play(cues, muted); })
      .implement("setIntroMusicMuted", [](bool muted) { effects::IntroMusic::shared().setMuted(muted); })
      .implement("stopIntroMusic", [](double fade) { effects::IntroMusic::shared().stop(fade); })
      .implement("launchConfig", [] {
        auto h = services::AppHost::current();
        Value snapshot = h.launchConfig ? h.launchConfig() : Value();
        // A host without launchConfig, or one whose snapshot isn't an object, gives an empty
        // object.
        return snapshot.isObject() ? snapshot.asObject() : Value::Object();
      });
  declared.finish();
  return d;
}
