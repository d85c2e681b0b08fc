/*
 * Fetches one pinned official plug-in on a serial work queue and answers every caller waiting on
 * that name with one reply object. fetch joins requests by name and queues run under a fresh
 * generation. run reuses a verified store copy when it can. Otherwise it fills a scratch folder,
 * either by download (libcurl, https only, redirects followed by hand) or by copyLocal, then hands
 * the file to OfficialInstaller and discards the scratch. The running_, waiters_ and cancelled_
 * state sits under lock_. isCurrent lets transfer callbacks see a cancel, and settle clears all
 * three for the name before calling back.
 */
#include "plugins/official/official_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <cstring>

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "plugins/official/official_archive.h"
#include "plugins/official/official_installer.h"
#include "plugins/store/folder_safety.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/plugins_host.h"

namespace plugins {

namespace {

// The same cap bounds the local copy's stat size, curl's announced total, curl's running count and
// the bytes onData has written.
constexpr int64_t kLimit = OfficialArchive::kMaxDownload;
// Redirects are counted from 0, so up to ten are followed. If the eleventh request also answers
// 3xx, that status is reported as the failure.
constexpr int kMostRedirects = 10;

// Every failed fetch gives its waiters this reply: ok false, the failure's code and reason, and
// the cause as its name string.
velto::Value::Object failureReply(const OfficialPluginFetch::Failure& f) {
  velto::Value::Object r;
  r.set("ok", velto::Value(false));
  r.set("code", velto::Value(f.code));
  r.set("reason", velto::Value(f.reason));
  r.set("cause", velto::Value(std::string(causeName(f.cause))));
  return r;
}

// The candidate's folder id is "official-" plus the archive sha. "reused" is set only when a store
// copy answered, so a fresh download carries no such key.
velto::Value::Object successReply(const std::string& text, const std::string& sha, const std::string& version,
                                  bool reused) {
  velto::Value::Object r;
  r.set("ok", velto::Value(true));
  r.set("candidate", PluginFolders::candidate(text, "official-" + sha, version));
  if (reused) r.set("reused", velto::Value(true));
  return r;
}

// The same failure covers a cancel seen before the transfer, during it through onProgress, and
// after it in run.
OfficialPluginFetch::Failure cancelledFailure() { return {"cancelled", "Cancelled.", FailureCause::other}; }

// A server that goes away mid-transfer must not end the app: while a transfer runs, SIGPIPE is
// blocked on its thread, and one raised meanwhile is taken before the mask is restored.
class NoPipeSignal {
 public:
  // The constructor records whether SIGPIPE was already pending before blocking it. The destructor
  // then drains only signals raised during the transfer and leaves an earlier one for the restored
  // mask.
  NoPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoPipeSignal() {
    if (!wasPending_) {
      timespec none{0, 0};
      // A zero timeout makes sigtimedwait take a pending SIGPIPE without waiting; the loop ends
      // once none is left.
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoPipeSignal(const NoPipeSignal&) = delete;
  NoPipeSignal& operator=(const NoPipeSignal&) = delete;

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

// Holds the state for one request that onData and onProgress share through curl's user pointer. It
// lives on download's stack, so it must outlive curl_easy_perform. current says whether the fetch
// is still wanted, and the flags record why the transfer was stopped.
struct Transfer {
  OfficialPluginFetch* owner;
  std::function<bool()> current;
  std::function<void(int64_t, int64_t)> progress;
  int fd = -1;
  int writeError = 0;
  bool tooBig = false;
  bool stopped = false;
  int64_t written = 0;
};

// Returning anything but n makes curl end with a write error, and download reads tooBig or
// writeError to tell the cases apart. The limit is checked before writing. A chunk that would
// cross kLimit is refused whole, so nothing past the cap reaches the file.
size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->written + static_cast<int64_t>(n) > kLimit) {
    t->tooBig = true;
    return 0;
  }
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from done. EINTR retries without
  // losing the chunk.
  while (done < n) {
    ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->writeError = errno;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  t->written += static_cast<int64_t>(n);
  return n;
}

// A non-zero return aborts the transfer. This is where a cancel is noticed, because current()
// rechecks the generation and the cancelled set on each call.
int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // total is the size the server announced, or 0 when unknown. An oversized announcement therefore
  // stops the transfer before much arrives.
  if (total > kLimit || now > kLimit) {
    t->tooBig = true;
    return 1;
  }
  if (!t->current()) {
    t->stopped = true;
    return 1;
  }
  t->progress(now, total);
  return 0;
}

// Transfer errors that mean the network or the source wasn't reachable.
bool isOffline(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

// Picks the cause for a curl error that download doesn't explain itself. Anything but a timeout or
// a write error counts as network.
FailureCause transferCause(CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT) return FailureCause::timeout;
  if (code == CURLE_WRITE_ERROR) return FailureCause::io;
  return FailureCause::network;
}

std::optional<OfficialPluginFetch::Failure> copyLocal(const std::string& folderText, const std::string& file,
                                                      const std::string& destination) {
  std::string folder = folderText;
  if (folderText.rfind("file://", 0) == 0) {
    auto path = velto::strings::fileURLPath(folderText);
    folder = path ? *path : folderText.substr(7);
  }
  std::string source = folder + "/" + file;
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return OfficialPluginFetch::Failure{"offline", file + " isn't in " + folderText, FailureCause::network};
  if (st.st_size > kLimit)
    return OfficialPluginFetch::Failure{"verify", file + " is over 512 MB", FailureCause::mismatch};
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // O_EXCL with O_NOFOLLOW means the output is always a new file, never an existing one or a
  // link's target.
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = in >= 0 && out >= 0 && OfficialArchive::copyAll(in, out);
  // errno is saved before close can change it. A failed close of the output counts only when the
  // copy itself succeeded, so the first error is the one reported.
  int e = errno;
  if (in >= 0) ::close(in);
  if (out >= 0 && ::close(out) != 0 && ok) ok = false, e = errno;
  if (!ok)
    return OfficialPluginFetch::Failure{"failed", file + " couldn't be copied (" + std::strerror(e) + ")",
                                        causeFromErrno(e)};
  return std::nullopt;
}

}  // namespace

// The object is allocated on first use and never deleted, so no static destructor runs for it at
// exit.
OfficialPluginFetch& OfficialPluginFetch::shared() {
  static OfficialPluginFetch* fetch = new OfficialPluginFetch();
  return *fetch;
}

OfficialPluginFetch::OfficialPluginFetch() : work_(dispatch::Queue::serial("velto.official-plugins")) {}

// Each call replaces the emitter and returns a new token. Only clearEmitter with that latest token
// removes it.
uint64_t OfficialPluginFetch::setEmitter(Emit emit) {
  std::lock_guard<std::mutex> hold(lock_);
  emit_ = std::move(emit);
  return ++emitToken_;
}

void OfficialPluginFetch::clearEmitter(uint64_t token) {
  std::lock_guard<std::mutex> hold(lock_);
  if (token == emitToken_) emit_ = nullptr;
}

// A request for a name already running only appends its reply to that name's waiters. Otherwise it
// takes a new generation, so isCurrent can tell this fetch from a later one of the same name once
// settle has removed it.
void OfficialPluginFetch::fetch(const std::string& name, Reply done) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (running_.count(name)) {
      waiters_[name].push_back(std::move(done));
      return;
    }
    generation = ++generation_;
    waiters_[name] = {std::move(done)};
    running_[name] = Running{generation, 0};
  }
  work_.async([this, name, generation] { run(name, generation); });
}

void OfficialPluginFetch::cancel(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  // The transfer notices the mark at its next progress call and stops.
  if (running_.count(name)) cancelled_.insert(name);
}

// Returns false once the fetch was cancelled, was settled, or was replaced by a newer generation.
bool OfficialPluginFetch::isCurrent(const std::string& name, uint64_t generation) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = running_.find(name);
  return it != running_.end() && it->second.generation == generation && !cancelled_.count(name);
}

// Every trace of the name is removed under the lock before the callbacks run outside it. A
// callback that fetches the same name again therefore starts a fresh run instead of joining this
// finished one.
void OfficialPluginFetch::settle(const std::string& name, velto::Value::Object reply) {
  std::vector<Reply> callbacks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    callbacks = std::move(waiters_[name]);
    waiters_.erase(name);
    running_.erase(name);
    cancelled_.erase(name);
  }
  for (auto& c : callbacks) c(reply);
}

void OfficialPluginFetch::fail(const std::string& name, const Failure& failure) {
  velto::log::line("[plugins] ", name + " wasn't fetched (" + failure.code + "): " + failure.reason);
  settle(name, failureReply(failure));
}

// An event is sent only after received has grown by a step since the last report. The step is the
// larger of 1 MiB and a fiftieth of the total. For example, a 100 MiB total gives a 2 MiB step,
// and an unknown total (0) gives 1 MiB.
void OfficialPluginFetch::progress(const std::string& name, int64_t received, int64_t total) {
  Emit emit;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = running_.find(name);
    if (it == running_.end()) return;
    int64_t step = std::max<int64_t>(1048576, (total > 0 ? total : 0) / 50);
    if (received - it->second.reported < step) return;
    it->second.reported = received;
    // The emitter is copied under the lock and called outside it, so setEmitter can run while an
    // event is being sent.
    emit = emit_;
  }
  if (!emit) return;
  velto::Value::Object payload;
  payload.set("name", velto::Value(name));
  payload.set("received", velto::Value(received));
  payload.set("total", velto::Value(total > 0 ? total : 0));
  emit("onOfficialFetch", std::move(payload));
}

// Runs on the work queue, and every path ends in exactly one settle or fail, so waiters are always
// answered.
void OfficialPluginFetch::run(const std::string& name, uint64_t generation) {
  auto folders = PluginFolders::current();
  if (!folders) return fail(name, {"failed", "Velto has no data folder", FailureCause::folder});
  auto pin = PluginFolders::officialPin();
  auto entry = pin ? pin->entry(name) : std::nullopt;
  if (!entry) return fail(name, {"unsupported", "this Velto doesn't pin an official " + name + " plugin", FailureCause::other});
  ProgramRegistry registry = folders->programRegistry(pin);
  OfficialStore store = folders->store();
  // The store copy is looked up by the pinned sha. A copy whose manifest can't be read falls
  // through to a fresh download.
  if (auto copy = store.copy(name, entry->sha256, false)) {
    ManifestState state = PluginFolders::manifestText(copy->path);
    if (state.text) return settle(name, successReply(*state.text, copy->sha, entry->version, true));
  }
  auto scratch = store.makeScratch(name, ".fetch-");
  if (!scratch) return fail(name, {"failed", "its download folder couldn't be made", FailureCause::folder});
  std::string file(velto::url::lastSegment(entry->url));
  std::string destination = *scratch + "/" + file;
  PluginsHost host = PluginsHost::current();
  std::optional<Failure> failed;
  // officialPluginsFrom is consulted only when the host has a data directory. When it is set, the
  // archive is copied from that folder instead of downloaded.
  auto from = host.dataDirectory() ? host.instance("officialPluginsFrom") : std::nullopt;
  if (from) failed = copyLocal(*from, file, destination);
  else failed = download(name, entry->url, destination, generation);
  // A cancel that arrives after the transfer finished is still honoured here, before anything is
  // verified or published.
  if (!failed && !isCurrent(name, generation)) failed = cancelledFailure();
  if (failed) {
    FolderSafety::discard(*scratch);
    return fail(name, *failed);
  }
  // The scratch folder is discarded after verification either way, so only what the installer
  // placed in the store outlasts it.
  auto result = OfficialInstaller::verifyAndPublish(*entry, destination, *scratch, store, registry);
  FolderSafety::discard(*scratch);
  if (auto* f = std::get_if<OfficialInstaller::Failure>(&result)) return fail(name, {f->code, f->reason, f->cause});
  auto& published = std::get<OfficialInstaller::Published>(result);
  settle(name, successReply(published.manifest, published.copy.sha, entry->version, false));
}

// Downloads into destination, following redirects by hand. nullopt means the file holds the full
// body of a 200 answer and has been fsynced.
std::optional<OfficialPluginFetch::Failure> OfficialPluginFetch::download(const std::string& name,
                                                                          const std::string& firstURL,
                                                                          const std::string& destination,
                                                                          uint64_t generation) {
  if (!isCurrent(name, generation)) return cancelledFailure();
  // The file is opened once and reused for every redirect hop, and CloseFD closes it on every
  // return path.
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return Failure{"failed", std::string("the download couldn't be kept (") + std::strerror(errno) + ")",
                   causeFromErrno(errno)};
  struct CloseFD {
    int fd;
    ~CloseFD() { ::close(fd); }
  } closeFD{fd};
  PluginsHost host = PluginsHost::current();
  // Tests serve archives from a loopback server whose certificate only they trust.
  std::optional<std::string> testCA = host.testInstance() ? host.testValue("officialPluginsCA") : std::nullopt;
  std::string url = firstURL;
  for (int redirects = 0;; redirects++) {
    // Each hop starts from an empty file at offset 0, so bytes from a redirect's body never stay
    // in front of the archive.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
      return Failure{"failed", "the download couldn't be kept", causeFromErrno(errno)};
    // The Transfer is rebuilt on each hop so written and the flags start from zero.
    Transfer t{this, [this, name, generation] { return isCurrent(name, generation); },
               [this, name](int64_t now, int64_t total) { progress(name, now, total); }, fd};
    // libcurl is set up by the first download, not when the module is made: the program loads it on
    // its first call, which a start that downloads nothing shouldn't pay for.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return Failure{"failed", "the download couldn't be started", FailureCause::other};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Restricts libcurl itself to https, which covers the first URL as well as any hop.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // only https redirects, followed below
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velto");
    // Credentials from a netrc file are never sent.
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    // A transfer that moves less than 1 byte a second for 60 seconds is abandoned, and 900 seconds
    // bounds the whole request.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 900L);
    // Stops libcurl from using signals for its timeouts while it runs on a queue thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // curl also refuses a body whose announced size is over the cap, which shows up as
    // CURLE_FILESIZE_EXCEEDED.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kLimit));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // The extra CA is only set in a test instance.
    if (testCA) curl_easy_setopt(curl, CURLOPT_CAINFO, testCA->c_str());
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    CURLcode code;
    long status = 0;
    std::string next;
    {
      // Cleanup also runs with SIGPIPE blocked, since it may close the connection.
      NoPipeSignal noPipe;
      code = curl_easy_perform(curl);
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      char* location = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      next = location ? location : "";
      curl_easy_cleanup(curl);
    }
    // An abort from onData or onProgress surfaces as a curl error. The flags are read first so the
    // real reason is reported instead of a generic transfer failure.
    if (t.tooBig || code == CURLE_FILESIZE_EXCEEDED)
      return Failure{"verify", "the download is over 512 MB", FailureCause::mismatch};
    if (t.stopped) return cancelledFailure();
    if (t.writeError)
      return Failure{"failed", std::string("the download couldn't be kept (") + std::strerror(t.writeError) + ")",
                     causeFromErrno(t.writeError)};
    if (code != CURLE_OK) {
      // The error buffer holds libcurl's detailed message when it wrote one; otherwise the code's
      // generic text is used.
      std::string reason = *error ? std::string(error) : std::string(curl_easy_strerror(code));
      return Failure{isOffline(code) ? "offline" : "failed", reason, transferCause(code)};
    }
    // A redirect is followed only to https, compared as written.
    if (status >= 300 && status < 400 && next.rfind("https://", 0) == 0 && redirects < kMostRedirects) {
      url = next;
      continue;
    }
    // Any status other than 200 fails, including a 3xx that wasn't followed. For example, a 302 to
    // an http URL ends as "the server answered 302".
    if (status != 200) return Failure{"failed", "the server answered " + std::to_string(status), FailureCause::server};
    // Flushes the archive to disk before verifyAndPublish reads it.
    if (::fsync(fd) != 0) return Failure{"failed", "the download couldn't be kept", causeFromErrno(errno)};
    return std::nullopt;
  }
}

// Asks the installer to promote a fetched folder. The reply has ok, plus a reason when refused.
// Without a data folder or a pin list, it refuses without calling the installer.
velto::Value::Object OfficialPluginFetch::promote(const std::string& name, const std::string& folderId,
                                                  const std::string& approved) {
  velto::Value::Object reply;
  auto folders = PluginFolders::current();
  auto pin = PluginFolders::officialPin();
  std::optional<std::string> refusal;
  if (!folders || !pin) refusal = "It isn't an official plugin this Velto pins.";
  else refusal = OfficialInstaller::promote(name, folderId, approved, folders->store(), *pin);
  reply.set("ok", velto::Value(!refusal));
  if (refusal) reply.set("reason", velto::Value(*refusal));
  return reply;
}

}  // namespace plugins
