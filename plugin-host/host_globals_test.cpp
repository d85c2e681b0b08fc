/*
 * Tests HostGlobals in a real JavaScriptCore context on the virtual-time main queue, with the host
 * end of a socket pair wrapped in a HostChannel and the other end playing the browser. start
 * builds the context, the globals and the channel, then either exposes the native object as a
 * global or runs the prelude with it. run evaluates script and returns its completion value as
 * text, toHost writes a line and waits until the host has consumed it, fromHost collects the
 * complete lines written so far, and StderrCapture redirects standard error so logged text can be
 * checked. The first tests call the native functions directly; the later ones test the web globals
 * the prelude builds on them.
 */
#include "plugin-host/host_globals.h"

#include <JavaScriptCore/JavaScript.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/foundation_test_support.h"
#include "plugin-host/host_channel.h"
#include "plugin-host/host_prelude.h"
#include "plugin-host/host_text.h"

namespace velto::pluginhost {
namespace {

using namespace std::chrono_literals;

// Sends standard error to a file while it lives.
class StderrCapture {
 public:
  // stdio is flushed first so earlier buffered output doesn't land in the capture; the real
  // descriptor is kept in saved_ and put back by the destructor.
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  // pread reads from offset zero without moving the shared file position, so output still being
  // appended through standard error isn't disturbed and text() can be called more than once.
  std::string text() const {
    std::string out;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(::fileno(file_), buffer, sizeof buffer, at)) > 0) {
      out.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  FILE* file_;
  int saved_;
};

// A JavaScript context with the host globals on the main queue in virtual time. With `prelude`
// the prelude is installed; otherwise the native object itself is the global "native". The
// browser's end of the channel is `browser_`.
class GlobalsTest : public foundation::testing::VirtualTimeTest {
 protected:
  // The channel's line callback holds the globals weakly, so a test that resets globals_ really
  // ends them; the channel is opened last, once the native object has been exposed.
  void start(bool prelude) {
    group_ = JSContextGroupCreate();
    context_ = JSGlobalContextCreateInGroup(group_, nullptr);
    globals_ = HostGlobals::make(context_, dispatch::Queue::main());
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    browser_ = fds[0];
    host_ = fds[1];
    std::weak_ptr<HostGlobals> weak = globals_;
    channel_ = HostChannel::make(
        host_, dispatch::Queue::main(),
        [weak](std::string_view line) {
          if (auto g = weak.lock()) g->deliver(line);
        },
        [] {});
    globals_->attach(channel_);
    JSObjectRef native = globals_->native();
    if (prelude) {
      // The prelude source evaluates to an install function, which is called with the native
      // object and must not throw.
      JSValueRef install = evaluateValue(text::utf16FromUTF8Lenient(HostPrelude));
      ASSERT_TRUE(install && JSValueIsObject(context_, install));
      JSValueRef exception = nullptr;
      JSValueRef argument = native;
      JSObjectCallAsFunction(context_, JSValueToObject(context_, install, nullptr), nullptr, 1, &argument,
                             &exception);
      ASSERT_EQ(exception, nullptr);
    } else {
      JSStringRef name = JSStringCreateWithUTF8CString("native");
      JSObjectSetProperty(context_, JSContextGetGlobalObject(context_), name, native, kJSPropertyAttributeNone, nullptr);
      JSStringRelease(name);
    }
    channel_->open();
  }
  void TearDown() override {
    // The channel and globals go before the context and group they use; the descriptors close
    // last.
    channel_.reset();
    globals_.reset();
    if (context_) JSGlobalContextRelease(context_);
    if (group_) JSContextGroupRelease(group_);
    if (browser_ >= 0) ::close(browser_);
    if (host_ >= 0) ::close(host_);
    VirtualTimeTest::TearDown();
  }

  JSValueRef evaluateValue(const std::u16string& source) {
    JSStringRef script = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(source.data()), source.size());
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(context_, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    if (exception) {
      lastException_ = HostGlobals::uncaughtText(context_, exception);
      return nullptr;
    }
    return result;
  }
  // The script's completion value as text, or "threw " and the exception's text.
  std::string run(const std::string& source) {
    JSValueRef value = evaluateValue(text::utf16FromUTF8Lenient(source));
    // Keeps the exception text after "Uncaught " up to the first line feed, leaving out any stack.
    if (value == nullptr) return "threw " + lastException_.substr(std::string("Uncaught ").size(), lastException_.find('\n') - 9);
    JSStringRef string = JSValueToStringCopy(context_, value, nullptr);
    std::u16string units(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), JSStringGetLength(string));
    JSStringRelease(string);
    return text::utf8FromUTF16(units);
  }
  void toHost(const std::string& line) {
    const std::string bytes = line + "\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
    ASSERT_EQ(::send(browser_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // The descriptor's events come from the watcher thread: wait until the host has read it all.
    ASSERT_TRUE(loop().runUntil(
        [this] {
          // FIONREAD counts the bytes still waiting on the host socket; zero means the channel has
          // read everything sent.
          int unread = 0;
          ::ioctl(host_, FIONREAD, &unread);
          return unread == 0;
        },
        20s));
    // Reading the socket isn't the same as delivering the line: the queued work that hands it to
    // script runs here.
    loop().runUntilIdle();
  }
  // Every complete line the host has written so far.
  std::vector<std::string> fromHost() {
    char buffer[65536];
    for (;;) {
      // A zero timeout makes poll only check, so fromHost never blocks waiting for output.
      pollfd p{browser_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      const ssize_t n = ::recv(browser_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::string> lines;
    size_t feed;
    // A trailing incomplete line stays in pending_ for the next call.
    while ((feed = pending_.find('\n')) != std::string::npos) {
      lines.push_back(pending_.substr(0, feed));
      pending_.erase(0, feed + 1);
    }
    return lines;
  }

  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef context_ = nullptr;
  std::shared_ptr<HostGlobals> globals_;
  std::shared_ptr<HostChannel> channel_;
  int browser_ = -1, host_ = -1;
  std::string pending_, lastException_;
};

// ---- The native object ----

TEST_F(GlobalsTest, ScheduleTurnsTheDelayIntoADueTime) {
  start(false);
  struct Case {
    const char* delay;
    int64_t expectedMs;
  };
  const Case cases[] = {{"0", 0},         {"-5", 0},   {"NaN", 0},           {"Infinity", 0},
                        {"1.9", 1},       {"250", 250}, {"1e12", 2147483647}, {"'7'", 7}};
  for (const auto& c : cases) {
    // Cancels the previous case's timer so the queue holds only the one scheduled next.
    run("native.cancel(1)");
    const auto before = foundation::Clock::now().time_since_epoch().count();
    ASSERT_EQ(run(std::string("native.schedule(1, ") + c.delay + ")"), "true") << c.delay;
    const auto due = globals_->timers();
    PluginTimerQueue copy = due;
    const auto next = copy.nextDue();
    ASSERT_TRUE(next.has_value());
    // Virtual time doesn't move between reading before and scheduling, so the difference is
    // exactly the delay: '-5', 'NaN' and 'Infinity' give 0, '1.9' truncates to 1 ms and '1e12' is
    // capped at 2,147,483,647 ms.
    EXPECT_EQ(static_cast<int64_t>(*next) - before, c.expectedMs * 1'000'000) << c.delay;
  }
}

TEST_F(GlobalsTest, TimersFireInOrderOnTheMainQueue) {
  start(false);
  // Timers 2 and 3 share 10 ms and fire in the order scheduled; 4 is cancelled before it fires,
  // and cancelling the unknown id 99 does nothing.
  run("globalThis.fired = []; native.onTimer(id => fired.push(id));"
      "native.schedule(1, 20); native.schedule(2, 10); native.schedule(3, 10); native.schedule(4, 30);"
      "native.cancel(4); native.cancel(99)");
  loop().advance(9ms);
  EXPECT_EQ(run("fired.join()"), "");
  loop().advance(1ms);
  EXPECT_EQ(run("fired.join()"), "2,3");
  loop().advance(100ms);
  EXPECT_EQ(run("fired.join()"), "2,3,1");
  EXPECT_EQ(globals_->timers().count(), 0u);
}

TEST_F(GlobalsTest, LinesBeforeTheHandlerAreHeldUpTo256) {
  start(false);
  // The 257th line is dropped, so got[0] and got[255] are the first and the 256th lines, oldest
  // first.
  for (int i = 1; i <= 257; ++i) globals_->deliver("line " + std::to_string(i));
  EXPECT_EQ(globals_->earlyLineCount(), 256u);
  EXPECT_EQ(run("globalThis.got = []; native.onLine(l => got.push(l)); got.length + ' ' + got[0] + ' ' + got[255]"),
            "256 line 1 line 256");
  // A line arriving after the handler is installed goes straight to it.
  toHost("live");
  EXPECT_EQ(run("got[256]"), "live");
}

TEST_F(GlobalsTest, LogWritesOneLinePerCall) {
  start(false);
  StderrCapture capture;
  // The escaped \n becomes a real line feed in JavaScript, and write adds no second one.
  run("native.log('log', 'plain'); native.log('warn', 'careful'); native.log('error', 'ends\\n')");
  EXPECT_EQ(capture.text(), "plain\n[warn] careful\n[error] ends\n");
}

TEST_F(GlobalsTest, RandomnessAndEncodings) {
  start(false);
  // 0 and -3 give empty arrays, 70000 is capped at 65,536, and 5 gives exactly 5.
  EXPECT_EQ(run("native.randomBytes(0).length + ',' + native.randomBytes(-3).length + ',' + "
                "native.randomBytes(70000).length + ',' + native.randomBytes(5).length"),
            "0,0,65536,5");
  EXPECT_EQ(run("native.randomBytes(64).every(b => Number.isInteger(b) && b >= 0 && b < 256)"), "true");
  EXPECT_EQ(run("/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(native.randomUUID())"),
            "true");
  EXPECT_EQ(run("native.randomUUID() !== native.randomUUID()"), "true");
  EXPECT_EQ(run("native.btoa('\\u00e9') + ' ' + native.btoa('\\u20ac') + ' ' + native.atob('YQ=')"), "6Q== null null");
  EXPECT_EQ(run("JSON.stringify(native.parseURL('b', 'http://h/a/'))"),
            "{\"protocol\":\"http:\",\"username\":\"\",\"password\":\"\",\"hostname\":\"h\",\"port\":\"\","
            "\"pathname\":\"/a/b\",\"search\":\"\",\"hash\":\"\",\"authority\":true,\"special\":true}");
  EXPECT_EQ(run("native.parseURL('b', 42)"), "null");  // a base that isn't a string is no base
  // send answers null for a line it took and the refusal text for one with a newline; only "ok"
  // reaches the browser end.
  EXPECT_EQ(run("native.send('ok') + ' ' + native.send('a\\nb')"), "null a line to Velto can't contain a newline");
  EXPECT_EQ(fromHost(), std::vector<std::string>{"ok"});
}

TEST_F(GlobalsTest, NativeFunctionsOutliveTheirGlobalsQuietly) {
  start(false);
  run("globalThis.keep = native");
  // The script still holds the native object after the last owner of the globals is gone: send and
  // schedule answer with fixed values and log does nothing.
  globals_.reset();
  EXPECT_EQ(run("keep.send('x')"), "the channel to Velto is closed");
  EXPECT_EQ(run("keep.schedule(1, 1)"), "false");
  EXPECT_EQ(run("String(keep.log('log', 'x'))"), "undefined");
}

// ---- The prelude ----

TEST_F(GlobalsTest, PreludeDefinesItsGlobalsHiddenAndWritable) {
  start(true);
  // Each prelude global must be writable and configurable but not enumerable, like the built-in
  // globals.
  EXPECT_EQ(run("['DOMException','reportError','console','setTimeout','setInterval','clearTimeout','clearInterval',"
                "'queueMicrotask','btoa','atob','crypto','TextEncoder','TextDecoder','URLSearchParams','URL','Headers',"
                "'Response','Request','AbortSignal','AbortController','fetch','__veltoBridge'].every(n => {"
                " const d = Object.getOwnPropertyDescriptor(globalThis, n);"
                " return d && d.writable && d.configurable && !d.enumerable })"),
            "true");
  // clearTimeout and clearInterval being one function is what lets clearTimeout(iv) stop the
  // interval in the timer test.
  EXPECT_EQ(run("Object.isFrozen(crypto) && Object.isFrozen(__veltoBridge) && clearTimeout === clearInterval"), "true");
}

TEST_F(GlobalsTest, TimersOfThePrelude) {
  start(true);
  // Extra setTimeout arguments go to the callback, which gets 1 and 2 and logs 3, while the 'x' is
  // dropped.
  run("globalThis.log = []; setTimeout(() => log.push('t0')); setTimeout((a, b) => log.push(a + b), 'x', 1, 2);"
      "globalThis.iv = setInterval(() => { log.push('i'); if (log.filter(e => e === 'i').length === 3) clearTimeout(iv) }, 0);"
      "queueMicrotask(() => log.push('micro'))");
  // Only the microtask has run; even zero-delay timers wait until virtual time advances.
  EXPECT_EQ(run("log.join()"), "micro");
  loop().advance(0ms);
  // The two timeouts fire at 0 ms, but the interval hasn't run yet.
  EXPECT_EQ(run("log.join()"), "micro,t0,3");
  loop().advance(1ms);
  loop().advance(1ms);
  loop().advance(1ms);
  loop().advance(10ms);
  // Three 1 ms advances give three interval runs, and the clearTimeout inside the third stops it,
  // so the next 10 ms add nothing.
  EXPECT_EQ(run("log.join()"), "micro,t0,3,i,i,i");
  // A string is refused rather than run as code.
  EXPECT_EQ(run("try { setTimeout('code') } catch (e) { e.constructor.name + ': ' + e.message }"),
            "TypeError: a timer needs a function");
  EXPECT_EQ(run("try { queueMicrotask(1) } catch (e) { e.message }"), "queueMicrotask needs a function");
}

TEST_F(GlobalsTest, TheTenThousandFirstTimerIsRefused) {
  start(true);
  // The interval and the 9999 timeouts fill 10,000 places, so one more timer is refused.
  run("globalThis.ticks = 0; globalThis.iv = setInterval(() => ticks++, 5);"
      "for (let i = 0; i < 9999; i++) setTimeout(() => {}, 100000);");
  EXPECT_EQ(run("try { setTimeout(() => {}, 1) } catch (e) { e.constructor.name + ': ' + e.message }"),
            "RangeError: a plugin can have at most 10000 timers waiting");
  // An interval at the limit still repeats: its own place is free again when it comes due.
  loop().advance(5ms);
  loop().advance(5ms);
  // Two 5 ms advances give two ticks.
  EXPECT_EQ(run("ticks"), "2");
}

TEST_F(GlobalsTest, ConsoleDescribesValues) {
  start(true);
  StderrCapture capture;
  // The object shared by x and y is shown the second time as [Circular] although it isn't a cycle;
  // a BigInt is shown as its digits, and functions by name or as anonymous.
  run("const shared = {n: 1}; console.log('a', 1, null, undefined, {x: shared, y: shared}, [1n], Symbol('s'),"
      " function named() {}, () => {});"
      "const cyclic = {}; cyclic.self = cyclic; console.info(cyclic);"
      "console.error(new RangeError('bad'));"
      "reportError('oops')");
  const std::string out = capture.text();
  EXPECT_NE(out.find("a 1 null undefined {\"x\":{\"n\":1},\"y\":\"[Circular]\"} [\"1\"] Symbol(s) [Function named] "
                     "[Function anonymous]\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[info] {\"self\":\"[Circular]\"}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[error] RangeError: bad\n"), std::string::npos) << out;
  // reportError writes like an uncaught exception at the error level.
  EXPECT_NE(out.find("[error] Uncaught oops\n"), std::string::npos) << out;
}

TEST_F(GlobalsTest, Base64RandomAndTextCoding) {
  start(true);
  // atob ignores the spaces and the line feed around and inside the base64 text.
  EXPECT_EQ(run("btoa('caf\\u00e9') + ' ' + atob(' Y2Fm\\n6Q== ')"), "Y2Fm6Q== caf\u00e9");
  EXPECT_EQ(run("try { btoa('\\u20ac') } catch (e) { e.name + ': ' + e.message + ' ' + (e instanceof DOMException) }"),
            "InvalidCharacterError: btoa takes only Latin-1 characters true");
  EXPECT_EQ(run("try { atob('Y') } catch (e) { e.name + ': ' + e.message }"),
            "InvalidCharacterError: atob was given text that isn't valid base64");
  EXPECT_EQ(run("try { crypto.getRandomValues(new Float64Array(1)) } catch (e) { e.message }"),
            "getRandomValues takes an integer typed array");
  EXPECT_EQ(run("try { crypto.getRandomValues(new Uint8Array(65537)) } catch (e) { e.name + ': ' + e.message }"),
            "QuotaExceededError: getRandomValues fills at most 65536 bytes");
  // Big-integer arrays are accepted and filled; all four random 64-bit values being zero is
  // practically impossible.
  EXPECT_EQ(run("const big = new BigInt64Array(4); crypto.getRandomValues(big) === big && big.some(v => v !== 0n)"),
            "true");
  EXPECT_EQ(run("Array.from(new TextEncoder().encode('a\\u00e9\\ud83d\\ude00\\ud800')).join()"),
            "97,195,169,240,159,152,128,239,191,189");
  // The euro sign's three bytes don't fit after a (1 byte) and é (2 bytes) in a four-byte array,
  // so encoding stops with 2 units read and 3 bytes written.
  EXPECT_EQ(run("const d = new Uint8Array(4); JSON.stringify(new TextEncoder().encodeInto('a\\u00e9\\u20ac', d))"),
            "{\"read\":2,\"written\":3}");
  // The leading byte-order mark is dropped, the overlong E0 80 gives two replacement characters,
  // and the truncated four-byte sequence at the end gives one.
  EXPECT_EQ(run("new TextDecoder().decode(new Uint8Array([0xef,0xbb,0xbf,0x61,0xe0,0x80,0x62,0xf0,0x9f,0x98]))"),
            "a\ufffd\ufffdb\ufffd");
  EXPECT_EQ(run("try { new TextDecoder('utf8', {fatal: true}).decode(new Uint8Array([0xc3])) } catch (e) { e.message }"),
            "The encoded data was not valid UTF-8");
  // The label is quoted back untouched, spaces included.
  EXPECT_EQ(run("try { new TextDecoder(' Latin1 ') } catch (e) { e.constructor.name + ': ' + e.message }"),
            "RangeError: TextDecoder only decodes UTF-8, not  Latin1 ");
  EXPECT_EQ(run("try { new TextDecoder().decode('text') } catch (e) { e.message }"),
            "expected an ArrayBuffer or a typed array");
}

TEST_F(GlobalsTest, URLAndSearchParams) {
  start(true);
  // The empty pair between && is skipped, a bad escape stays as written, and + becomes a space, so
  // p.size is 2.
  EXPECT_EQ(run("const p = new URLSearchParams('?a=1&&b=%zz+c'); p.get('a') + '|' + p.get('b') + '|' + p.size"),
            "1|%zz c|2");
  // Sorting is stable, so the two a pairs keep their order; ! and ~ are percent-encoded and the
  // space becomes +.
  EXPECT_EQ(run("const q = new URLSearchParams({b: 2, a: 'x y!'}); q.append('a', '~'); q.sort(); q.toString()"),
            "a=x+y%21&a=%7E&b=2");
  EXPECT_EQ(run("try { new URLSearchParams([['a']]) } catch (e) { e.message }"), "each pair needs a name and a value");
  // Scheme and host are lowercased and /a/../b resolves to /b; the origin leaves out the user name
  // and password.
  EXPECT_EQ(run("const u = new URL('HTTP://u:p@Example.com:8080/a/../b?x=1#f');"
                "[u.href, u.origin, u.host, u.pathname, u.search, u.hash].join(' ')"),
            "http://u:p@example.com:8080/b?x=1#f http://example.com:8080 example.com:8080 /b ?x=1 #f");
  EXPECT_EQ(run("u.searchParams.set('y', 'two words'); u.search"), "?x=1&y=two+words");
  // Once both parameters are deleted the search is empty and the href has no question mark left.
  EXPECT_EQ(run("u.searchParams.delete('x'); u.searchParams.delete('y'); u.search + '|' + u.href"),
            "|http://u:p@example.com:8080/b#f");
  EXPECT_EQ(run("u.port = '80abc'; u.port + '|' + u.host"), "|example.com");
  EXPECT_EQ(run("u.search = '?k=v'; u.searchParams.get('k')"), "v");
  // The pathname gains a leading slash, and the space and the % of an invalid escape are encoded.
  EXPECT_EQ(run("u.pathname = 'a b/%zz'; u.pathname"), "/a%20b/%25zz");
  EXPECT_EQ(run("u.host = 'other.org:9'; u.href"), "http://u:p@other.org:9/a%20b/%25zz?k=v#f");
  // Only the part before the colon is taken as the scheme.
  EXPECT_EQ(run("u.protocol = 'https:x'; u.protocol"), "https:");
  EXPECT_EQ(run("try { u.href = 'nope' } catch (e) { e.message }"), "Invalid URL: nope");
  EXPECT_EQ(run("try { new URL('relative') } catch (e) { e.constructor.name + ': ' + e.message }"),
            "TypeError: Invalid URL: relative");
  // Resolving 'c' against /a/b replaces the last segment; a mailto URL has the origin "null".
  EXPECT_EQ(run("new URL('c', 'http://h/a/b').href + ' ' + URL.canParse('x') + ' ' + URL.parse('x') + ' ' +"
                " new URL('mailto:a@b').origin"),
            "http://h/a/c false null null");
  // The href reads back as the same URL: a password without a user name is kept, and a path that
  // starts "//" without an authority doesn't turn into one.
  EXPECT_EQ(run("const c = new URL('http://:pw@h/'); c.password + ' ' + c.href + ' ' + new URL(c.href).password"),
            "pw http://:pw@h/ pw");
  EXPECT_EQ(run("const d = new URL('web+x:/.//p/q'); d.pathname + ' ' + d.href + ' ' + new URL(d.href).host"),
            "//p/q web+x:/.//p/q ");
}

TEST_F(GlobalsTest, HeadersRequestsAndResponses) {
  start(true);
  // Names are lowercased and sorted when iterated, values are trimmed, and repeated names are
  // joined with ", ".
  EXPECT_EQ(run("const h = new Headers({'X-B': ' 1 ', 'x-a': 'z'}); h.append('X-b', '2');"
                "JSON.stringify([...h]) + ' ' + h.get('x-B') + ' ' + h.get('nope')"),
            "[[\"x-a\",\"z\"],[\"x-b\",\"1, 2\"]] 1, 2 null");
  EXPECT_EQ(run("try { h.set('bad name', 'v') } catch (e) { e.message }"), "bad name isn't a valid header name");
  EXPECT_EQ(run("try { h.set('ok', 'a\\nb') } catch (e) { e.message }"), "a header value can't contain a line break");
  EXPECT_EQ(run("try { new Headers([['a', 'b', 'c']]) } catch (e) { e.message }"), "each header needs a name and a value");
  // The method is uppercased, a URLSearchParams body becomes its text and sets the form content
  // type, and the signal, not given here, joins as empty text.
  EXPECT_EQ(run("const r = new Request('http://h/p', {method: 'post', body: new URLSearchParams('a=1')});"
                "[r.url, r.method, r.body, r.headers.get('content-type'), r.signal].join(' ')"),
            "http://h/p POST a=1 application/x-www-form-urlencoded;charset=UTF-8 ");
  EXPECT_EQ(run("try { new Request('http://h/', {body: 5}) } catch (e) { e.message }"),
            "a body is a string, URLSearchParams or UTF-8 bytes");
  // copy was cloned before reading, so it can still be read after res is consumed, and the second
  // read of res rejects. The promise values come after the synchronous ones because promises
  // settle only after the script has finished.
  run("globalThis.out = []; const res = new Response('{\"a\":1}', {status: 201});"
      "out.push(res.status, res.ok, res.type, res.headers.get('content-type'));"
      "const copy = res.clone(); res.json().then(v => out.push(v.a)); res.text().catch(e => out.push(e.message));"
      "copy.bytes().then(b => out.push(b.length));"
      "out.push(Response.error().type, Response.json({k: 1}).headers.get('content-type'))");
  EXPECT_EQ(run("out.join('|')"),
            "201|true|default|text/plain;charset=UTF-8|error|application/json|Body has already been consumed|1|7");
}

TEST_F(GlobalsTest, AbortSignals) {
  start(true);
  // One listener throws; it is reported to standard error while the other listeners still run.
  run("globalThis.seen = []; const c = new AbortController();"
      "c.signal.onabort = e => seen.push('on:' + e.type);"
      "c.signal.addEventListener('abort', () => seen.push('once'), {once: true});"
      "c.signal.addEventListener('abort', () => { throw new Error('listener broke') });"
      "globalThis.any = AbortSignal.any([new AbortSignal(), c.signal]);"
      "globalThis.t = AbortSignal.timeout(50);");
  StderrCapture capture;
  // A second abort changes nothing: the reason stays the first AbortError, and the signal made by
  // any() is aborted together with c's.
  run("c.abort(); c.abort('again'); seen.push(c.signal.reason.name + ':' + c.signal.reason.message, any.aborted)");
  EXPECT_EQ(run("seen.join('|')"), "on:abort|once|AbortError:This operation was aborted|true");
  EXPECT_NE(capture.text().find("[error] Uncaught Error: listener broke"), std::string::npos);
  // The timeout signal aborts once 50 ms of virtual time have passed.
  loop().advance(50ms);
  EXPECT_EQ(run("t.reason.name + ': ' + t.reason.message"), "TimeoutError: The operation timed out");
  EXPECT_EQ(run("try { t.throwIfAborted() } catch (e) { e.name }"), "TimeoutError");
}

TEST_F(GlobalsTest, FetchSendsItsRequestAndSettlesFromTheAnswer) {
  start(true);
  // 'soon' isn't a number, so the line carries the default of 30000; header names are lowercased
  // and sorted, the two x-z values joined, and a string body adds the text content type.
  run("globalThis.out = [];"
      "fetch('https://api.example.com/v1?q=1', {method: 'post', headers: {'X-Z': 'z', 'Accept': 'a', 'x-z': 'y'},"
      " body: 'hi', timeoutMs: 'soon'}).then(r => { out.push(r.status, r.url, r.redirected, r.type, r.headers.get('h'));"
      " return r.text() }).then(t => out.push(t));");
  EXPECT_EQ(fromHost(), std::vector<std::string>{
                            "{\"id\":\"velto-fetch-1\",\"method\":\"net.fetch\",\"params\":{\"url\":\"https://"
                            "api.example.com/v1?q=1\",\"method\":\"POST\",\"headers\":{\"accept\":\"a\",\"content-type\":"
                            "\"text/plain;charset=UTF-8\",\"x-z\":\"z, y\"},\"timeoutMs\":30000,\"body\":\"hi\"}}"});
  // A final URL that differs from the requested one makes redirected true.
  toHost("{\"id\":\"velto-fetch-1\",\"result\":{\"ok\":true,\"status\":202,\"headers\":{\"h\":\"v\"},\"body\":\"done\","
         "\"url\":\"https://api.example.com/final\"}}");
  EXPECT_EQ(run("out.join('|')"), "202|https://api.example.com/final|true|basic|v|done");

  // Ids go on from 2: an error answer rejects with its message, ok:false rejects with "fetch
  // failed", and an empty result gives status 200, the requested URL and redirected false.
  run("fetch('http://h/e').catch(e => out.push(e.message)); fetch('http://h/f').catch(e => out.push(e.message));"
      "fetch('http://h/g').then(r => out.push(r.status, r.url, r.redirected));");
  EXPECT_EQ(fromHost().size(), 3u);
  toHost("{\"id\":\"velto-fetch-2\",\"error\":{\"message\":\"refused by policy\"}}");
  toHost("{\"id\":\"velto-fetch-3\",\"result\":{\"ok\":false}}");
  toHost("{\"id\":\"velto-fetch-4\",\"result\":{}}");
  EXPECT_EQ(run("out.slice(6).join('|')"), "refused by policy|fetch failed|200|http://h/g|false");
}

TEST_F(GlobalsTest, FetchLineKeepsItsKeysAndHeaderNamesInOrder) {
  start(true);
  struct Case {
    const char* init;
    const char* params;
  };
  const Case cases[] = {
      // Names that look like numbers still come in sorted text order, and "__proto__" is a name like any other.
      {"{headers: [['b', '1'], ['10', '2'], ['9', '3'], ['__proto__', '4']]}",
       "{\"url\":\"http://h/\",\"method\":\"GET\",\"headers\":{\"10\":\"2\",\"9\":\"3\",\"__proto__\":\"4\","
       "\"b\":\"1\"},\"timeoutMs\":30000}"},
      {"{}", "{\"url\":\"http://h/\",\"method\":\"GET\",\"headers\":{},\"timeoutMs\":30000}"},
      // An empty body is still a body.
      {"{method: 'put', body: '', timeoutMs: 70000}",
       "{\"url\":\"http://h/\",\"method\":\"PUT\",\"headers\":{\"content-type\":\"text/plain;charset=UTF-8\"},"
       "\"timeoutMs\":60000,\"body\":\"\"}"},
      {"{body: 'a\"\\\\b', timeoutMs: 1500}",
       "{\"url\":\"http://h/\",\"method\":\"GET\",\"headers\":{\"content-type\":\"text/plain;charset=UTF-8\"},"
       "\"timeoutMs\":1500,\"body\":\"a\\\"\\\\b\"}"},
  };
  int number = 0;
  for (const auto& c : cases) {
    run(std::string("fetch('http://h/', ") + c.init + ")");
    const std::string id = "velto-fetch-" + std::to_string(++number);
    EXPECT_EQ(fromHost(), std::vector<std::string>{"{\"id\":\"" + id + "\",\"method\":\"net.fetch\",\"params\":" +
                                                   c.params + "}"})
        << c.init;
  }
}

TEST_F(GlobalsTest, FetchKeepsSixteenInFlightAndGivesUpWithoutAnAnswer) {
  start(true);
  // Sixteen requests go out at once and the 17th waits for a free place; the asked 10 ms appear as
  // 1000 in the line.
  run("globalThis.out = []; for (let i = 1; i <= 17; i++) fetch('http://h/' + i, {timeoutMs: 10})"
      ".then(() => out.push('ok' + i), e => out.push(i + ':' + e.message));");
  auto lines = fromHost();
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_NE(lines[0].find("\"timeoutMs\":1000}"), std::string::npos) << lines[0];
  loop().advance(1000ms);
  // Answering request 1 frees a place, so request 17 goes out.
  toHost("{\"id\":\"velto-fetch-1\",\"result\":{\"body\":\"\"}}");
  lines = fromHost();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"id\":\"velto-fetch-17\""), std::string::npos);
  loop().advance(4999ms);
  EXPECT_EQ(run("out.join()"), "ok1");
  loop().advance(1ms);
  // Requests 2 to 16, sent at 0 ms, give up at 6000 ms of virtual time; request 17, sent at 1000
  // ms, gives up at 7000 ms.
  EXPECT_EQ(run("out.length + ' ' + out[1]"), "16 2:fetch got no answer from Velto");
  // A late answer for a request that gave up is dropped without effect.
  toHost("{\"id\":\"velto-fetch-2\",\"result\":{\"body\":\"late\"}}");
  EXPECT_EQ(run("out.length"), "16");
  loop().advance(1000ms);
  EXPECT_EQ(run("out.length"), "17");
}

TEST_F(GlobalsTest, FetchAbortsAndRefusals) {
  start(true);
  // An already aborted signal rejects without sending, an invalid URL and a line over 1 MB are
  // refused, and a request aborted after sending rejects too; only that last request leaves a
  // line.
  run("globalThis.out = []; const c = new AbortController(); c.abort();"
      "fetch('http://h/', {signal: c.signal}).catch(e => out.push('pre:' + e.name));"
      "fetch('relative').catch(e => out.push(e.message));"
      "const d = new AbortController(); fetch('http://h/x', {signal: d.signal}).catch(e => out.push('flight:' + e.name));"
      "d.abort(); fetch('http://h/' + 'x'.repeat(1048576)).catch(e => out.push(e.message));");
  EXPECT_EQ(run("out.join('|')"),
            "pre:AbortError|Invalid URL: relative|flight:AbortError|a line to Velto is at most 1 MB");
  const auto lines = fromHost();
  ASSERT_EQ(lines.size(), 1u);  // the ids of the refused and rejected calls leave no trace
  EXPECT_NE(lines[0].find("\"id\":\"velto-fetch-1\""), std::string::npos);
}

TEST_F(GlobalsTest, BridgeLinesReachListeners) {
  start(true);
  // These lines arrive before any listener, and the second looks like a fetch answer but carries
  // no result, so it reaches listeners like any other line.
  toHost("early one");
  toHost("{\"id\":\"velto-fetch-7\",\"method\":\"x\"}");
  run("globalThis.got = []; __veltoBridge.onLine(l => got.push('a:' + l)); got.push('registered')");
  // The held lines come after "registered": they reach the listener only once the registering
  // script has finished.
  EXPECT_EQ(run("got.join('|')"), "registered|a:early one|a:{\"id\":\"velto-fetch-7\",\"method\":\"x\"}");
  // The second listener can be removed through the function onLine returns, and the throwing third
  // one is reported without stopping the others.
  run("const off = __veltoBridge.onLine(l => got.push('b:' + l)); __veltoBridge.onLine(l => { throw new Error('nope') });"
      "globalThis.off = off");
  StderrCapture capture;
  toHost("both");
  run("off()");
  toHost("one");
  EXPECT_EQ(run("got.slice(3).join('|')"), "a:both|b:both|a:one");
  EXPECT_NE(capture.text().find("[error] Uncaught Error: nope"), std::string::npos);
  EXPECT_EQ(run("try { __veltoBridge.onLine(1) } catch (e) { e.message }"), "onLine needs a function");
  // A carriage return is refused like a line feed, and here the refusal is thrown instead of
  // returned as text.
  EXPECT_EQ(run("try { __veltoBridge.send('a\\rb') } catch (e) { e.constructor.name + ': ' + e.message }"),
            "Error: a line to Velto can't contain a newline");
  run("__veltoBridge.send('out')");
  EXPECT_EQ(fromHost(), std::vector<std::string>{"out"});
}


TEST_F(GlobalsTest, LineTextIsDecodedAndEncodedTheSameWhateverItHolds) {
  start(true);
  // Each line is recorded as its UTF-16 code units, so decoding can be checked unit by unit.
  run("globalThis.got = []; __veltoBridge.onLine(l => got.push([...Array(l.length).keys()].map(i => l.charCodeAt(i)).join()))");
  // Received: ASCII, ASCII with a NUL, UTF-8, and bytes that aren't UTF-8 (one U+FFFD each).
  struct Received {
    std::string bytes;
    std::string units;
  };
  const Received received[] = {
      {"plain", "112,108,97,105,110"},
      {std::string("a\0b", 3), "97,0,98"},
      {"caf\xc3\xa9", "99,97,102,233"},
      {"\xf0\x9f\x98\x80!", "55357,56832,33"},
      {"b \xff\xc3 e", "98,32,65533,65533,32,101"},
  };
  for (const auto& r : received) toHost(r.bytes);
  for (size_t i = 0; i < std::size(received); ++i) {
    EXPECT_EQ(run("got[" + std::to_string(i) + "]"), received[i].units) << received[i].bytes;
  }

  // Sent: one-byte and two-byte strings, pairs, lone surrogates anywhere (as U+FFFD) and NUL.
  struct Sent {
    std::string script;
    std::string bytes;
  };
  const Sent sent[] = {
      {"'plain'", "plain"},
      {"'caf\\u00e9'", "caf\xc3\xa9"},
      {"'\\u00ff\\u0000z'", std::string("\xc3\xbf\0z", 4)},
      {"'\\ud83d\\ude00\\u20ac'", "\xf0\x9f\x98\x80\xe2\x82\xac"},
      {"'a\\ud800b'", "a\xef\xbf\xbd" "b"},
      {"'\\udc00'", "\xef\xbf\xbd"},
      {"'x\\ud83d'", "x\xef\xbf\xbd"},
      {"'\\udbff\\udbff\\udfff'", "\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
      {"42", "42"},
  };
  for (const auto& s : sent) run("__veltoBridge.send(" + s.script + ")");
  const std::vector<std::string> lines = fromHost();
  ASSERT_EQ(lines.size(), std::size(sent));
  for (size_t i = 0; i < std::size(sent); ++i) EXPECT_EQ(lines[i], sent[i].bytes) << sent[i].script;
}

// The listeners a line reaches are fixed when it arrives: one removed during "one" still hears it,
// and one added then hears only "two".
TEST_F(GlobalsTest, ALineReachesTheListenersThereWereWhenItArrived) {
  start(true);
  run("globalThis.got = [];"
      "__veltoBridge.onLine(l => { got.push('first:' + l); if (l === 'one') { offSecond(); __veltoBridge.onLine(later); } });"
      "globalThis.offSecond = __veltoBridge.onLine(l => got.push('second:' + l));"
      "globalThis.later = l => got.push('later:' + l);");
  // The listener that goes away during "one" still hears it, the one added then doesn't yet.
  toHost("one");
  toHost("two");
  EXPECT_EQ(run("got.join('|')"), "first:one|second:one|first:two|later:two");
}

}  // namespace
}  // namespace velto::pluginhost
