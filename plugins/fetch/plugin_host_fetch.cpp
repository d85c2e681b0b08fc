/*
 * Carries out one plug-in's HTTP request, from its argument map to one reply map. run checks the
 * arguments against the fetch policy in order and replies with a refusal before it returns; a
 * request that passes becomes a Fetch and goes through Gate, which caps how many fetches one key
 * runs together and queues the rest in order. Fetch::perform walks the hops. For each hop it vets
 * the host's addresses and has the codec write the request. exchange then uses libcurl only to
 * connect, with TLS for https, to one vetted address, and converse sends and reads the bytes
 * itself through the parser. One deadline, set when perform starts, bounds every connect, wait and
 * read across all redirects.
 */
#include "plugins/fetch/plugin_host_fetch.h"

#include <curl/curl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "platform/foundation/dispatch.h"
#include "plugins/fetch/plugin_http_codec.h"
#include "plugins/fetch/plugin_http_parser.h"
#include "plugins/store/plugins_host.h"

namespace plugins {

namespace {

using Object = velto::Value::Object;
using Clock = std::chrono::steady_clock;

// Every failure reply has this shape: ok false, with a sentence for the plug-in in reason.
Object refused(std::string reason) { return Object{{"ok", false}, {"reason", std::move(reason)}}; }

// Seconds on the steady clock as a double; only the difference between two readings means
// anything, and that is how deadlines are compared.
double uptime() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// At most kMaxConcurrent fetches of one plug-in at a time; the others wait in order.
class Gate {
 public:
  static Gate& shared() {
    // Allocated on first use and never deleted, so every caller shares one map of slots.
    static Gate* gate = new Gate();
    return *gate;
  }
  // Runs work at once, on the caller's thread and after the lock is released, if the key has fewer
  // than kMaxConcurrent running; otherwise it queues behind earlier work. Each entered work must
  // be matched by exactly one leave with the same key.
  void enter(const std::string& key, std::function<void()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[key];
    if (slot.running >= PluginHostFetch::kMaxConcurrent) {
      slot.waiting.push_back(std::move(work));
      return;
    }
    slot.running++;
    lock.unlock();
    work();
  }
  // Hands the finished work's place straight to the oldest waiting work without changing running,
  // so the count stays at the cap while the queue drains. Only when nothing waits does running
  // drop, and a slot that reaches zero is erased so idle keys leave no entry. The next work runs
  // on the leaving thread, outside the lock.
  void leave(const std::string& key) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[key];
    if (!slot.waiting.empty()) {
      auto next = std::move(slot.waiting.front());
      slot.waiting.pop_front();
      lock.unlock();
      next();
      return;
    }
    if (--slot.running == 0) slots_.erase(key);
  }

 private:
  // Per-key state: running counts works started and not yet left, and waiting holds those queued
  // behind them in arrival order.
  struct Slot {
    size_t running = 0;
    std::deque<std::function<void()>> waiting;
  };
  std::mutex mutex_;
  std::map<std::string, Slot> slots_;
};

// One fetch from start to finish, run as one task on its own queue.
class Fetch {
 public:
  Fetch(PluginFetchRequest request, std::vector<std::string> allowedHosts, bool allowLoopback)
      : request_(std::move(request)), allowedHosts_(std::move(allowedHosts)), allowLoopback_(allowLoopback) {}

  // The deadline is set once here, so all redirects share the one timeout instead of each getting
  // its own. Every hop, including the first, has its addresses vetted before any connection is
  // tried.
  Object perform() {
    deadline_ = uptime() + request_.timeout;
    PluginHttpHop hop{request_.url, request_.method, request_.headers, request_.body};
    for (int redirects = 0;;) {
      auto url = velto::url::parse(hop.url);
      if (!url) return refused("the request couldn't be made");
      std::string h = PluginFetchPolicy::normalizedHost(url->host);
      std::optional<std::vector<std::string>> resolved;
      // A literal IPv4 or IPv6 host skips the lookup and leaves resolved unset; a name whose
      // lookup fails also leaves it unset, and vettedAddresses receives it either way.
      if (!PluginFetchPolicy::ipv4Bytes(h) && !PluginFetchPolicy::ipv6Bytes(h))
        resolved = PluginHostFetch::addresses(h);
      auto vetted = PluginFetchPolicy::vettedAddresses(*url, resolved, allowLoopback_);
      if (auto* refusal = std::get_if<FolderRefusal>(&vetted))
        return refused((redirects ? "it redirected to an address it may not reach: " : "") + refusal->reason);
      if (timedOut()) return timeoutReply();
      auto request = PluginHttpCodec::requestBytes(hop);
      if (!request) return refused("the request couldn't be made");
      PluginHttpParser parser(hop.method, PluginHostFetch::kBodyLimit);
      PluginConnectAttempts attempts{std::get<std::vector<std::string>>(vetted), deadline_, 0, std::nullopt};
      auto answered = exchange(*url, hop.url, attempts, *request, parser);
      if (auto* reply = std::get_if<Object>(&answered)) return *reply;
      const PluginHttpResponse& response = parser.response();
      // Any status that isn't a redirect, 404 or 500 included, is a successful reply carrying that
      // status; only transport and parse failures are refused.
      if (!PluginHttpCodec::isRedirect(response.status)) return succeed(response, hop.url);
      // The count rises before the limit check but after redirect() has been consulted, so a
      // redirect with no usable Location is refused for that reason first. With /loop0 to /loop5
      // each redirecting, the sixth redirect answer makes redirects 6 > 5 and is refused.
      redirects++;
      auto locations = response.values("location");
      auto next = PluginHttpCodec::redirect(
          hop, response.status, locations.empty() ? std::nullopt : std::optional<std::string>(locations[0]));
      if (auto* refusal = std::get_if<FolderRefusal>(&next)) return refused(refusal->reason);
      if (redirects > PluginHostFetch::kMaxRedirects)
        return refused("it redirected more than " + std::to_string(PluginHostFetch::kMaxRedirects) + " times");
      hop = std::get<PluginHttpHop>(next);
      auto nextURL = velto::url::parse(hop.url);
      if (!nextURL) return refused("it redirected to an address that isn't valid");
      // Here only the later hops are checked against the allowed hosts; the first URL was checked
      // in run before the fetch was queued.
      if (auto sentence = PluginFetchPolicy::check(*nextURL, allowedHosts_, allowLoopback_))
        return refused("it redirected to an address it may not reach: " + *sentence);
    }
  }

 private:
  bool timedOut() const { return uptime() >= deadline_; }
  Object timeoutReply() const {
    // The requested timeout is truncated to whole seconds, so 1.5 s reads as "it timed out after 1
    // s".
    return refused("it timed out after " + std::to_string(static_cast<long long>(request_.timeout)) + " s");
  }

  // Repeated headers come back joined under one lowercase name (X-A: 1 and x-a: 2 give "1, 2").
  // Body bytes that aren't valid UTF-8 are replaced rather than refused. url is the final hop's
  // address after redirects.
  Object succeed(const PluginHttpResponse& response, const std::string& url) {
    Object headers;
    for (const auto& [name, value] : response.joinedHeaders()) headers.set(name, value);
    return Object{{"ok", true},
                  {"status", response.status},
                  {"statusText", PluginHostFetch::statusText(response.status)},
                  {"url", url},
                  {"headers", velto::Value(std::move(headers))},
                  {"body", velto::utf8::lenient(response.body)}};
  }

  // Turns a libcurl code plus the OS error into a sentence. Timeouts are tested first, so a
  // timed-out connect reads as a timeout whatever else is set; the TLS codes keep their number in
  // parentheses.
  static std::string describe(CURLcode code, long osError) {
    if (code == CURLE_OPERATION_TIMEDOUT || osError == ETIMEDOUT) return "it timed out";
    if (osError == ECONNREFUSED) return "the server refused the connection";
    if (code == CURLE_COULDNT_RESOLVE_HOST) return "the server couldn't be found";
    if (code == CURLE_SSL_CONNECT_ERROR || code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CERTPROBLEM ||
        code == CURLE_SSL_CIPHER || code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_ISSUER_ERROR)
      return "the secure connection failed (" + std::to_string(static_cast<int>(code)) + ")";
    return curl_easy_strerror(code);
  }

  // Tries the addresses in turn, then writes the request and reads the answer. A reply map ends
  // the fetch; nothing means the parser holds a complete answer.
  std::variant<Object, bool> exchange(const velto::url::URL& url, const std::string& text,
                                      PluginConnectAttempts& attempts, const std::string& request,
                                      PluginHttpParser& parser) {
    for (;;) {
      // When no attempt is left, the reply is a timeout if the deadline has passed, and otherwise
      // the last recorded failure.
      auto next = attempts.next(uptime());
      if (!next) return timedOut() ? timeoutReply() : refused(attempts.failureReason());
      // A fresh handle for each address, so a failed attempt leaves no state behind for the next
      // one.
      std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
      if (!curl) return refused("the request couldn't be made");
      // IPv6 literals need brackets inside the connect-to entry.
      std::string address = next->first.find(':') != std::string::npos ? "[" + next->first + "]" : next->first;
      // In libcurl's CONNECT_TO form HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT, an empty host and
      // port match any. Whatever host the URL names, the connection therefore goes to this vetted
      // address on the URL's port. For example, 2001:db8::1 with port 443 gives
      // "::[2001:db8::1]:443".
      std::string pin = "::" + address + ":" + std::to_string(PluginHttpCodec::port(url));
      struct curl_slist* connectTo = curl_slist_append(nullptr, pin.c_str());
      CURL* c = curl.get();
      curl_easy_setopt(c, CURLOPT_URL, text.c_str());
      // libcurl only connects and completes TLS, taking the server name from the URL; converse
      // sends the request and reads the answer by hand.
      curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
      curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo);
      // An empty proxy string keeps libcurl from picking up a proxy from the environment, which
      // would route around the address pin.
      curl_easy_setopt(c, CURLOPT_PROXY, "");
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
      curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
      // Plain http is allowed only when loopback is.
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, allowLoopback_ ? "http,https" : "https");
      // The attempt's budget rounded up to whole seconds, in milliseconds, never under one second:
      // 2.3 gives 3000 ms and 0.2 gives 1000 ms.
      long connectMs = std::max<long>(1000, static_cast<long>(std::ceil(next->second)) * 1000);
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
      PluginsHost host = PluginsHost::current();
      // A test instance trusts the loopback test server's own certificate.
      std::optional<std::string> testCA =
          host.testInstance && host.testInstance() && host.testValue ? host.testValue("pluginFetchCA") : std::nullopt;
      if (testCA) curl_easy_setopt(c, CURLOPT_CAINFO, testCA->c_str());
      CURLcode code = curl_easy_perform(c);
      // Freed only after perform, because the handle reads the list while it connects.
      curl_slist_free_all(connectTo);
      if (code != CURLE_OK) {
        long osError = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osError);
        attempts.lastFailure = describe(code, osError);
        // A failed connect moves on to the next address and keeps its sentence in case none
        // succeeds.
        continue;
      }
      curl_socket_t socket = CURL_SOCKET_BAD;
      // The connected socket, which wait polls whenever send or receive reports CURLE_AGAIN.
      curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &socket);
      return converse(c, socket, request, parser);
    }
  }

  // Waits for the socket until the whole request's deadline; false when it passed.
  bool wait(curl_socket_t socket, short events) {
    double left = deadline_ - uptime();
    if (left <= 0) return false;
    struct pollfd p = {socket, events, 0};
    // The remaining time is rounded up to whole milliseconds, so a sliver still polls once. An
    // interrupted poll counts as ready, and the caller simply tries again.
    int rc = ::poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
    return rc > 0 || (rc < 0 && errno == EINTR);
  }

  // Sends the whole request, then feeds incoming bytes to the parser until it holds a complete
  // answer or the server closes. Refusals the parser throws, such as an answer over kBodyLimit,
  // become a reply here.
  std::variant<Object, bool> converse(CURL* c, curl_socket_t socket, const std::string& request,
                                      PluginHttpParser& parser) {
    size_t sent = 0;
    // curl_easy_send may take only part of the bytes; sent records how far it got.
    while (sent < request.size()) {
      size_t n = 0;
      CURLcode code = curl_easy_send(c, request.data() + sent, request.size() - sent, &n);
      if (code == CURLE_AGAIN) {
        if (!wait(socket, POLLOUT)) return timeoutReply();
        continue;
      }
      if (code != CURLE_OK) return refused(describe(code, 0));
      sent += n;
    }
    char buffer[65536];
    try {
      for (;;) {
        size_t n = 0;
        CURLcode code = curl_easy_recv(c, buffer, sizeof buffer, &n);
        if (code == CURLE_AGAIN) {
          if (!wait(socket, POLLIN)) return timeoutReply();
          continue;
        }
        if (code != CURLE_OK) return refused(describe(code, 0));
        // The request always says connection: close, so the server closes once its answer is sent;
        // the parser is told, so it can finish an answer whose end the close marks.
        if (n == 0) {
          parser.finishAtEOF();
          return true;
        }
        if (parser.feed(std::string_view(buffer, n))) return true;
        // Checked after every chunk, so a server that trickles data can't keep the fetch past its
        // deadline.
        if (timedOut()) return timeoutReply();
      }
    } catch (const PluginHttpParser::Refusal& r) {
      return refused(r.refusal.reason);
    }
  }

  PluginFetchRequest request_;
  std::vector<std::string> allowedHosts_;
  bool allowLoopback_;
  // Now plus the timeout, set when perform starts; every attempt and every wait measures against
  // it.
  double deadline_ = 0;
};

}  // namespace

namespace PluginHostFetch {

// AI_ADDRCONFIG leaves out address families this machine has no address for. Each result is turned
// into numeric text, and one that can't be converted is skipped, so a successful lookup can still
// return an empty list.
std::optional<std::vector<std::string>> addresses(const std::string& host) {
  struct addrinfo hints = {};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::vector<std::string> list;
  for (struct addrinfo* a = found; a; a = a->ai_next) {
    if (!a->ai_addr) continue;
    // 1025 is NI_MAXHOST, room for any numeric host.
    char text[1025];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      list.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return list;
}

// Known codes get fixed wording; anything else is named by its range: 299 gives "success" and 451
// "client error". Anything under 100 or from 500 up that isn't listed reads "server error".
std::string statusText(int status) {
  static const std::map<int, const char*> texts = {
      {200, "no error"}, {201, "created"}, {202, "accepted"}, {203, "non-authoritative information"},
      {204, "no content"}, {205, "reset content"}, {206, "partial content"}, {300, "multiple choices"},
      {301, "moved permanently"}, {302, "found"}, {303, "see other"}, {304, "not modified"},
      {307, "temporary redirect"}, {308, "permanent redirect"}, {400, "bad request"}, {401, "unauthorized"},
      {402, "payment required"}, {403, "forbidden"}, {404, "not found"}, {405, "method not allowed"},
      {406, "unacceptable"}, {408, "request timed out"}, {409, "conflict"}, {410, "no longer exists"},
      {411, "length required"}, {412, "precondition failed"}, {413, "request too large"},
      {414, "requested URL too long"}, {415, "unsupported media type"}, {416, "requested range not satisfiable"},
      {417, "expectation failed"}, {418, "I'm a teapot"}, {422, "unprocessable entity"}, {429, "too many requests"},
      {500, "internal server error"}, {501, "unimplemented"}, {502, "bad gateway"}, {503, "service unavailable"},
      {504, "gateway timed out"}, {505, "HTTP version not supported"}};
  auto it = texts.find(status);
  if (it != texts.end()) return it->second;
  if (status >= 100 && status < 200) return "informational";
  if (status >= 200 && status < 300) return "success";
  if (status >= 300 && status < 400) return "redirected";
  if (status >= 400 && status < 500) return "client error";
  return "server error";
}

// The checks run in a fixed order. The first one that fails is the reply, sent before run returns,
// and only a request that passes all of them is queued.
void run(const Object& arguments, Reply reply) {
  const velto::Value* url = arguments.find("url");
  const velto::Value* hosts = arguments.find("allowedHosts");
  bool listOfText = hosts && hosts->isArray();
  // A single non-string entry refuses the whole request.
  if (listOfText)
    for (const velto::Value& h : hosts->asArray()) listOfText = listOfText && h.isString();
  if (!url || !url->isString() || !listOfText) {
    reply(refused("hostFetch needs a url and allowedHosts"));
    return;
  }
  std::vector<std::string> allowed;
  for (const velto::Value& h : hosts->asArray()) allowed.push_back(h.asString());
  const velto::Value* method = arguments.find("method");
  const velto::Value* headers = arguments.find("headers");
  const velto::Value* body = arguments.find("body");
  const velto::Value* timeoutMs = arguments.find("timeoutMs");
  std::string methodText = method && method->isString() ? method->asString() : "GET";
  PluginsHost host = PluginsHost::current();
  bool isolated = host.dataDirectory && host.dataDirectory().has_value();
  bool allowLoopback = isolated && std::find(allowed.begin(), allowed.end(), "127.0.0.1") != allowed.end();
  // An address over 8192 bytes is refused as invalid without being parsed.
  auto parsed = url->asString().size() <= 8192 ? velto::url::parse(url->asString()) : std::nullopt;
  if (!parsed) {
    reply(refused("the address isn't valid"));
    return;
  }
  if (auto sentence = PluginFetchPolicy::check(*parsed, allowed, allowLoopback)) {
    reply(refused(*sentence));
    return;
  }
  std::string upper;
  // The method is upper-cased before the check, so "get" passes as GET.
  for (char ch : methodText) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper.empty()) upper = "GET";
  if (!PluginFetchPolicy::methods().count(upper)) {
    reply(refused(methodText + " isn't a method a plugin can use"));
    return;
  }
  std::optional<std::string> bodyBytes;
  // Size is checked before method, so "get" with 524289 bytes is refused as over 512 KB rather
  // than as a GET body. An empty body string still counts as a body.
  if (body && body->isString()) {
    bodyBytes = body->asString();
    if (bodyBytes->size() > kRequestBodyLimit) {
      reply(refused("the request body is over " + std::to_string(kRequestBodyLimit / 1024) + " KB"));
      return;
    }
    if (upper == "GET" || upper == "HEAD") {
      reply(refused("a " + upper + " request can't have a body"));
      return;
    }
  }
  std::vector<std::pair<std::string, std::string>> given;
  if (headers && headers->isObject())
    for (const auto& [name, value] : headers->asObject())
      given.emplace_back(name, value.isString() ? value.asString() : velto::JSONText(value));
  auto checked = PluginFetchPolicy::checkedHeaders(given);
  if (auto* refusal = std::get_if<FolderRefusal>(&checked)) {
    reply(refused(refusal->reason));
    return;
  }
  // Defaults to 30 s and is held between 1 s and 60 s: 500 becomes 1000, and 1500 stays, giving
  // 1.5 s.
  int64_t ms = 30000;
  if (timeoutMs && timeoutMs->isNumber())
    ms = timeoutMs->isInt() ? timeoutMs->asInt() : static_cast<int64_t>(timeoutMs->asDouble());
  ms = std::clamp<int64_t>(ms, 1000, 60000);
  PluginFetchRequest request{url->asString(), upper, std::get<PluginHeaders>(checked), bodyBytes,
                             static_cast<double>(ms) / 1000.0};
  // One plug-in's fetches are counted by the name the UI gives, else by its allowed hosts.
  std::string key;
  // Without a name, allowed hosts a.org and b.org give the key "a.org\nb.org\n".
  if (const velto::Value* name = arguments.find("name"); name && name->isString())
    key = name->asString();
  else
    for (const std::string& h : allowed) key += h + "\n";
  // Shared, so both lambdas below keep the fetch alive until its reply is sent.
  auto fetch = std::make_shared<Fetch>(std::move(request), std::move(allowed), allowLoopback);
  Gate::shared().enter(key, [fetch, reply, key] {
    dispatch::Queue::serial("velto.plugins.fetch").async([fetch, reply, key] {
      Object answer = fetch->perform();
      // Leaving before replying lets the next waiting fetch of this key start without waiting on
      // the reply callback.
      Gate::shared().leave(key);
      reply(std::move(answer));
    });
  });
}

}  // namespace PluginHostFetch

}  // namespace plugins
