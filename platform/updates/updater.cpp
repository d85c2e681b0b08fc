/*
 * Checks an appcast feed for a build newer than the running app, asks the user driver what to do,
 * and stages a signed copy to swap in when the app quits. Updater only forwards to a shared State,
 * and each asynchronous step holds that State through a weak pointer. Fetching, signature checks,
 * unpacking and staging run on a global queue, and every result comes back to the main queue.
 * There, check() leads through gotFeed(), found() and present() to download(), arm() and finish().
 * The inSession flag allows one session at a time. start() must succeed before any check runs, and
 * install() runs from the termination notification that start() registers.
 */
#include "platform/updates/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pwd.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/encoding.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

extern char** environ;

namespace updates {
namespace {

namespace fs = std::filesystem;

void log(const std::string& line) { velto::log::line(std::string(kFrameworkName) + ": ", line); }

// xmlNodeGetContent joins the text of the node and all of its descendants; a node with no content
// gives an empty string, and the result is trimmed of whitespace.
std::string text(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content ? reinterpret_cast<const char*>(content) : "";
  if (content) xmlFree(content);
  return velto::strings::trim(out, velto::strings::kWhitespace);
}

// With a namespace URI only an attribute in that namespace matches; without one only an attribute
// with no namespace matches, so a prefixed "url" is not read as the enclosure's url.
std::optional<std::string> attribute(const xmlNode* node, const char* name, const char* ns) {
  xmlChar* value = ns ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns))
                      : xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return std::nullopt;
  std::string out = reinterpret_cast<const char*>(value);
  xmlFree(value);
  return out;
}

// With ours true the element must be in the appcast namespace; with ours false it must be in any
// other namespace or none. Example: an unprefixed <rss> matches named(root, "rss", false).
bool named(const xmlNode* node, const char* name, bool ours) {
  if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) != 0) return false;
  bool inOurs = node->ns && node->ns->href &&
                xmlStrcmp(node->ns->href, reinterpret_cast<const xmlChar*>(kAppcastNamespace)) == 0;
  return ours == inOurs;
}

// Fetches with libcurl: no redirects to other schemes, no credentials from files, a size limit.
struct Transfer {
  // Collects the answer in memory unless file is set; received counts bytes against limit, and
  // tooBig records that the limit stopped the transfer.
  std::string body;
  FILE* file = nullptr;
  uint64_t received = 0, limit = 0;
  bool tooBig = false;
};

// Returning fewer bytes than were passed makes libcurl abort the transfer. Example: with a limit
// of 8 MiB and 100 bytes left, a 200-byte chunk sets tooBig and returns 0. A short fwrite aborts
// the transfer the same way.
size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->received + n > t->limit) {
    t->tooBig = true;
    return 0;
  }
  t->received += n;
  if (t->file) return std::fwrite(data, 1, n, t->file);
  t->body.append(data, n);
  return n;
}

std::optional<std::string> fetch(const std::string& url, const std::string& caFile, Transfer& t) {
  // curl_global_init isn't thread-safe, and fetch runs on worker threads, so call_once runs it
  // once for the process.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return "the transfer couldn't be made";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Both the first request and each of at most 5 redirects are limited to http and https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that moves less than 1 byte per second for 60 seconds fails, so a stalled server
  // can't hold a session open without end.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  // Timeouts must not use signals on a worker thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // An HTTP status of 400 or more fails the transfer, so an error page is never taken for a feed
  // or an archive.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // The limit is tested before the code because the abort it causes shows up only as a write
  // error.
  if (t.tooBig) return "the answer is too large";
  // nullopt means success; otherwise the message is libcurl's text for the code.
  if (code != CURLE_OK) return curl_easy_strerror(code);
  return std::nullopt;
}

// nullopt when the Info key is missing or isn't a string.
std::optional<std::string> plistString(const foundation::Bundle& bundle, std::string_view key) {
  const velto::Value& v = bundle.objectForInfoDictionaryKey(key);
  if (!v.isString()) return std::nullopt;
  return v.asString();
}

Error err(int code, std::string description) {
  Error e;
  e.code = code;
  e.description = std::move(description);
  return e;
}

// Fractional seconds since the epoch, used for the last-check time and for unique download names.
double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The form written to item.json beside a staged copy; releaseNotesURL and contentLength are not
// kept, so a copy read back has neither.
velto::Value itemValue(const AppcastItem& item) {
  velto::Value::Object o;
  o.set("version", velto::Value(item.versionString));
  o.set("displayVersion", velto::Value(item.displayVersionString));
  if (item.channel) o.set("channel", velto::Value(*item.channel));
  o.set("url", velto::Value(item.fileURL));
  o.set("signature", velto::Value(item.signature));
  if (item.fullReleaseNotesURL) o.set("fullReleaseNotes", velto::Value(*item.fullReleaseNotesURL));
  return velto::Value(std::move(o));
}

// A version is required, and without one the entry is no item. The display version falls back to
// it, and a missing url or signature becomes empty.
std::optional<AppcastItem> itemOf(const velto::Value& v) {
  if (!v.isObject()) return std::nullopt;
  const auto& o = v.asObject();
  auto str = [&](const char* key) -> std::optional<std::string> {
    const velto::Value* f = o.find(key);
    return f && f->isString() ? std::optional<std::string>(f->asString()) : std::nullopt;
  };
  AppcastItem item;
  if (auto s = str("version")) item.versionString = *s;
  else return std::nullopt;
  item.displayVersionString = str("displayVersion").value_or(item.versionString);
  item.channel = str("channel");
  item.fileURL = str("url").value_or("");
  item.signature = str("signature").value_or("");
  item.fullReleaseNotesURL = str("fullReleaseNotes");
  return item;
}

// Unpacks a verified archive (tar, gzip or not) into `into` with the system's tar.
bool unpack(const std::string& archive, const std::string& into) {
  // The archive's owners aren't applied and existing folders' metadata isn't overwritten; args
  // outlives the spawn, so the pointers in argv stay valid.
  std::vector<std::string> args{"/usr/bin/tar", "-xf", archive, "-C", into, "--no-same-owner", "--no-overwrite-dir"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The full path is spawned with no PATH search, and tar's standard descriptors are all
  // /dev/null.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // waitpid is retried when a signal interrupts it; any other failure counts as a failed unpack.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  // Success needs a normal exit with status 0, so a tar killed by a signal fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Allocated once and never freed, so the lock and set stay usable during static destruction at
// exit.
std::mutex& verifiedLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
// Canonical paths of the .app folders that this process itself downloaded, verified and staged; a
// copy staged by an earlier run is not in the set.
std::set<std::string>& verified() {
  static auto* set = new std::set<std::string>();
  return *set;
}
// weakly_canonical resolves the part of the path that exists; on error the path is returned as
// given.
std::string canonical(const std::string& path) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(path, ec);
  return ec ? path : c.string();
}

}  // namespace

bool isVerifiedStagedCopy(const std::string& path) {
  std::lock_guard guard(verifiedLock());
  // Both sides are canonical, so a path through a symlink or "..", to a staged copy, still matches
  // the entry made at staging.
  return verified().count(canonical(path)) > 0;
}

std::optional<std::vector<AppcastItem>> parseAppcast(std::string_view xml) {
  // NONET stops the parser from fetching anything over the network while reading the feed, and its
  // messages are silenced.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "appcast.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  std::optional<std::vector<AppcastItem>> out;
  xmlNode* root = xmlDocGetRootElement(doc);
  // A document whose root isn't an unprefixed <rss> gives nullopt, like unparseable XML; an rss
  // root with no usable items gives an empty list.
  if (root && named(root, "rss", false)) {
    out.emplace();
    for (xmlNode* channel = root->children; channel; channel = channel->next) {
      if (!named(channel, "channel", false)) continue;
      for (xmlNode* node = channel->children; node; node = node->next) {
        if (!named(node, "item", false)) continue;
        AppcastItem item;
        for (xmlNode* field = node->children; field; field = field->next) {
          // A field repeated within one item keeps its last value.
          if (named(field, "version", true)) item.versionString = text(field);
          else if (named(field, "shortVersionString", true)) item.displayVersionString = text(field);
          else if (named(field, "channel", true)) item.channel = text(field);
          else if (named(field, "releaseNotesLink", true)) item.releaseNotesURL = text(field);
          else if (named(field, "fullReleaseNotesLink", true)) item.fullReleaseNotesURL = text(field);
          else if (named(field, "enclosure", false)) {
            item.fileURL = attribute(field, "url", nullptr).value_or("");
            item.signature = attribute(field, "edSignature", kAppcastNamespace).value_or("");
            // The enclosure's version counts only if no <version> element came before it; a
            // <version> after the enclosure still overwrites it.
            if (auto v = attribute(field, "version", kAppcastNamespace); v && item.versionString.empty()) item.versionString = *v;
            // strtoll gives 0 for a length that isn't a number.
            if (auto l = attribute(field, "length", nullptr))
              item.contentLength = std::strtoll(l->c_str(), nullptr, 10);
          }
        }
        // Items that lack a version or a download URL are skipped.
        if (item.versionString.empty() || item.fileURL.empty()) continue;
        if (item.displayVersionString.empty()) item.displayVersionString = item.versionString;
        out->push_back(std::move(item));
      }
    }
  }
  xmlFreeDoc(doc);
  return out;
}

// Splits on dots and reads a missing piece as "0", so "1.0" equals "1". Pieces that are both all
// digits compare by value: after leading zeros are removed the longer one is larger, so "1.10"
// beats "1.9" and "007" equals "7". Any other pair compares as strings, so "2b" beats "2" and "10"
// is less than "9a". The result is -1, 0 or 1.
int compareVersions(std::string_view a, std::string_view b) {
  auto pieces = [](std::string_view v) { return velto::strings::split(v, "."); };
  auto pa = pieces(a), pb = pieces(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    std::string x = i < pa.size() ? std::string(pa[i]) : "0", y = i < pb.size() ? std::string(pb[i]) : "0";
    bool nx = !x.empty() && x.find_first_not_of("0123456789") == std::string::npos;
    bool ny = !y.empty() && y.find_first_not_of("0123456789") == std::string::npos;
    if (nx && ny) {
      // For "0" find_first_not_of gives npos; min clamps it to the size, and the whole piece is
      // erased.
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    }
    if (int c = x.compare(y)) return c < 0 ? -1 : 1;
  }
  return 0;
}

// The key must decode to the 32 bytes of an Ed25519 public key and the signature to 64 bytes, or
// it fails before the file is read. The whole file is read into memory, and Ed25519 verifies it in
// one call with no digest named.
bool verifyFileSignature(const std::string& path, const std::string& signature, const std::string& publicKey) {
  auto key = velto::encoding::base64Decode(velto::strings::trim(publicKey, " \t"));
  auto sig = velto::encoding::base64Decode(velto::strings::trim(signature, velto::strings::kWhitespace));
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// ---- The updater ----

struct Updater::State : std::enable_shared_from_this<Updater::State> {
  std::string bundlePath;
  UserDriver* driver = nullptr;
  UpdaterDelegate* delegate = nullptr;
  std::function<void()> terminate;
  std::string caFile;
  bool started = false;
  // Only one session runs at a time; check() and the timer do nothing while it is set.
  bool inSession = false;
  bool userInitiated = false;
  std::vector<std::function<void(bool)>> sessionObservers;
  // Each schedule() bumps it, and a timer fires only if it still holds the value it was made with,
  // so older timers do nothing.
  uint64_t scheduleGeneration = 0;
  std::shared_ptr<std::atomic<bool>> downloadCancelled;
  // The staged copy armed to install at termination, and its folder under the staging folder.
  std::optional<AppcastItem> armed;
  std::string armedFolder;
  // Set by installNow(), so that install() starts the new copy after swapping it in.
  bool relaunch = false;
  foundation::NotificationCenter::ObserverToken terminateObserver = 0;

  // Read anew from bundlePath on each call, so after an install these give the new copy's values.
  foundation::Bundle bundle() const { return foundation::Bundle(bundlePath); }
  std::string bundleId() const { return bundle().bundleIdentifier(); }
  // A missing build reads as "0", so any feed version above 0 counts as newer.
  std::string hostBuild() const { return plistString(bundle(), "CFBundleVersion").value_or("0"); }
  std::string publicKey() const { return plistString(bundle(), kPublicKeyKey).value_or(""); }
  std::optional<std::string> staging() const {
    auto caches = Updater::userCaches();
    if (!caches || bundleId().empty()) return std::nullopt;
    return Updater::stagingFolder(*caches, bundleId());
  }
  std::string feed() const {
    // The delegate's URL wins over the Info key.
    if (auto f = delegate->feedURLString()) return *f;
    return velto::strings::trim(plistString(bundle(), kFeedURLKey).value_or(""), " \t");
  }

  void setSession(bool on) {
    inSession = on;
    // Iterates over a copy, so an observer that adds observers doesn't disturb the loop.
    for (auto& o : std::vector(sessionObservers)) o(on);
  }

  // The staged copy of a build (any build: the newest) left by this or an earlier run: (folder, item).
  std::optional<std::pair<std::string, AppcastItem>> stagedCopy(const std::optional<std::string>& version) const {
    // Only a subfolder with a readable item.json that holds a version and that has a .app entry
    // counts. With a version given only that build is taken; otherwise the newest by
    // compareVersions.
    auto root = staging();
    std::error_code ec;
    if (!root || !fs::is_directory(*root, ec)) return std::nullopt;
    std::optional<std::pair<std::string, AppcastItem>> best;
    for (const auto& entry : fs::directory_iterator(*root, ec)) {
      std::ifstream in(entry.path() / "item.json");
      if (!in) continue;
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto parsed = velto::parseJSON(body);
      if (!parsed) continue;
      auto item = itemOf(*parsed);
      if (!item || (version && item->versionString != *version)) continue;
      bool hasApp = false;
      for (const auto& e : fs::directory_iterator(entry.path(), ec)) hasApp = hasApp || e.path().extension() == ".app";
      if (!hasApp) continue;
      if (!best || compareVersions(item->versionString, best->second.versionString) > 0)
        best = std::make_pair(entry.path().string(), *item);
    }
    return best;
  }

  void schedule() {
    // The bump comes before the early return, so turning automatic checks off still stops the
    // timer already waiting.
    uint64_t generation = ++scheduleGeneration;
    auto& defaults = foundation::UserDefaults::standard();
    if (!started || !defaults.boolForKey(kAutomaticChecksKey)) return;
    double interval = 86400;
    const velto::Value& v = bundle().objectForInfoDictionaryKey(kCheckIntervalKey);
    if (v.isNumber() && v.asDouble() >= 1) interval = v.asDouble();
    double last = defaults.doubleForKey(kLastCheckKey);
    // Example: with the default interval of 86400 seconds and a last check 80000 seconds ago, the
    // wait is 6400 seconds. A check that is overdue waits 0, and one never made waits 1 second.
    double wait = last > 0 ? std::max(0.0, last + interval - nowSeconds()) : 1.0;
    std::weak_ptr<State> weak = shared_from_this();
    dispatch::Queue::main().after(std::chrono::milliseconds(static_cast<int64_t>(wait * 1000)), [weak, generation] {
      auto self = weak.lock();
      if (!self || self->scheduleGeneration != generation) return;
      // During a session the timer skips its check and sets itself again.
      if (!self->inSession) self->check(false);
      self->schedule();
    });
  }

  void check(bool user) {
    // Ignored while a session runs or before start(); the session flag is set before any callback
    // can start another.
    if (inSession || !started) return;
    userInitiated = user;
    setSession(true);
    std::weak_ptr<State> weak = shared_from_this();
    if (user) driver->showUserInitiatedUpdateCheck([] {});
    // A staged update is resumed before the feed is asked: its installer is already waiting.
    if (auto staged = stagedCopy(std::nullopt)) {
      // A staged copy is offered as stage 2 and the feed is never fetched in this session.
      delegate->didFindValidUpdate(staged->second);
      return present(staged->second, staged);
    }
    std::string url = feed();
    std::string items;
    for (const auto& [name, value] : delegate->feedParameters(false))
      items += (items.empty() ? "" : "&") + name + "=" + value;
    // The items join the feed's own query, before any fragment, which is never sent.
    if (!items.empty()) {
      auto parsed = velto::url::parse(url);
      std::string_view bare = velto::url::withoutFragment(url);
      url = std::string(bare) + (parsed && parsed->query ? "&" : "?") + items + url.substr(bare.size());
    }
    // Recorded when the request is sent, not when it succeeds, so a failed fetch still counts
    // toward the interval.
    foundation::UserDefaults::standard().setDouble(nowSeconds(), kLastCheckKey);
    std::string ca = caFile;
    dispatch::Queue::global(dispatch::QoS::userInitiated).async([weak, url, ca] {
      Transfer t;
      // The feed body is capped at 8 MiB.
      t.limit = 8 << 20;
      auto failure = fetch(url, ca, t);
      dispatch::Queue::main().async([weak, failure, body = std::move(t.body)] {
        if (auto self = weak.lock()) self->gotFeed(failure, body);
      });
    });
  }

  void gotFeed(const std::optional<std::string>& failure, const std::string& body) {
    if (failure) return abort(err(kAppcastError, "The update feed couldn't be read (" + *failure + ")."));
    auto items = parseAppcast(body);
    if (!items) return abort(err(kAppcastError, "The update feed isn't a feed."));
    std::set<std::string> allowed = delegate->allowedChannels();
    std::optional<AppcastItem> latest;
    for (const auto& item : *items) {
      // An item with no channel is always allowed; one with a channel must be among the
      // delegate's.
      if (item.channel && !allowed.count(*item.channel)) continue;
      if (!latest || compareVersions(item.versionString, latest->versionString) > 0) latest = item;
    }
    std::string skipped = foundation::UserDefaults::standard().stringForKey(kSkippedVersionKey).value_or("");
    bool newer = latest && compareVersions(latest->versionString, hostBuild()) > 0;
    // A skipped version is passed over only on scheduled checks, so a user's own check still
    // offers it.
    if (!newer || (!userInitiated && latest->versionString == skipped)) {
      Error e = err(kNoUpdateError, "You're up to date.");
      // Example: with host build 120 and newest feed build 110, the reason is
      // kOnNewerThanLatestVersion. An equal build, no usable item, or a newer build that was
      // skipped gives kOnLatestVersion.
      e.noUpdateReason = latest && compareVersions(latest->versionString, hostBuild()) < 0 ? kOnNewerThanLatestVersion
                                                                                           : kOnLatestVersion;
      delegate->didNotFindUpdate(e);
      // A user-initiated session ends only when the person acknowledges the alert; a scheduled one
      // ends at once.
      if (userInitiated) {
        std::weak_ptr<State> weak = shared_from_this();
        driver->showUpdateNotFound(e, [weak, e] {
          if (auto self = weak.lock()) self->finish(e);
        });
      } else {
        finish(e);
      }
      return;
    }
    found(*latest);
  }

  void found(const AppcastItem& item) {
    delegate->didFindValidUpdate(item);
    auto staged = stagedCopy(item.versionString);
    bool automatic = foundation::UserDefaults::standard().boolForKey(kAutomaticDownloadsKey);
    // A download starts without asking only on a scheduled check, with automatic downloads on and
    // no copy of that build staged; otherwise the person is asked.
    if (!staged && !userInitiated && automatic) return download(item, true);
    present(item, staged);
  }

  void present(const AppcastItem& item, const std::optional<std::pair<std::string, AppcastItem>>& staged) {
    // The answered flag lets only the first reply act, however often the driver calls it.
    UpdateState state{staged ? 2 : 0, userInitiated};
    std::weak_ptr<State> weak = shared_from_this();
    auto answered = std::make_shared<bool>(false);
    driver->showUpdateFound(item, state, [weak, item, staged, answered](int choice) {
      auto self = weak.lock();
      if (!self || *answered) return;
      *answered = true;
      if (choice == kChoiceSkip) {
        foundation::UserDefaults::standard().setObject(velto::Value(item.versionString), kSkippedVersionKey);
        // Skipping a staged build also removes its staged copy.
        if (staged) self->cancelInstaller(staged->first);
        return self->finish(std::nullopt);
      }
      if (staged) {
        // A staged copy is armed whatever the choice; "install" quits now, and any other choice
        // leaves it to install when the app quits.
        self->arm(staged->second, staged->first);
        if (choice == kChoiceInstall) return self->installNow();
        return self->finish(std::nullopt);
      }
      if (choice == kChoiceInstall) return self->download(item, false);
      self->finish(std::nullopt);
    });
  }

  void download(const AppcastItem& item, bool silent) {
    auto root = staging();
    if (!root) return abort(err(kTemporaryDirectoryError, "There is no caches folder to stage the update in."));
    // The flag is set by the driver's cancel and read only when the worker's result reaches the
    // main queue, so a cancelled download still runs to its end and is then thrown away.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    downloadCancelled = cancelled;
    std::weak_ptr<State> weak = shared_from_this();
    if (!silent)
      driver->showDownloadInitiated([weak, cancelled] {
        *cancelled = true;
      });
    delegate->willDownloadUpdate(item);
    std::string ca = caFile, key = publicKey(), id = bundleId();
    dispatch::Queue::global(dispatch::QoS::userInitiated).async([weak, item, silent, cancelled, ca, key, id, root = *root] {
      std::optional<Error> error;
      std::string folder;
      std::error_code ec;
      // Downloads sits beside the staging folder in the same caches tree, so the final rename
      // stays on one file system.
      fs::path downloads = fs::path(root).parent_path() / "Downloads";
      fs::create_directories(downloads, ec);
      fs::create_directories(root, ec);
      std::string name = "update-" + std::to_string(::getpid()) + "-" + std::to_string(nowSeconds());
      fs::path archive = downloads / (name + ".archive"), unpacked = downloads / name;
      Transfer t;
      t.limit = 1ull << 30;
      // "x" opens only a file that doesn't exist yet, so an existing file at that name fails as
      // "can't write".
      t.file = std::fopen(archive.c_str(), "wbx");
      std::optional<std::string> failure = t.file ? fetch(item.fileURL, ca, t) : std::optional<std::string>("can't write");
      if (t.file) std::fclose(t.file);
      if (failure) {
        // The "can't write" text marks a local file failure, which is reported as a staging folder
        // error rather than a download error.
        error = err(failure == "can't write" ? kTemporaryDirectoryError : kDownloadError,
                    "The update couldn't be downloaded (" + *failure + ").");
      } else if (!verifyFileSignature(archive, item.signature, key)) {
        // Nothing of an archive that isn't signed by our key is unpacked, let alone run.
        error = err(kSignatureError, "The update's signature isn't valid.");
      } else if (!fs::create_directory(unpacked, ec) || !unpack(archive, unpacked)) {
        // create_directory also returns false when the folder already exists, which counts as a
        // failed unpack.
        error = err(kUnarchivingError, "The update couldn't be unpacked.");
      } else {
        std::optional<fs::path> app;
        int apps = 0;
        for (const auto& e : fs::directory_iterator(unpacked, ec))
          if (e.path().extension() == ".app" && fs::is_directory(fs::symlink_status(e.path()))) app = e.path(), ++apps;
        if (apps != 1 || foundation::Bundle(app->string()).bundleIdentifier() != id) {
          error = err(kInstallationWrongKind, "The update isn't a copy of this app.");
        } else {
          // item.json is written before the rename, so the folder appears in the staging folder
          // already complete for stagedCopy().
          std::ofstream(unpacked / "item.json") << velto::JSONText(itemValue(item));
          fs::path target = fs::path(root) / name;
          fs::rename(unpacked, target, ec);
          if (ec) {
            error = err(kFileCopyFailure, "The update couldn't be staged (" + ec.message() + ").");
          } else {
            folder = target.string();
            std::lock_guard guard(verifiedLock());
            // Only a copy that passed every check above is added to the verified set.
            verified().insert(canonical((target / app->filename()).string()));
          }
        }
      }
      // The archive is always removed; the unpacked folder is removed only on failure, since on
      // success it was renamed away.
      fs::remove(archive, ec);
      if (error) fs::remove_all(unpacked, ec);
      dispatch::Queue::main().async([weak, item, silent, cancelled, error, folder] {
        auto self = weak.lock();
        if (!self) return;
        if (*cancelled) {
          std::error_code e2;
          // A cancelled download discards even a copy that was staged in full.
          if (!folder.empty()) fs::remove_all(folder, e2);
          self->delegate->userDidCancelDownload();
          return self->finish(std::nullopt);
        }
        if (error) return self->abort(*error);
        self->delegate->didDownloadUpdate(item);
        if (!silent) self->driver->showDownloadDidStartExtractingUpdate();
        self->arm(item, folder);
        // A silent download ends the session armed; the copy installs when the app quits.
        if (silent) return self->finish(std::nullopt);
        std::weak_ptr<State> weak2 = self;
        self->driver->showReadyToInstallAndRelaunch([weak2](int choice) {
          auto me = weak2.lock();
          if (!me) return;
          if (choice == kChoiceInstall) return me->installNow();
          me->finish(std::nullopt);
        });
      });
    });
  }

  void arm(const AppcastItem& item, const std::string& folder) {
    armed = item;
    armedFolder = folder;
    std::weak_ptr<State> weak = shared_from_this();
    // The delegate gets a callback that installs at once, without waiting for the person to quit.
    delegate->willInstallUpdateOnQuit(item, [weak] {
      if (auto self = weak.lock()) self->installNow();
    });
  }

  void installNow() {
    // Set before terminate is called, so the install that the termination notification runs also
    // relaunches; without a terminate hook the copy waits for a normal quit.
    relaunch = true;
    if (inSession) finish(std::nullopt);
    if (terminate) terminate();
  }

  // The staged copy leaves the staging folder in one rename, so no look sees it half removed.
  void cancelInstaller(const std::string& folder) {
    // A copy that was armed is disarmed, so quitting doesn't install it.
    if (armedFolder == folder) armed.reset(), armedFolder.clear();
    dispatch::Queue::global(dispatch::QoS::utility).async([folder] {
      std::error_code ec;
      // The folder is <staging>/<name>, and two levels up sit Downloads, where download() works. A
      // failed rename deletes the folder in place.
      fs::path gone = fs::path(folder).parent_path().parent_path() / "Downloads" /
                      (".cancelled-" + fs::path(folder).filename().string());
      fs::create_directories(gone.parent_path(), ec);
      fs::rename(folder, gone, ec);
      fs::remove_all(ec ? fs::path(folder) : gone, ec);
    });
  }

  // The error is logged and reported to the delegate; a user-initiated session shows it and ends
  // only after acknowledgement.
  void abort(const Error& e) {
    log("the update was aborted: " + e.description);
    delegate->didAbort(e);
    if (userInitiated) {
      std::weak_ptr<State> weak = shared_from_this();
      driver->showUpdaterError(e, [weak, e] {
        if (auto self = weak.lock()) self->finish(e);
      });
      return;
    }
    finish(e);
  }

  void finish(const std::optional<Error>& e) {
    // Does nothing outside a session, so of several calls only the first ends it.
    if (!inSession) return;
    delegate->didFinishUpdateCycle(userInitiated, e);
    driver->dismissUpdateInstallation();
    setSession(false);
  }

  // Starts the installed copy in a session of its own, its standard descriptors on /dev/null.
  void relaunchInstalled() {
    std::string program = foundation::Bundle(bundlePath).executablePath();
    if (program.empty()) return;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session detaches the relaunched app from the quitting one.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Descriptors from 3 up are closed where glibc offers this, so the new copy inherits none of
    // this process's files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ) != 0)
      log("couldn't relaunch " + program);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  // Runs from the termination notification or installStagedUpdate(), and returns false when
  // nothing is armed, the staged .app is gone, or the swap fails. If the folder holds several .app
  // entries, the last one listed is taken.
  bool install() {
    if (!armed) return false;
    std::error_code ec;
    std::optional<fs::path> app;
    for (const auto& e : fs::directory_iterator(armedFolder, ec))
      if (e.path().extension() == ".app") app = e.path();
    if (!app) {
      log("the staged update is gone; nothing to install");
      return false;
    }
    delegate->willInstallUpdate(*armed);
    // One step swaps the running app's folder with the staged one, so a failure leaves either.
    if (::syscall(SYS_renameat2, AT_FDCWD, app->c_str(), AT_FDCWD, bundlePath.c_str(), 2 /* RENAME_EXCHANGE */) != 0) {
      log("couldn't install the update into " + bundlePath + ": " + std::strerror(errno));
      return false;
    }
    fs::remove_all(armedFolder, ec);
    log("installed update " + armed->displayVersionString + " (build " + armed->versionString + ")");
    armed.reset();
    // A plain quit installs without relaunching; only installNow() asks for a relaunch.
    if (relaunch) relaunchInstalled();
    return true;
  }
};

Updater::Updater(std::string bundlePath, UserDriver* driver, UpdaterDelegate* delegate)
    : state_(std::make_shared<State>()) {
  state_->bundlePath = std::move(bundlePath);
  state_->driver = driver;
  state_->delegate = delegate;
}

Updater::~Updater() {
  // Removing the observer stops a later quit from installing, and bumping the generation stops the
  // timer.
  if (state_->terminateObserver) foundation::NotificationCenter::defaultCenter().removeObserver(state_->terminateObserver);
  state_->scheduleGeneration++;
}

// Calling it again after success does nothing. It fails, with the reason in error if given, when
// the bundle has no identifier, feed or public key. On success it registers the install at
// termination and plans the first check.
bool Updater::start(std::string* error) {
  if (state_->started) return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (state_->bundleId().empty()) return fail("The app has no bundle identifier.");
  if (state_->feed().empty()) return fail("The app has no update feed.");
  if (state_->publicKey().empty()) return fail("The app has no public key for its updates.");
  state_->started = true;
  std::weak_ptr<State> weak = state_;
  state_->terminateObserver = foundation::NotificationCenter::defaultCenter().addObserver(
      "NSApplicationWillTerminateNotification", nullptr, [weak](const foundation::Notification&) {
        if (auto self = weak.lock()) self->install();
      });
  state_->schedule();
  return true;
}

void Updater::checkForUpdates() { state_->check(true); }
void Updater::checkForUpdatesInBackground() { state_->check(false); }
bool Updater::canCheckForUpdates() const { return state_->started && !state_->inSession; }
bool Updater::sessionInProgress() const { return state_->inSession; }
void Updater::observeSessionInProgress(std::function<void(bool)> observer) {
  state_->sessionObservers.push_back(std::move(observer));
}
bool Updater::automaticallyChecksForUpdates() const {
  return foundation::UserDefaults::standard().boolForKey(kAutomaticChecksKey);
}
void Updater::setAutomaticallyChecksForUpdates(bool on) {
  foundation::UserDefaults::standard().setBool(on, kAutomaticChecksKey);
  // Rescheduling after a change cancels the waiting timer; with checks off no new one is set.
  state_->schedule();
}
bool Updater::automaticallyDownloadsUpdates() const {
  return foundation::UserDefaults::standard().boolForKey(kAutomaticDownloadsKey);
}
void Updater::setAutomaticallyDownloadsUpdates(bool on) {
  foundation::UserDefaults::standard().setBool(on, kAutomaticDownloadsKey);
}
std::optional<std::string> Updater::feedURL() const {
  std::string f = state_->feed();
  if (f.empty()) return std::nullopt;
  return f;
}
std::optional<double> Updater::lastUpdateCheckDate() const {
  double last = foundation::UserDefaults::standard().doubleForKey(kLastCheckKey);
  if (last <= 0) return std::nullopt;
  return last;
}
std::string Updater::stagingFolder(const std::string& caches, const std::string& bundleId) {
  // Example: caches "/h/.cache" and identifier "b.id" give "/h/.cache/b.id/<framework
  // name>/Installation".
  return (fs::path(caches) / bundleId / kFrameworkName / "Installation").string();
}
std::optional<std::string> Updater::userCaches() {
  // Only absolute paths are used: XDG_CACHE_HOME first, then HOME/.cache.
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') return std::string(x);
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h) + "/.cache";
  // Without HOME the password database names the home folder, so a quit is never held waiting
  // for a staging folder that can't be found.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return std::string(pw->pw_dir) + "/.cache";
  return std::nullopt;
}
// Called by installNow() to quit the app so that the termination notification installs the copy.
void Updater::setTerminate(std::function<void()> terminate) { state_->terminate = std::move(terminate); }
// A CA file for every fetch; empty keeps libcurl's default.
void Updater::setCertificateFile(std::string path) { state_->caFile = std::move(path); }
// Installs the armed copy on demand, for callers that quit without posting the termination
// notification.
bool Updater::installStagedUpdate() { return state_->install(); }

}  // namespace updates
