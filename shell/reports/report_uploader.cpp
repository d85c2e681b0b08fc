/*
 * Sends one report file as the body of a single HTTP request on a utility worker thread and
 * settles a callback with {status, body, error}. Each upload gets a Task stored under a fresh key
 * in a shared Table; its curl read, write and progress callbacks all work on that Task. The
 * `finish` closure removes the Task from the Table before calling `done`, so each upload settles
 * at most once. cancelAll only sets each Task's flag, and the next curl callback then aborts the
 * transfer. The Table is held by shared_ptr inside `finish`, so a request still running after the
 * uploader is destroyed still finds it.
 */
#include "shell/reports/report_uploader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/utf8.h"
#include "platform/foundation/dispatch.h"
#include "shell/reports/report_files.h"
#include "shell/services/services_host.h"

namespace {

using velto::Value;

Value::Object result(int64_t status, std::string body, std::optional<std::string> error) {
  Value::Object r;
  r.set("status", Value(status));
  r.set("body", Value(std::move(body)));
  r.set("error", error ? Value(*error) : Value(nullptr));
  return r;
}

struct Url {
  std::string scheme, host;
};

// Returns the scheme and host as curl parses them, or nullopt if curl cannot allocate a handle,
// rejects the text, or either part is absent.
std::optional<Url> parse(const std::string& text) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<Url> out;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK)
      out = Url{scheme, host};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(url);
  return out;
}

bool loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

// Per-upload state that the worker thread and the curl callbacks share through a raw pointer; the
// shared_ptr captured by the worker keeps it alive until curl is done.
struct ReportUploader::Task {
  std::string id;
  Done done;
  std::string body;
  // Set by cancelAll on another thread and read by the read and progress callbacks, hence atomic.
  std::atomic<bool> cancelled{false};
  int fd = -1;
  // Starts at -1, so the first positive byte count always gets reported.
  int64_t lastSent = -1;
  // A copy of the uploader's callback, so callbacks never touch the uploader itself.
  Progress progress;
};

ReportUploader::ReportUploader(Progress onProgress) : onProgress_(std::move(onProgress)) {
  static std::once_flag once;
  // curl_global_init runs once per process, however many uploaders are made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Running uploads are only flagged; they settle later through their own `finish`, which keeps the
// Table alive.
ReportUploader::~ReportUploader() { cancelAll(); }

bool ReportUploader::allowed(const std::string& text) {
  auto url = parse(text);
  if (!url) return false;
  if (url->scheme == "https") return true;
  // Plain http only stays on this machine (the tests' servers); anything farther needs TLS.
  return url->scheme == "http" && loopback(url->host);
}

std::string ReportUploader::bodyText(const std::string& bytes) {
  std::string_view head(bytes.data(), std::min(bytes.size(), kBodyLimit));
  std::string out;
  for (size_t i = 0; i < head.size();) {
    if (auto sequence = velto::utf8::sequenceAt(head, i)) {
      out.append(head.substr(i, sequence->length));
      i += sequence->length;
      continue;
    }
    // One replacement for the longest start of a sequence that could have been well formed.
    auto lead = static_cast<unsigned char>(head[i]);
    size_t want = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 1;
    size_t n = 1;
    while (n < want && i + n < head.size() && (static_cast<unsigned char>(head[i + n]) & 0xC0) == 0x80) ++n;
    out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

void ReportUploader::upload(const std::string& id, const std::string& url, const std::string& method,
                            const std::map<std::string, std::string>& headers, const std::string& path, Done done) {
  // A refused URL settles synchronously on the caller's thread and never reaches the Table.
  if (!allowed(url)) {
    done(result(0, "", std::string("bad url")));
    return;
  }
  auto task = std::make_shared<Task>();
  task->id = id;
  task->done = std::move(done);
  task->progress = onProgress_;
  uint64_t key;
  std::shared_ptr<Table> table = table_;
  {
    std::lock_guard guard(table->lock);
    // Keys count up from 1 and are never reused, so a late `finish` cannot remove a different
    // upload.
    key = table->next++;
    table->uploads[key] = task;
  }
  // The lookup and erase happen under the lock, but `done` runs after it is released, so `done`
  // may call back into the uploader without locking the mutex twice. A missing key means the
  // upload already settled.
  auto finish = [table, key](Value::Object r) {
    std::shared_ptr<Task> t;
    {
      std::lock_guard guard(table->lock);
      auto found = table->uploads.find(key);
      if (found == table->uploads.end()) return;
      t = found->second;
      table->uploads.erase(found);
    }
    t->done(std::move(r));
  };
  std::optional<std::string> testCA;
  services::ServicesHost host = services::ServicesHost::current();
  // A test instance trusts its own loopback server's authority; nothing else ever does.
  if (host.testInstance && host.testInstance() && host.testValue) testCA = host.testValue("reportUploadCA");
  // parse cannot fail here, because allowed already accepted this URL.
  bool plain = parse(url)->scheme == "http";
  dispatch::Queue::global(dispatch::QoS::utility).async([task, url, method, headers, path, finish, testCA, plain] {
    // Opening refuses paths outside the report folders; O_NONBLOCK keeps a non-regular file such
    // as a FIFO from blocking before the S_ISREG check rejects it.
    int fd = ReportFiles::openConfined(path, O_RDONLY | O_NONBLOCK);
    struct stat info{};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (fd >= 0) ::close(fd);
      finish(result(0, "", std::string("The file could not be read.")));
      return;
    }
    task->fd = fd;
    CURL* c = curl_easy_init();
    // An empty "Expect:" stops curl from sending Expect: 100-continue and waiting for the server
    // before the body.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : headers) {
      // A header whose name or value would break the request's lines is left out.
      if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        continue;
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Limits curl to the scheme that allowed checked.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    // Stops curl from using signals for timeouts, which a worker thread requires.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy turns off every proxy, including those set in the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // CURLOPT_UPLOAD implies PUT; this replaces the verb with the caller's method, for example
    // POST.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    // With the size known, curl sends a Content-Length instead of chunked encoding.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 900L);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, nullptr);
    // The test CA replaces the default trust store for this request.
    if (testCA) curl_easy_setopt(c, CURLOPT_CAINFO, testCA->c_str());
    curl_easy_setopt(c, CURLOPT_READDATA, task.get());
    // Returning 0 at end of file ends the body. A read error or a cancel returns
    // CURL_READFUNC_ABORT, which fails the transfer.
    curl_easy_setopt(c, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t count, void* data) -> size_t {
      auto* t = static_cast<Task*>(data);
      if (t->cancelled) return CURL_READFUNC_ABORT;
      for (;;) {
        ssize_t got = ::read(t->fd, buffer, size * count);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
      }
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, task.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
      auto* t = static_cast<Task*>(user);
      size_t n = size * count;
      // Only the start is handed back, so no more is kept.
      if (t->body.size() < kBodyLimit) t->body.append(data, std::min(n, kBodyLimit - t->body.size()));
      return n;
    });
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, task.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // Returning nonzero aborts the transfer on cancel. curl calls this repeatedly with unchanged
    // counts, so only a new positive byte count reaches `progress`, and it runs on this worker
    // thread.
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION,
                     +[](void* data, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) -> int {
                       auto* t = static_cast<Task*>(data);
                       if (t->cancelled) return 1;
                       if (ulnow > 0 && ulnow != t->lastSent) {
                         t->lastSent = ulnow;
                         if (t->progress) t->progress(t->id, ulnow, ultotal);
                       }
                       return 0;
                     });
    CURLcode code = curl_easy_perform(c);
    long status = 0;
    // Stays 0 when no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    ::close(fd);
    // Cancel is checked first, so a transfer aborted by cancelAll reports "cancelled" rather than
    // curl's error text. Any HTTP status, 500 included, settles with a null error.
    if (task->cancelled) {
      finish(result(0, bodyText(task->body), std::string("cancelled")));
    } else if (code != CURLE_OK) {
      finish(result(0, bodyText(task->body), std::string(curl_easy_strerror(code))));
    } else {
      finish(result(status, bodyText(task->body), std::nullopt));
    }
  });
}

// Tasks already settled have left the table, so only running uploads are flagged.
void ReportUploader::cancelAll() {
  std::lock_guard guard(table_->lock);
  for (auto& [key, task] : table_->uploads) task->cancelled = true;
}
