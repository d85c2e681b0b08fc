/*
 * Downloads the bang list over HTTP with libcurl on a dispatch queue and gives the caller either a
 * record of status, ETag, content type, body and byte count, or a Failure text. start registers a
 * shared Fetch in a process-wide set, so the state the curl callbacks write keeps an owner while
 * the transfer runs. It then performs the request on the queue and calls `done` there. The header
 * callback keeps only the latest response's ETag and Content-Type and cancels as soon as a
 * declared length exceeds kBodyLimit; the data callback applies the same limit to the bytes that
 * actually arrive.
 */
#include "shell/services/bang_list_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "platform/foundation/dispatch.h"
#include "shell/services/services_host.h"

#ifndef VELTO_BANG_LIST_URL
// A build can define this macro to point at another list.
#define VELTO_BANG_LIST_URL "https://velto.app/bangs.json"
#endif

namespace BangListFetch {
namespace {

struct Fetch {
  std::string body;
  long status = 0;
  std::optional<std::string> etag, contentType;
  std::optional<std::string> failure;
};

// The transfers under way. Never destroyed: a transfer's thread may still be finishing while the
// process exits.
std::mutex& runningLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::set<std::shared_ptr<Fetch>>& running() {
  static auto* fetches = new std::set<std::shared_ptr<Fetch>>();
  return *fetches;
}

bool namedHeader(std::string_view line, std::string_view name, std::string& value) {
  // The name must be followed directly by ':' and is compared case-insensitively, so "etag: x"
  // matches while "ETagX: 1" doesn't.
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  // Trimming removes the header's CRLF along with any padding.
  value = velto::strings::trim(line.substr(name.size() + 1), velto::strings::kWhitespace);
  return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* fetch = static_cast<Fetch*>(user);
  std::string_view line(data, size * count);
  std::string value;
  // A status line starts each response, including interim ones, so headers from an earlier
  // response can't leak into the result.
  if (line.rfind("HTTP/", 0) == 0) {  // a new response begins: forget the headers of an earlier one
    fetch->etag.reset();
    fetch->contentType.reset();
  } else if (namedHeader(line, "ETag", value)) {
    fetch->etag = value;
  } else if (namedHeader(line, "Content-Type", value)) {
    fetch->contentType = value;
  } else if (namedHeader(line, "Content-Length", value)) {
    bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    // A length of more than 15 digits counts as too large without being parsed, so stoull can't
    // overflow; a value that isn't all digits is ignored.
    if (digits && (value.size() > 15 || std::stoull(value) > kBodyLimit)) {
      fetch->failure = "too large";
      // Returning less than libcurl handed over aborts the transfer. perform checks `failure`
      // first, so the caller sees "too large" and not libcurl's write error.
      return 0;  // cancels the transfer
    }
  }
  return size * count;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* fetch = static_cast<Fetch*>(user);
  size_t n = size * count;
  if (fetch->failure) return 0;
  if (fetch->body.size() + n > kBodyLimit) {
    fetch->failure = "too large";
    // The partial body is cleared and its memory released, because it won't be used.
    fetch->body.clear();
    fetch->body.shrink_to_fit();
    return 0;
  }
  fetch->body.append(data, n);
  return n;
}

std::string listURL() {
  auto host = services::ServicesHost::current();
  // A non-empty test URL overrides the built-in one; an empty one is ignored.
  if (host.testValue)
    if (auto url = host.testValue("bangsUrl"); url && !url->empty()) return *url;
  return VELTO_BANG_LIST_URL;
}

Result perform(const std::shared_ptr<Fetch>& fetch, const std::optional<std::string>& etag) {
  static std::once_flag once;
  // call_once makes the global init run once, even when threads race to it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return Failure{"no response"};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  // A tag is sent only when sendsTag accepts it, which keeps line breaks out of the request
  // header.
  if (etag && sendsTag(*etag)) headers = curl_slist_append(headers, ("If-None-Match: " + *etag).c_str());
  std::string url = listURL();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // A redirection status comes back as the result itself, and its body is null because it isn't
  // 200.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // a redirection is the answer itself
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, fetch.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, fetch.get());
  CURLcode code = curl_easy_perform(curl);
  // The status is read even after a failure; it stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetch->status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  // The callbacks' own failure is checked before the curl code, because a cancel shows up as a
  // curl error.
  if (fetch->failure) return Failure{*fetch->failure};
  if (code != CURLE_OK) return Failure{curl_easy_strerror(code)};
  if (fetch->status == 0) return Failure{"no response"};
  // Only a 200 body must be valid UTF-8; other statuses give a null body, but `bytes` still counts
  // what arrived.
  if (fetch->status == 200 && !velto::utf8::isValid(fetch->body)) return Failure{"not UTF-8"};
  velto::Value::Object record;
  record.set("status", velto::Value(static_cast<int64_t>(fetch->status)));
  record.set("etag", fetch->etag ? velto::Value(*fetch->etag) : velto::Value());
  record.set("contentType", fetch->contentType ? velto::Value(*fetch->contentType) : velto::Value());
  record.set("body", fetch->status == 200 ? velto::Value(fetch->body) : velto::Value());
  record.set("bytes", velto::Value(static_cast<int64_t>(fetch->body.size())));
  return record;
}

}  // namespace

bool sendsTag(const std::string& etag) {
  // The tag must be 1 to 200 bytes; LF, VT, FF and CR are refused, and so are NEL, LS and PS in
  // their UTF-8 forms.
  if (etag.empty() || etag.size() > 200) return false;
  for (size_t i = 0; i < etag.size(); ++i) {
    auto c = static_cast<unsigned char>(etag[i]);
    if (c >= 0x0A && c <= 0x0D) return false;
    if (c == 0xC2 && i + 1 < etag.size() && static_cast<unsigned char>(etag[i + 1]) == 0x85) return false;  // U+0085
    if (c == 0xE2 && i + 2 < etag.size() && static_cast<unsigned char>(etag[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(etag[i + 2]) == 0xA8 || static_cast<unsigned char>(etag[i + 2]) == 0xA9))
      return false;  // U+2028, U+2029
  }
  return true;
}

void start(const std::optional<std::string>& etag, std::function<void(Result)> done) {
  auto fetch = std::make_shared<Fetch>();
  {
    std::lock_guard guard(runningLock());
    // The fetch is registered before the task is queued, so it is in the set for the whole
    // transfer.
    running().insert(fetch);
  }
  dispatch::Queue::serial("velto.bang-list").async([fetch, etag, done = std::move(done)] {
    Result result = perform(fetch, etag);
    {
      std::lock_guard guard(runningLock());
      // The fetch leaves the set before `done` runs, and the lambda's own copy keeps it alive
      // until then.
      running().erase(fetch);
    }
    // A null `done` is allowed; the transfer then runs and its result is dropped.
    if (done) done(std::move(result));
  });
}

}  // namespace BangListFetch
